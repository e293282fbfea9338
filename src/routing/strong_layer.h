#pragma once
// The STRONGlayer: a heat map of the road network from one step of a STRONG calculation.
// Every link gets a weight in 0..1 that says how many of the step's routes, taken from
// evenly spread places (one crossroad per grid cell), run over it. GUI-free.
#include "network/records.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

class OSM;
class QIODevice;
struct StrongTrees;

struct StrongLayerEntry {
    Neighbour *link = nullptr; // the forward copy of a link pair; null when a loaded entry matched none
    float heat = 0;
};

struct STRONGlayer {
    std::vector<StrongLayerEntry> entries;
    // Box of the routable network the grid is laid over; empty (90/-90, 180/-180) until known.
    double latMin = 90, latMax = -90, lonMin = 180, lonMax = -180;
    int32_t count() const { return int32_t(entries.size()); }
};

// Cells are about 1/gridFactor km wide.
constexpr double kStrongLayerGridFactor = 0.5;

// A new layer with one entry per link pair of the network, weighted for step `step`.
std::unique_ptr<STRONGlayer> create_STRONGlayer(const OSM &network, const StrongTrees &trees, int32_t step,
                                                double gridFactor = kStrongLayerGridFactor);
// New weights for step `step`; the entries are sorted by weight, ascending, afterwards.
void reweight_STRONGlayer(STRONGlayer &layer, const OSM &network, const StrongTrees &trees, int32_t step,
                          double gridFactor = kStrongLayerGridFactor);

// ".mvs" file: int32 count, then per entry int64 start crossroad id, int64 end crossroad id,
// float heat (little-endian).
bool save_STRONGlayer_file(const QString &path, const STRONGlayer &layer, QString *error = nullptr);
bool write_STRONGlayer(QIODevice &device, const STRONGlayer &layer);
// Null with the reason when the file cannot be opened or is damaged.
std::unique_ptr<STRONGlayer> load_STRONGlayer_file(const QString &path, const OSM &network, QString *error = nullptr);
std::unique_ptr<STRONGlayer> read_STRONGlayer(QIODevice &device, const OSM &network, QString *error = nullptr);
