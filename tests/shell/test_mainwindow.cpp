/*
 * Drives a main window through its menu entries, its slots and command line arguments, and checks
 * the status line, the dialogs asked, the settings and the files written. Scripted dialogs take
 * their replies from a queue in the order they were pushed, treat an empty queue as cancelling and
 * record the questions in dialogs.asked. Tests that need a known network first call
 * buildSmallNetwork(). Resetting the window pointer runs the teardown, which writes the settings
 * and offers an edited database for saving, so replies for it must be queued beforehand.
 */
#include "window_fixture.h"
#include "elevation/height_server.h"
#include "map/map_widget.h"
#include "network/osm.h"
#include "profile/plot2d.h"
#include "shell/command_line.h"
#include "shell/mainwindow.h"

#include <QAction>
#include <QApplication>
#include <QDataStream>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QDialog>
#include <QDir>
#include <QImage>
#include <QSet>
#include <QTimer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {


class MainWindowTest : public WindowTest {
protected:
    // Two routable links of typ 2 and one of typ 7 meeting at crossroad 2.
    void buildSmallNetwork() {
        OSM &db = *window->network;
        auto node = [&](int64_t id, double lon) {
            KOO *k = db.find_or_add_node(id);
            k->lat = 47;
            k->lon = lon;
            return k;
        };
        // Files one way with two points and links its ends in both directions. The two links point
        // at each other through reverse, and only the one from a to b gets the climb; the way back
        // adds none to the statistics.
        auto way = [&](int64_t id, int8_t typ, KOO *a, KOO *b, float len, float up) {
            Way *w = db.find_or_add_way(id);
            w->typ = typ;
            w->points = {a, b};
            w->computeBox();
            db.file_way(w);
            Neighbour *f = db.add_neighbour(a, 0, b, w, len, 2, 0);
            Neighbour *r = db.add_neighbour(b, 0, a, w, len, 2, 1);
            f->reverse = r;
            r->reverse = f;
            f->ascent = up;
        };
        // The links form a chain 1-2-3-4 along latitude 47, with the typ 7 link at its end.
        // Lengths and climbs all differ, so a sum shows which links went into it.
        KOO *a = node(1, 11.0), *b = node(2, 11.01), *c = node(3, 11.02), *d = node(4, 11.03);
        way(10, 2, a, b, 1.5f, 30);
        way(11, 2, b, c, 2.5f, 20);
        way(12, 7, c, d, 4.0f, 100);
    }
};

// The expected menus in display order. An empty text stands for a separator, and the spelling has
// to match the window's entries letter by letter, because the tests also find entries by these
// texts.
const std::vector<std::pair<QString, QStringList>> kMenus = {
    {"Data",
     {"load mvo", "save mvo", "read osm", "close", "analyse gpx/fit", "import gpx", "fit --> Training diary",
      "close2"}},
    {"Settings",
     {"SRTM3 data folder", "SRTM1 data folder", "SRTM066 data folder", "SRTM018 data folder", "mvo startup file",
      "STRONG settings", "Traffic Restrictions"}},
    {"Map", {"Create bmp", "toggle Climblayer", "toggle STRONGlayer", "toggle Hike-Bike", "settings"}},
    {"Data Processing",
     {"create STRONGlayer", "save STRONGlayer", "load STRONGlayer", "Climb analysis", "load Climblayer",
      "invert height data", "normalize height data", "save STRONG calculation", "load STRONG calculation",
      "correct hgt-Files", "merge hgt-Files", "swap Hm and distance", "sites along track to clipboard",
      "total network length to clipboard", "DGM20 to SRTM066", "DGM2 to SRTM018", "DGM50 to SRTM066",
      "sustitude Hm with bend"}},
    {"Track",
     {"Current Segment to gpx (ctrl+s)", "save gpx", "save binary", "save binaryPlus", "save mvt", "load mvt",
      "Current Segment to binary", "binary -> binary plus", "Current Segment climb analysis",
      "RovAdodaz time table to clipboard", "", "Garmin Course Points"}},
    {"Profil", {"save Profil as png", "settings", "Data to clipcoard"}},
    {"Power Analysis",
     {"on/off", "show power in plot", "show speed in plot", "show bpm in plot", "data to clipboard"}},
    {"WebSiteCalculation",
     {"split pbf", "read osm", "generate tiles", "generate html data", "generate STRONG layer", "extract zoom 12+",
      "Summitranking - split", "Summitranking - calc", "Summitrankung - merge", "", "batch settings"}},
    {"3D-View", {"show3D"}},
};

} // namespace

