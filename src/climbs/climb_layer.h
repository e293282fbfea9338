#pragma once
// The climb layer: the climbs of an analysis with geometry, profile and figures, kept by the
// main window, drawn on the map and stored as a ".mvc" file. GUI-free.
//
// File (little-endian, no header): int32 count, then per climb: float lengthKm, int32
// profileCount, float bottomHeight, descent, ascent, topHeight, int32 pathCount, float P,
// gradient, bendsPerKm, double midLat, midLon, float relativeP, profileCount doubles of
// distance, as many of height, pathCount doubles of latitude, as many of longitude, int32
// name length and the name's UTF-8 bytes without a terminator.
#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct ClimbResult;

struct ClimbEntry {
    std::vector<double> profileDist, profileHeight; // km, m
    std::vector<double> pathLat, pathLon;
    std::string name; // UTF-8, empty when there is none
    float P = 0;
    float lengthKm = 0;
    float bottomHeight = 0, topHeight = 0;
    float descent = 0, ascent = 0;
    float gradient = 0; // %
    float bendsPerKm = 0;
    float relativeP = 0; // 1 for a climb that dominates its surroundings
    double midLat = 0, midLon = 0;

    int32_t profileCount() const { return int32_t(profileDist.size()); }
    int32_t pathCount() const { return int32_t(pathLat.size()); }
    bool operator==(const ClimbEntry &) const = default;
};

struct Climblayer {
    std::vector<ClimbEntry> entries;
};

// One entry per result with P >= minDifficulty, in result order; null when there is none.
std::unique_ptr<Climblayer> buildLayer(const std::vector<ClimbResult> &results, double minDifficulty);
// The entry of one climb (relativeP left at 1).
ClimbEntry climb_entry(const ClimbResult &result);
// P / max over all climbs j of Pj x exp(-d / 30 km), d between the midpoints.
void compute_relative_P(std::vector<ClimbEntry> &entries);

QByteArray layer_bytes(const Climblayer &layer);
// Reads entries up to the first incomplete one (a truncated file keeps its complete entries).
// complete is false when the bytes ended inside an entry, a count was impossible or bytes
// are left over after the last entry.
Climblayer parse_layer(const char *data, std::size_t size, bool *complete = nullptr);

// projectFolder + projectName + ".mvc". Nothing is written for a null layer (true).
bool writeLayer(const Climblayer *layer, const QString &projectFolder, const QString &projectName,
                QString *error = nullptr);
QString layer_file_path(const QString &projectFolder, const QString &projectName);
// Null when the file cannot be opened. Files above maxBytes are read as if cut there.
std::unique_ptr<Climblayer> readLayer(const QString &path, bool *complete = nullptr);
constexpr qint64 kMaxLayerFileBytes = qint64(1) << 30;
