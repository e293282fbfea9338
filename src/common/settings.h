#pragma once
// The settings record: one fixed 2912-byte little-endian image that is also the
// content of settings.stg. Scalars are read and written through explicit
// little-endian accessors; the sub-records owned by other subsystems are byte
// spans at fixed offsets, so typed views can replace them without moving a byte.
// GUI-free: Qt Core only.
#include <QByteArray>
#include <QString>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>

namespace settings_layout {
constexpr std::size_t kMapSettings = 0, kMapSettingsSize = 408;
constexpr std::size_t kTrafficPenalties = 408, kTrafficPenaltiesSize = 84;
constexpr std::size_t kRouteTypeMin = 492, kRouteTypeMax = 493;
constexpr std::size_t kStrongSettings = 496, kStrongModeSize = 48, kStrongSettingsSize = 3 * 48;
constexpr std::size_t kStrongM = 496, kStrongS = 544, kStrongC = 592;
constexpr std::size_t kFolders = 640, kFolderSize = 260;
constexpr std::size_t kHeightResolution = 1680;
constexpr std::size_t kStartFile = 1681, kStartFileSize = 263;
constexpr std::size_t kRoutingMode = 1944;
constexpr std::size_t kShowStrongLayer = 1948;
constexpr std::size_t kReservedAfterStrongLayer = 1952;
constexpr std::size_t kShowClimbLayer = 1956;
constexpr std::size_t kClimbSettings = 1960, kClimbSettingsSize = 576;
constexpr std::size_t kPlotSettings = 2536, kPlotSettingsSize = 200;
constexpr std::size_t kPowerParameters = 2736, kPowerParametersSize = 160;
constexpr std::size_t kShowSpeed = 2896, kShowPower = 2900, kShowBpm = 2904;
constexpr std::size_t kRecordSize = 2912;
// A record that is not part of the settings image but edited by the same dialogs.
constexpr std::size_t kMapExportSize = 48;

static_assert(kTrafficPenalties == kMapSettings + kMapSettingsSize);
static_assert(kRouteTypeMin == kTrafficPenalties + kTrafficPenaltiesSize);
static_assert(kStrongM == kStrongSettings && kStrongS == kStrongM + kStrongModeSize &&
              kStrongC == kStrongS + kStrongModeSize);
static_assert(kFolders == kStrongSettings + kStrongSettingsSize);
static_assert(kHeightResolution == kFolders + 4 * kFolderSize);
static_assert(kStartFile == kHeightResolution + 1 && kRoutingMode == kStartFile + kStartFileSize);
static_assert(kClimbSettings == kShowClimbLayer + 4);
static_assert(kPlotSettings == kClimbSettings + kClimbSettingsSize);
static_assert(kPowerParameters == kPlotSettings + kPlotSettingsSize);
static_assert(kShowSpeed == kPowerParameters + kPowerParametersSize);
static_assert(kShowBpm + 8 == kRecordSize);
// Every sub-record starts on an 8-byte boundary, so an 8-aligned image can host typed views.
static_assert(kTrafficPenalties % 8 == 0 && kStrongSettings % 8 == 0 && kClimbSettings % 8 == 0 &&
              kPlotSettings % 8 == 0 && kPowerParameters % 8 == 0);
} // namespace settings_layout

