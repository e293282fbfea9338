/*
 * Shows the renderer's raster in a widget and turns widget pixels into positions. `render` fills
 * the raw pixmap, `drawOverlay` paints marks on a copy of it, and painting uses whichever was set
 * last as the shown map. A resize only raises a flag; the raster follows when
 * `adapt_map_size_to_window` is called. `displayMode` chooses the look of a single paint and then
 * falls back to 0.
 */
#include "map/map_widget.h"

#include "common/save_file.h"

#include "track/track.h"

#include <QPainter>
#include <QResizeEvent>

MAP::MAP(QWidget *parent) : QWidget(parent) {
    renderer.setRequestedSize(1920, 1080);
    renderer.setView(50, 51, 12, 14);
}

QPoint MAP::rasterOffset() const {
    // The raster is centred: 1920 pixels in a widget 1000 wide give an offset of 460. A raster
    // smaller than the widget gives a negative offset.
    return {(renderer.view.width - width()) / 2, (renderer.view.height - height()) / 2};
}

void MAP::render(const std::vector<ValuedLink> *strong, const Climblayer *climbs, const Track *track,
                 bool interactive) {
    const QImage &img = renderer.render(strong, climbs, track, interactive);
    rawMap = QPixmap::fromImage(img);
    // Resetting all three pixmaps drops the old overlay, which has to be drawn again. No repaint
    // is requested here.
    trackMap = rawMap;
    shownMap = rawMap;
    emit new_rawmap();
}

void MAP::drawOverlay(const Track *track, const KOO *markA, const KOO *markB, const Way *selectedWay) {
    // Starting from the raw map removes earlier marks without a new render.
    trackMap = rawMap.copy();
    if (!trackMap.isNull()) {
        QPainter p(&trackMap);
        p.setRenderHint(QPainter::Antialiasing);
        if (track && !track->empty())
            draw_track(p, renderer.view, *renderer.settings, *track);
        draw_overlay_marks(p, renderer.view, *renderer.settings, markA, markB, selectedWay);
    }
    shownMap = trackMap;
    update();
}

double MAP::heightAtPixel(int wx, int wy) const {
    const QPoint o = rasterOffset();
    return renderer.heightAt(wx + o.x(), wy + o.y());
}

void MAP::latLonAtPixel(int wx, int wy, double &lat, double &lon) const {
    const QPoint o = rasterOffset();
    lon = renderer.view.columnLon(wx + o.x());
    lat = renderer.view.rowLat(wy + o.y());
}

void MAP::setSize(int w, int h) {
    renderer.setRequestedSize(w, h);
    const MapSettings &s = *renderer.settings;
    // The view goes back to the box in the settings, whatever was shown before.
    renderer.setView(s.viewLatMin, s.viewLatMax, s.viewLonMin, s.viewLonMax);
    renderer.fitView();
    render(nullptr, nullptr, nullptr, true);
}

void MAP::adapt_map_size_to_window() {
    if (!resized)
        return;
    resized = false;
    if (width() <= 0 || height() <= 0)
        return;
    // Corner pixels of the widget in the old raster: the centre and the scale stay.
    double latTop, latBottom, lonLeft, lonRight;
    // The corners must be read before the fit replaces the old raster and box.
    latLonAtPixel(0, 0, latTop, lonLeft);
    latLonAtPixel(width() - 1, height() - 1, latBottom, lonRight);
    renderer.setRequestedSize(width(), height());
    renderer.setView(latBottom, latTop, lonLeft, lonRight);
    renderer.fitView();
    render(nullptr, nullptr, nullptr, true);
    update();
}

void MAP::zoomPan(double factor, double dx, double dy) {
    adapt_map_size_to_window();
    const int ww = width(), wh = height();
    displayMode = 3;
    // Shows the old map stretched as a preview: factor 0.5 without a pan in a 1000-pixel widget
    // gives left -500 and width 2000. The sign of dy is turned because pixel rows grow southwards.
    previewRect = QRectF(-int((dx + 0.5 - factor / 2) * ww / factor), -int((0.5 - dy - factor / 2) * wh / factor),
                         int(ww / factor), int(wh / factor));
    // Paints at once rather than queuing, while the view is still the old one. Only the fit
    // follows, so the caller has to render the new map.
    repaint();
    const GeoBox b = zoom_pan_box(renderer.view.box(), factor, dx, dy);
    renderer.setView(b.latMin, b.latMax, b.lonMin, b.lonMax);
    renderer.fitView();
}

bool MAP::savePng(const QString &fileName) const {
    // Saves the map without its overlay, and returns false when nothing has been rendered yet.
    return !rawMap.isNull() &&
           montavio::saveFileAtomically(fileName, [&](QIODevice &d) { return rawMap.save(&d, "PNG"); });
}

void MAP::resizeEvent(QResizeEvent *) {
    resized = true;
}

void MAP::paintEvent(QPaintEvent *) {
    QPainter p(this);
    const QPoint o = rasterOffset();
    switch (displayMode) {
    case 1:
        p.drawPixmap(-o, shownMap);
        // Normalising allows a drag in any direction.
        p.fillRect(QRect(dragFrom, dragTo).normalized(), QColor(0, 255, 0, 60));
        break;
    case 2:
        p.fillRect(rect(), Qt::black);
        p.drawPixmap(-o + (dragFrom - dragTo), shownMap);
        break;
    case 3:
        p.fillRect(rect(), Qt::black);
        p.drawPixmap(previewRect, shownMap, QRectF(o, size()));
        break;
    default:
        p.drawPixmap(-o, shownMap);
        break;
    }
    // A special mode must therefore be set anew before each paint that needs it.
    displayMode = 0;
}
