#pragma once
// What a reader of outside data tells besides its result: whether the file opened, whether
// it was read to its end, and otherwise which field at which position stopped it.
#include <QString>

struct ReadReport {
    bool opened = false;   // the file could be opened (or the bytes were given)
    bool complete = false; // read to its end without a fault
    QString error;         // "<field> at <position>: <reason>" when not complete

    void fail(const QString &field, const QString &position, const QString &reason) {
        complete = false;
        error = QString("%1 at %2: %3").arg(field, position, reason);
    }
};

#include <QFile>

// Reads a whole file of at most `limit` bytes; false (with the reason in the report) when it
// cannot be opened or is larger.
inline bool read_whole_file(const QString &path, qint64 limit, QByteArray &bytes, ReadReport &report) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        report.opened = false;
        report.error = QString("%1: %2").arg(path, file.errorString());
        return false;
    }
    report.opened = true;
    if (file.size() > limit) {
        report.fail("file size", QString("%1 bytes").arg(file.size()),
                    QString("larger than the limit of %1 bytes").arg(limit));
        return false;
    }
    bytes = file.readAll();
    return true;
}
