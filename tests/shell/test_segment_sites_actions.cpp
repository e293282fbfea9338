// Two menu entries that report on the track of the demo region: "Current Segment climb
// analysis" over the range the profile shows, and "sites along track to clipboard".
#include "window_fixture.h"

#include "climbs/climb_profile.h"
#include "map/track_sites.h"
#include "network/osm.h"
#include "profile/plot2d.h"
#include "profile/power_analysis.h"
#include "profile/power_model.h"
#include "profile/profile_texts.h"
#include "routing/routing_modes.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

namespace {

class SegmentAndSites : public DemoRegionTest {
  protected:
    // Routes (shortest) from the crossroad nearest to each place to the one nearest to the
    // next, as clicks do, and shows the track in the profile.
    bool routeThrough(std::initializer_list<std::pair<double, double>> places) {
        KOO *from = nullptr;
        for (const auto &[lat, lon] : places) {
            float km = 1e10f;
            KOO *to = window->network->nearest_crossroad(lat, lon, 0, 4, km);
            if (!to)
                return false;
            if (from) {
                window->track.segmentStart = from;
                window->track.segmentEnd = to;
                if (!route_segment(*window->router, window->track, RouteMode::Short, RoutingSettings{},
                                   nullptr))
                    return false;
            }
            from = to;
        }
        window->update_profil();
        return !window->track.committed.empty();
    }
    // Drags a rubber band over the profile from x1 to x2 km.
    void zoomProfile(double x1, double x2) {
        plot2D *plot = window->profilePlot;
        const int y = plot->plotArea().center().y();
        const QPoint a(int(plot->screenX(x1)), y), b(int(plot->screenX(x2)), y);
        QTest::mousePress(plot, Qt::LeftButton, Qt::NoModifier, a);
        QMouseEvent move(QEvent::MouseMove, b, plot->mapToGlobal(b), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(plot, &move);
        QTest::mouseRelease(plot, Qt::LeftButton, Qt::NoModifier, b);
    }
    QString lastMessage() const { return dialogs.asked.empty() ? QString() : dialogs.asked.back().text; }
};

} // namespace

TEST_F(SegmentAndSites, ClimbAnalysisReportsTheZoomedRangeAtItsPlaceInTheTrack) {
    // Ordino - Coll d'Ordino - Canillo - Port d'Envalira: two climbs with a descent between.
    ASSERT_TRUE(routeThrough(
        {{42.55615, 1.533494}, {42.555604, 1.571868}, {42.566707, 1.598030}, {42.540176, 1.719381}}));
    const Track &t = window->track.committed;
    const Track::Series full = t.profileXY();
    const std::vector<ProfileClimb> climbs = climbsAlongProfile(full.first, full.second);
    ASSERT_GE(climbs.size(), 2u);

    QAction *entry = window->action("Track", "Current Segment climb analysis");
    entry->trigger();
    EXPECT_EQ(dialogs.asked.back().title, "Segments Climb analysis");
    EXPECT_TRUE(lastMessage().startsWith(QString("%1 climbs found").arg(climbs.size())))
        << lastMessage().toStdString();

    // Zoomed past the first climb: only the climbs of the range, at their km in the track,
    // with power figures from the model of the whole track.
    zoomProfile(climbs[0].startKm + climbs[0].lengthKm + 0.3, t.length());
    const double xmin = window->profilePlot->get_xmin(), xmax = window->profilePlot->get_xmax();
    ASSERT_GT(xmin, climbs[0].startKm + climbs[0].lengthKm);
    entry->trigger();
    ASSERT_TRUE(window->powerAnalysis->belongsTo(t));
    const PowerModel &model = window->powerAnalysis->model();
    const QString expected =
        segment_climb_report(current_segment(t, xmin, xmax), xmin, [&model](double a, double b) {
            return StretchFigures{model.meanPower(a, b), model.meanBpm(a, b),
                                  model.secondsAt(b) - model.secondsAt(a)};
        });
    EXPECT_EQ(lastMessage().toStdString(), expected.toStdString());
    EXPECT_FALSE(lastMessage().startsWith(QString("%1 climbs found").arg(climbs.size())));
    EXPECT_FALSE(lastMessage().contains(QString("km %1:").arg(climbs[0].startKm, 4, 'f', 0)))
        << "the first climb lies before the range";
}

TEST_F(SegmentAndSites, SitesAlongTheTrackGoToTheClipboard) {
    QAction *entry = window->action("Data Processing", "sites along track to clipboard");
    ASSERT_TRUE(entry->isEnabled());
    QApplication::clipboard()->setText("before");
    entry->trigger();
    EXPECT_EQ(QApplication::clipboard()->text(), "before");
    EXPECT_EQ(window->information->text(), "No track: there are no sites along it to copy.");

    ASSERT_TRUE(routeThrough({{42.5063, 1.5218}, {42.55615, 1.533494}})); // Andorra la Vella - Ordino
    entry->trigger();
    int count = 0;
    const QString text = sites_along_track(*window->network, window->track.shown(), &count);
    EXPECT_GT(count, 0);
    EXPECT_EQ(QApplication::clipboard()->text(), text);
    EXPECT_EQ(window->information->text(),
              QString("%1 sites along the track copied to the clipboard").arg(count));
}
