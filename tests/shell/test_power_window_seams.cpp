// Where the power window meets the main window: a recorded ride handed to the power model
// keeps its figures whatever the window does, the window closed by any means leaves the
// profile as the menu's toggle does, and the hidden window's rider gives the profile title
// the riding time of a planned track.
#include "window_fixture.h"
#include "formats/recording.h"
#include "formats/recording_analysis.h"
#include "network/osm.h"
#include "profile/plot2d.h"
#include "profile/power_analysis.h"
#include "profile/power_inputs.h"
#include "profile/profile_texts.h"
#include "profile/riding_time.h"
#include "routing/route_search.h"
#include "shell/mainwindow.h"

#include <QAction>
#include <QCloseEvent>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <array>
#include <functional>

namespace {

// Real rides: with recorded power and heart rate, and with heart rate only.
const char *const kRides[] = {"Edge810-Vector-2013-08-16-15-35-10.fit", "2013-02-06-12-11-14.fit"};

QString ride_path(const char *name) { return QString(MONTAVIO_TEST_DATA) + "/fit/" + name; }

// What the profile shows of the power window: the title and the three overlays.
struct ProfileView {
    QString title;
    std::array<std::size_t, 3> overlays{};
    bool operator==(const ProfileView &) const = default;
};

void PrintTo(const ProfileView &v, std::ostream *os) {
    *os << v.title.toStdString() << " [" << v.overlays[0] << ", " << v.overlays[1] << ", " << v.overlays[2] << "]";
}

class PowerWindowSeams : public WindowTest {
protected:
    PowerAnalysis *power() const { return window->powerAnalysis; }
    void toggle() { window->action("Power Analysis", "on/off")->trigger(); }
    // "analyse gpx/fit" on a ride; the height question is answered No (the ride lies outside
    // the height tiles of the tests).
    void analyse(const char *ride) {
        ASSERT_TRUE(window->analyse_file(ride_path(ride)));
        ASSERT_EQ(dialogs.asked.back().title, "Height data Handling");
    }
    ProfileView view() const {
        const plot2D *p = window->profilePlot;
        return {p->title(), {p->overlay(0).size(), p->overlay(1).size(), p->overlay(2).size()}};
    }
    // The title of the ride as the power model gives it when the recording is loaded into it
    // directly, away from any window.
    QString recordedTitle(const char *ride) {
        const Recording rec = import_recording(ride_path(ride), true);
        const std::optional<RecordedArrays> a = recorded_arrays(rec);
        if (!a)
            return "no samples";
        const Track t = recording_track(*a);
        PowerParameters rider = window->powerParameters();
        PowerModel model(&rider);
        load_recorded(model, t, *a, false);
        return profile_title(t, &model);
    }
};

} // namespace

TEST_F(PowerWindowSeams, RecordedRideGivesTheSameFiguresWhicheverComesFirstWindowOrRide) {
    for (const char *ride : kRides) {
        SCOPED_TRACE(ride);
        const QString expected = recordedTitle(ride);
        ASSERT_FALSE(expected.contains(" 0 bpm")) << expected.toStdString();

        // the ride first, the window opened afterwards
        ASSERT_FALSE(power()->isVisible());
        analyse(ride);
        toggle();
        ASSERT_TRUE(power()->isVisible());
        EXPECT_EQ(view().title, expected);

        // the window first, then the ride
        toggle();
        window->track.clear();
        toggle();
        ASSERT_TRUE(power()->isVisible());
        analyse(ride);
        EXPECT_EQ(view().title, expected);

        // closing and opening again, a full view of the profile and a refresh of the track
        // views keep the recording
        toggle();
        toggle();
        QTest::keyClick(window->profilePlot, Qt::Key_Escape);
        EXPECT_EQ(view().title, expected);
        EXPECT_EQ(view().overlays[2], std::size_t(power()->model().n()));
        toggle();
        window->track.clear();
    }
}

TEST_F(PowerWindowSeams, RecordingGivesWayToTheRidersModelOnlyOnRecalcOrOnAnotherTrack) {
    toggle();
    analyse(kRides[0]);
    const PowerModel &m = power()->model();
    const double recordedBpm = m.totalBpm();
    ASSERT_GT(recordedBpm, 60);

    // Recalc on the recorded times: power from the recorded speeds, heart rates stay, and
    // they stay when the window is closed and opened again
    ASSERT_TRUE(m.timeStamp);
    power()->button("Recalc")->click();
    const ProfileView recalced = view();
    EXPECT_EQ(m.totalBpm(), recordedBpm);
    toggle();
    toggle();
    EXPECT_EQ(view(), recalced);

    // the time stamps ignored, Recalc runs the rider's model; the window's next showing
    // recomputes it like any planned track
    power()->button("Ignore/Subordinate time stamp")->click();
    power()->button("Recalc")->click();
    EXPECT_FALSE(m.holdsRecording());
    toggle();
    toggle();
    EXPECT_EQ(m.totalBpm(), 0);
    EXPECT_TRUE(view().title.contains("  0 bpm   TRIMP 0  ")) << view().title.toStdString();

    // two rides one after the other: undo and redo bring each back with its own recording,
    // whether the window saw the change or not
    analyse(kRides[0]);
    const QString first = recordedTitle(kRides[0]), second = recordedTitle(kRides[1]);
    EXPECT_EQ(view().title, first);
    analyse(kRides[1]);
    EXPECT_EQ(view().title, second);
    QTest::keyClick(window.get(), Qt::Key_Z);
    EXPECT_EQ(view().title, first);
    toggle();
    QTest::keyClick(window.get(), Qt::Key_Y);
    toggle();
    EXPECT_EQ(view().title, second);
}

