// The WebSiteCalculation menu: batch settings, the zoomed-tile collection, a batch run from the
// menu and one that still runs when the next is asked for, and the right-click tile load from
// the batch's databases.
#include "window_fixture.h"

#include "map/map_tiles.h"
#include "map/map_widget.h"
#include "network/osm.h"
#include "shell/mainwindow.h"
#include "webdata/batch_settings.h"
#include "webdata/webdata.h"

#include <QAction>
#include <QDir>
#include <QDirIterator>
#include <QRegularExpression>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QFile>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace {

// Runs the batch menu of a main window against a temporary base folder and judges it by the status
// text, the queue's state and log, and the files left on disk. SetUp() creates the folder but does
// not enter it in the settings; a test that needs it calls setBaseFolder() first or answers the
// folder dialog. Batch work goes on after the menu call returns, so such tests wait on
// window->webData before they read results.
class WebDataActions : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        // A fatal assertion in the base set-up returns from that function alone, so the failure is
        // checked here before dir is used.
        if (HasFatalFailure())
            return;
        base = dir.filePath("batch");
        QDir().mkpath(base);
    }
    void trigger(const char *entry) {
        QAction *a = window->action("WebSiteCalculation", entry);
        ASSERT_TRUE(a && a->isEnabled()) << entry;
        a->trigger();
    }
    QString base;
};

TEST_F(WebDataActions, BatchSettingsAreAskedForAndKeptBesideTheSettingsFile) {
    // The answers are used in the order asked: base folder, converter, program.
    dialogs.replies = {base, QString("/usr/bin/osmconvert"), QString("/opt/montavio/montavio")};
    trigger("batch settings");
    ASSERT_EQ(dialogs.asked.size(), 3u);
    EXPECT_EQ(dialogs.asked[0].title, "select batch base directory");
    BatchSettings stored;
    ASSERT_TRUE(load_batch_settings(stored, dir.filePath("webdata.stg")));
    // The file holds exactly one record of fixed size, so saving must replace the old record
    // rather than append to it.
    EXPECT_EQ(QFileInfo(dir.filePath("webdata.stg")).size(), BatchSettings::kRecordSize);
    EXPECT_EQ(stored.baseFolder(), base);
    EXPECT_EQ(stored.converter(), "/usr/bin/osmconvert");
    EXPECT_EQ(stored.program(), "/opt/montavio/montavio");
    // Cancelled choices keep what was there.
    dialogs.replies.clear();
    trigger("batch settings");
    ASSERT_TRUE(load_batch_settings(stored, dir.filePath("webdata.stg")));
    EXPECT_EQ(stored.converter(), "/usr/bin/osmconvert");
    // A new window reads them.
    MainWindow again(nullptr, dir.filePath("settings.stg"));
    EXPECT_EQ(again.batchSettings().program(), "/opt/montavio/montavio");
    // Settings without a program fall back to the running executable, here the test program
    // itself.
    EXPECT_EQ(effective_program(BatchSettings{}), QCoreApplication::applicationFilePath());
}

TEST_F(WebDataActions, WithoutABaseFolderNothingStarts) {
    dialogs.replies = {QString()};
    trigger("split pbf");
    EXPECT_EQ(window->statusRight, "No batch base directory is set.");
    // The queue object is created on demand, so a missing one also counts as nothing started.
    EXPECT_TRUE(!window->webData || !window->webData->busy());
}

TEST_F(WebDataActions, ReadOsmRunsOverTheRegionAndWritesItsLog) {
    // Set directly, so the batch starts without asking for a folder.
    window->batchSettings().setBaseFolder(base);
    trigger("read osm");
    ASSERT_TRUE(window->webData);
    ASSERT_TRUE(window->webData->waitUntilDone(120000));
    // No extracts: every tile is skipped, nothing is written but the log.
    const QString log = QString::fromUtf8([&] {
        QFile f(QDir(base).filePath("batch.log"));
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }());
    EXPECT_TRUE(log.contains("batch finished"));
    // The children read the window's settings from the base folder.
    EXPECT_TRUE(QFileInfo::exists(QDir(base).filePath("batch-settings.stg")));
    EXPECT_EQ(window->statusRight, "Batch finished");
    EXPECT_EQ(window->webData->context.program, QCoreApplication::applicationFilePath());
    // With no input there must not even be an empty data folder.
    EXPECT_FALSE(QDir(base).exists("mvo-Data"));
}

