// The climb actions of the main window: settings dialog, analysis with its outputs, the
// climb layer file, the segment report and the command-line batch.
#include "window_fixture.h"

#include "climbs/climb_layer.h"
#include "map/map_widget.h"
#include "network/osm.h"
#include "shell/climb_dialog.h"
#include "shell/command_line.h"
#include "shell/mainwindow.h"
#include "shell/setups_dialog.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QGridLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>

namespace {

// Drives the climb features of the main window the way a user would and checks what comes out:
// output files, the status line, the layer held by the window, the settings bytes and the rendered
// map. Two kinds of dialog have to be answered. File, folder and text questions go through the
// scripted `dialogs`, fed from `replies`, while real modal dialogs are handled by `onNextDialog`.
// Both must be prepared before the action is started, since it returns only after its dialogs are
// closed.
class ClimbActions : public WindowTest {
  protected:
    void loadDemo() {
        dialogs.replies.push_back(QString(MONTAVIO_DATA) + "/hgt");
        window->set_SRTM3_folder();
        ASSERT_TRUE(window->load_mvo_into_window(QString(MONTAVIO_DATA) + "/demo/andorra.mvo"));
    }
    // Runs the next modal dialog through `act` (e.g. press OK) once it is shown.
    static void onNextDialog(const std::function<void(QDialog *)> &act) {
        // The zero timer fires once the event loop runs again, which is inside the modal dialog's
        // own loop. So call this before the action that opens the dialog. `act` is captured by
        // copy because this function has returned by then. If no dialog is visible at that moment,
        // nothing is called and there is no second try.
        QTimer::singleShot(0, [act] {
            for (QWidget *w : QApplication::topLevelWidgets())
                if (auto *d = qobject_cast<QDialog *>(w); d && d->isVisible()) {
                    // Only the first visible dialog is handled; `act` usually closes it, so the
                    // search ends here.
                    act(d);
                    return;
                }
        });
    }
    QString project(const QString &file) const { return dir.filePath("out/" + file); }
};

} // namespace

TEST_F(ClimbActions, MenuEntriesAreConnected) {
    for (const auto &[menu, entry] :
         {std::pair{"Data Processing", "Climb analysis"}, std::pair{"Data Processing", "load Climblayer"},
          std::pair{"Track", "Current Segment climb analysis"}})
        EXPECT_TRUE(window->action(menu, entry)->isEnabled()) << entry;
}

TEST_F(ClimbActions, SettingsDialogShowsEveryFieldAndKeepsTheRecordOnCancel) {
    ClimbSettings record;
    set_climb_defaults(record);
    std::unique_ptr<MVO3setups> d(build_climb_settings_dialog(&dialogs, record));
    EXPECT_EQ(d->windowTitle(), "Climb Analyse settings");
    QStringList captions;
    // A row carries its caption either on a folder button or on a label. The order matters beyond
    // this check: the tests below pick rows by index, 3 being "min Hm" and 8 "project name".
    for (EditInputs *row : d->findChildren<EditInputs *>())
        captions << (row->folderButton() ? row->folderButton()->text() : row->label()->text());
    EXPECT_EQ(captions,
              (QStringList{"min difficulty", "min gradient", "max descent/ascent", "min Hm",
                           "create html data", "create climb map", "create climb text list", "project folder",
                           "project name", "mapsize [Mega-px]", "create Climblayer"}));
    EditInputs *minHm = d->findChildren<EditInputs *>()[3];
    EXPECT_EQ(minHm->lineEdit()->text(), "100");
    minHm->lineEdit()->setText("150");
    // No key events are sent, so the edit is handed to the row directly.
    minHm->checkedit("150");
    d->cancel();
    // The 150 stayed in the dialog; the record changes only through OK.
    EXPECT_EQ(record.minHm, 100);
    // OK copies the edits; the record sits at its place in the settings image.
    std::unique_ptr<MVO3setups> again(build_climb_settings_dialog(&dialogs, window->climbSettings()));
    again->findChildren<EditInputs *>()[3]->checkedit("150");
    again->findChildren<EditInputs *>()[8]->checkedit("tour");
    again->OK();
    // Reads the raw bytes to pin the layout: the record starts at byte 1960 of the settings image
    // and `minHm` lies 24 bytes into it, so at 1984. Moving either breaks this check.
    EXPECT_EQ(le_get<double>(&window->settings.bytes[1960 + 24]), 150);
    EXPECT_EQ(project_name(window->climbSettings()), "tour");
    // Default, then OK, gives the defaults back.
    std::unique_ptr<MVO3setups> reset(build_climb_settings_dialog(&dialogs, window->climbSettings()));
    // The record still holds 150 and "tour" from the step above, so equality below shows that the
    // defaults really replaced them.
    reset->init_buffer();
    reset->OK();
    ClimbSettings defaults;
    set_climb_defaults(defaults);
    // Compares whole records, so bytes behind the end of a shorter text count as well, not just
    // the visible values.
    EXPECT_EQ(std::memcmp(&window->climbSettings(), &defaults, sizeof defaults), 0);
}