TEST_F(PowerWindowSeams, HidingTheWindowByAnyMeansDoesWhatTheMenuToggleDoes) {
    analyse(kRides[0]);
    toggle();
    const ProfileView shown = view();
    ASSERT_TRUE(shown.title.contains("km/h")) << shown.title.toStdString();
    ASSERT_GT(shown.overlays[0], 0u);
    toggle();
    const ProfileView byMenu = view();
    ASSERT_FALSE(byMenu.title.contains("km/h")) << byMenu.title.toStdString();
    ASSERT_EQ(byMenu.overlays, (std::array<std::size_t, 3>{0, 0, 0}));

    const std::pair<const char *, std::function<void(PowerAnalysis *)>> ways[] = {
        // the title bar's close button: the window system asks the window to close
        {"title bar",
         [](PowerAnalysis *w) {
             QCloseEvent e;
             QApplication::sendEvent(w->windowHandle(), &e);
         }},
        {"close()", [](PowerAnalysis *w) { w->close(); }},
        {"hide()", [](PowerAnalysis *w) { w->hide(); }},
    };
    for (const auto &[name, hideIt] : ways) {
        SCOPED_TRACE(name);
        toggle();
        ASSERT_TRUE(power()->isVisible());
        ASSERT_NE(power()->windowHandle(), nullptr);
        ASSERT_EQ(view(), shown);
        hideIt(power());
        EXPECT_FALSE(power()->isVisible());
        EXPECT_EQ(view(), byMenu);
        // and the menu shows it again, not a second hide
        toggle();
        EXPECT_TRUE(power()->isVisible());
        EXPECT_EQ(view(), shown);
        toggle();
    }
    // shown without the menu: the same as the menu's showing
    power()->show();
    EXPECT_EQ(view(), shown);
    // the window stays open when this one goes: its last signals must not reach a half-gone window
}

namespace {

class RidingTimeTitle : public DemoRegionTest {
protected:
    // A planned tour up the valley, as clicks in the short mode leave it.
    void planTour() {
        float km = 1e10f;
        KOO *a = window->network->nearest_crossroad(42.5063, 1.5218, 0, 4, km);
        km = 1e10f;
        KOO *b = window->network->nearest_crossroad(42.567, 1.598, 0, 4, km);
        window->router->resetLabels();
        std::optional<Track> t = window->router->pairRoute(a, b, 4, 0);
        ASSERT_TRUE(t && t->length() > 10);
        window->track.appendSegment(*t);
        window->update_profil();
    }
    QString title() const { return window->profilePlot->title(); }
};

} // namespace

TEST_F(RidingTimeTitle, PlannedTrackShowsTheRidersTimeWhileThePowerWindowIsHidden) {
    planTour();
    ASSERT_FALSE(HasFatalFailure());
    const Track &t = window->track.committed;
    const QString plain = profile_title(t, nullptr);
    const QString hidden = title();
    ASSERT_TRUE(hidden.startsWith(plain + "  riding time ")) << hidden.toStdString();

    // the power window rides the same track with the same rider: the same time
    window->action("Power Analysis", "on/off")->trigger();
    const PowerModel &m = window->powerAnalysis->model();
    const double total = m.totalTime();
    ASSERT_LT(total, 86400);
    EXPECT_EQ(hidden, plain + "  riding time " + riding_time_text(total));
    EXPECT_TRUE(title().contains(clock_text(total).left(5))) << title().toStdString();
    EXPECT_FALSE(title().contains("riding time"));

    // a heavier rider set in the window: the hidden window's title follows the rider
    Inputs *mass = window->powerAnalysis->row("mass [kg]");
    mass->checkedit("140");
    window->powerAnalysis->button("Recalc")->click();
    const double heavier = m.totalTime();
    ASSERT_GT(heavier, total + 60);
    window->powerAnalysis->close();
    EXPECT_EQ(title(), plain + "  riding time " + riding_time_text(heavier));

    // an empty track has no riding time
    QTest::keyClick(window.get(), Qt::Key_Delete);
    EXPECT_EQ(title(), profile_title(Track{}, nullptr));
}
