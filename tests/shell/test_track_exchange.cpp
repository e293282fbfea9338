// Track exchange in the main window: menu slots for track files and GPX, recordings from the
// menu, keys and arguments, the course-point window, and the question about an unsaved track.
#include "window_fixture.h"
#include "elevation/height_server.h"
#include "formats/course_point_widget.h"
#include "formats/gpx_reader.h"
#include "formats/track_files.h"
#include "network/osm.h"
#include "profile/plot2d.h"
#include "profile/power_analysis.h"
#include "routing/route_search.h"
#include "shell/command_line.h"
#include "shell/mainwindow.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Drives a main window over the demo region through its menu entries, keys and slots, with the
// dialogs scripted. Replies are queued in dialogs.replies before the action that asks and are used
// up in the order of the questions, so a test that meets several dialogs has to queue their
// answers in that sequence. routeTrack() puts a routed track into window->track, trigger() fires a
// menu entry, and asked() picks the recorded dialogs of one kind. Results are then read from the
// committed track, the status label and the files written below the temporary folder dir.
class TrackExchangeTest : public DemoRegionTest {
protected:
    // The window is taken down while the fixture's dialogs and folder still exist. The two tests
    // about closing have already called teardown() themselves, so for them this is a repeated call
    // and has to stay harmless.
    void TearDown() override {
        if (window)
            window->teardown();
        DemoRegionTest::TearDown();
    }

    // A routed track in the window, as a click sequence would leave it.
    void routeTrack() {
        // Both searches start from 1e10; setting km again before the second keeps it independent
        // of whatever the first one left there.
        float km = 1e10f;
        KOO *a = window->network->nearest_crossroad(42.5063, 1.5218, 0, 4, km);
        km = 1e10f;
        KOO *b = window->network->nearest_crossroad(42.53, 1.56, 0, 4, km);
        window->router->resetLabels();
        std::optional<Track> t = window->router->pairRoute(a, b, 4, 0);
        // The optional is checked before it is dereferenced. A fatal assertion in a helper leaves
        // just the helper, so the calling test would carry on without the appended segment.
        ASSERT_TRUE(t && !t->empty());
        window->track.appendSegment(*t);
    }
    // Looks the entry up by its visible texts, so renaming a menu item breaks the tests that use
    // it. Entries without a slot are disabled, and checking this first reports the entry's name
    // instead of a puzzling missing effect later.
    void trigger(const QString &menu, const QString &entry) {
        QAction *a = window->action(menu, entry);
        ASSERT_TRUE(a) << entry.toStdString();
        ASSERT_TRUE(a->isEnabled()) << entry.toStdString();
        a->trigger();
    }
    QString right() const { return window->information->text(); }
    // Returns copies in the order the dialogs were shown, so back() is the latest of that kind.
    // The record is not cleared between actions, and back() needs at least one entry.
    std::vector<ScriptedDialogs::Asked> asked(const QString &kind) const {
        std::vector<ScriptedDialogs::Asked> out;
        for (const auto &a : dialogs.asked)
            if (a.kind == kind)
                out.push_back(a);
        return out;
    }
};

} // namespace

TEST_F(TrackExchangeTest, EveryTrackMenuEntryButOneIsConnected) {
    // The enabled state stands in for the connection here: an entry that does nothing is expected
    // to be greyed out, as the last check of this test shows for the one exception.
    for (const char *entry : {"Current Segment to gpx (ctrl+s)", "save gpx", "save binary", "save binaryPlus",
                              "save mvt", "load mvt", "binary -> binary plus", "Garmin Course Points"})
        EXPECT_TRUE(window->action("Track", entry)->isEnabled()) << entry;
    for (const char *entry : {"analyse gpx/fit", "import gpx", "fit --> Training diary"})
        EXPECT_TRUE(window->action("Data", entry)->isEnabled()) << entry;
    EXPECT_FALSE(window->action("Track", "Current Segment to binary")->isEnabled());
}

