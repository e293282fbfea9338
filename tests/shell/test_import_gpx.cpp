// "import gpx" in the main window: routes planned elsewhere (no times) become planned tracks
// with the model's riding time, recordings keep their times, and the tour that was there
// comes back with undo.
#include "window_fixture.h"

#include "network/osm.h"
#include "profile/plot2d.h"
#include "profile/power_analysis.h"
#include "profile/profile_texts.h"
#include "routing/route_search.h"
#include "shell/mainwindow.h"

#include <QAction>
#include <QDateTime>
#include <QFile>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

namespace {

class ImportGpxTest : public DemoRegionTest {
  protected:
    void TearDown() override {
        if (window)
            window->teardown();
        DemoRegionTest::TearDown();
    }

    Track route(double latA, double lonA, double latB, double lonB) {
        float km = 1e10f;
        KOO *a = window->network->nearest_crossroad(latA, lonA, 0, 4, km);
        km = 1e10f;
        KOO *b = window->network->nearest_crossroad(latB, lonB, 0, 4, km);
        window->router->resetLabels();
        return window->router->pairRoute(a, b, 4, 0).value_or(Track());
    }
    QString write(const QString &name, const QByteArray &text) {
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
        return f.fileName();
    }
    void importGpx(const QString &path) {
        dialogs.replies.push_back(path);
        QAction *a = window->action("Data", "import gpx");
        ASSERT_TRUE(a && a->isEnabled());
        a->trigger();
    }
    QString status() const { return window->information->text(); }
};

// A route as a web planner exports it: <rte> with a point at every third crossroad (where it
// would give directions), descriptions and the planner's own extensions, a time only in the
// metadata.
QByteArray planner_route(const Track &t) {
    QByteArray b = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?><gpx "
                   "xmlns=\"http://www.topografix.com/GPX/1/1\" creator=\"Graphhopper\" version=\"1.1\" "
                   "xmlns:gh=\"https://graphhopper.com/public/schema/gpx/1.1\">\n"
                   "<metadata><time>2015-02-03T17:34:05+00:00</time></metadata>\n<rte>\n";
    int i = 0;
    int crossroad = 0;
    for (const TrackNode &n : t.nodes) {
        if (!n.point->neighbours || (crossroad++ % 3 != 0 && &n != &t.nodes.back()))
            continue;
        ++i;
        b += QString(
                 "<rtept lat=\"%1\" lon=\"%2\"><desc>turn %3</desc><extensions><gh:distance>%4</gh:distance>"
                 "<gh:time>%5</gh:time></extensions></rtept>\n")
                 .arg(n.point->lat, 0, 'f', 6)
                 .arg(n.point->lon, 0, 'f', 6)
                 .arg(i)
                 .arg(n.dist * 1000, 0, 'f', 1)
                 .arg(i * 14545)
                 .toUtf8();
    }
    return b + "</rte>\n</gpx>\n";
}

// The track as a <trk> of two segments without times, a point at every node.
QByteArray untimed_track(const Track &t) {
    QByteArray b = "<gpx xmlns=\"http://www.topografix.com/GPX/1/1\" version=\"1.1\"><trk><trkseg>\n";
    for (std::size_t i = 0; i < t.nodes.size(); ++i) {
        if (i == t.nodes.size() / 2)
            b += "</trkseg><trkseg>\n";
        b += QString("<trkpt lat=\"%1\" lon=\"%2\"><ele>%3</ele></trkpt>\n")
                 .arg(t.nodes[i].point->lat, 0, 'f', 7)
                 .arg(t.nodes[i].point->lon, 0, 'f', 7)
                 .arg(t.heightAt(t.nodes[i].dist).value_or(0))
                 .toUtf8();
    }
    return b + "</trkseg></trk></gpx>\n";
}

// A ride along the track recorded once a second at 6 m/s.
QByteArray recorded_ride(const Track &t) {
    QByteArray b = "<gpx><trk><trkseg>\n";
    int i = 0;
    for (double x = 0; x <= t.length(); x += 0.006, ++i) {
        double lat, lon;
        t.positionAt(x, lat, lon);
        b += QString("<trkpt lat=\"%1\" lon=\"%2\"><ele>%3</ele><time>%4</time></trkpt>\n")
                 .arg(lat, 0, 'f', 7)
                 .arg(lon, 0, 'f', 7)
                 .arg(t.heightAt(x).value_or(0))
                 .arg(QDateTime::fromSecsSinceEpoch(1600000000 + i, Qt::UTC).toString(Qt::ISODate))
                 .toUtf8();
    }
    return b + "</trkseg></trk></gpx>\n";
}

} // namespace

