// Mouse and key handling of the main window: track editing over the map, the map gestures
// and the single-key commands.
#include "shell/mainwindow.h"

#include "elevation/height_server.h"
#include "formats/course_point_widget.h"
#include "map/map_view.h"
#include "map/map_widget.h"
#include "network/osm.h"
#include "profile/plot2d.h"
#include "profile/power_analysis.h"
#include "profile/profile_texts.h"
#include "webdata/webdata_cmd.h"

#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <cmath>

namespace {

// Multiplied by kmPerPixel() at the calls, so the reach on screen stays the same at any zoom: at
// 20 m per pixel it is 0.1 km.
constexpr int kPickPixels = 5; // radius of the junction and anchor picks

QString position_text(double lat, double lon, double height, bool following) {
    return QString(following ? "%1°N %2 °E %3 m" : "%1°N %2°E %3 m")
        .arg(lat, 10, 'f', 6)
        .arg(lon, 10, 'f', 6)
        .arg(height, 7, 'f', 1);
}

// Offsets of a position from the box centre in box widths and heights (zoomPan's units).
void centre_offsets(const GeoBox &b, double lat, double lon, double &dx, double &dy) {
    // A box from 10 to 12 degrees east and a longitude of 11.5 give dx = 0.5 / 2 = 0.25. East and
    // north are positive; the centre itself gives 0.
    dx = (lon - (b.lonMin + b.lonMax) / 2) / (b.lonMax - b.lonMin);
    dy = (lat - (b.latMin + b.latMax) / 2) / (b.latMax - b.latMin);
}

// Position of a fractional raster pixel.
void raster_lat_lon(const MapView &v, double x, double y, double &lat, double &lon) {
    lon = v.columnLon(x - 0.5);
    lat = v.rowLat(y - 0.5);
}

} // namespace

// --- geometry helpers

QPoint MainWindow::mapPixel(int x, int y) const { return map->mapFrom(centralWidget(), QPoint(x, y)); }

void MainWindow::cursorLatLon(double &lat, double &lon) const {
    const QPoint p = mapPixel(cursorX, cursorY);
    map->latLonAtPixel(p.x(), p.y(), lat, lon);
}

double MainWindow::kmPerPixel() const { return map->view().metresPerPixel / 1000.0; }

// --- overlay

void MainWindow::update_map_track() {
    map->drawOverlay(&track.shown(), track.segmentStart, track.segmentEnd, selectedWay);
}

// Starts again from trackMap, the picture without hover marks, and so removes the previous marker
// without tracking where it was. Does nothing until there is such a picture.
void MainWindow::drawHoverMarker() {
    if (map->trackMap.isNull())
        return;
    map->shownMap = map->trackMap;
    if (hover != 2 || hoveredWay_) {
        const MapView &v = map->view();
        // The raster is centred on the widget and may be larger than it, while hoverX and hoverY
        // are widget pixels. For a raster 1200 wide on a widget 1000 wide, 100 is added to x.
        const QPointF o((v.width - map->width()) / 2, (v.height - map->height()) / 2);
        QPainter p(&map->shownMap);
        p.setRenderHint(QPainter::Antialiasing);
        if (hoveredWay_ && hoveredWay_->points.size() >= 2) {
            std::vector<QPointF> pts;
            for (const KOO *k : hoveredWay_->points)
                pts.emplace_back(v.lonToX(k->lon), v.latToY(k->lat));
            p.setPen(QPen(QColor(255, 140, 0), 3));
            p.drawPolyline(pts.data(), int(pts.size()));
        }
        if (hover != 2) {
            const QColor colour = hover == 1 ? Qt::red : hover == 0 ? Qt::yellow : Qt::black;
            p.setPen(Qt::NoPen);
            p.setBrush(colour);
            p.drawEllipse(QPointF(hoverX, hoverY) + o, 5, 5);
        }
    }
    map->update();
}