TEST_F(MainWindowTest, WindowHasTitleMenusInOrderAndStatusLabels) {
    EXPECT_EQ(window->windowTitle(), "MVO4");
    EXPECT_EQ(window->objectName(), "MainWindow");
    const QList<QMenu *> menus = window->menus();
    // Has to be fatal: the loop below indexes the window's menus by the positions in kMenus.
    ASSERT_EQ(menus.size(), int(kMenus.size()));
    for (size_t i = 0; i < kMenus.size(); ++i) {
        EXPECT_EQ(menus[int(i)]->title(), kMenus[i].first);
        QStringList texts;
        for (QAction *a : menus[int(i)]->actions())
            texts << (a->isSeparator() ? QString() : a->text());
        EXPECT_EQ(texts, kMenus[i].second) << kMenus[i].first.toStdString();
    }
    EXPECT_EQ(window->coordinates->text(), "coordinates");
    EXPECT_EQ(window->information->text(), "further information");
    // map above the profile, sharing the height 4 : 1
    EXPECT_EQ(window->map->sizePolicy().verticalStretch(), 4);
    EXPECT_EQ(window->profilePlot->sizePolicy().verticalStretch(), 1);
    EXPECT_TRUE(window->saveSettingsOnExit);
}

TEST_F(MainWindowTest, EntriesOfMissingFeaturesAreDisabled) {
    EXPECT_TRUE(window->action("Data Processing", "invert height data")->isEnabled());
    EXPECT_TRUE(window->action("Map", "toggle STRONGlayer")->isEnabled());
    EXPECT_TRUE(window->action("Data", "close")->isEnabled());
    EXPECT_FALSE(window->action("Track", "Current Segment to binary")->isEnabled());
    EXPECT_TRUE(window->action("3D-View", "show3D")->isEnabled());
}

TEST_F(MainWindowTest, TogglesInvertTheirFlags) {
    // Each flag is read before its toggle, so the test holds whatever the defaults are.
    const bool strong = window->settings.showStrongLayer();
    window->action("Map", "toggle STRONGlayer")->trigger(); // no layer loaded: just a redraw
    EXPECT_EQ(window->settings.showStrongLayer(), !strong);
    const bool climb = window->settings.showClimbLayer();
    window->toggle_Climblayer();
    EXPECT_EQ(window->settings.showClimbLayer(), !climb);
    const bool hike = window->settings.hikeBike();
    window->toggle_HikeBike();
    EXPECT_EQ(window->settings.hikeBike(), !hike);
    EXPECT_EQ(window->information->text(), window->statusRight); // render_map restores the status
}

TEST_F(MainWindowTest, HeightDataCommandsReportInTheStatusLine) {
    buildSmallNetwork();
    struct Case {
        const char *entry;
        const char *status;
    };
    const Case cases[] = {
        {"invert height data", "Routing Height data is inverted."},
        {"normalize height data", "Routing Height data is normalized."},
        {"swap Hm and distance", "Height meters and distance swaped."},
        {"sustitude Hm with bend", "Height meters substituted with bend"},
    };
    // The commands run one after another on the same network, so each works on the values its
    // predecessors left. The substitution comes last, which makes its result the one that can be
    // checked below.
    for (const Case &c : cases) {
        window->action("Data Processing", c.entry)->trigger();
        EXPECT_EQ(window->information->text(), c.status);
    }
    // Crossroad 1 has a single link, the one to crossroad 2, so the head of its list is that link.
    // Its climb started at 30 and must now be 0.
    KOO *a = window->network->find_node(1);
    EXPECT_EQ(a->neighbours->head->ascent, 0.0f); // bend of a straight two-point link
}

