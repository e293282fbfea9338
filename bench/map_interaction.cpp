// Frame budget of the map interaction on a real network: a mouse move that hovers over the
// track, and one preview update of an anchor drag (tracebacks, appends, overlay). Prints the
// median and worst time per event and the window's own tDijkstra|tSelect|tTraceback|tEnd line.
// Usage: bench_map_interaction [database.mvo]  (default: the Andorra demo region)
#include "elevation/height_server.h"
#include "map/map_widget.h"
#include "network/osm.h"
#include "shell/mainwindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMouseEvent>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Drives a MainWindow without a display through synthetic mouse events and times how long each
// takes to be handled. Three clicks lay a track, the pointer then hovers along its nodes, and last
// the middle click point is pressed and dragged over a grid of places. The order matters: hovering
// needs the committed track, and the drag needs the press on the anchor before it. Node positions
// are turned into widget pixels first, outside the timed part.
QPoint pixel_of(const MAP *map, const KOO *k) {
    const MapView &v = map->view();
    // The view may be larger than the widget and is centred on it, so half the surplus comes off:
    // a view 2000 wide on a widget 1900 wide shifts x by 50.
    return QPoint(int(v.lonToX(k->lon)) - (v.width - map->width()) / 2,
                  int(v.latToY(k->lat)) - (v.height - map->height()) / 2);
}

void send(MAP *map, QEvent::Type type, QPoint p, Qt::MouseButton b, Qt::MouseButtons bs) {
    QMouseEvent e(type, p, map->mapTo(map->window(), p), map->mapToGlobal(p), b, bs, Qt::NoModifier);
    // sendEvent returns only after the handler has run, so a clock around send measures the
    // handling. A repaint merely scheduled with update() is not included.
    QApplication::sendEvent(map, &e);
}

// Routable crossroad nearest to a fraction of the map.
KOO *crossroad_near(MainWindow &w, double fx, double fy) {
    double lat, lon;
    w.map->latLonAtPixel(int(fx * w.map->width()), int(fy * w.map->height()), lat, lon);
    float km = 1e10f;
    return w.network->nearest_crossroad(lat, lon, 0, 4, km);
}

// Taken by value because it is sorted here. The list must not be empty; with an even count the
// upper of the two middle values is the median.
void report(const char *what, std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    std::printf("%-34s events %4zu  median %7.3f ms  worst %7.3f ms  (budget 16 ms)\n", what, ms.size(),
                ms[ms.size() / 2], ms.back());
}

} // namespace

int main(int argc, char **argv) {
    // Has to be set before QApplication is constructed, which is when Qt picks its platform
    // plugin.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Declared before the window, so the window is destroyed first and its settings file still has
    // a folder until then.
    QTemporaryDir dir;
    MainWindow w(nullptr, dir.filePath("settings.stg"));
    w.resize(1920, 1200);
    QApplication::processEvents();
    const QString hgt = QString(MONTAVIO_DATA) + "/hgt";
    w.settings.setFolder(0, hgt);
    w.heightServer->setSource(HeightResolution::SRTM3, hgt);
    const QString db = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString(MONTAVIO_DATA) + "/demo/andorra.mvo";
    if (!w.load_mvo_into_window(db)) {
        std::fprintf(stderr, "cannot load %s\n", qPrintable(db));
        return 1;
    }
    MAP *map = w.map;
    std::printf("%s: %d crossroads, map %dx%d\n", qPrintable(db), w.network->count_crossroads(), map->width(),
                map->height());

    // a track of three clicked crossroads across the map
    const std::vector<KOO *> clicks = {crossroad_near(w, 0.15, 0.2), crossroad_near(w, 0.5, 0.5),
                                       crossroad_near(w, 0.85, 0.8)};
    // A move to the same pixel precedes each click, as with a real pointer.
    for (KOO *k : clicks) {
        const QPoint p = pixel_of(map, k);
        send(map, QEvent::MouseMove, p, Qt::NoButton, Qt::NoButton);
        send(map, QEvent::MouseButtonPress, p, Qt::LeftButton, Qt::LeftButton);
        send(map, QEvent::MouseButtonRelease, p, Qt::LeftButton, Qt::NoButton);
    }
    const Track track = w.track.committed;
    std::printf("track: %d nodes, %.1f km\n", track.nodeCount(), double(track.length()));
    // Too short a track gives no useful figures; past this point the hover list cannot be empty
    // either.
    if (track.nodeCount() < 10)
        return 1;

    QElapsedTimer t;
    // hovering along the track
    std::vector<double> hover;
    // Thins long tracks: 2000 nodes give step 5 and 400 events, while up to 799 nodes each one is
    // visited.
    for (int i = 0; i < track.nodeCount(); i += std::max(1, track.nodeCount() / 400)) {
        const QPoint p = pixel_of(map, track.point(i)) + QPoint(2, 1);
        t.start();
        send(map, QEvent::MouseMove, p, Qt::NoButton, Qt::NoButton);
        hover.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    report("mouse move hovering the track", hover);

    // drag the middle anchor over a grid of places
    const QPoint anchor = pixel_of(map, clicks[1]);
    // Hover first, without a button, so that the press starts from the anchor. The press is timed
    // apart from the preview updates.
    send(map, QEvent::MouseMove, anchor, Qt::NoButton, Qt::NoButton);
    t.start();
    send(map, QEvent::MouseButtonPress, anchor, Qt::LeftButton, Qt::LeftButton);
    const double pressMs = double(t.nsecsElapsed()) / 1e6;
    std::vector<double> preview;
    QString line;
    // 9 x 9 = 81 places at tenths of the map, leaving out the edges: on a map 1000 pixels wide, x
    // runs from 100 to 900.
    for (int gy = 1; gy < 10; ++gy)
        for (int gx = 1; gx < 10; ++gx) {
            const QPoint p(gx * map->width() / 10, gy * map->height() / 10);
            t.start();
            send(map, QEvent::MouseMove, p, Qt::LeftButton, Qt::LeftButton);
            preview.push_back(double(t.nsecsElapsed()) / 1e6);
            if (line.isEmpty() && w.information->text().startsWith("tDijkstra"))
                line = w.information->text();
        }
    report("anchor drag preview update", preview);
    std::printf("press (two full searches): %.1f ms\n", pressMs);
    std::printf("status line of the drag: %s\n", qPrintable(w.information->text()));
    // Ends the drag, untimed, after the status line has been read.
    send(map, QEvent::MouseButtonRelease, QPoint(map->width() / 2, map->height() / 3), Qt::LeftButton, Qt::NoButton);
    return 0;
}
