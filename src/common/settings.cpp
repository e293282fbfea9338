/*
 * Handles the program's settings as one fixed-size byte image: fills it with defaults, loads and
 * saves it, and finds the file it belongs in. Each section of the image is passed as a span to its
 * own defaults function, and set_defaults runs them all. Reading always starts from those
 * defaults, so bytes the file does not supply keep a sensible value. Paths are stored as
 * zero-ended local 8-bit text in fields of fixed size.
 */
#include "common/settings.h"

#include "common/user_folders.h"

#include "map/map_settings.h"
#include "profile/plot_settings.h"
#include "profile/power_parameters.h"
#include "routing/strong_settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include "common/save_file.h"
#include <algorithm>
#include <cmath>

using namespace settings_layout;

namespace {

// Cuts a text that is too long but always leaves a closing zero, whereas set_fixed_text refuses
// it. The size must be at least 1.
void put_text(std::uint8_t *field, std::size_t size, const char *text) {
    std::memset(field, 0, size);
    std::memcpy(field, text, std::min(std::strlen(text), size - 1));
}

} // namespace

QByteArray fixed_text(std::span<const std::uint8_t> field) {
    const auto *begin = reinterpret_cast<const char *>(field.data());
    // The search is bounded by the field, so a field without a zero is returned in full instead of
    // being read past its end.
    const auto *end = static_cast<const char *>(std::memchr(begin, 0, field.size()));
    return QByteArray(begin, end ? int(end - begin) : int(field.size()));
}

bool set_fixed_text(std::span<std::uint8_t> field, const QByteArray &text) {
    // The >= leaves room for the closing zero. A zero inside the text is refused because
    // fixed_text would stop there. On refusal the field is unchanged.
    if (field.empty() || std::size_t(text.size()) >= field.size() || text.contains('\0'))
        return false;
    std::fill(field.begin(), field.end(), std::uint8_t(0));
    std::memcpy(field.data(), text.constData(), std::size_t(text.size()));
    return true;
}

QString path_too_long_text(const QString &path, int maxBytes) {
    return QString("Path too long (at most %1 bytes): %2").arg(maxBytes).arg(path);
}

void recompute_light(std::span<std::uint8_t, kMapSettingsSize> rec) {
    recompute_map_light(map_settings_of(rec));
}

void map_settings_defaults(std::span<std::uint8_t, kMapSettingsSize> rec) {
    set_map_defaults(map_settings_of(rec));
}

void map_export_defaults(std::span<std::uint8_t, kMapExportSize> rec) {
    set_map_export_defaults(map_export_of(rec));
}

void traffic_penalties_defaults(std::span<std::uint8_t, kTrafficPenaltiesSize> rec) {
    // Rows short (km), flat (Hm), fast (s); columns give way .. one way.
    const float rows[3][7] = {{0.02f, 0.04f, 0.2f, 0.6f, 2, 10, 20},
                              {5, 10, 50, 150, 500, 1000, 2000},
                              {5, 10, 50, 150, 500, 1000, 2000}};
    // Stored row by row as 4-byte floats: row 1, column 2 lands at byte 4 * (7 + 2) = 36, and the
    // table takes 84 bytes.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 7; ++c)
            le_put<float>(&rec[4 * (7 * r + c)], rows[r][c]);
}

void strong_settings_defaults(std::span<std::uint8_t, kStrongSettingsSize> rec) {
    // The modes lie one after another in the order of their enum values, so those values must stay
    // 0 to 2.
    for (int m = 0; m < 3; ++m)
        STRONGsettings::defaults(STRONGsettings::Mode(m))
            .toBytes(rec.data() + kStrongModeSize * std::size_t(m));
}

void climb_settings_defaults(std::span<std::uint8_t, kClimbSettingsSize> rec) {
    // Writes the same values as set_climb_defaults, but by byte offset. The offsets must agree
    // with the layout of ClimbSettings, and a default changed in one place has to be changed in
    // the other.
    std::uint8_t *p = rec.data();
    std::fill(rec.begin(), rec.end(), std::uint8_t(0));
    le_put<double>(p + 0, 5.0);    // minDifficulty
    le_put<double>(p + 8, 0.05);   // minGradient
    le_put<double>(p + 16, 0.1);   // maxDescentRatio
    le_put<double>(p + 24, 100.0); // minHm
    p[32] = 0;                     // createHtml
    p[33] = 0;                     // createMap
    p[34] = 1;                     // createList
    const QByteArray documents = montavio::documents_folder().toLocal8Bit();
    // A folder of 260 bytes or more is stored as empty, since a path cut short would name a
    // different folder.
    put_text(p + 35, 260, documents.size() < 260 ? documents.constData() : ""); // projectFolder
    put_text(p + 295, 260, "projectname");
    le_put<double>(p + 560, 8.0); // mapMegaPixels
    p[568] = 1;                   // createClimblayer
}

void plot_settings_defaults(std::span<std::uint8_t, kPlotSettingsSize> rec, std::uint32_t windowColour) {
    set_plot_defaults(plot_settings_of(rec), windowColour);
}

void power_parameters_defaults(std::span<std::uint8_t, kPowerParametersSize> rec) {
    set_power_defaults(power_parameters_of(rec));
}

QString Settings::folder(int resolution) const {
    // The four folders sit side by side, kFolderSize bytes each; another index would reach into
    // neighbouring settings.
    if (resolution < 0 || resolution > 3)
        return {};
    return QString::fromLocal8Bit(fixed_text(
        std::span<const std::uint8_t>(bytes.data() + kFolders + kFolderSize * resolution, kFolderSize)));
}