void MainWindow::markMapPosition(double lat, double lon) {
    if (map->trackMap.isNull())
        return;
    const MapView &v = map->view();
    const QPoint o((v.width - map->width()) / 2, (v.height - map->height()) / 2);
    hover = 1;
    hoverPoint = nullptr;
    hoverX = int(std::lround(v.lonToX(lon) - o.x()));
    hoverY = int(std::lround(v.latToY(lat) - o.y()));
    // The profile cursor moves the marker on every mouse event: only the marker's old and
    // new squares are redrawn, not a copy of the whole picture.
    const QRect square(hoverX + o.x() - 7, hoverY + o.y() - 7, 15, 15);
    // The key changes when the pixmap is painted on or replaced, so an equal key means the picture
    // is as the last call here left it. Otherwise profileMarker_ no longer describes what is on
    // it.
    const bool ours = map->shownMap.cacheKey() == profileMarkerKey_;
    if (!ours) {
        map->shownMap = map->trackMap; // whatever the map hover drew goes
        map->update();
    }
    QPainter p(&map->shownMap);
    if (ours) {
        // Wipes the old dot by copying its square back from trackMap; this must come before the
        // new dot is drawn, as the squares can overlap.
        p.drawPixmap(profileMarker_, map->trackMap, profileMarker_);
        map->update(profileMarker_.translated(-o));
    }
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::red);
    p.drawEllipse(QPointF(hoverX + o.x(), hoverY + o.y()), 5, 5);
    p.end();
    profileMarker_ = square;
    // Read after painting, since drawing gives the pixmap a new key; one taken earlier would not
    // match and would force a full copy on the next call.
    profileMarkerKey_ = map->shownMap.cacheKey();
    map->update(square.translated(-o));
}

// Finds what the mouse is over, from coarse to fine: nothing, a point on the track, then a
// junction or anchor that replaces it. It appends to statusLeft, so the caller has to fill that
// first.
void MainWindow::trackHover(double lat, double lon) {
    hover = 2;
    hoverPoint = nullptr;
    const Track &shown = track.shown();
    const MapView &v = map->view();
    if (shown.empty() || !shown.nearTrack(lat, lon, 0.1 * (v.latMax - v.latMin)))
        return;
    const QPointF o((v.width - map->width()) / 2, (v.height - map->height()) / 2);
    auto markAt = [&](double mlat, double mlon) {
        hoverX = int(std::lround(v.lonToX(mlon) - o.x()));
        hoverY = int(std::lround(v.latToY(mlat) - o.y()));
    };
    const double d = shown.project(lat, lon);
    double mlat, mlon;
    if (shown.positionAt(d, mlat, mlon))
        markAt(mlat, mlon);
    hover = 1;
    profilePlot->set_cursor(d);
    statusLeft += QString(" [%1 km %2 m]").arg(d, 7, 'f', 3).arg(double(shown.heightAt(d).value_or(0.0f)), 6, 'f', 1);
    // Power figures belong to one particular track: they are left out during a preview or when the
    // analysis was made for another track.
    if (!track.preview && powerAnalysis->isVisible() && powerAnalysis->belongsTo(shown))
        statusLeft += power_text(powerAnalysis->model(), d);
    int found = 0;
    // A hit moves the marker from the projected point onto the junction itself; found == 2 tells
    // an anchor, which gets hover 3 instead of 0.
    KOO *junction = planner->junctionAt(lat, lon, 0.1 * (v.latMax - v.latMin), kPickPixels * kmPerPixel(), &found);
    if (junction) {
        hoverPoint = junction;
        hover = found == 2 ? 3 : 0;
        markAt(junction->lat, junction->lon);
    }
}

// --- mouse

void MainWindow::mouseMoveEvent(QMouseEvent *event) {
    setFocus();
    const QPoint c = centralWidget()->mapFrom(this, event->pos());
    cursorX = c.x();
    cursorY = c.y();
    const QPoint mp = mapPixel(cursorX, cursorY);
    double lat, lon;
    map->latLonAtPixel(mp.x(), mp.y(), lat, lon);
    const double height = map->heightAtPixel(mp.x(), mp.y());
    // Three exclusive states: a preview being dragged along, a held left button that began on the
    // map, and plain hovering. Following is tested first, so a preview wins over a pan while the
    // button is down.
    if (following) {
        statusLeft = position_text(lat, lon, height, true);
        planner->previewAt(lat, lon);
    } else if ((event->buttons() & Qt::LeftButton) && pressOnMap_) {
        const QPoint from = mapPixel(pressX, pressY);
        if (event->modifiers() & Qt::ControlModifier) {
            map->displayMode = 1;
            map->dragFrom = from;
            map->dragTo = mp;
            statusLeft = position_text(lat, lon, height, false);
        } else {
            // the picture follows the mouse
            map->displayMode = 2;
            map->dragFrom = mp;
            map->dragTo = from;
            statusLeft.clear();
        }
        map->update();
    } else {
        statusLeft = position_text(lat, lon, height, false);
        trackHover(lat, lon);
        hoveredWay_ = nullptr;
        if (mode == RoutingMode::WayEditing) {
            hoveredWay_ = network->nearest_way(lat, lon);
            statusRight = hoveredWay_ ? QString("way id: %1").arg(hoveredWay_->id) : QString();
        }
        drawHoverMarker();
    }
    show_status();
}