TEST_F(MainWindowTest, NetworkStatisticsCountOnlyTheRoutingWindow) {
    buildSmallNetwork();
    // Route types 0 to 4 let in the two typ 2 links and leave out the typ 7 link. One way that is
    // 1.5 + 2.5 = 4 km, both ways 8 km in 4 directed segments, with 30 + 20 = 50 m of climbing.
    // The crossroad count is not narrowed: crossroad 4, reached only by the typ 7 link, is among
    // the 4.
    window->settings.setRouteTypeMin(0);
    window->settings.setRouteTypeMax(4);
    window->action("Data Processing", "total network length to clipboard")->trigger();
    ASSERT_EQ(dialogs.asked.size(), 1u);
    EXPECT_EQ(dialogs.asked[0].title, "Total Network Statistics");
    EXPECT_EQ(dialogs.asked[0].text, "8 km length including back and forth (4 segments)\n"
                                     "4 km length one way counting\n"
                                     "4 crossroads\n"
                                     "50 m climbing back and forth");
}

TEST_F(MainWindowTest, SettingsFileIsWrittenAtTeardown) {
    const QString path = dir.filePath("settings.stg");
    window->settings.setRouteTypeMax(7);
    // Destroying the window is what writes the file, so it has to happen before the size is
    // checked and before a second window reads the same path.
    window.reset();
    QFile f(path);
    ASSERT_TRUE(f.exists());
    // The settings file has a fixed size. A change to the stored settings that alters it fails
    // here.
    EXPECT_EQ(f.size(), 2912);
    MainWindow again(nullptr, path);
    EXPECT_EQ(again.settings.routeTypeMax(), 7);
}

TEST_F(MainWindowTest, CloseArgumentEndsAtOnceWithCodeOne) {
    // The outcome comes back in the result instead of ending the process, so the caller has to act
    // on closed and exitCode.
    const CommandLineResult r = run_arguments(*window, {"close", "never.mvo"});
    EXPECT_TRUE(r.closed);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(dialogs.asked.empty());
}

TEST_F(MainWindowTest, UnknownArgumentsAreReportedAndProcessingGoesOn) {
    // Three ways to be unknown: the extension is matched with its case, so .MVO is not .mvo; .txt
    // is no known type; and the box has an x where a number belongs. Each gets its own message
    // box, and none stops the arguments after it.
    const CommandLineResult r = run_arguments(*window, {"tour.MVO", "notes.txt", "-b=1,2,x,4"});
    EXPECT_FALSE(r.closed);
    ASSERT_EQ(dialogs.asked.size(), 3u);
    for (const auto &a : dialogs.asked)
        EXPECT_EQ(a.title, "Unknown argument");
    EXPECT_EQ(dialogs.asked[0].text, "tour.MVO");
    EXPECT_EQ(dialogs.asked[1].text, "notes.txt");
}

// A name ending in .mvo is a known argument even if the file is missing, so the failure goes to
// the status line and not to the "Unknown argument" box.
TEST_F(MainWindowTest, UnreadableDatabaseArgumentSaysSo) {
    run_arguments(*window, {dir.filePath("missing.mvo")});
    EXPECT_TRUE(window->information->text().contains("could not be opened"));
    EXPECT_TRUE(dialogs.asked.empty());
}

TEST_F(MainWindowTest, StartupFileChoiceAndCancel) {
    dialogs.replies.push_back(QString("/data/alps.mvo"));
    window->action("Settings", "mvo startup file")->trigger();
    EXPECT_EQ(window->settings.startFile(), "/data/alps.mvo");
    EXPECT_EQ(window->information->text(), "Loading /data/alps.mvo at program start.");
    // With no reply left the dialog returns an empty name, which is stored as well: cancelling
    // clears the startup file chosen above.
    window->set_start_mvo(); // cancelled
    EXPECT_EQ(window->settings.startFile(), "");
    EXPECT_EQ(window->information->text(), "Loading no mvo data at programm start.");
}

