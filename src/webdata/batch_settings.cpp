/*
 * Keeps a fixed 780-byte record of three text fields in memory exactly as on disk, so loading and
 * saving are plain byte copies and only the field accessors convert text.
 */
#include "webdata/batch_settings.h"

#include "common/save_file.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstring>

QString BatchSettings::field(int i) const {
    const std::uint8_t *f = bytes.data() + i * kFieldSize;
    // A field without a zero byte ends at its 260th byte, so the search never runs into the next
    // field.
    const auto end = std::find(f, f + kFieldSize, std::uint8_t(0));
    return QString::fromLocal8Bit(reinterpret_cast<const char *>(f), int(end - f));
}

bool BatchSettings::setField(int i, const QString &v) {
    const QByteArray text = v.toLocal8Bit();
    // At most 259 bytes fit, as one is kept for the terminating zero. Checking before the fill
    // leaves the old text in place on refusal.
    if (text.size() >= kFieldSize)
        return false;
    std::uint8_t *f = bytes.data() + i * kFieldSize;
    std::fill(f, f + kFieldSize, std::uint8_t(0));
    std::memcpy(f, text.constData(), size_t(text.size()));
    return true;
}

QString batch_settings_path(const QString &settingsFile) {
    return QFileInfo(settingsFile).dir().filePath("webdata.stg");
}

bool load_batch_settings(BatchSettings &s, const QString &path) {
    s = BatchSettings{};
    QFile f(path);
    if (!f.exists())
        return true;
    if (!f.open(QIODevice::ReadOnly))
        return false;
    // Reading at most 780 bytes keeps a longer file from overrunning the record.
    const QByteArray b = f.read(BatchSettings::kRecordSize);
    std::memcpy(s.bytes.data(), b.constData(), size_t(b.size()));
    return true;
}

bool save_batch_settings(const BatchSettings &s, const QString &path, QString *error) {
    return montavio::saveBytesAtomically(
        path, QByteArray(reinterpret_cast<const char *>(s.bytes.data()), BatchSettings::kRecordSize), error);
}

QString effective_program(const BatchSettings &s) {
    const QString p = s.program();
    return p.isEmpty() ? QCoreApplication::applicationFilePath() : p;
}
