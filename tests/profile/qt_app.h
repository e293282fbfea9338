#pragma once
// One QApplication for the whole test program, made on first use.
#include <QApplication>

inline void ensure_app() {
    static int argc = 1;
    static char name[] = "test_profile";
    static char *argv[] = {name, nullptr};
    if (!QCoreApplication::instance())
        new QApplication(argc, argv); // lives for the whole test run
}

#include <QString>
#include <ostream>

// Readable QString values in test failures.
inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }
