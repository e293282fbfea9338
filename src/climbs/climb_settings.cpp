/*
 * Fills the climb settings record with defaults, views it over raw bytes and reads or replaces its
 * two text fields. All text passes through field_text and set_field_text, which keep to the field
 * size. project_file joins folder and file name for the output writers.
 */
#include "climbs/climb_settings.h"

#include "common/user_folders.h"

#include <QDir>

#include <algorithm>
#include <cstring>

void set_climb_defaults(ClimbSettings &s) {
    // Clears the padding and the unused ends of the texts too, so equal settings have equal bytes.
    std::memset(&s, 0, sizeof s);
    s.minDifficulty = 5.0;
    s.minGradient = 0.05;
    s.maxDescentRatio = 0.1;
    s.minHm = 100.0;
    s.createHtml = 0;
    s.createMap = 0;
    s.createList = 1;
    set_project_folder(s, montavio::documents_folder()); // stays empty if the path does not fit
    std::strcpy(s.projectName, "projectname");
    s.mapMegaPixels = 8.0;
    s.createClimblayer = 1;
}

// Nothing is copied: writing through the reference changes the bytes, which must outlive it and be
// aligned for a double.
ClimbSettings &climb_settings_of(std::span<std::uint8_t, 576> bytes) {
    return *reinterpret_cast<ClimbSettings *>(bytes.data());
}

const ClimbSettings &climb_settings_of(std::span<const std::uint8_t, 576> bytes) {
    return *reinterpret_cast<const ClimbSettings *>(bytes.data());
}

namespace {
QString field_text(const char *field, std::size_t size) {
    const char *end = std::find(field, field + size, '\0');
    return QString::fromLocal8Bit(field, int(end - field));
}

bool set_field_text(char *field, std::size_t size, const QString &text) {
    const QByteArray bytes = text.toLocal8Bit();
    // Counts encoded bytes plus the closing zero, so a 260-byte field holds at most 259. The test
    // precedes any change to the field.
    if (std::size_t(bytes.size()) + 1 > size)
        return false;
    // Clearing the whole field leaves no remains of a longer earlier text.
    std::fill(field, field + size, '\0');
    std::memcpy(field, bytes.constData(), std::size_t(bytes.size()));
    return true;
}
} // namespace

QString project_folder(const ClimbSettings &s) {
    return field_text(s.projectFolder, sizeof s.projectFolder);
}
QString project_name(const ClimbSettings &s) {
    return field_text(s.projectName, sizeof s.projectName);
}

bool set_project_folder(ClimbSettings &s, const QString &folder) {
    return set_field_text(s.projectFolder, sizeof s.projectFolder, folder);
}

bool set_project_name(ClimbSettings &s, const QString &name) {
    return set_field_text(s.projectName, sizeof s.projectName, name);
}

QString project_file(const QString &folder, const QString &fileName) {
    // Without a folder the bare name is returned, which is relative to the working directory.
    if (folder.isEmpty())
        return fileName;
    if (folder.endsWith('/') || folder.endsWith('\\') || folder.endsWith(QDir::separator()))
        return folder + fileName;
    return folder + QDir::separator() + fileName;
}
