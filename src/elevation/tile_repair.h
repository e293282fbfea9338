#pragma once

// Repair and merging of .hgt tiles: voids of SRTM3 tiles filled from their surroundings and
// written back; two tiles of the same area combined sample by sample.

#include <QString>

#include <cstdint>
#include <vector>

// The tile a file name stands for: the last 11 characters of the path, "N42E001.hgt" or the S/W
// forms. False when they do not name a tile with -90 <= la < 90 and -180 <= lo < 180.
bool parseTileName(const QString &path, int &la, int &lo);

struct TileRepair {
    QString path;
    std::int64_t voids = 0;     // void samples (0x8000) in the tile as read
    std::int64_t corrected = 0; // of those, filled and written back
    bool written = false;
    QString error; // why the tile could not be read or written back
};

struct TileRepairReport {
    std::vector<TileRepair> tiles; // every tile file looked at, in name order
    // "%1 corrected points in %2.\n" per corrected tile (and a line per failure), or
    // "no hgt files corrected." when nothing was corrected.
    QString text() const;
};

// Fills the voids of every SRTM3 tile "*.hgt" in `folder` and writes back each tile that had any.
// Each tile is read with 100 samples of its neighbours around it, so that voids on its edges are
// filled from both sides; neighbours that are missing give no values. Only void samples change:
// every other sample is written back as it was read.
TileRepairReport correctTiles(const QString &folder);

struct TileMergeResult {
    bool ok = false;
    QString outputPath;
    std::int64_t samples = 0;
    QString error;
};

// Writes fileA + ".merged": per 16-bit sample the mean of the samples of both files that carry
// data (neither 0 nor the void marker), 0 where neither does. The mean is taken the short way round
// the 16-bit circle, so 1/32 m tiles whose heights wrap at 2048 m merge as well as metre tiles with
// heights below sea level. Stops at the end of fileA; samples missing from fileB count as 0.
TileMergeResult mergeTiles(const QString &fileA, const QString &fileB);
