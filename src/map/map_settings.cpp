/*
 * Fills the map settings and export records with their start values, derives the light terms from
 * the light angles, and lets raw settings bytes be used as these records. The record views share
 * the caller's bytes, so a write through them changes those bytes, which must outlive the
 * reference. Since the sines and cosines are stored beside the angles, a change of either angle
 * needs a call to recompute_map_light.
 */
#include "map/map_settings.h"

#include <bit>
#include <cmath>
#include <cstring>

static_assert(std::endian::native == std::endian::little, "the record is read in place");

// Computed in double and stored as float. The default azimuth of -135 and elevation of 0 give
// sinMinusAz 0.707, cosMinusAz -0.707, cosElev 1 and sinElev 0.
void recompute_map_light(MapSettings &m) {
    const double rad = M_PI / 180.0;
    const double az = m.lightAzimuth * rad;
    const double el = m.lightElevation * rad;
    m.sinMinusAz = float(std::sin(-az));
    m.cosMinusAz = float(std::cos(-az));
    m.cosElev = float(std::cos(el));
    m.sinElev = float(std::sin(el));
}

void set_map_defaults(MapSettings &m) {
    // Held back because the memset clears the whole record, padding included.
    const std::uint8_t hikeBike = m.hikeBike;
    std::memset(&m, 0, sizeof m);
    m.hikeBike = hikeBike;
    m.viewLatMin = 50.0;
    m.viewLonMin = 13.0;
    m.viewLatMax = 51.0;
    m.viewLonMax = 14.5;
    const std::uint32_t black = make_argb(255, 0, 0, 0);
    const std::uint32_t roadColor[11] = {make_argb(255, 0, 170, 127), make_argb(255, 170, 0, 0),
                                         make_argb(255, 255, 170, 0), make_argb(255, 255, 255, 0),
                                         make_argb(255, 255, 255, 255), black, black, black, black, black, black};
    const float roadWidth[11] = {6, 4, 3, 2, 1, 0.6f, 0.6f, 0.6f, 0.3f, 0.3f, 0.3f};
    const float dash1[11] = {1, 1, 1, 1, 1, 1, 6, 5, 4, 2, 1};
    const float dash2[11] = {0, 0, 0, 0, 0, 0, 1, 4, 1, 2, 3};
    // The four tables share one index, the road type, so a type's colour, width and dashes stand
    // in the same column.
    for (int i = 0; i < 11; ++i) {
        m.roadColor[i] = roadColor[i];
        m.roadWidth[i] = roadWidth[i];
        m.dash1[i] = dash1[i];
        m.dash2[i] = dash2[i];
    }
    m.trackColor = make_argb(255, 0, 255, 0);
    m.trackWidth = 5.0f;
    m.trackWidthProportional = 1;
    m.summitColor = make_argb(255, 100, 15, 0);
    m.summitSize = 12;
    m.metropolisSize = 35;
    m.citySize = 25;
    m.townSize = 15;
    m.villageSize = 8;
    m.localitySize = 4;
    m.colSize = 4;
    m.metropolisColor = m.cityColor = m.townColor = m.villageColor = m.localityColor = make_argb(255, 1, 1, 1);
    m.colColor = make_argb(255, 100, 15, 0);
    m.drawContour = m.drawSummit = m.drawPoints = m.drawWood = m.drawStreetContour = 1;
    m.woodColor = make_argb(55, 0, 80, 0);
    m.drawWater = 1;
    m.waterColor = make_argb(100, 0, 0, 200);
    m.drawScale = m.drawStreetLabel = 1;
    const std::uint32_t heightColor[5] = {make_argb(255, 228, 255, 206), make_argb(255, 215, 255, 127),
                                          make_argb(255, 255, 249, 125), make_argb(255, 197, 128, 98),
                                          make_argb(255, 220, 220, 220)};
    // Class k starts at 300 times k, giving 0, 300, 600, 900 and 1200.
    for (int k = 0; k < 5; ++k) {
        m.heightColor[k] = heightColor[k];
        m.heightClass[k] = 300.0 * k;
    }
    m.climbShading = 0.2;
    m.lightAzimuth = -135.0f;
    m.lightElevation = 0.0f;
    m.lightIntensity = 2.0f;
    // Has to follow the two angles, as the memset left the derived terms at 0.
    recompute_map_light(m);
    m.maxIntersection = 0.5f;
    m.globalZoom = 1.0f;
}

void set_map_export_defaults(MapExportRequest &r) {
    std::memset(&r, 0, sizeof r);
    r.minlat = 50.0;
    r.minlon = 12.0;
    r.maxlat = 51.0;
    r.maxlon = 14.0;
    r.megaPixels = 8.0;
    r.drawClimblayer = 1;
    r.drawStrongLayer = 1;
    r.drawTrack = 0;
}

// The fixed span length matches the record's size, but the 8-byte alignment its doubles need is up
// to the caller.
MapSettings &map_settings_of(std::span<std::uint8_t, 408> bytes) {
    return *reinterpret_cast<MapSettings *>(bytes.data());
}

MapExportRequest &map_export_of(std::span<std::uint8_t, 48> bytes) {
    return *reinterpret_cast<MapExportRequest *>(bytes.data());
}
