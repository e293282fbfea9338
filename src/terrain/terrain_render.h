#pragma once
// The terrain picture: one ray per pixel from the camera through a spherical Earth, marched
// until it meets the height grid, coloured from the map textures and fogged by distance.
// Sixteen column slices run as tasks in the global thread pool and share one mutex around
// the picture. No widgets: usable headless.
#include "elevation/height_server.h"
#include "map/map_view.h"
#include "terrain/terrain_geometry.h"

#include <QImage>
#include <QMutex>
#include <QString>

#include <array>
#include <memory>
#include <vector>

// One off-screen map image and the view it was rendered for (pixel <-> longitude, latitude).
struct TerrainTexture {
    QImage image;
    MapView view;
};
// The four quarters of the texture box, 2 x 2.
using TerrainTextures = std::array<TerrainTexture, 4>;

struct TerrainParams {
    double lat = 0, lon = 0, cameraHeight = 0, azimuth = 0, elevation = 0, zoom = 500;
    int width = 500, height = 300;
    double superelevation = 1;
    double fogDistance = 20000, fogOffset = 15000;
    GeoBox textureBox;
    HeightResolution resolution = HeightResolution::SRTM3;
    QString folder;
};

// Per pixel: ray distance (m, 0 = no hit), the hit's height above the sphere and position.
struct DepthEntry {
    float distance = 0;
    float height = 0;
    double lat = 0, lon = 0;
};

constexpr int kTerrainSlices = 16;
constexpr double kTerrainMaxDistance = 300000;
constexpr int kTerrainMaxSide = 8192;
constexpr qint64 kTerrainMaxPixels = qint64(16) << 20;
constexpr int kTerrainGrey = 140;
// A height limit above every summit on Earth: the window starts with the real relief (a
// limit of 1 m would lay the texture on a flat sphere).
constexpr double kTerrainFullRelief = 10000;

// Colour of the first quarter that is not black at the position: bilinear between the four
// pixels around it, positions clamped to 0.01 .. size - 1.01; black outside a texture.
QRgb texture_colour(const TerrainTextures &textures, double lon, double lat);

class TerrainRenderer {
public:
    // Renders a new picture and depth buffer. False (and a black picture, or none for a size
    // that cannot be made) with the reason in error when the parameters give no view.
    bool render(const TerrainParams &params, const TerrainTextures &textures, QString *error = nullptr);

    const QImage &picture() const { return picture_; }
    const terrain::Camera &camera() const { return camera_; }
    // The terrain's height at (p.lat, p.lon) as a render with these parameters meets it: the
    // heights of the tripled texture box, capped by the superelevation; 0 outside that box or
    // where tiles are missing. Loads the heights the next render then reuses.
    double groundHeight(const TerrainParams &p);
    // The entry under a picture pixel; null outside the picture or where the ray met nothing.
    const DepthEntry *depthAt(int x, int y) const;
    // Height samples tested by the last render (for the benchmark).
    qint64 heightTests() const { return tests_; }

    // Held while a task writes into the picture.
    QMutex pictureMutex;

private:
    // Loads the height grid of the tripled texture box unless the last render had the same.
    void prepareHeights(const TerrainParams &p);

    QImage picture_;
    std::vector<DepthEntry> depth_; // column by column: each task writes a contiguous run
    terrain::Camera camera_;
    std::unique_ptr<HeightServer> heights_;
    HeightResolution heightsResolution_ = HeightResolution::SRTM3;
    QString heightsFolder_;
    GeoBox heightsBox_{};
    double gridMax_ = 0, gridSlope_ = 0;
    // Highest surface over each cell of k x k samples and its eight neighbours, at two sizes:
    // a ray above it may travel one cell's width without meeting the terrain. A single bad
    // sample makes the whole grid's slope bound useless; the cells' own bounds stay tight.
    struct MaxGrid {
        int k = 0, rows = 0, columns = 0;
        double cellMetres = 0; // the smaller side of a cell
        std::vector<float> top;
        std::vector<float> slope; // bound of the rise per metre over the same cells
    };
    std::array<MaxGrid, 2> maxGrids_;
    qint64 tests_ = 0;
};
