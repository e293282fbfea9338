#pragma once
// The relief background: per-pixel heights and slopes resampled from the height server,
// hypsometric colours with hillshade, contour lines, and the forest and water area fill.
// Works on a QImage (RGB32) but needs no window.
#include <QImage>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

class HeightServer;
class MapIndex;
class OSM;
struct MapSettings;
struct MapView;

// Per-pixel arrays with a one-pixel border: cell (c, r) is raster pixel (c - 1, r - 1),
// row 0 is the north border. Stored row by row for the row-wise passes.
struct ReliefRaster {
    int W = 0, H = 0;
    std::vector<float> heights, slopeX, slopeY; // slopes in metres per kilometre, east and south
    // Set when the last relief was read from thinned tiles (far zoomed out) instead of the
    // height server's grid: the tiles that were missing there.
    std::optional<QStringList> thinnedMissing;

    void resize(int w, int h);
    size_t index(int c, int r) const { return size_t(r) * size_t(W + 2) + size_t(c); }
    float height(int c, int r) const { return heights[index(c, r)]; }
};

// Bytes per raster pixel, 0 = free; the area fill keeps edge parities here, labels mark 1.
struct OccupancyGrid {
    int W = 0, H = 0;
    std::vector<uint8_t> cells;
    // Set when the raster is a grid of squares of this many pixels, with a corner at
    // (tileX0, tileY0), whose neighbours other renders draw: labels keep inside one square.
    int tileSize = 0, tileX0 = 0, tileY0 = 0;

    void resize(int w, int h) {
        W = w;
        H = h;
        cells.assign(size_t(w) * size_t(h), 0);
    }
    void clear() { std::fill(cells.begin(), cells.end(), uint8_t(0)); }
    uint8_t &at(int x, int y) { return cells[size_t(y) * size_t(W) + size_t(x)]; }
    uint8_t at(int x, int y) const { return cells[size_t(y) * size_t(W) + size_t(x)]; }
    bool inside(int x, int y) const { return x >= 0 && y >= 0 && x < W && y < H; }
};

// Threads the per-pixel passes below use on large rasters: 1, or 2 in bands of rows. The
// default (0) takes two when the machine has them. The pixels are the same either way.
void set_relief_threads(int n);
int relief_threads();

// Loads the view's area (extended by one pixel) into the server and fills heights and slopes;
// the fine path when a pixel is no larger than 1/1200 degree of latitude, else the coarse one.
// Without height data every value is 0.
// Far zoomed out (at least four samples per pixel) the coarse path reads thinned copies of the
// tiles, kept between renders, unless `thinned` is off.
void compute_relief(HeightServer &server, const MapView &view, ReliefRaster &out, bool thinned = true);

// The noise smoothing and the stripe filter of fine sources, on a grid of rows x columns.
void smooth_height_noise(float *grid, int rows, int columns);
void filter_stripes(float *grid, int rows, int columns);

// Hypsometric colour lit by the settings' light into an RGB32 image of W x H.
void colour_relief(const ReliefRaster &relief, const MapSettings &settings, QImage &image);
// The class colour of a height without light (R, G, B into rgb).
void height_colour(double h, const MapSettings &settings, double rgb[3]);
// Anti-aliased contour lines darkening the image.
void draw_contours(const ReliefRaster &relief, int contourStep, int indexContourStep, QImage &image);

// Forest (list 13) and water (list 14) areas by even-odd fill over edge parities kept in occ.
// With an index, only the areas near the view are visited, and zoomed out (MapIndex bands)
// their simplified outlines are filled.
void fill_areas(OSM &db, const MapView &view, const MapSettings &settings, OccupancyGrid &occ, QImage &image,
                MapIndex *index = nullptr);
// The fill for outlines already in pixels (each a closed ring); used by fill_areas and tests.
struct PixelRing {
    std::vector<int> x, y;
    bool water = false;
};
void fill_rings(const std::vector<PixelRing> &rings, uint32_t woodColor, uint32_t waterColor,
                OccupancyGrid &occ, QImage &image);
