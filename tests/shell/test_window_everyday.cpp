// What a user meets at the edges of a session: closing with an unsaved track, and an import
// that fails over a loaded network.
#include "window_fixture.h"

#include "network/osm.h"

#include <QFile>
#include <QFileInfo>

namespace {

// An unsaved track of a few links from the window's own search.
void planSomething(MainWindow &w) {
    float km = 1e10f;
    KOO *a = w.network->nearest_crossroad(42.5063, 1.5218, 0, 4, km);
    km = 1e10f;
    KOO *b = w.network->nearest_crossroad(42.5100, 1.5285, 0, 4, km);
    const auto t = w.router->pairRoute(a, b, 4, 0);
    ASSERT_TRUE(t && !t->empty());
    w.track.appendSegment(*t);
    ASSERT_TRUE(w.trackUnsaved());
}

} // namespace

// The close question offers Cancel, which keeps the program and its track; Yes with a cancelled
// file dialog keeps it too; the question comes while the window is still shown.
TEST_F(DemoRegionTest, ClosingAsksWithAWayBack) {
    planSomething(*window);
    if (HasFatalFailure())
        return;
    window->show();
    const int nodes = window->track.committed.nodeCount();
    using A = UserDialogs::Answer;
    struct Case {
        std::vector<ScriptedDialogs::Reply> replies;
        bool closes;
    };
    const QString gpx = dir.filePath("tour.gpx");
    const Case cases[] = {
        {{A::Cancel}, false},
        {{A::Yes, QString()}, false}, // Yes, then the file dialog cancelled
        {{A::Yes, gpx}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(cases[0].closes);
        dialogs.replies.assign(c.replies.begin(), c.replies.end());
        const size_t asked = dialogs.asked.size();
        EXPECT_EQ(window->close(), c.closes);
        ASSERT_GT(dialogs.asked.size(), asked);
        EXPECT_EQ(dialogs.asked[asked].title, "Track has been edited");
        EXPECT_EQ(dialogs.asked[asked].text, "Do you want to save the track as gpx-file?");
        EXPECT_EQ(window->isVisible(), !c.closes);
        EXPECT_EQ(window->track.committed.nodeCount(), nodes);
    }
    EXPECT_TRUE(QFileInfo(gpx).size() > 0);
    // answered once: the end of the program asks nothing more
    const size_t asked = dialogs.asked.size();
    window.reset();
    EXPECT_EQ(dialogs.asked.size(), asked);
}

// No closes without saving, and the teardown does not ask a second time.
TEST_F(DemoRegionTest, ClosingWithNoDiscardsOnce) {
    planSomething(*window);
    if (HasFatalFailure())
        return;
    window->show();
    dialogs.replies = {UserDialogs::Answer::No};
    EXPECT_TRUE(window->close());
    const size_t asked = dialogs.asked.size();
    EXPECT_EQ(asked, 1u);
    window.reset();
    EXPECT_EQ(dialogs.asked.size(), asked);
}

// A garbage extract leaves the loaded network, its title, and says why in the status line.
TEST_F(DemoRegionTest, FailedImportKeepsTheTitleAndSaysWhy) {
    const QString title = window->windowTitle();
    const qint64 nodes = qint64(window->network->nodeCount());
    const QString garbage = dir.filePath("garbage.osm.pbf");
    QFile f(garbage);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(4096, '\x7f'));
    f.close();
    EXPECT_FALSE(window->process_osm_file(garbage));
    EXPECT_EQ(window->windowTitle(), title);
    EXPECT_EQ(qint64(window->network->nodeCount()), nodes);
    EXPECT_TRUE(window->statusRight.contains("could not be read: ")) << window->statusRight.toStdString();
    EXPECT_TRUE(window->statusRight.contains("PBF")) << window->statusRight.toStdString();
}