TEST_F(TrackExchangeTest, MvtSavedAndLoadedThroughTheMenu) {
    routeTrack();
    // A copy, not a reference: the track is cleared and reloaded below, and the comparison needs
    // the state from before that.
    const Track before = window->track.committed;
    const QString path = dir.filePath("tour.mvt");
    dialogs.replies.push_back(path);
    trigger("Track", "save mvt");
    EXPECT_EQ(asked("save").back().title, "save MVO track");
    EXPECT_EQ(asked("save").back().text, "MVO track(*.mvt)");
    EXPECT_FALSE(window->trackUnsaved());
    // Emptied so that the nodes counted after loading can only have come from the file.
    window->track.clear();
    dialogs.replies.push_back(path);
    trigger("Track", "load mvt");
    EXPECT_EQ(window->track.committed.nodeCount(), before.nodeCount());
    // Loading has to restore the end of the last segment as well as the nodes.
    EXPECT_EQ(window->track.segmentEnd, before.lastPoint());
    EXPECT_FALSE(window->trackUnsaved());
    // a file without any point of this network brings the track before it back
    QFile empty(dir.filePath("empty.mvt"));
    ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
    empty.write(QByteArray(8, '\0'));
    // Closed before the load so that the buffered bytes are really on disk when the file is read.
    empty.close();
    dialogs.replies.push_back(empty.fileName());
    trigger("Track", "load mvt");
    EXPECT_EQ(window->track.committed.nodeCount(), before.nodeCount());
    // .trk and .src
    dialogs.replies.push_back(dir.filePath("tour.trk"));
    trigger("Track", "save binary");
    dialogs.replies.push_back(dir.filePath("tour.src"));
    trigger("Track", "save binaryPlus");
    // The binary file holds one latitude per node, so its list must be as long as the track.
    EXPECT_EQ(read_trk(dir.filePath("tour.trk")).lat.size(), size_t(before.nodeCount()));
    EXPECT_TRUE(QFile::exists(dir.filePath("tour.src")));
    // The conversion below writes tour.src beside tour.trk. Without this removal the file left by
    // "save binaryPlus" would satisfy the check even if the conversion wrote nothing.
    QFile::remove(dir.filePath("tour.src"));
    // The conversion accepts several files at once, so its reply is a list even for a single one.
    dialogs.replies.push_back(QStringList{dir.filePath("tour.trk")});
    trigger("Track", "binary -> binary plus");
    EXPECT_TRUE(QFile::exists(dir.filePath("tour.src")));
    EXPECT_EQ(right(), QString("Loading %1 ...").arg(dir.filePath("tour.trk")));
}

TEST_F(TrackExchangeTest, GpxExportOfTrackAndSegmentWithCoursePoints) {
    routeTrack();
    Track &t = window->track.committed;
    // Marks the middle node as a course point directly; 11 is also the number toggleAnchor() gives
    // the first course point in a later test. It is set before the editor opens, because the
    // editor builds its one row from the track's marks.
    t.nodes[size_t(t.nodeCount() / 2)].anchor = 11;
    window->on_actionGarmin_Course_Points_triggered();
    GCrsPntWidget *cp = window->coursePointEditor;
    ASSERT_TRUE(cp->isVisible());
    ASSERT_EQ(cp->table()->rowCount(), 1);
    // The name holds characters that XML reserves, so the export must escape them: & becomes &amp;
    // and < becomes &lt;.
    cp->table()->item(0, kCpName)->setText("Col & <Top>");
    cp->button("OK")->click();
    const QString path = dir.filePath("tour.gpx");
    dialogs.replies.push_back(path);
    trigger("Track", "save gpx");
    EXPECT_EQ(right(), QString("track saved as %1").arg(path));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    EXPECT_TRUE(text.contains("<name>Col &amp; &lt;Top&gt;</name>"));
    EXPECT_EQ(int(read_gpx(path).points.size()), t.nodeCount());
    EXPECT_FALSE(window->trackUnsaved());
    // the current segment: what the profile shows
    window->zoom_profil(1.0, 2.0);
    // The plot limits are set by hand to the same 1 to 2 as the zoom, so the exported part does
    // not depend on how the plot rounds or delays its range.
    window->profilePlot->settings()->xmin = 1.0;
    window->profilePlot->settings()->xmax = 2.0;
    const QString seg = dir.filePath("segment.gpx");
    dialogs.replies.push_back(seg);
    QTest::keyClick(window.get(), Qt::Key_S, Qt::ControlModifier);
    const GpxReadResult r = read_gpx(seg);
    // More than two points but fewer than the whole track shows that a real part was written,
    // neither an empty stretch nor everything.
    ASSERT_GT(r.points.size(), 2u);
    EXPECT_LT(r.points.size(), size_t(t.nodeCount()));
    // an unwritable target is reported, the old status text does not claim success
    dialogs.replies.push_back(QString("/nonexistent-folder/x.gpx"));
    trigger("Track", "save gpx");
    EXPECT_TRUE(right().startsWith("/nonexistent-folder/x.gpx could not be written")) << right().toStdString();
}