TEST_F(ImportGpxTest, RoutesPlannedElsewhereBecomePlannedTracks) {
    const Track planned = route(42.5063, 1.5218, 42.567, 1.598);
    ASSERT_GT(planned.length(), 10);
    struct Case {
        const char *what;
        QString path;
        double km; // expected length
    };
    const Case cases[] = {
        {"web planner <rte>", write("planned.gpx", planner_route(planned)), planned.length()},
        {"<trk> of two segments without times", write("untimed.gpx", untimed_track(planned)),
         planned.length()},
    };
    window->toggle_poweranalysis(); // the power window shows the model's riding time
    for (const Case &c : cases) {
        const Track before = route(42.5063, 1.5218, 42.53, 1.56);
        window->track.appendSegment(before);
        const int history = window->track.history.size();
        importGpx(c.path);
        const Track &t = window->track.committed;
        ASSERT_FALSE(t.empty()) << c.what << ": " << status().toStdString();
        EXPECT_EQ(window->track.history.size(), history + 1) << c.what;
        EXPECT_TRUE(status().contains("imported")) << status().toStdString();
        EXPECT_NEAR(t.length(), c.km, 0.02 * c.km) << c.what;
        // on the network, with anchors to drag and its end to route on from, like a clicked track
        for (const TrackNode &n : t.nodes)
            ASSERT_NE(n.point->id(), -1) << c.what;
        EXPECT_EQ(t.nodes.front().anchor, 1);
        EXPECT_EQ(t.nodes.back().anchor, 1);
        EXPECT_EQ(window->track.segmentEnd, t.lastPoint());
        EXPECT_TRUE(window->trackUnsaved());
        // the model's riding time, not recorded times
        const PowerModel &m = window->powerAnalysis->model();
        EXPECT_TRUE(window->powerAnalysis->belongsTo(t)) << c.what;
        EXPECT_FALSE(m.timeStamp) << c.what;
        EXPECT_GT(m.totalTime(), t.length() * 60) << c.what; // slower than 60 km/h
        EXPECT_TRUE(window->profilePlot->title().contains(clock_text(m.totalTime())))
            << window->profilePlot->title().toStdString();
        // undo brings back the tour that was there, redo the import
        const int imported = t.nodeCount();
        QTest::keyClick(window.get(), Qt::Key_Z);
        EXPECT_EQ(window->track.committed.nodeCount(), before.nodeCount()) << c.what;
        EXPECT_EQ(window->track.committed.lastPoint(), before.lastPoint()) << c.what;
        EXPECT_EQ(window->track.committed.length(), before.length()) << c.what;
        QTest::keyClick(window.get(), Qt::Key_Y);
        EXPECT_EQ(window->track.committed.nodeCount(), imported) << c.what;
        window->track.clear();
    }
}

TEST_F(ImportGpxTest, RecordedRidesKeepTheirTimes) {
    const Track ridden = route(42.5063, 1.5218, 42.53, 1.56);
    importGpx(write("ride.gpx", recorded_ride(ridden)));
    ASSERT_FALSE(window->track.committed.empty()) << status().toStdString();
    const PowerModel &m = window->powerAnalysis->model();
    ASSERT_TRUE(m.hasData());
    EXPECT_TRUE(m.timeStamp);
    const double recorded = ridden.length() / 0.006; // seconds at one sample a second
    EXPECT_NEAR(m.totalTime(), recorded, 0.05 * recorded);
}

TEST_F(ImportGpxTest, ARecordingOffTheNetworkLeavesTheTrack) {
    const Track before = route(42.5063, 1.5218, 42.53, 1.56);
    window->track.appendSegment(before);
    const int history = window->track.history.size();
    const QString leipzig = QString(MONTAVIO_TEST_DATA) + "/gpx/gh-test1.gpx";
    importGpx(leipzig);
    EXPECT_EQ(status(), QString("%1: no way of the network follows the recording").arg(leipzig));
    EXPECT_EQ(window->track.committed.nodeCount(), before.nodeCount());
    EXPECT_EQ(window->track.history.size(), history);
}
