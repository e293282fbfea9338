#pragma once

// Elevation access: reads .hgt tiles covering a latitude/longitude box into one float grid
// and answers height, slope and curvature queries on it by 6 x 6 cubic convolution.

#include "elevation/grid_memory.h"
#include "elevation/void_fill.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

enum class HeightResolution : int { SRTM3 = 0, SRTM1 = 1, SRTM066 = 2, SRTM018 = 3 };

enum class HeightMode : int { Height = 0, SlopeX = 1, SlopeY = 2, Aspect = 3, CrossCurvature = 4 };

// Direction record of CrossCurvature: y = north and z = east component of a unit vector in,
// x = curvature across that direction out.
struct HeightDirection {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
};

// Raw keeps void samples (0x8000 = 32768 m) for tools that must see them; Repaired fills them.
enum class TileSamples { Repaired, Raw };

struct SampleBounds {
    int rowFirst = 0;
    int rowLast = -1;
    int colFirst = 0;
    int colLast = -1;
};

int samplesPerDegreeOf(HeightResolution resolution);
float heightDivisorOf(HeightResolution resolution);

// "N42E001.hgt", named after the south-west corner; la/lo are floor(latitude)/floor(longitude).
QString tileName(int la, int lo);
// The folder, the platform separator, then the tile name.
QString tilePath(const QString &folder, int la, int lo);

class HeightServer {
  public:
    // 2^28 cells = 1 GiB of floats: a 4 x 4 degree SRTM1 area fits, a continent does not.
    static constexpr std::int64_t kDefaultMaxGridCells = std::int64_t(1) << 28;
    static constexpr int kMaxMargin = 100000;

    HeightServer();
    ~HeightServer();
    HeightServer(const HeightServer &) = delete;
    HeightServer &operator=(const HeightServer &) = delete;

    // Chooses the tile source; the loaded grid stays until the next load.
    void setSource(HeightResolution resolution, const QString &folder);
    HeightResolution resolution() const { return resolution_; }
    const QString &folder() const { return folder_; }
    int samplesPerDegree() const { return samplesPerDegree_; }
    float heightDivisor() const { return heightDivisor_; }
    bool isHighResolution() const { return samplesPerDegree_ > 5000; }

    void setBounds(double latMin, double latMax, double lonMin, double lonMax);
    double latMin() const { return latMin_; }
    double latMax() const { return latMax_; }
    double lonMin() const { return lonMin_; }
    double lonMax() const { return lonMax_; }

    // Extra samples loaded on every side of the box (clamped to 0 .. kMaxMargin).
    void setMargin(int margin);
    int margin() const { return margin_; }

    // Grids above this many cells are refused: load returns false and the server has no grid.
    void setMaxGridCells(std::int64_t cells) { maxGridCells_ = cells; }
    std::int64_t maxGridCells() const { return maxGridCells_; }

    // Large areas: when a box's grid would take more than `bytes`, load() keeps no grid but
    // reads heights through a cache of square blocks of samples taken from the tiles on demand,
    // the least recently used dropped beyond `bytes` (at least two blocks). Heights, slopes
    // and terrainAround equal the grid's for the same box (every query copies what it needs
    // before the next block is read, so two blocks suffice); void samples are filled from
    // their surroundings as in the grid, exactly unless a void region reaches more than 256
    // samples beyond the block being read (open sea). Only 1 m formats (SRTM3, SRTM1); the others always
    // load a grid. 0 (the default) turns the cache off. The grid accessors (gridRow,
    // gridCells, heightRange) see no grid while the cache serves.
    // always: use the cache for every box (while bytes > 0), not only for large ones.
    void setCacheLimit(std::size_t bytes, bool always = false);
    std::size_t cacheLimit() const { return cacheLimit_; }
    // The last load went through the cache.
    bool usesCache() const { return cached_; }
    // Blocks read from the tiles by this server, and the bytes of blocks held.
    std::int64_t cacheReads() const;
    std::size_t cacheBytes() const;

    // margin := 3, setBounds, load.
    bool loadArea(double latMin, double latMax, double lonMin, double lonMax,
                  TileSamples samples = TileSamples::Repaired);
    // Builds the grid for the stored box. Missing or short tiles give 0 m; false only when the
    // box is not finite or the grid would exceed maxGridCells (then no grid is kept).
    bool load(TileSamples samples = TileSamples::Repaired);
    void release();
    // Tiles of the last load that were not found in the folder (their area reads 0 m).
    const QStringList &missingTiles() const { return missingTiles_; }