TEST_F(TrackExchangeTest, AnalyseRecordingFromMenuKeyAndArgument) {
    const QString fit = QString(MONTAVIO_TEST_DATA) + "/fit/garmin-fenix-5-bike.fit";
    // Two answers for one key press: first the file, then the question about the heights.
    dialogs.replies.push_back(fit);
    dialogs.replies.push_back(false); // no height recalculation
    QTest::keyClick(window.get(), Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(asked("open").back().title, "analyse gpx");
    EXPECT_EQ(asked("open").back().text, "GPS exchange format (*.gpx *fit)");
    EXPECT_EQ(asked("question").back().title, "Height data Handling");
    EXPECT_GT(window->track.committed.nodeCount(), 10);
    EXPECT_TRUE(window->trackUnsaved());
    EXPECT_TRUE(window->powerAnalysis->model().hasData());
    // an unreadable file: a message, the track stays
    const int nodes = window->track.committed.nodeCount();
    dialogs.replies.push_back(dir.filePath("missing.gpx"));
    trigger("Data", "analyse gpx/fit");
    EXPECT_EQ(asked("message").back().title, "Error");
    EXPECT_EQ(asked("message").back().text, QString("Unable read data from %1").arg(dir.filePath("missing.gpx")));
    EXPECT_EQ(window->track.committed.nodeCount(), nodes);
    // as an argument, answering as batch runs do
    window->track.clear();
    dialogs.replies.push_back(true); // heights from the tiles (the recording lies outside them)
    // The path comes from the argument list, so the queue holds just the answer to the height
    // question.
    run_arguments(*window, {QString(MONTAVIO_TEST_DATA) + "/gpx/gh-andorra_for_map_matching.gpx"});
    EXPECT_EQ(window->track.committed.nodeCount(), 21);
    EXPECT_GT(window->track.committed.profile[5].height, 900);
}

// Uses the recording that the analysis test turns into 21 nodes. Importing differs in that it
// routes along the network's crossroads instead of keeping the recorded points.
TEST_F(TrackExchangeTest, ImportGpxFollowsTheNetwork) {
    dialogs.replies.push_back(QString(MONTAVIO_TEST_DATA) + "/gpx/gh-andorra_for_map_matching.gpx");
    const int historyBefore = window->track.history.size();
    trigger("Data", "import gpx");
    EXPECT_EQ(asked("open").back().text, "GPS exchange format (*.gpx)");
    // its 0.7 km pass a single crossroad: nothing to route, the track and its history stay
    EXPECT_EQ(window->information->text(),
              QString("%1: no way of the network follows the recording")
                  .arg(QString(MONTAVIO_TEST_DATA) + "/gpx/gh-andorra_for_map_matching.gpx"));
    EXPECT_EQ(window->track.history.size(), historyBefore);
}

TEST_F(TrackExchangeTest, ReturnRunsTheTrainingDiaryFirst) {
    const QString run = QString(MONTAVIO_TEST_DATA) + "/fit/garmin-fenix-5-run.fit";
    const QString walk = QString(MONTAVIO_TEST_DATA) + "/fit/garmin-fenix-5-walk.fit";
    dialogs.replies.push_back(QStringList{run, walk});
    QTest::keyClick(window.get(), Qt::Key_Return);
    EXPECT_EQ(asked("openMany").back().title, "training diary entry from fit files");
    EXPECT_EQ(asked("openMany").back().text, "Flexible and Interoperable Data Transfer (*.fit)");
    const QString table = QApplication::clipboard()->text();
    EXPECT_EQ(table.count('\n'), 1); // both on the same day
    // On that single line, 41 tabs separate 42 cells.
    EXPECT_EQ(table.count('\t'), 41);
}

TEST_F(TrackExchangeTest, CoursePointDeclaredOnTheMapOpensTheWindow) {
    routeTrack();
    // P while the window is shown asks first; No keeps the mode
    window->on_actionGarmin_Course_Points_triggered();
    dialogs.replies.push_back(false);
    QTest::keyClick(window.get(), Qt::Key_P);
    EXPECT_EQ(asked("question").back().text, "Ist die Bearbeitung in der Tabelle mit 'OK' abgeschlossen?");
    EXPECT_FALSE(window->coursePointClick);
    dialogs.replies.push_back(true);
    QTest::keyClick(window.get(), Qt::Key_P);
    EXPECT_TRUE(window->coursePointClick);
    // the menu entry hides a shown window and empties its table
    window->on_actionGarmin_Course_Points_triggered();
    EXPECT_FALSE(window->coursePointEditor->isVisible());
    EXPECT_EQ(window->coursePointEditor->table()->rowCount(), 0);
    // declare: an anchor turned into course point 11 opens the window on it
    Track &t = window->track.committed;
    KOO *p = t.nodes[size_t(t.nodeCount() - 1)].point;
    // Takes the first inner node whose point has neighbours, with the last node as fallback. The
    // ends are excluded by comparing addresses, so n must stay a reference; a copy would never
    // equal front() or back().
    for (const TrackNode &n : t.nodes)
        if (n.point->neighbours && &n != &t.nodes.front() && &n != &t.nodes.back()) {
            p = n.point;
            break;
        }
    t.toggleAnchor(p, false); // an anchor first
    const int number = t.toggleAnchor(p, true);
    ASSERT_EQ(number, 11);
    // Passing the number and its distance adds the row for the new mark; the table shows one
    // decimal, so 2.04 reads "2.0".
    window->coursePointEditor->alignWithTrack(t.coursePointNumbers(), number, 2.04);
    ASSERT_EQ(window->coursePointEditor->table()->rowCount(), 1);
    EXPECT_EQ(window->coursePointEditor->table()->item(0, kCpDistance)->text(), "2.0");
    // a list saved by the window is loaded back onto the same mark
    const QString list = dir.filePath("points.txt");
    dialogs.replies.push_back(list);
    window->coursePointEditor->button("Save List")->click();
    ASSERT_TRUE(QFile::exists(list));
    // The remembered rows are dropped and the table aligned again, so the saved list has to be
    // matched to the existing mark. One row afterwards means it was not added as a second one.
    window->coursePointEditor->rowList.clear();
    window->coursePointEditor->alignWithTrack(t.coursePointNumbers());
    dialogs.replies.push_back(list);
    window->coursePointEditor->button("Load List")->click();
    EXPECT_EQ(window->coursePointEditor->table()->rowCount(), 1);
    window->coursePointEditor->button("New Row")->click();
    EXPECT_EQ(window->coursePointEditor->table()->item(1, kCpName)->text(), "Name2");
    // The new row is made current because deletion works on the current row; the count goes from 2
    // back to 1.
    window->coursePointEditor->table()->setCurrentCell(1, 0);
    window->coursePointEditor->button("Delet Row")->click();
    EXPECT_EQ(window->coursePointEditor->table()->rowCount(), 1);
    window->coursePointEditor->button("Cancel/Close")->click();
    EXPECT_FALSE(window->coursePointEditor->isVisible());
}

TEST_F(TrackExchangeTest, ClosingWithAnUnsavedTrackAsksToSaveIt) {
    routeTrack();
    ASSERT_TRUE(window->trackUnsaved());
    const QString path = dir.filePath("closing.gpx");
    // The queue plays two rounds: yes with a path that cannot be written, which brings the error
    // message and the question again, then yes with a good path.
    dialogs.replies.push_back(true);
    dialogs.replies.push_back(QString("/nonexistent-folder/a.gpx")); // fails: asked again
    dialogs.replies.push_back(true);
    dialogs.replies.push_back(path);
    window->close();
    // close() and teardown() together must ask just twice, so once the track is saved the second
    // call stays silent.
    window->teardown();
    std::vector<ScriptedDialogs::Asked> q = asked("question");
    ASSERT_EQ(q.size(), 2u);
    EXPECT_EQ(q[0].title, "Track has been edited");
    EXPECT_EQ(asked("message").back().title, "Error");
    EXPECT_EQ(read_gpx(path).points.size(), size_t(window->track.committed.nodeCount()));
}

TEST_F(TrackExchangeTest, EmptyOrSavedTracksCloseWithoutAQuestion) {
    routeTrack();
    dialogs.replies.push_back(dir.filePath("saved.gpx"));
    window->save_gpx();
    EXPECT_FALSE(window->trackUnsaved());
    window->teardown();
    EXPECT_TRUE(asked("question").empty());
    // an empty track asks nothing either; No keeps the track unsaved without writing
    auto fresh = std::make_unique<MainWindow>(nullptr, dir.filePath("settings2.stg"));
    ScriptedDialogs d2;
    // The second window gets its own dialogs, so its questions cannot mix with those recorded for
    // the first.
    fresh->setDialogs(&d2);
    fresh->teardown();
    EXPECT_TRUE(d2.asked.empty());
}
