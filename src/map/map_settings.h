#pragma once
// The map settings record: 408 bytes at the start of the settings image, read in place.
// Fields sit at their file offsets on a little-endian host, so the record can be viewed
// over the settings bytes without copying.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>

struct MapSettings {
    double viewLatMin, viewLonMin, viewLatMax, viewLonMax;
    std::uint32_t roadColor[11];
    float roadWidth[11];
    float dash1[11];
    float dash2[11];
    std::uint32_t trackColor;
    float trackWidth;
    std::uint8_t trackWidthProportional, pad217[3];
    std::uint32_t summitColor;
    float summitSize;
    float metropolisSize, citySize, townSize, villageSize, localitySize, colSize;
    std::uint32_t metropolisColor, cityColor, townColor, villageColor, localityColor, colColor;
    std::uint8_t drawContour, drawSummit, drawPoints, drawWood, drawStreetContour, pad281[3];
    std::uint32_t woodColor;
    std::uint8_t drawWater, pad289[3];
    std::uint32_t waterColor;
    std::uint8_t drawScale, drawStreetLabel, pad298[2];
    std::uint32_t heightColor[5];
    double heightClass[5];
    double climbShading;
    float lightAzimuth, lightElevation, lightIntensity;
    float sinMinusAz, cosMinusAz, cosElev, sinElev;
    std::uint8_t hikeBike, pad397[3];
    float maxIntersection;
    float globalZoom;
};
static_assert(std::is_standard_layout_v<MapSettings> && std::is_trivially_copyable_v<MapSettings>);
static_assert(sizeof(MapSettings) == 408);
static_assert(offsetof(MapSettings, viewLonMax) == 24 && offsetof(MapSettings, roadColor) == 32);
static_assert(offsetof(MapSettings, roadWidth) == 76 && offsetof(MapSettings, dash1) == 120);
static_assert(offsetof(MapSettings, dash2) == 164 && offsetof(MapSettings, trackColor) == 208);
static_assert(offsetof(MapSettings, trackWidthProportional) == 216 && offsetof(MapSettings, summitColor) == 220);
static_assert(offsetof(MapSettings, metropolisSize) == 228 && offsetof(MapSettings, colSize) == 248);
static_assert(offsetof(MapSettings, metropolisColor) == 252 && offsetof(MapSettings, colColor) == 272);
static_assert(offsetof(MapSettings, drawContour) == 276 && offsetof(MapSettings, drawStreetContour) == 280);
static_assert(offsetof(MapSettings, woodColor) == 284 && offsetof(MapSettings, drawWater) == 288);
static_assert(offsetof(MapSettings, waterColor) == 292 && offsetof(MapSettings, drawScale) == 296);
static_assert(offsetof(MapSettings, drawStreetLabel) == 297 && offsetof(MapSettings, heightColor) == 300);
static_assert(offsetof(MapSettings, heightClass) == 320 && offsetof(MapSettings, climbShading) == 360);
static_assert(offsetof(MapSettings, lightAzimuth) == 368 && offsetof(MapSettings, sinMinusAz) == 380);
static_assert(offsetof(MapSettings, sinElev) == 392 && offsetof(MapSettings, hikeBike) == 396);
static_assert(offsetof(MapSettings, maxIntersection) == 400 && offsetof(MapSettings, globalZoom) == 404);

// The map export request, edited by the second "Map settings" dialog (48 bytes).
struct MapExportRequest {
    double minlat, minlon, maxlat, maxlon;
    double megaPixels;
    std::uint8_t drawClimblayer, drawStrongLayer, drawTrack, pad43[5];
};
static_assert(sizeof(MapExportRequest) == 48 && offsetof(MapExportRequest, drawClimblayer) == 40 &&
              offsetof(MapExportRequest, drawTrack) == 42);

// Every default of the dialog; hikeBike is not a dialog value and keeps its state.
void set_map_defaults(MapSettings &m);
// The stored sines and cosines of the light direction from azimuth and elevation.
void recompute_map_light(MapSettings &m);
void set_map_export_defaults(MapExportRequest &r);

// The record viewed over its bytes (the settings image is 8-byte aligned).
MapSettings &map_settings_of(std::span<std::uint8_t, 408> bytes);
MapExportRequest &map_export_of(std::span<std::uint8_t, 48> bytes);

// 32-bit ARGB parts.
inline int argb_alpha(std::uint32_t c) { return int(c >> 24); }
inline int argb_red(std::uint32_t c) { return int((c >> 16) & 0xff); }
inline int argb_green(std::uint32_t c) { return int((c >> 8) & 0xff); }
inline int argb_blue(std::uint32_t c) { return int(c & 0xff); }
constexpr std::uint32_t make_argb(int a, int r, int g, int b) {
    return (std::uint32_t(a) << 24) | (std::uint32_t(r) << 16) | (std::uint32_t(g) << 8) | std::uint32_t(b);
}