void MainWindow::mousePressEvent(QMouseEvent *event) {
    // While a preview follows the mouse the press is ignored, which leaves pressX and pressY at
    // the earlier press; mouseReleaseEvent compares against them to accept the preview.
    if (event->button() != Qt::LeftButton || following)
        return;
    const QPoint c = centralWidget()->mapFrom(this, event->pos());
    // Records the press without beginDrag, so panning and zooming by mouse still work while the
    // calculation runs.
    if (STRONGstate == 1) {
        // the click that follows says why nothing is routed
        pressOnMap_ = map->rect().contains(mapPixel(c.x(), c.y()));
        pressX = c.x();
        pressY = c.y();
        return;
    }
    pressOnMap_ = map->rect().contains(mapPixel(c.x(), c.y()));
    if (!pressOnMap_)
        return;
    pressX = c.x();
    pressY = c.y();
    const QPoint mp = mapPixel(pressX, pressY);
    double lat, lon;
    map->latLonAtPixel(mp.x(), mp.y(), lat, lon);
    planner->beginDrag(lat, lon, kPickPixels * kmPerPixel());
}

void MainWindow::mouseReleaseEvent(QMouseEvent *event) {
    const QPoint c = centralWidget()->mapFrom(this, event->pos());
    const QPoint mp = mapPixel(c.x(), c.y());
    double lat, lon;
    map->latLonAtPixel(mp.x(), mp.y(), lat, lon);
    if (event->button() == Qt::RightButton) {
        if (map->rect().contains(mp))
            loadZoom9Tile(lat, lon);
        return;
    }
    if (event->button() != Qt::LeftButton)
        return;
    // A release on the pixel of the press does not accept the preview; it runs on to the checks
    // below and can still count as a click.
    if (following && (c.x() != pressX || c.y() != pressY)) {
        planner->acceptPreview();
        return;
    }
    if (!pressOnMap_)
        return;
    // Cleared before the gesture or click is handled, so the release that ends a double click
    // finds nothing left to do.
    pressOnMap_ = false;
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    if (c.x() != pressX && c.y() != pressY) {
        mapGesture(c.x(), c.y(), ctrl);
        return;
    }
    // the junction or anchor under the mouse, as the hover marker shows it
    planner->click(lat, lon, ctrl, hover == 0 || hover == 3 ? hoverPoint : nullptr);
}

// Both gestures reduce to a new centre in raster pixels and a factor, which are then converted to
// a position and to zoomPan's box fractions.
void MainWindow::mapGesture(int x, int y, bool ctrl) {
    map->adapt_map_size_to_window();
    const MapView &v = map->view();
    const QPoint a = mapPixel(pressX, pressY), b = mapPixel(x, y);
    const QPointF o((v.width - map->width()) / 2, (v.height - map->height()) / 2);
    double factor = 1, cx, cy;
    if (ctrl) {
        const double w = std::abs(b.x() - a.x()), h = std::abs(b.y() - a.y());
        // Mean of the frame's two shares of the map: 200 by 100 pixels on a widget of 800 by 400
        // gives (0.25 + 0.25) / 2 = 0.25.
        factor = (h / map->height() + w / map->width()) / 2;
        cx = (a.x() + b.x()) / 2.0 + o.x();
        cy = (a.y() + b.y()) / 2.0 + o.y();
    } else {
        // the point under the press ends under the release
        cx = v.width / 2.0 - (b.x() - a.x());
        // Dragging 50 pixels down on a raster 800 high gives 400 - 50 = 350: the centre moves up
        // the raster, so the land moves down with the mouse.
        cy = v.height / 2.0 - (b.y() - a.y());
    }
    double lat, lon, dx, dy;
    raster_lat_lon(v, cx, cy, lat, lon);
    centre_offsets(v.box(), lat, lon, dx, dy);
    map->zoomPan(factor, dx, dy);
    render_map();
}