// The end of a STRONG batch: three blocks still in their layer calculation (held by the test),
// every other block done. The window counts them as running and refuses another batch until
// they have ended.
TEST_F(WebDataActions, AStrongBatchStillRunningRefusesTheNextBatch) {
    window->batchSettings().setBaseFolder(base);
    const QString data = QDir(base).filePath("mvo-Data");
    // Three blocks get a copy of the demo database under their own names, so three jobs reach the
    // layer calculation while blocks without a file finish without it.
    QDir().mkpath(data);
    for (const QPoint block : {QPoint(250, 180), QPoint(260, 190), QPoint(270, 200)})
        ASSERT_TRUE(
            QFile::copy(MONTAVIO_DATA "/demo/andorra.mvo", block_database_path(data, block.x(), block.y())));
    // Holds the workers until the test lets them go. The mutex guards open, while entered is
    // atomic so that the test's thread can read it without the lock.
    struct Gate {
        std::mutex mutex;
        std::condition_variable opened;
        std::atomic<int> entered{0};
        bool open = false;
        void release() {
            // Setting open under the lock means a worker cannot miss the signal between testing
            // the condition and going to sleep.
            std::lock_guard<std::mutex> lock(mutex);
            open = true;
            opened.notify_all();
        }
    };
    // Shared with the replaced maker, whose copy keeps the gate alive for as long as a worker may
    // still use it.
    auto gate = std::make_shared<Gate>();
    // The maker is set for the whole process, so the old one is kept and put back at the end for
    // later tests.
    const StrongLayerMaker previous = strong_layer_maker();
    set_strong_layer_maker([gate](OSM &, const QString &, std::vector<ValuedLink> &, QString *error) {
        std::unique_lock<std::mutex> lock(gate->mutex);
        ++gate->entered;
        // Waiting gives up the mutex, which lets the other workers enter too. The condition also
        // covers false wake-ups and a gate that is already open.
        gate->opened.wait(lock, [&] { return gate->open; });
        *error = "held by the test";
        return false;
    });
    // However the test ends, the held workers end before the window does.
    struct Cleanup {
        std::function<void()> run;
        // Runs on every way out of the test, including the return caused by a failed ASSERT.
        ~Cleanup() { run(); }
    } cleanup{[&] {
        // The order matters: the gate opens first, or the wait would sit out its two minutes, and
        // the maker is restored after the workers have ended.
        gate->release();
        if (window->webData)
            window->webData->waitUntilDone(120000);
        set_strong_layer_maker(previous);
    }};

    trigger("generate STRONG layer");
    ASSERT_TRUE(window->webData);
    WebDataQueue &queue = *window->webData;
    QElapsedTimer t;
    t.start();
    // Three entered workers alone would not do, since other blocks could still be queued or
    // finishing. An empty queue with exactly three running jobs is the stable state the checks
    // below rely on.
    while (!(gate->entered == 3 && queue.commandQueue.isEmpty() && queue.runningJobs() == 3)) {
        ASSERT_LT(t.elapsed(), 120000) << window->statusRight.toStdString();
        // Waits while handling events, so that finished jobs can be reported to the queue; a plain
        // sleep would block this thread's event loop.
        QTest::qWait(5);
    }
    EXPECT_TRUE(queue.busy());
    EXPECT_EQ(window->statusRight, "Batch: 3 running, 0 waiting");
    trigger("read osm");
    EXPECT_EQ(window->statusRight, "A batch is running; wait until it has finished.");
    // The refused batch must leave no trace: nothing queued, and the same three jobs running.
    EXPECT_TRUE(queue.commandQueue.isEmpty());
    EXPECT_EQ(queue.runningJobs(), 3);

    gate->release();
    ASSERT_TRUE(queue.waitUntilDone(120000));
    EXPECT_EQ(window->statusRight, "Batch finished");
    // Three jobs said so (the batch's summary lists their failures once more).
    EXPECT_EQ(queue.logLines.filter(QRegularExpression("^\\S+  STRONG tiles of block [^|]*held by the test$")).size(), 3)
        << queue.logLines.join('\n').toStdString();
    EXPECT_TRUE(queue.logLines.join('\n').contains("strong 9/")) << queue.logLines.join('\n').toStdString();
}

