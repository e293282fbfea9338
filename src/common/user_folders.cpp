/*
 * Chooses the folder a file dialog starts in. The dialog's filter or title is sorted into a kind
 * by searching it for known words, and that kind indexes the session's list of last used folders;
 * the documents folder serves until one is remembered.
 */
#include "common/user_folders.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace montavio {

QString documents_folder() {
    QString dir = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (dir.isEmpty() || !QFileInfo(dir).isDir())
        dir = QDir::homePath();
    dir = QDir::toNativeSeparators(QDir::cleanPath(dir));
    // cleanPath drops a trailing separator except on a root folder, hence the test before adding
    // one.
    if (!dir.endsWith(QDir::separator()))
        dir += QDir::separator();
    return dir;
}

FileKind file_kind(const QString &filterOrTitle) {
    const QString f = filterOrTitle.toLower();
    auto any = [&](std::initializer_list<const char *> words) {
        for (const char *w : words)
            if (f.contains(QLatin1String(w)))
                return true;
        return false;
    };
    // The first match wins, so a filter naming both *.mvo and *.png counts as Databases.
    if (any({"*.mvo"}))
        return FileKind::Databases;
    if (any({"*.osm", "*.pbf"}))
        return FileKind::Extracts;
    if (any({"*.gpx", "*.fit", "*.mvt", "*.trk", "*.src"}))
        return FileKind::TracksAndRides;
    if (any({"*.png", "*.bmp", "*.jpg", "*.cfg"}))
        return FileKind::Images;
    if (any({"climb", "mvc", "html"}))
        return FileKind::ClimbOutput;
    return FileKind::Other;
}

QString RecentFolders::folder(FileKind kind) const {
    const QString &last = last_[size_t(kind)];
    return last.isEmpty() ? documents_folder() : last;
}

void RecentFolders::remember(FileKind kind, const QString &chosen, bool isFolder) {
    if (chosen.isEmpty())
        return;
    last_[size_t(kind)] = isFolder ? chosen : QFileInfo(chosen).absolutePath();
}

} // namespace montavio
