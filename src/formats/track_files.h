#pragma once
// The program's own track files, little-endian and field by field:
//  .mvt  the track as references into the network (point ids) with anchors, distances,
//        profile indices and the height profile; it can be loaded again into a network.
//  .trk  a plain list of node positions (float latitude, longitude).
//  .src  a thinned copy for web use: at most a tenth of the nodes and 500 profile points,
//        chosen by their display ranks.
// Readers have size limits and stop cleanly at a fault; the ReadReport names it.
#include "formats/read_report.h"
#include "track/track.h"

#include <QByteArray>
#include <QString>

#include <vector>

class OSM;
class HeightServer;

// Files larger than this are refused by the readers.
inline constexpr qint64 kTrackFileMaxBytes = 256ll << 20;

// --- .mvt
QByteArray mvt_bytes(const Track &track);
bool write_mvt(const Track &track, const QString &path, QString *error = nullptr);
// Nodes whose point id the network lacks are dropped; if any was dropped and one node or
// none remains, the track is empty. A file that cannot be opened gives an empty track.
// A damaged file gives what was read before the fault (profile indices that point past the
// profile read are cleared).
struct MvtReadResult : ReadReport {
    int dropped = 0; // node records whose id was not found
};
Track parse_mvt(const OSM &db, const QByteArray &bytes, MvtReadResult *result = nullptr);
Track read_mvt(const OSM &db, const QString &path, MvtReadResult *result = nullptr);

// --- .trk
QByteArray trk_bytes(const Track &track);
bool write_trk(const Track &track, const QString &path, QString *error = nullptr);
struct LatLonList {
    std::vector<double> lat, lon;
};
LatLonList parse_trk(const QByteArray &bytes, ReadReport *report = nullptr);
LatLonList read_trk(const QString &path, ReadReport *report = nullptr);

// --- .src
// Byte layout: format word 1, node section offset 12, profile section offset, k, k node
// records (lat, lon, dist), q, q profile records (dist, height). The counts always match the
// records written.
QByteArray src_bytes(const Track &track);
bool write_src(const Track &track, const QString &path, QString *error = nullptr);
// Display ranks used for the thinning: nodes in the plane (lat, lon · cos(mid lat)), the
// profile in the plane (dist km, height · 1000).
std::vector<int32_t> node_display_ranks(const Track &track);
std::vector<int32_t> profile_display_ranks(const Track &track);

// "binary -> binary plus": the .trk's positions become a polyline with heights from the
// height data and a track that is written as .src beside it (same path ending in "src").
// Returns the path written, or empty with the reason in `error`.
QString convert_trk_to_src(HeightServer &heights, const QString &trkPath, QString *error = nullptr);