void MainWindow::loadZoom9Tile(double lat, double lon) {
    // Zoom 9 has 2^9 = 512 tiles around the globe, 0.703125 degrees each. Longitude 11.25 gives
    // 191.25 / 0.703125 = 272 for x; y counts from the north on the Mercator scale.
    const double tile = 360.0 / 512.0;
    const int x = int(std::floor((lon + 180.0) / tile));
    const int y = int(std::floor((180.0 - mercator(lat)) / tile));
    const QString name = QString("9-%1-%2.mvo").arg(x).arg(y);
    QStringList candidates;
    // The batch's tile databases first.
    const QString base = batchBaseFolder(false);
    if (!base.isEmpty())
        candidates << QDir(batch_folder(base, kMvoFolder)).filePath(name);
    candidates << QCoreApplication::applicationDirPath() + "/MVO/" + name;
    const QString start = settings.startFile();
    if (!start.isEmpty())
        candidates << QFileInfo(start).absolutePath() + "/" + name;
    for (const QString &path : candidates)
        if (QFile::exists(path)) {
            // The first file that exists ends the search, even if loading it fails. With no file
            // at all the right click has no effect.
            load_mvo_into_window(path);
            return;
        }
}

void MainWindow::mouseDoubleClickEvent(QMouseEvent *event) {
    if (strongBusy())
        return;
    const QPoint mp = mapPixel(centralWidget()->mapFrom(this, event->pos()).x(),
                               centralWidget()->mapFrom(this, event->pos()).y());
    if (event->button() != Qt::LeftButton || !map->rect().contains(mp))
        return;
    double lat, lon;
    map->latLonAtPixel(mp.x(), mp.y(), lat, lon);
    planner->splitWayAt(lat, lon);
}

void MainWindow::wheelEvent(QWheelEvent *event) {
    const QPoint c = centralWidget()->mapFrom(this, event->position().toPoint());
    const QPoint mp = mapPixel(c.x(), c.y());
    const int delta = event->angleDelta().y();
    // Sideways scrolling arrives with a vertical delta of 0 and must not count as zooming out.
    if (delta == 0 || !map->rect().contains(mp))
        return;
    map->adapt_map_size_to_window();
    double lat, lon, dx, dy;
    map->latLonAtPixel(mp.x(), mp.y(), lat, lon);
    centre_offsets(map->view().box(), lat, lon, dx, dy);
    // The factor scales the visible box: 0.5 shows half the extent, 2.0 twice. The offsets carry
    // the centre to the position under the mouse.
    map->zoomPan(delta > 0 ? 0.5 : 2.0, dx, dy);
    render_map();
}

// --- keys

void MainWindow::deleteKey() {
    planner->deleteKey();
    // The point under the marker may be gone after the deletion; with 2 a click no longer passes
    // hoverPoint on.
    hover = 2;
}

void MainWindow::zoomKey(double factor) {
    map->zoomPan(factor, 0, 0);
    render_map();
}

void MainWindow::panKey(double dx, double dy) {
    map->zoomPan(1.0, dx, dy);
    render_map();
}

void MainWindow::setHeightResolution(int resolution) {
    // The number serves both as the HeightResolution and as the index of the folder setting, so
    // the two have to keep the same order. The source changes before render_map so that the new
    // picture can use it.
    heightServer->setSource(HeightResolution(resolution), settings.folder(resolution));
    settings.setHeightResolution(resolution);
    render_map();
}

void MainWindow::got_to_latlon() {
    bool ok = false;
    QString text = dialogs().text("got to KOO", "Enter lat lon string like: '47.34 -135.5'", QString(), &ok);
    if (!ok)
        return;
    // Drops line ends that come along with pasted text. A pair copied by coordinate_to_clipbard
    // holds a tab and no space, so the first split gives one part and the second finds both.
    text.remove('\n');
    QStringList parts = text.split(' ', Qt::SkipEmptyParts);
    if (parts.size() < 2)
        parts = text.split('\t', Qt::SkipEmptyParts);
    if (parts.size() < 2)
        return;
    bool okLat = false, okLon = false;
    const double lat = parts[0].toDouble(&okLat), lon = parts[1].toDouble(&okLon);
    if (!okLat || !okLon)
        return;
    map->adapt_map_size_to_window();
    double dx, dy;
    centre_offsets(map->view().box(), lat, lon, dx, dy);
    map->zoomPan(1.0, dx, dy);
    render_map();
}

void MainWindow::coordinate_to_clipbard() {
    double lat, lon;
    cursorLatLon(lat, lon);
    QApplication::clipboard()->setText(QString("%1\t%2")
                                           .arg(QString::number(lat, 'g', QLocale::FloatingPointShortest),
                                                QString::number(lon, 'g', QLocale::FloatingPointShortest)));
}

