#pragma once
// The application object, a batch base folder in a temporary place, and stand-in programs
// that record how they were started.
#include "webdata/webdata.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <ostream>

// Readable QStrings in test failures.
inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }

inline void ensure_app() {
    static int argc = 1;
    static char name[] = "test_webdata";
    static char *argv[] = {name, nullptr};
    if (!QCoreApplication::instance())
        new QApplication(argc, argv);
}

inline void write_file(const QString &path, const QByteArray &bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
}

inline QByteArray read_file(const QString &path) {
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

// A converter that appends its arguments (one per line, then a blank line) to `record`, waits
// `seconds` and writes 300 bytes to its "-o=" file. The record of a run is appended in one
// write, so that runs at the same time do not mix their lines.
inline QString fake_converter(const QString &folder, const QString &record, double seconds = 0) {
    const QString path = QDir(folder).filePath("fake-osmconvert");
    write_file(path, QString("#!/bin/sh\n"
                             "rec=''\nfor a in \"$@\"; do rec=\"$rec$a\n\"; done\nprintf '%s\\n' \"$rec\" >> '%1'\n"
                             "sleep %2\n"
                             "for a in \"$@\"; do case \"$a\" in -o=*) head -c 300 /dev/zero > \"${a#-o=}\";; esac; done\n")
                         .arg(record)
                         .arg(seconds)
                         .toUtf8());
    QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ExeOwner);
    return path;
}

// The recorded runs: each one's arguments.
inline QList<QStringList> recorded_runs(const QString &record) {
    QList<QStringList> runs;
    QStringList current;
    for (const QString &line : QString::fromUtf8(read_file(record)).split('\n')) {
        if (line.isEmpty()) {
            if (!current.isEmpty())
                runs << current;
            current.clear();
        } else {
            current << line;
        }
    }
    return runs;
}