bool Settings::setFolder(int resolution, const QString &path) {
    if (resolution < 0 || resolution > 3)
        return false;
    // Gives false when the encoded path and its zero do not fit, and the old folder then stays.
    return set_fixed_text(
        std::span<std::uint8_t>(bytes.data() + kFolders + kFolderSize * resolution, kFolderSize),
        path.toLocal8Bit());
}

QString Settings::startFile() const {
    return QString::fromLocal8Bit(
        fixed_text(std::span<const std::uint8_t>(bytes.data() + kStartFile, kStartFileSize)));
}

bool Settings::setStartFile(const QString &path) {
    return set_fixed_text(std::span<std::uint8_t>(bytes.data() + kStartFile, kStartFileSize),
                          path.toLocal8Bit());
}

// Fills the first 32 bytes in the order south, west, north, east. This differs from the latMin,
// latMax, lonMin, lonMax order of the box queries, so take care when passing arguments on.
void Settings::setView(double latMin, double lonMin, double latMax, double lonMax) {
    le_put<double>(&bytes[0], latMin);
    le_put<double>(&bytes[8], lonMin);
    le_put<double>(&bytes[16], latMax);
    le_put<double>(&bytes[24], lonMax);
}

QString settings_file_path() {
    return settings_file_path_in(QCoreApplication::applicationDirPath());
}

QString window_program_in(const QString &programDir) {
    // The program's own folder is tried before the app folder next to it, and the first executable
    // regular file wins. An empty result means that neither has one.
    for (const QString &folder : {programDir, programDir + "/../app"})
        for (const char *name : {"montavio", "montavio.exe"})
            if (const QFileInfo f(QDir(folder).filePath(name)); f.isFile() && f.isExecutable())
                return QDir::cleanPath(f.absoluteFilePath());
    return {};
}

QString settings_file_path_in(const QString &programDir) {
    // A fixed folder name, not the program's name: the window and montavio-cli share the file.
    const bool installed = QFileInfo::exists(programDir + "/../share/montavio");
    if (!installed) {
        // Beside the window program: a tool in the build tree's cli folder finds it in the app
        // folder next door, as a portable copy finds it in its own folder.
        const QString program = window_program_in(programDir);
        const QString folder = program.isEmpty() ? programDir : QFileInfo(program).path();
        // A folder that cannot be written falls through to the configuration folder below.
        if (QFileInfo(folder).isWritable())
            return folder + "/settings.stg";
    }
    const QString config =
        QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/montavio";
    // The folder has to exist before the first save, because saveFileAtomically refuses a missing
    // one.
    QDir().mkpath(config);
    return config + "/settings.stg";
}

void use_installed_demo(Settings &s) {
    const QString share = QCoreApplication::applicationDirPath() + "/../share/montavio";
    // Without the demo file the settings are left entirely as they were.
    if (!QFileInfo(share + "/demo/andorra.mvo").isFile())
        return;
    // canonicalFilePath resolves the "..", and gives an empty string for a path that does not
    // exist, so the folder is stored empty if the height data is absent.
    s.setFolder(0, QFileInfo(share + "/hgt").canonicalFilePath());
    s.setHeightResolution(0);
    s.setStartFile(QFileInfo(share + "/demo/andorra.mvo").canonicalFilePath());
}

void set_defaults(Settings &s, std::uint32_t windowColour) {
    // Reserved bytes and the hike/bike flag start at zero.
    s.bytes.fill(0);
    s.setRouteTypeMin(0);
    s.setRouteTypeMax(4);
    s.setHeightResolution(0);
    strong_settings_defaults(s.strongSettings());
    climb_settings_defaults(s.climbSettings());
    plot_settings_defaults(s.plotSettings(), windowColour);
    map_settings_defaults(s.mapSettings());
    traffic_penalties_defaults(s.trafficPenalties());
    s.setRoutingMode(0);
    s.setShowStrongLayer(true);
    s.setShowClimbLayer(true);
    s.setShowPower(true);
    s.setShowSpeed(true);
    s.setShowBpm(true);
    power_parameters_defaults(s.powerParameters());
}

bool load_settings(Settings &s, const QString &path, std::uint32_t windowColour) {
    // An empty file reads 0 bytes and still counts as loaded. After a failure s holds the
    // defaults, not its former contents.
    return read_settings_file(s, path, nullptr, windowColour) >= 0;
}

qint64 read_settings_file(Settings &s, const QString &path, QString *error, std::uint32_t windowColour) {
    set_defaults(s, windowColour);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = file.errorString();
        return -1;
    }
    // Reads into a copy so that a failed read cannot leave s half overwritten.
    Settings::Bytes image = s.bytes;
    const qint64 n = file.read(reinterpret_cast<char *>(image.data()), qint64(image.size()));
    if (n < 0) {
        if (error)
            *error = file.errorString();
        return -1;
    }
    // Only the bytes actually read replace the defaults: a 100-byte file sets the first 100 and
    // leaves the rest. Anything beyond the image size is never read, so n is at most that size.
    std::copy_n(image.begin(), std::size_t(n), s.bytes.begin());
    return n;
}

bool save_settings(const Settings &s, const QString &path, QString *error) {
    // The whole image is written, reserved bytes included, so what was loaded in them survives a
    // save.
    const QByteArray image(reinterpret_cast<const char *>(s.bytes.data()), int(s.bytes.size()));
    return montavio::saveBytesAtomically(path, image, error);
}

// Returns the message to show. An empty string means that the path did not fit and the old start
// file remains; clearing the start file with an empty path does give a message.
QString set_start_mvo_record(Settings &s, const QString &chosenPath) {
    if (chosenPath.isEmpty()) {
        s.setStartFile(QString());
        return "Loading no mvo data at programm start.";
    }
    if (!s.setStartFile(chosenPath))
        return {};
    return QString("Loading %1 at program start.").arg(chosenPath);
}
