#pragma once
// The render pipeline without a window: relief, areas, lines, symbols, labels and scale bar
// into one raster, plus the track drawing shared with the widget's overlay pass. Usable in
// worker threads (QImage only).
#include "map/map_lines.h"
#include "map/map_settings.h"
#include "map/map_view.h"
#include "map/relief.h"

#include <QImage>
#include <QRect>
#include <QRectF>
#include <QString>

#include <vector>

class HeightServer;
class OSM;
class Track;
struct KOO;
struct Way;
struct Climblayer;

class MapRenderer {
public:
    MapRenderer();

    void setSources(HeightServer *heights, OSM *network) {
        heightServer = heights;
        this->network = network;
    }
    // Null points the renderer back at its own default record.
    void setSettings(MapSettings *s) { settings = s ? s : &defaults; }
    void setView(double latMin, double latMax, double lonMin, double lonMax) {
        view.setView(latMin, latMax, lonMin, lonMax);
    }
    void setRequestedSize(int w, int h) { view.setRequestedSize(w, h); }
    // Fits the box and writes it into the settings' view fields (unless writeBack is off).
    void fitView();
    // The whole pipeline; any layer may be null. Returns the finished raster.
    const QImage &render(const std::vector<ValuedLink> *strong, const Climblayer *climbs, const Track *track,
                         bool interactive);
    const QImage &image() const { return image_; }
    // Height at raster pixel (x, y); 0 outside.
    double heightAt(int x, int y) const;

    HeightServer *heightServer = nullptr;
    OSM *network = nullptr;
    MapSettings defaults{};
    MapSettings *settings = &defaults;
    MapView view;
    ReliefRaster relief;
    OccupancyGrid occupancy;
    QString symbolFolder;
    // Off-screen renders of another box keep the shared record's view as it is.
    bool writeBack = true;
    // Zoomed far out, lines and areas come from the network's simplified copies (MapIndex);
    // off, every way is drawn as it is (for comparisons).
    bool simplified = true;
    // Zoomed far out, the relief from tiles thinned to a few samples per pixel (kept between
    // renders and shared between zoom steps) instead of the area's grid; off for comparisons.
    bool thinnedRelief = true;
    // Set: only this part of the raster is painted (tile cutting). Labels are still placed over
    // the whole raster, so the part looks as it does in a full render; the rest stays white and
    // heightAt reads 0.
    QRect paintRect;
    // Climb names and edge summaries of the last render (what the climb layer drew besides lines).
    std::vector<QRectF> climbBoxes;
    // "Height tiles missing in FOLDER: N42E001.hgt, ..." when the last render's relief lacked
    // tiles (that area is drawn at 0 m), else empty.
    QString missingTilesText;

    // The status line after a render, given what it shows: the missing-tiles text once for each
    // view and tile source (not again on repaints of the same view), cleared once a later view
    // lacks nothing, and otherwise `shown` as it is.
    QString missingTilesStatus(const QString &shown);

private:
    // Relief, contours, the climb tint (when given) and areas of a view into an image of its size.
    void paintGround(const MapView &v, ReliefRaster &rel, OccupancyGrid &occ, QImage &img, const Climblayer *tint);
    void paintGroundPart(const QRect &part, const Climblayer *tint);
    QImage image_;
    // View, tile source and text of the last render that lacked tiles, and the notice last told.
    QString missingTilesKey_, reportedKey_, reportedNotice_;
};

// Track line and anchors (and the marks and selected way of the overlay) onto a painter.
// With trackWidthProportional the pen is s x width x zoom, else width pixels.
void draw_track(QPainter &p, const MapView &view, const MapSettings &s, const Track &track);
void draw_overlay_marks(QPainter &p, const MapView &view, const MapSettings &s, const KOO *markA, const KOO *markB,
                        const Way *selectedWay);
// Track nodes as raster pixels, thinned to vertices more than 5 pixels (Manhattan) apart.
std::vector<QPointF> track_pixels(const MapView &view, const Track &track);

// Off-screen render of a box at W x H into a PNG (the command-line map and batch use):
// no STRONG layer, no climb layer, no track, not interactive. The settings stay unchanged.
// missingNotice receives the render's notice of missing height tiles (empty when none lack).
bool render_map_image(OSM *network, HeightServer *heights, const MapSettings &settings, int width, int height,
                      const GeoBox &box, const QString &pngPath, QString *error = nullptr,
                      QString *missingNotice = nullptr);

// Pixel size of a map export of megaPixels over the box (capped to a size that fits memory);
// false for a box or size that gives no picture.
bool export_size(const GeoBox &box, double megaPixels, int &width, int &height);
// The map export: renders the request's box with the chosen layers (track drawn into the
// picture) and saves it. The caller asks for the file name first.
bool export_map_image(OSM *network, HeightServer *heights, const MapSettings &settings, const MapExportRequest &req,
                      const std::vector<ValuedLink> *strong, const Climblayer *climbs, const Track *track,
                      const QString &pngPath, QString *error = nullptr);