// Explicit little-endian field access inside a byte image.
template <class T> T le_get(const std::uint8_t *p) {
    static_assert(std::is_arithmetic_v<T>);
    if constexpr (std::is_floating_point_v<T>) {
        using U = std::conditional_t<sizeof(T) == 8, std::uint64_t, std::uint32_t>;
        return std::bit_cast<T>(le_get<U>(p));
    } else {
        std::make_unsigned_t<T> v = 0;
        for (std::size_t i = 0; i < sizeof(T); ++i)
            v |= static_cast<std::make_unsigned_t<T>>(static_cast<std::make_unsigned_t<T>>(p[i]) << (8 * i));
        return static_cast<T>(v);
    }
}
template <class T> void le_put(std::uint8_t *p, T value) {
    static_assert(std::is_arithmetic_v<T>);
    if constexpr (std::is_floating_point_v<T>) {
        using U = std::conditional_t<sizeof(T) == 8, std::uint64_t, std::uint32_t>;
        le_put<U>(p, std::bit_cast<U>(value));
    } else {
        auto v = static_cast<std::make_unsigned_t<T>>(value);
        for (std::size_t i = 0; i < sizeof(T); ++i)
            p[i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}

// Zero-terminated text in a fixed field: reads stop at the field's end even without a zero.
QByteArray fixed_text(std::span<const std::uint8_t> field);
// Stores text plus its zero and clears the rest; false (field unchanged) when it does not fit.
bool set_fixed_text(std::span<std::uint8_t> field, const QByteArray &text);
// Warning text for a path refused because its field holds at most maxBytes bytes.
QString path_too_long_text(const QString &path, int maxBytes);

// Default values of each record kind; shared by set_defaults and the dialogs' init_dest.
void map_settings_defaults(std::span<std::uint8_t, settings_layout::kMapSettingsSize> rec);
// The derived light values of the map settings from azimuth and elevation.
void recompute_light(std::span<std::uint8_t, settings_layout::kMapSettingsSize> rec);
void map_export_defaults(std::span<std::uint8_t, settings_layout::kMapExportSize> rec);
void traffic_penalties_defaults(std::span<std::uint8_t, settings_layout::kTrafficPenaltiesSize> rec);
void strong_settings_defaults(std::span<std::uint8_t, settings_layout::kStrongSettingsSize> rec);
void climb_settings_defaults(std::span<std::uint8_t, settings_layout::kClimbSettingsSize> rec);
// The background default is the application palette's window colour, which only the GUI knows.
constexpr std::uint32_t kFallbackWindowColour = 0xFFEFEFEF;
void plot_settings_defaults(std::span<std::uint8_t, settings_layout::kPlotSettingsSize> rec,
                            std::uint32_t windowColour = kFallbackWindowColour);
void power_parameters_defaults(std::span<std::uint8_t, settings_layout::kPowerParametersSize> rec);

struct Settings {
    using Bytes = std::array<std::uint8_t, settings_layout::kRecordSize>;
    alignas(8) Bytes bytes{};

    static constexpr int kFolderMaxBytes = settings_layout::kFolderSize - 1;
    static constexpr int kStartFileMaxBytes = settings_layout::kStartFileSize - 1;

    int routeTypeMin() const { return static_cast<std::int8_t>(bytes[settings_layout::kRouteTypeMin]); }
    int routeTypeMax() const { return static_cast<std::int8_t>(bytes[settings_layout::kRouteTypeMax]); }
    void setRouteTypeMin(int v) { bytes[settings_layout::kRouteTypeMin] = static_cast<std::uint8_t>(v); }
    void setRouteTypeMax(int v) { bytes[settings_layout::kRouteTypeMax] = static_cast<std::uint8_t>(v); }

    // resolution 0..3: SRTM3, SRTM1, SRTM066, SRTM018.
    QString folder(int resolution) const;
    bool setFolder(int resolution, const QString &path);
    int heightResolution() const {
        return static_cast<std::int8_t>(bytes[settings_layout::kHeightResolution]);
    }
    void setHeightResolution(int v) {
        bytes[settings_layout::kHeightResolution] = static_cast<std::uint8_t>(v);
    }

    QString startFile() const;
    bool setStartFile(const QString &path);

    int routingMode() const { return i32(settings_layout::kRoutingMode); }
    void setRoutingMode(int v) { setI32(settings_layout::kRoutingMode, v); }
    bool showStrongLayer() const { return i32(settings_layout::kShowStrongLayer) != 0; }
    void setShowStrongLayer(bool v) { setI32(settings_layout::kShowStrongLayer, v ? 1 : 0); }
    bool showClimbLayer() const { return i32(settings_layout::kShowClimbLayer) != 0; }
    void setShowClimbLayer(bool v) { setI32(settings_layout::kShowClimbLayer, v ? 1 : 0); }
    bool showSpeed() const { return i32(settings_layout::kShowSpeed) != 0; }
    void setShowSpeed(bool v) { setI32(settings_layout::kShowSpeed, v ? 1 : 0); }
    bool showPower() const { return i32(settings_layout::kShowPower) != 0; }
    void setShowPower(bool v) { setI32(settings_layout::kShowPower, v ? 1 : 0); }
    bool showBpm() const { return i32(settings_layout::kShowBpm) != 0; }
    void setShowBpm(bool v) { setI32(settings_layout::kShowBpm, v ? 1 : 0); }

    // The map view window: the first four doubles of the map settings.
    double viewLatMin() const { return le_get<double>(&bytes[0]); }
    double viewLonMin() const { return le_get<double>(&bytes[8]); }
    double viewLatMax() const { return le_get<double>(&bytes[16]); }
    double viewLonMax() const { return le_get<double>(&bytes[24]); }
    void setView(double latMin, double lonMin, double latMax, double lonMax);
    bool hikeBike() const { return bytes[396] != 0; }
    void setHikeBike(bool v) { bytes[396] = v ? 1 : 0; }

    std::span<std::uint8_t, settings_layout::kMapSettingsSize> mapSettings() {
        return sub<settings_layout::kMapSettings, settings_layout::kMapSettingsSize>();
    }
    std::span<std::uint8_t, settings_layout::kTrafficPenaltiesSize> trafficPenalties() {
        return sub<settings_layout::kTrafficPenalties, settings_layout::kTrafficPenaltiesSize>();
    }
    // All three modes in the order m, s, c.
    std::span<std::uint8_t, settings_layout::kStrongSettingsSize> strongSettings() {
        return sub<settings_layout::kStrongSettings, settings_layout::kStrongSettingsSize>();
    }
    std::span<std::uint8_t, settings_layout::kClimbSettingsSize> climbSettings() {
        return sub<settings_layout::kClimbSettings, settings_layout::kClimbSettingsSize>();
    }
    std::span<std::uint8_t, settings_layout::kPlotSettingsSize> plotSettings() {
        return sub<settings_layout::kPlotSettings, settings_layout::kPlotSettingsSize>();
    }
    std::span<std::uint8_t, settings_layout::kPowerParametersSize> powerParameters() {
        return sub<settings_layout::kPowerParameters, settings_layout::kPowerParametersSize>();
    }

  private:
    template <std::size_t Off, std::size_t Len> std::span<std::uint8_t, Len> sub() {
        static_assert(Off + Len <= settings_layout::kRecordSize);
        return std::span<std::uint8_t, Len>(bytes.data() + Off, Len);
    }
    int i32(std::size_t off) const { return le_get<std::int32_t>(&bytes[off]); }
    void setI32(std::size_t off, int v) { le_put<std::int32_t>(&bytes[off], v); }
};
static_assert(sizeof(Settings) == settings_layout::kRecordSize);

// The one settings file of the window and of montavio-cli, found the same way by both:
// beside the program when it runs from a folder of its own that it may write (a portable
// copy; a tool in the build tree's cli folder takes the app folder's beside the window), else
// settings.stg in the user's configuration folder ("montavio" there), as for an installed
// program (bin/ beside share/montavio/).
QString settings_file_path();
// The same rule for a program in programDir.
QString settings_file_path_in(const QString &programDir);
// The window program beside a program in programDir, or in the build tree's app folder next
// to it (build/src/cli beside build/src/app); empty when neither holds it.
QString window_program_in(const QString &programDir);

// The whole record to its defaults; the profile background takes windowColour.
void set_defaults(Settings &s, std::uint32_t windowColour = kFallbackWindowColour);
// Reads the file over the defaults: a missing file gives the defaults, a short one keeps
// the defaults for the bytes it lacks, bytes past the record are ignored. False when the
// file could not be opened.
bool load_settings(Settings &s, const QString &path, std::uint32_t windowColour = kFallbackWindowColour);
// As load_settings, and tells how many bytes of the record the file held (a reader can tell a
// sub-record the file lacks from one it holds), or -1 with the reason when it cannot be opened.
qint64 read_settings_file(Settings &s, const QString &path, QString *error = nullptr,
                          std::uint32_t windowColour = kFallbackWindowColour);
// Writes exactly the record's bytes; false when the file cannot be written.
// First start of an installed program: the demo region and its height tiles from the package.
void use_installed_demo(Settings &s);
// Through a temporary file: a failed save leaves the old settings file as it was.
bool save_settings(const Settings &s, const QString &path, QString *error = nullptr);

// Record part of the start-up file choice: chosenPath empty (dialog cancelled) clears the
// field. Returns the status text, or an empty string when the path does not fit (field unchanged).
QString set_start_mvo_record(Settings &s, const QString &chosenPath);