TEST_F(WebDataActions, ZoomedTilesOfTheRegionsAreCopiedWithTheirLayout) {
    window->batchSettings().setBaseFolder(base);
    const QString tiles = QDir(base).filePath("Tiles");
    // One tile in the Pyrenees at each zoom, one outside every region, one below zoom 12.
    const TileId inside[] = {{12, tile_column(1.6, 12), tile_row(42.55, 12)},
                             {14, tile_column(1.6, 14), tile_row(42.55, 14)}};
    const TileId outside[] = {{13, tile_column(-40, 13), tile_row(10, 13)}, {11, tile_column(1.6, 11), tile_row(42.55, 11)}};
    auto put = [&](const TileId &t) {
        const QString p = tile_path(tiles, t.z, t.x, t.y);
        QDir().mkpath(QFileInfo(p).absolutePath());
        QFile f(p);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Zoom and column form the content, so column 2066 at zoom 12 would give 12002066 and the
        // files differ from one another.
        f.write(QByteArray::number(t.z * 1000000 + t.x));
    };
    for (const TileId &t : inside)
        put(t);
    for (const TileId &t : outside)
        put(t);
    trigger("extract zoom 12+");
    EXPECT_EQ(window->statusRight,
              "2 tiles copied to " + QDir::toNativeSeparators(QDir(base).filePath("ZoomedTiles")));
    QStringList copied;
    const QString zoomed = QDir(base).filePath("ZoomedTiles");
    for (QDirIterator it(zoomed, QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
        copied << QDir(zoomed).relativeFilePath(it.next());
    // The directory walk has no fixed order, so both lists are sorted. Comparing them whole also
    // proves that neither outside tile was copied.
    copied.sort();
    QStringList expected;
    for (const TileId &t : inside)
        expected << QString("%1/%2/%3.png").arg(t.z).arg(t.x).arg(t.y);
    expected.sort();
    EXPECT_EQ(copied, expected);
}

TEST_F(WebDataActions, RightClickLoadsTheZoom9TileFromTheBatchDatabases) {
    window->batchSettings().setBaseFolder(base);
    // The database is stored under the zoom 9 tile that contains this point, because the right
    // click looks it up by that name.
    const int x = tile_column(1.5218, 9), y = tile_row(42.5063, 9);
    QDir().mkpath(QDir(base).filePath("mvo-Data"));
    ASSERT_TRUE(QFile::copy(MONTAVIO_DATA "/demo/andorra.mvo",
                            QDir(base).filePath(QString("mvo-Data/9-%1-%2.mvo").arg(x).arg(y))));
    window->resize(800, 600);
    // Lets the resize take effect before the view is fitted and the centre is computed from the
    // map's size.
    QApplication::processEvents();
    // The middle of this view is 42.505, 1.52, close to the point used for the file name, so a
    // click at the centre falls in the same tile.
    window->map->setView(42.48, 42.53, 1.49, 1.55);
    window->map->fitView();
    window->render_map();
    // Starting from an empty network, the nodes counted at the end can only come from the click.
    ASSERT_EQ(window->network->nodeCount(), 0u);
    QWidget *map = window->map;
    const QPoint centre(map->width() / 2, map->height() / 2);
    // As in Qt's own events, the pressed-buttons state includes the right button on the press and
    // is empty on the release.
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QMouseEvent e(type, centre, map->mapTo(window.get(), centre), map->mapToGlobal(centre), Qt::RightButton,
                      type == QEvent::MouseButtonPress ? Qt::RightButton : Qt::NoButton, Qt::NoModifier);
        // sendEvent() delivers at once and does not take ownership, so an event on the stack is
        // fine and the result can be checked right after the loop.
        QApplication::sendEvent(map, &e);
    }
    EXPECT_GT(window->network->nodeCount(), 1000u);
}

} // namespace
