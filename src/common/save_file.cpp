/*
 * Saves data through QSaveFile, which swaps the new file in only at commit. The steps run in a
 * fixed order of path checks, writing, flush and commit, and the first one to fail ends the save
 * with its reason.
 */
#include "common/save_file.h"

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

namespace montavio {

bool saveFileAtomically(const QString &path, const std::function<bool(QIODevice &)> &write,
                        QString *error)
{
    auto fail = [&](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    if (path.isEmpty())
        return fail(QStringLiteral("No file name given"));
    const QFileInfo info(path);
    if (!info.absoluteDir().exists())
        return fail(QStringLiteral("Folder %1 does not exist").arg(QDir::toNativeSeparators(info.absolutePath())));
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return fail(file.errorString());
    if (!write(file)) {
        // The reason is fetched before cancelWriting, which sets an error code itself. A callback
        // can also give up without any device error, hence the general phrase.
        const QString why = file.error() != QFileDevice::NoError ? file.errorString()
                                                                 : QStringLiteral("Writing was abandoned");
        file.cancelWriting();
        return fail(why);
    }
    // The last buffered bytes reach the disk here; commit() would not notice when they fail.
    if (!file.flush() || file.error() != QFileDevice::NoError) {
        const QString why = file.errorString();
        file.cancelWriting();
        return fail(why);
    }
    if (!file.commit())
        return fail(file.errorString());
    return true;
}

bool saveBytesAtomically(const QString &path, const QByteArray &bytes, QString *error)
{
    // A short write counts as a failure, as does the -1 of a write error.
    return saveFileAtomically(
        path, [&](QIODevice &dev) { return dev.write(bytes) == bytes.size(); }, error);
}

} // namespace montavio