TEST_F(MainWindowTest, FolderEntriesStoreTheFolderAndSwitchTheResolution) {
    const char *entries[] = {"SRTM3 data folder", "SRTM1 data folder", "SRTM066 data folder", "SRTM018 data folder"};
    const char *captions[] = {"select SRTM3 data directory", "select SRTM1 data directory",
                              "select SRTM066 data directory", "select SRTM018 data directory"};
    // One index serves the entries, the captions, the folder slots in the settings and the
    // resolution of the height server: 0 is SRTM3, 1 SRTM1, 2 SRTM066 and 3 SRTM018. Their order
    // has to stay the same everywhere.
    for (int r = 0; r < 4; ++r) {
        const QString folder = dir.filePath(QString("tiles%1").arg(r));
        dialogs.replies.push_back(folder);
        window->action("Settings", entries[r])->trigger();
        EXPECT_EQ(dialogs.asked.back().title, captions[r]);
        EXPECT_EQ(window->settings.folder(r), folder);
        EXPECT_EQ(window->settings.heightResolution(), r);
        EXPECT_EQ(int(window->heightServer->resolution()), r);
        EXPECT_EQ(window->heightServer->folder(), folder);
    }
    // a cancelled dialog stores the empty answer like any other
    window->set_SRTM1_folder();
    EXPECT_EQ(window->settings.folder(1), "");
    // The loop ended on resolution 3, so the 1 shows that a cancelled dialog still switches the
    // resolution.
    EXPECT_EQ(window->settings.heightResolution(), 1);
    // a path longer than its field is refused and the field keeps its value
    dialogs.replies.push_back(QString(300, 'x'));
    window->set_SRTM3_folder();
    EXPECT_EQ(window->settings.folder(0), dir.filePath("tiles0"));
    EXPECT_EQ(dialogs.asked.back().title, "Warning");
}

TEST_F(MainWindowTest, SaveArgumentBeforeAnyWindowSavesTheWholeWorld) {
    const QString path = dir.filePath("world.mvo");
    // Set by hand so that the check after the save can show that a successful save clears the
    // flag.
    window->edited = true;
    run_arguments(*window, {"-d=" + path});
    EXPECT_FALSE(window->edited);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.size(), 136);
    QDataStream in(&f);
    // QDataStream reads big-endian unless told otherwise, so the byte order must be set before the
    // first value. The file begins with four doubles: both latitudes, then both longitudes.
    in.setByteOrder(QDataStream::LittleEndian);
    double latMin, latMax, lonMin, lonMax;
    in >> latMin >> latMax >> lonMin >> lonMax;
    EXPECT_EQ(latMin, -90.0);
    EXPECT_EQ(latMax, 90.0);
    EXPECT_EQ(lonMin, -180.0);
    EXPECT_EQ(lonMax, 180.0);
}

TEST_F(MainWindowTest, BoxArgumentSetsTheWindowForTheFollowingSave) {
    buildSmallNetwork();
    const QString path = dir.filePath("tile.mvo");
    // The argument gives the box as west, south, east, north, while the file stores latitudes
    // first. Arguments take effect from left to right, so -b has to precede -d. The network lies
    // at latitude 47, outside this box: the file carries the requested window, not the extent of
    // the data.
    run_arguments(*window, {"-b=-5.5,40,-4.25,41", "-d=" + path});
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    QDataStream in(&f);
    in.setByteOrder(QDataStream::LittleEndian);
    double latMin, latMax, lonMin, lonMax;
    in >> latMin >> latMax >> lonMin >> lonMax;
    EXPECT_EQ(latMin, 40.0);
    EXPECT_EQ(latMax, 41.0);
    EXPECT_EQ(lonMin, -5.5);
    EXPECT_EQ(lonMax, -4.25);
}

TEST_F(MainWindowTest, SavedDatabaseLoadsBackAndEditedTeardownAsks) {
    buildSmallNetwork();
    const QString path = dir.filePath("small.mvo");
    ASSERT_TRUE(window->save_mvo_window(path, 46, 48, 10, 12));
    // The second window gets a settings file of its own, so that the two do not overwrite each
    // other's, and shares the scripted dialogs.
    MainWindow other(nullptr, dir.filePath("other.stg"));
    other.setDialogs(&dialogs);
    run_arguments(other, {path});
    EXPECT_EQ(other.information->text(), path + " loaded");
    EXPECT_EQ(other.network->count_crossroads(), 4);
    EXPECT_EQ(other.network->wayCount(), 3u);

    // a failed save keeps the database edited and says why
    window->edited = true;
    EXPECT_FALSE(window->save_mvo_window(dir.filePath("no/such/folder/x.mvo"), 46, 48, 10, 12));
    EXPECT_TRUE(window->edited);
    EXPECT_TRUE(window->information->text().contains("does not exist")) << window->information->text().toStdString();

    // an edited database is offered for saving at teardown; a save that fails asks again
    const QString rescue = dir.filePath("rescue.mvo");
    // Replies go in pairs, a yes to saving and then a file name. The first name fails, which shows
    // an error box that takes no reply, and the question comes again. Four replies therefore
    // answer five dialogs: question, file, error, question, file.
    dialogs.replies.push_back(true);
    dialogs.replies.push_back(dir.filePath("no/such/folder/x.mvo"));
    dialogs.replies.push_back(true);
    dialogs.replies.push_back(rescue);
    const size_t askedBefore = dialogs.asked.size();
    window.reset();
    ASSERT_EQ(dialogs.asked.size(), askedBefore + 5);
    EXPECT_EQ(dialogs.asked[askedBefore].title, "Data base has been edited");
    EXPECT_EQ(dialogs.asked[askedBefore + 2].title, "Error");
    EXPECT_EQ(dialogs.asked[askedBefore + 3].title, "Data base has been edited");
    EXPECT_EQ(dialogs.asked.back().title, "save MVO data");
    EXPECT_TRUE(QFile::exists(rescue));
}

