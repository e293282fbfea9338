#pragma once
// The application object, a batch base folder in a temporary place, and stand-in programs
// that record how they were started.
#include "webdata/webdata.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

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
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

// A converter that appends its arguments (one per line, then a blank line) to `record` and
// writes 300 bytes to its "-o=" file; when `gate` is given, it writes only once that file
// exists, so a test decides when it ends. The record of a run is appended in one write, so that
// runs at the same time do not mix their lines.
inline QString fake_converter(const QString &folder, const QString &record, const QString &gate = QString()) {
    const QString path = QDir(folder).filePath("fake-osmconvert");
    const QString wait =
        gate.isEmpty() ? QString() : QString("while [ ! -e '%1' ]; do sleep 0.02; done\n").arg(gate);
    write_file(path, QString("#!/bin/sh\n"
                             "rec=''\nfor a in \"$@\"; do rec=\"$rec$a\n\"; done\nprintf '%s\\n' \"$rec\" >> '%1'\n"
                             "%2"
                             "for a in \"$@\"; do case \"$a\" in -o=*) head -c 300 /dev/zero > \"${a#-o=}\";; esac; done\n")
                         .arg(record, wait)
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

// Handles events until `done` holds; false when it did not within the time.
template <class Condition> bool wait_until(Condition done, int timeoutMs = 120000) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(1);
    }
    return true;
}
