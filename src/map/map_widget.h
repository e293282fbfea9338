#pragma once
// The map widget: shows the rendered raster centred, previews zoom, pan and selections at
// once, and keeps the overlay pass (track, marks, selected way) apart from the render.
#include "map/map_render.h"

#include <QPixmap>
#include <QPoint>
#include <QRectF>
#include <QWidget>

class QKeyEvent;

class MAP : public QWidget {
    Q_OBJECT
public:
    explicit MAP(QWidget *parent = nullptr);

    void setSources(HeightServer *heights, OSM *network) { renderer.setSources(heights, network); }
    void setSettings(MapSettings *s) { renderer.setSettings(s); }
    MapSettings *settings() const { return renderer.settings; }
    void setView(double latMin, double latMax, double lonMin, double lonMax) {
        renderer.setView(latMin, latMax, lonMin, lonMax);
    }
    void setRequestedSize(int w, int h) { renderer.setRequestedSize(w, h); }
    void fitView() { renderer.fitView(); }
    void render(const std::vector<ValuedLink> *strong, const Climblayer *climbs, const Track *track,
                bool interactive);
    void drawOverlay(const Track *track, const KOO *markA, const KOO *markB, const Way *selectedWay);
    // Height under a widget pixel, 0 outside the raster.
    double heightAtPixel(int wx, int wy) const;
    // Latitude and longitude under a widget pixel.
    void latLonAtPixel(int wx, int wy, double &lat, double &lon) const;
    // Start-up: request, box from the settings, fit and render.
    void setSize(int w, int h);
    // Immediate scaled preview, then the new box; the caller renders.
    void zoomPan(double factor, double dx, double dy);
    bool savePng(const QString &fileName) const;

    const MapView &view() const { return renderer.view; }
    MapRenderer renderer;
    QPixmap rawMap, trackMap, shownMap;
    int displayMode = 0; // 0 normal, 1 rubber band, 2 dragged image, 3 zoom preview
    QPoint dragFrom, dragTo;
    QRectF previewRect;
    bool resized = false;

signals:
    void position(double lat, double lon, double height);
    void clicked(double lat, double lon, bool ctrl);
    void keypressed(QKeyEvent *event);
    void new_rawmap();

public slots:
    void adapt_map_size_to_window();

protected:
    void paintEvent(QPaintEvent *) override;
    void resizeEvent(QResizeEvent *) override;

private:
    QPoint rasterOffset() const;
};