TEST_F(ClimbActions, ShellAndLibraryDefaultsAgreeByteForByte) {
    Settings s;
    set_defaults(s);
    ClimbSettings defaults;
    set_climb_defaults(defaults);
    // A default changed on one side has to be changed on the other, down to the unused bytes.
    EXPECT_EQ(std::memcmp(s.climbSettings().data(), &defaults, sizeof defaults), 0);
}

TEST_F(ClimbActions, AnalysisWritesItsOutputsAndShowsTheLayer) {
    loadDemo();
    ClimbSettings &cs = window->climbSettings();
    ASSERT_TRUE(QDir().mkpath(dir.filePath("out")));
    ASSERT_TRUE(set_project_folder(cs, dir.filePath("out")));
    ASSERT_TRUE(set_project_name(cs, "andorra"));
    cs.createHtml = cs.createMap = cs.createList = cs.createClimblayer = 1;
    cs.mapMegaPixels = 0.3;
    // Switched off first, so that finding it on afterwards shows the analysis did it.
    window->settings.setShowClimbLayer(false);
    window->statusRight = "before";
    // The cast relies on the settings dialog being the next one to appear. After OK the analysis
    // runs inside `trigger`, so its results can be checked as soon as that returns.
    onNextDialog([](QDialog *d) { static_cast<MVO3setups *>(d)->OK(); });
    window->action("Data Processing", "Climb analysis")->trigger();

    ASSERT_TRUE(window->climbLayer);
    EXPECT_GT(window->climbLayer->entries.size(), 20u);
    EXPECT_TRUE(window->settings.showClimbLayer());
    // the status line says where the outputs went
    EXPECT_TRUE(window->information->text().contains("climbs written to " +
                                                     QDir::toNativeSeparators(project_folder(cs))))
        << window->information->text().toStdString();
    // The project name is put in front without a separator: "andorra" and "climblist.txt" give
    // "andorraclimblist.txt".
    for (const QString &f : {QStringLiteral("andorraclimblist.txt"), QStringLiteral("andorra.mvc"),
                             QStringLiteral("andorra.png"), QStringLiteral("andorra-KOO_Heights.dat"),
                             QStringLiteral("andorra-BinaryList.src"), QStringLiteral("andorra-names.txt")})
        EXPECT_TRUE(QFile::exists(project(f))) << f.toStdString();
    const auto back = readLayer(project("andorra.mvc"));
    ASSERT_TRUE(back);
    // Exact equality: writing and reading the layer must lose nothing, coordinates included.
    EXPECT_EQ(back->entries, window->climbLayer->entries);
    // At four bytes a pixel this is the pixel count: 0.3 megapixels asked for, 280000 to 320000
    // accepted.
    EXPECT_NEAR(QImage(project("andorra.png")).sizeInBytes() / 4.0, 0.3e6, 0.02e6);

    // Cancel runs nothing.
    window->climbLayer.reset();
    onNextDialog([](QDialog *d) { d->reject(); });
    window->AnalyseClimbs();
    EXPECT_FALSE(window->climbLayer);
}

TEST_F(ClimbActions, UnwritableProjectFolderIsReported) {
    loadDemo();
    ClimbSettings &cs = window->climbSettings();
    // The folder is never created. Setting it succeeds all the same, so the failure shows up only
    // when the outputs are written.
    ASSERT_TRUE(set_project_folder(cs, dir.filePath("missing/folder")));
    onNextDialog([](QDialog *d) { static_cast<MVO3setups *>(d)->OK(); });
    window->AnalyseClimbs();
    EXPECT_TRUE(window->information->text().contains("could not be written"))
        << window->statusRight.toStdString();
    EXPECT_TRUE(window->climbLayer); // the layer is shown even when its file could not be saved
}

