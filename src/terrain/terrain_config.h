#pragma once
// The terrain view's configuration file (.cfg): the 17 field values of the window as
// little-endian doubles, in the order of the fields. Qt Core only.
#include <QByteArray>
#include <QString>

#include <array>
#include <cstddef>

// Indices of the fields, in file order.
enum TerrainField : int {
    kTerrainLat,
    kTerrainLon,
    kTerrainHeight,
    kTerrainAzimuth,
    kTerrainElevation,
    kTerrainZoom,
    kTerrainWidth,
    kTerrainPictureHeight,
    kTerrainSuperelevation,
    kTerrainFogDistance,
    kTerrainFogOffset,
    kTerrainMegapixels,
    kTerrainMinLat,
    kTerrainMaxLat,
    kTerrainMinLon,
    kTerrainMaxLon,
    kTerrainTemperatureGradient,
    kTerrainFieldCount
};

struct TerrainConfig {
    std::array<double, kTerrainFieldCount> values{};
};

constexpr std::size_t kTerrainConfigBytes = 8 * kTerrainFieldCount;
// Files larger than this are not configurations and are refused without being read whole.
constexpr qint64 kTerrainConfigMaxBytes = 64 * 1024;

QByteArray terrain_config_bytes(const TerrainConfig &config);
// The first 17 doubles of the image; false (config unchanged) when it is shorter. Values
// that are not finite read as 0, as unreadable field text does.
bool parse_terrain_config(const char *data, std::size_t size, TerrainConfig &config);
// False with the reason in error when the file cannot be opened, is too short or too large.
bool read_terrain_config(const QString &path, TerrainConfig &config, QString *error = nullptr);
// Through a temporary file renamed over the target.
bool write_terrain_config(const QString &path, const TerrainConfig &config, QString *error = nullptr);

// The shortest decimal text that reads back as the same double.
QString shortest_decimal(double v);