    SampleBounds sampleBounds() const { return bounds_; }
    // A grid, or the cache standing in for one: queries answer.
    bool hasGrid() const { return grid_ != nullptr || cached_; }
    // Every query answers 0: no grid, or a grid of zeros only (no tile found). Not known
    // (false) while the cache serves.
    bool readsZeroEverywhere() const;
    // -1 x -1 while there is no grid.
    int rows() const { return rows_; }
    int columns() const { return columns_; }
    // Row r (0 = southernmost) of the grid, or null when there is none.
    const float *gridRow(int r) const;
    float *gridRow(int r);
    std::span<const float> gridCells() const;
    std::span<float> gridCells();

    // Longitude first. 0 outside the loaded grid or without one.
    double heightAt(double lon, double lat, HeightMode mode = HeightMode::Height,
                    HeightDirection *dir = nullptr) const;
    // heightAt strictly inside the requested box, else 0.
    double heightInside(double lon, double lat, HeightMode mode = HeightMode::Height,
                        HeightDirection *dir = nullptr) const;

    // Mean height per sector and ring around a point (sums[sector * rings + ring]; 13000 where no
    // sample falls) and the share of samples higher than the point (NaN without samples).
    void terrainAround(double lon, double lat, std::span<std::int64_t> sums, float &fractionHigher, int rings,
                       int sectors, double ringWidthKm, double metresPerColumn, double metresPerRow) const;

    // Maximum minus minimum of the grid, each truncated to whole metres; 0 without a grid.
    int heightRange() const;

  private:
    struct Cache;
    // The 6 x 6 samples around a position: into the grid or a cached block, or copied.
    struct Window {
        const float *corner = nullptr;
        std::ptrdiff_t stride = 0;
        double fx = 0.0, fy = 0.0;
        float copy[36];
    };
    bool locate(double lon, double lat, Window &w) const;
    double interpolate(double lon, double lat) const;
    // Tile (la, lo) rows rowLo..rowHi, columns colLo..colHi (global indices) into dst, where
    // dst points at (rowLo, colLo) and rows are `stride` apart; a missing tile gives 0.
    // wholeRows: whole file rows in large reads (else one read of the needed columns per row).
    bool readTile(int la, int lo, int rowLo, int rowHi, int colLo, int colHi, float *dst, std::int64_t stride,
                  std::vector<std::int64_t> *voids, std::int64_t voidBase, bool wholeRows) const;
    // Global rows r0..r1 and columns c0..c1 from every tile they touch, into dst as readTile.
    void readRect(std::int64_t r0, std::int64_t r1, std::int64_t c0, std::int64_t c1, float *dst,
                  std::int64_t stride) const;
    const float *cachedBlock(std::int64_t blockRow, std::int64_t blockCol) const;
    void fillBlock(std::int64_t blockRow, std::int64_t blockCol, float *cells) const;
    // Row r of the grid (0 = southernmost) so that p[c] is column c for c0 <= c <= c1.
    const float *rowSpan(int r, int c0, int c1, std::vector<float> &scratch) const;
    void repairWrap();

    HeightResolution resolution_ = HeightResolution::SRTM1;
    QString folder_;
    int samplesPerDegree_ = 3600;
    double spd_ = 3600.0;
    float heightDivisor_ = 1.0f;
    int margin_ = 2;
    double latMin_ = 0.0, latMax_ = 0.0, lonMin_ = 0.0, lonMax_ = 0.0;
    SampleBounds bounds_;
    int rows_ = -1;
    int columns_ = -1;
    GridCells grid_;
    std::int64_t maxGridCells_ = kDefaultMaxGridCells;
    QStringList missingTiles_;
    // Kept between loads: touching fresh memory costs more than the fill itself.
    std::vector<std::int64_t> voids_;
    VoidFillScratch fillScratch_;
    std::size_t cacheLimit_ = 0;
    bool cacheAlways_ = false;
    bool cached_ = false;
    std::unique_ptr<Cache> cache_;
};

// Height of a single point: loads the point's neighbourhood, reads it and drops the grid again.
double pointHeight(HeightServer &server, double lon, double lat);

// pointHeight for the many points of one line: a point whose neighbourhood lies wholly in
// tiles this object already found missing reads 0 without another load (opening the missing
// files again for every point of a long line took most of its time). Meant for one pass
// over a line: a tile put in place meanwhile is not seen.
class PointHeights {
public:
    explicit PointHeights(HeightServer &server) : server_(server) {}
    double operator()(double lon, double lat);

private:
    HeightServer &server_;
    std::vector<std::pair<int, int>> missing_; // (la, lo), sorted
};