TEST_F(ClimbActions, LoadingALayerReplacesTheOldOneAndMissingFilesChangeNothing) {
    Climblayer layer;
    ClimbEntry e;
    e.name = "Coll de la Gallina";
    e.P = 40;
    e.pathLat = {42.45, 42.46};
    e.pathLon = {1.48, 1.49};
    e.midLat = 42.455;
    e.midLon = 1.485;
    // The same climb twice: equal entries must both survive, hence the size of 2 below.
    layer.entries = {e, e};
    // The extension is added by the writer, so "two" becomes the "two.mvc" given as the reply
    // below.
    ASSERT_TRUE(writeLayer(&layer, dir.path(), "two"));
    window->settings.setShowClimbLayer(false);
    dialogs.replies.push_back(dir.filePath("two.mvc"));
    window->action("Data Processing", "load Climblayer")->trigger();
    EXPECT_EQ(dialogs.asked.back().title, "load climblayer");
    EXPECT_EQ(dialogs.asked.back().text, "MVO climblayer (*.mvc)");
    ASSERT_TRUE(window->climbLayer);
    EXPECT_EQ(window->climbLayer->entries.size(), 2u);
    EXPECT_TRUE(window->settings.showClimbLayer());

    // Kept to compare identity: after the failed load the window must still hold this very object.
    // The display is switched on even so, unlike after a cancel.
    const Climblayer *before = window->climbLayer.get();
    window->settings.setShowClimbLayer(false);
    dialogs.replies.push_back(dir.filePath("none.mvc"));
    window->load_Climblayer();
    EXPECT_EQ(window->climbLayer.get(), before);
    EXPECT_TRUE(window->settings.showClimbLayer());
    // Cancelled: nothing at all.
    window->settings.setShowClimbLayer(false);
    // No reply is queued, which the scripted dialog treats as cancel.
    window->load_Climblayer();
    EXPECT_FALSE(window->settings.showClimbLayer());
}

TEST_F(ClimbActions, SegmentReportListsTheClimbsOfTheTrack) {
    // 500 m flat, 1 km at 10 %, 500 m flat.
    std::vector<double> lat, lon;
    std::vector<float> h, d;
    // 201 points, 10 m apart, with `x` in km from 0 to 2.
    for (int i = 0; i <= 200; ++i) {
        const double x = i * 0.01;
        lat.push_back(47);
        // One degree of longitude is about 76 km at latitude 47, so the coordinates fit the
        // distances in `d`.
        lon.push_back(11 + x / 76);
        d.push_back(float(x));
        // Height in metres: 0 up to x = 0.5, 50 at x = 1.0, 100 from x = 1.5 on. That is 100 m of
        // climb in 1 km.
        h.push_back(float(std::clamp((x - 0.5) * 100, 0.0, 100.0)));
    }
    window->track.committed = Track::fromCoordinates(lat, lon, h, d);
    window->update_profil(); // the profile shows the whole track
    window->action("Track", "Current Segment climb analysis")->trigger();
    ASSERT_FALSE(dialogs.asked.empty());
    EXPECT_EQ(dialogs.asked.back().title, "Segments Climb analysis");
    EXPECT_TRUE(
        dialogs.asked.back().text.startsWith("1 climbs found with 10.0 P total\nkm    1:       10.0 P"))
        << dialogs.asked.back().text.toStdString();
}

TEST_F(ClimbActions, ArgumentRunWritesThreeRunsIntoTheFolder) {
    loadDemo();
    const QString out = dir.filePath("climb-data/9-258-190");
    // The box is given as longitude, latitude, longitude, latitude. The output folder does not
    // exist yet, so the run has to create it.
    const CommandLineResult r = run_arguments(*window, {"-b=1.4,42.4,1.8,42.7", "-a=" + out});
    EXPECT_FALSE(r.failed);
    // The last part of the folder path becomes the file prefix, followed by the run number, as in
    // "9-258-190-3.mvc".
    for (int j = 3; j <= 5; ++j)
        for (const char *suffix :
             {"-KOO_Heights.dat", "-BinaryList.src", "-names.txt", "climblist.txt", ".mvc"})
            EXPECT_TRUE(QFile::exists(QDir(out).filePath(QString("9-258-190-%1%2").arg(j).arg(suffix))))
                << j << suffix;
    EXPECT_TRUE(window->information->text().contains("climbs written to"));
    // A window without climbs writes web data without entries.
    const QString empty = dir.filePath("climb-data/far");
    run_arguments(*window, {"-b=10,50,10.1,50.1", "-a=" + empty});
    QFile list(QDir(empty).filePath("far-4-BinaryList.src"));
    ASSERT_TRUE(list.open(QIODevice::ReadOnly));
    // Even without climbs the file is written, holding just four zero bytes.
    EXPECT_EQ(list.readAll(), QByteArray(4, '\0'));
}