void MainWindow::keyPressEvent(QKeyEvent *event) {
    // the keypad flag tells where a key is, not a modifier the user holds
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    const bool plain = mods == Qt::NoModifier;
    const int key = event->key();
    if (key >= Qt::Key_0 && key <= Qt::Key_9) {
        const int n = key - Qt::Key_0;
        // Keys 1 to 4 set the minimum with Ctrl alone, 0 and 5 to 9 with any modifier. Ctrl+3 sets
        // a minimum of 3 and Alt+7 one of 7, while Alt+3 goes to setTypeOrMax. The 0 key stands
        // for 10.
        const bool toMin = n >= 1 && n <= 4 ? mods == Qt::ControlModifier : !plain;
        if (toMin)
            planner->setTypeMin(n == 0 ? 10 : n);
        else
            setTypeOrMax(n == 0 ? 10 : n);
        return;
    }
    switch (key) {
    case Qt::Key_Plus:
        zoomKey(0.5);
        break;
    case Qt::Key_Minus:
        zoomKey(2.0);
        break;
    // Keyboard layouts with a dead circumflex report a different code, so both are taken. This key
    // passes 0, which the digits cannot, since the 0 key means 10.
    case Qt::Key_AsciiCircum:
    case Qt::Key_Dead_Circumflex:
        planner->setTypeMin(0);
        setTypeOrMax(0);
        break;
    case Qt::Key_A:
        // Letters shared by a mode and a command, like this one, go by plain: a modifier other
        // than the keypad flag picks the command.
        if (plain)
            setMode(RoutingMode::Saleman);
        else
            analyse_gpx();
        break;
    case Qt::Key_B:
        setMode(RoutingMode::StrongM);
        break;
    case Qt::Key_C:
        if (plain)
            setMode(RoutingMode::StrongC);
        else
            coordinate_to_clipbard();
        break;
    case Qt::Key_E:
        setMode(RoutingMode::WayEditing);
        break;
    case Qt::Key_F:
        setMode(RoutingMode::Flat);
        break;
    case Qt::Key_G:
        got_to_latlon();
        break;
    case Qt::Key_K:
        setMode(RoutingMode::Short);
        break;
    case Qt::Key_L:
        setMode(RoutingMode::StrongLayerView);
        break;
    case Qt::Key_M:
        planner->toggleMarkedOnly();
        break;
    case Qt::Key_N:
        planner->toggleTreePreview();
        break;
    case Qt::Key_P:
        // edits in the table would be lost by the next alignment
        if (coursePointEditor->isVisible() &&
            !dialogs().question("Garmin Course Points", "Ist die Bearbeitung in der Tabelle mit 'OK' abgeschlossen?"))
            break;
        planner->armCoursePoint();
        break;
    case Qt::Key_R:
        planner->toggleTrafficHints();
        break;
    case Qt::Key_S:
        if (plain)
            setMode(RoutingMode::StrongS);
        else
            save_segment_gpx();
        break;
    case Qt::Key_T:
        prepare_least_time();
        break;
    case Qt::Key_Y:
        planner->redo();
        break;
    case Qt::Key_Z:
        planner->undo();
        break;
    case Qt::Key_Escape:
        if (int(mode) > 1)
            emit stop_STRONG();
        break;
    case Qt::Key_Backspace:
        planner->backspace(mods & Qt::ControlModifier ? 10 : 1);
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        training_diary();
        planner->enter();
        break;
    case Qt::Key_Delete:
        deleteKey();
        break;
    case Qt::Key_Left:
        panKey(-0.5, 0);
        break;
    case Qt::Key_Right:
        panKey(0.5, 0);
        break;
    case Qt::Key_Up:
        panKey(0, 0.5);
        break;
    case Qt::Key_Down:
        panKey(0, -0.5);
        break;
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
        // STRONG results and STRONGlayer steps, 1 or 10 with a modifier
        pageKey((key == Qt::Key_PageUp ? 1 : -1) * (plain ? 1 : 10));
        break;
    case Qt::Key_F1:
        generate_Map();
        break;
    case Qt::Key_F5:
    case Qt::Key_F6:
    case Qt::Key_F7:
    case Qt::Key_F8:
        // Relies on the four key codes being consecutive: F5 gives 0 and F8 gives 3.
        setHeightResolution(key - Qt::Key_F5);
        break;
    default:
        QMainWindow::keyPressEvent(event);
        break;
    }
}
