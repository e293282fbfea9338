#pragma once
// Every file the program writes goes through saveFileAtomically: the bytes go to a temporary
// file in the target's folder, which is flushed and renamed over the target only when all of
// it was written. A failed or interrupted save leaves the old file as it was and no temporary
// file behind.
#include <QString>
#include <functional>

class QIODevice;

namespace montavio {

// `write` fills the device and returns false to abandon the save. On failure `error` (when
// given) receives one English phrase naming the reason, e.g. "No space left on device".
bool saveFileAtomically(const QString &path, const std::function<bool(QIODevice &)> &write,
                        QString *error = nullptr);

// Convenience for data that is already in memory.
bool saveBytesAtomically(const QString &path, const QByteArray &bytes, QString *error = nullptr);

} // namespace montavio