TEST_F(ClimbActions, MapShowsTheLayerOnlyWhileItsToggleIsOn) {
    loadDemo();
    Climblayer layer;
    ClimbEntry e;
    e.name = "Test climb";
    e.P = 60;
    const MapView &v = window->map->view();
    for (int i = 0; i <= 10; ++i) {
        // Runs diagonally from 0.3 to 0.7 of the view in both directions, so the climb lies well
        // inside the picture whatever the view is.
        e.pathLat.push_back(v.latMin + (v.latMax - v.latMin) * (0.3 + 0.04 * i));
        e.pathLon.push_back(v.lonMin + (v.lonMax - v.lonMin) * (0.3 + 0.04 * i));
    }
    e.midLat = e.pathLat[5];
    e.midLon = e.pathLon[5];
    e.relativeP = 1;
    window->climbLayer = std::make_unique<Climblayer>(layer);
    window->climbLayer->entries.push_back(e);
    // Fonts drawn once leave glyph caches that move some label pixels of later renders, so
    // the layer is drawn once before the pictures are compared.
    window->settings.setShowClimbLayer(false);
    window->toggle_Climblayer(); // on
    window->toggle_Climblayer(); // off
    EXPECT_FALSE(window->settings.showClimbLayer());
    // Taken right after the toggle, without running the event loop: the toggle itself must redraw
    // `rawMap`.
    const QImage off = window->map->rawMap.toImage();
    window->toggle_Climblayer(); // on
    EXPECT_TRUE(window->settings.showClimbLayer());
    const QImage on = window->map->rawMap.toImage();
    window->toggle_Climblayer(); // off again
    EXPECT_NE(off, on);
    // Pixel for pixel the same, so the layer leaves no trace once it is off.
    EXPECT_EQ(window->map->rawMap.toImage(), off);
}

TEST_F(ClimbActions, MapExportDrawsTheLayerOnlyWithItsSwitch) {
    loadDemo();
    ClimbEntry e;
    e.name = "Export climb";
    e.P = 50;
    e.relativeP = 1;
    for (int i = 0; i <= 10; ++i) {
        // The path spans 42.49 to 42.61 and 1.45 to 1.65, inside the box exported below, so it
        // must be visible in the picture.
        e.pathLat.push_back(42.49 + 0.012 * i);
        e.pathLon.push_back(1.45 + 0.02 * i);
    }
    e.midLat = e.pathLat[5];
    e.midLon = e.pathLon[5];
    window->climbLayer = std::make_unique<Climblayer>();
    window->climbLayer->entries.push_back(e);
    // The export dialog takes the initial state of its "draw climblayer" box from this setting.
    window->settings.setShowClimbLayer(true);
    auto exportWith = [&](bool layer, const QString &file) {
        onNextDialog([layer](QDialog *d) {
            // A fixed box: the shown map may change its size while the dialog is open.
            const std::map<QString, QString> values = {{"minlat", "42.45"},
                                                       {"maxlat", "42.65"},
                                                       {"minlon", "1.40"},
                                                       {"maxlon", "1.75"},
                                                       {"mapsize [Mega-px]", "0.1"}};
            for (EditInputs *row : d->findChildren<EditInputs *>()) {
                if (const auto it = values.find(row->label()->text()); it != values.end())
                    row->checkedit(it->second);
                if (row->label()->text() == "draw climblayer") {
                    EXPECT_TRUE(row->checkBox()->isChecked()); // the layer is shown
                    row->checkBox()->setChecked(layer);
                    // `setChecked` emits no `clicked` signal, so the row is told of the new state
                    // by hand.
                    row->checkbox();
                }
            }
            static_cast<MVO3setups *>(d)->OK();
        });
        // The file name is asked for separately from the settings dialog, so both answers are in
        // place before the export starts.
        dialogs.replies.push_back(dir.filePath(file));
        window->generate_Map();
        EXPECT_EQ(window->statusRight, "Map written to " + QDir::toNativeSeparators(dir.filePath(file)));
        return QImage(dir.filePath(file));
    };
    exportWith(true, "warm.png"); // fonts drawn once move later text by a few pixels
    // The two exports run in the order written, both after the warm-up.
    const QImage with = exportWith(true, "with.png"), without = exportWith(false, "without.png");
    ASSERT_FALSE(with.isNull());
    // With equal sizes, a difference between the pictures can come only from their content.
    ASSERT_EQ(with.size(), without.size());
    EXPECT_NE(with, without);
}