TEST_F(MainWindowTest, ImportArgumentBuildsTheNetworkAndReportsEachStage) {
    const QString osm = QString(MONTAVIO_TEST_DATA) + "/osm/gh-hohe-warte.osm";
    const QString cwd = QDir::currentPath();
    // The current directory belongs to the whole process, so it is put back right after the
    // import, before any check. The extract is still found after the change only if
    // MONTAVIO_TEST_DATA is an absolute path.
    QDir::setCurrent(dir.path()); // the ranked peaks are written to the current directory
    run_arguments(*window, {"-r=" + osm});
    QDir::setCurrent(cwd);
    EXPECT_EQ(window->windowTitle(), osm);
    // no tile folder is set: the final text also says which tiles were missing
    EXPECT_TRUE(window->information->text().startsWith(
        "OSM Processing has finished. First save data as *.mvo an restart programm."));
    EXPECT_TRUE(window->information->text().contains("N47E011.hgt")) << window->information->text().toStdString();
    EXPECT_GT(window->network->count_crossroads(), 0);
    EXPECT_TRUE(QFile::exists(dir.filePath("pointssortiert.txt")));
    EXPECT_LT(window->settings.viewLatMin(), window->settings.viewLatMax());

    // a file that is no extract leaves the database as it was
    const int crossroads = window->network->count_crossroads();
    // A bare .osm name is also taken as an import, without -r=, so a missing one is reported as
    // unreadable.
    run_arguments(*window, {dir.filePath("missing.osm")});
    EXPECT_EQ(window->network->count_crossroads(), crossroads);
    EXPECT_TRUE(window->information->text().contains("could not be read"));
}

TEST_F(MainWindowTest, MapArgumentRendersTheWindowOfTheDemoRegion) {
    dialogs.replies.push_back(QString(MONTAVIO_DATA) + "/hgt");
    window->set_SRTM3_folder();
    const QString png = dir.filePath("andorra.png");
    // The order matters: the database is loaded, the box sets the window, and only then does -m
    // draw it as width, height and file name. The height folder was set above because the relief
    // needs its tiles.
    run_arguments(*window, {QString(MONTAVIO_DATA) + "/demo/andorra.mvo", "-b=1.45,42.45,1.75,42.65",
                            "-m=400,300," + png});
    QImage img(png);
    ASSERT_FALSE(img.isNull());
    EXPECT_EQ(img.width(), 400);
    EXPECT_EQ(img.height(), 300);
    // relief: the mountains do not give one flat colour
    QSet<QRgb> colours;
    // Every tenth pixel in both directions gives 40 x 30 = 1200 samples, enough to tell shaded
    // relief from a plain background.
    for (int y = 0; y < img.height(); y += 10)
        for (int x = 0; x < img.width(); x += 10)
            colours.insert(img.pixel(x, y));
    EXPECT_GT(colours.size(), 50);
}

TEST_F(MainWindowTest, PenaltyDialogReportsWhateverButtonClosedIt) {
    // The timer must be armed before trigger(), which does not return until the dialog is closed.
    // It fires inside the dialog's own event loop and rejects it, and the status text is expected
    // all the same.
    QTimer::singleShot(0, [] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *d = qobject_cast<QDialog *>(w); d && d->isVisible())
                d->reject();
    });
    window->action("Settings", "Traffic Restrictions")->trigger();
    EXPECT_EQ(window->information->text(), "Traffic restrictions adjusted");
}
