#pragma once

// Summits, their prominence and their dominance of the surroundings, found by flooding a height
// grid from the top down: every sample joins the summit its steepest ascent leads to, and where two
// summits' areas meet, the lower summit joins the higher one at the height of the meeting sample,
// its key saddle.

#include <QByteArray>

#include <array>
#include <cstdint>
#include <vector>

class HeightServer;

namespace summits {

struct GazetteerEntry;

constexpr int kSectors = 15;
// Grid value for samples without data; the flood leaves them out like heights outside -1000..9000 m.
constexpr float kNoData = -32768.0f;

// Latitude and longitude range, lower bounds included, upper bounds excluded.
struct GeoCell {
    double latMin = 0, latMax = 0, lonMin = 0, lonMax = 0;
    bool contains(double lat, double lon) const { return lat >= latMin && lat < latMax && lon >= lonMin && lon < lonMax; }
};

struct FloodSummit {
    std::int64_t sample = 0; // grid index row * columns + column
    float height = 0.0f;
    std::int32_t parent = -1; // the higher summit this one joined; -1 for a highest one
    double prominence = 0.0;  // height minus the key saddle; 0 without a parent
    std::int32_t slot = -1;   // index into SummitFlood::ranked for summits inside the cell
};

// What is kept of a summit inside the cell: the values that rank it.
struct RankedSlot {
    std::int32_t summit = -1;
    double lon = 0, lat = 0, height = 0;
    double dominance = 0.0;
    double dominanceAtMerge = 0.0;
    double minSector = 0.0; // the smallest of the sector values
    std::array<double, kSectors> sector{};
};

struct SummitFlood {
    int rows = 0, columns = 0;
    int rowFirst = 0, colFirst = 0;
    double samplesPerDegree = 1200.0;
    std::vector<FloodSummit> summits;
    std::vector<RankedSlot> ranked;
    // Per grid sample the summit it belongs to, -1 for none (the grid's border).
    std::vector<std::int32_t> owner;

    double lonOf(std::int64_t sample) const { return (colFirst + sample % columns) / samplesPerDegree; }
    double latOf(std::int64_t sample) const { return (rowFirst + sample / columns) / samplesPerDegree; }
};

// Floods the loaded grid of `area`. Dominance and direction sectors are gathered only for summits
// inside `cell`, the only ones that are ranked.
SummitFlood floodSummits(const HeightServer &area, const GeoCell &cell);

struct SummitName {
    QByteArray name;
    double lon = 0, lat = 0;   // the gazetteer's position
    double distanceKm = 0;     // from there to where climbing it uphill ended
    double height = 0;         // at the gazetteer's position
};

struct PeakRecord {
    double height = 0;
    double prominence = 0;
    double lon = 0, lat = 0;
    double score = 0;
    double sectorRms = 0; // root mean square of the sector values
    double dominance = 0;
    double sectorMean = 0;
    std::array<double, kSectors> sector{};
    std::vector<SummitName> names; // the last attached first
    std::int32_t summit = -1;      // index into SummitFlood::summits
};

// The summits of the cell with a dominance above 0, scored (mean minus standard deviation of the
// sector values) and sorted by score, best first; equal scores by height, then position.
std::vector<PeakRecord> scoreSummits(const SummitFlood &flood);

// Attaches each gazetteer entry inside `area` to the listed summit its position climbs to.
void attachNames(std::vector<PeakRecord> &peaks, const SummitFlood &flood, const HeightServer &grid,
                 const std::vector<GazetteerEntry> &entries, const GeoCell &area);

} // namespace summits
