/*
 * Builds the application's main window from a menu table, a map and a profile plot, and ties them
 * to a Planner that holds the track, routing and calculation state. Menu entries call window
 * methods, which ask the user through the current dialog provider, change settings or the network,
 * then set statusRight and show it, calling render_map where the picture changes. Planner signals
 * come back the other way and refresh map, profile and status line. The window owns the network,
 * height server and router that the planner points to, so they are built before it is attached,
 * and a running calculation is stopped before they are freed.
 */
#include "shell/mainwindow.h"

#include "climbs/climb_layer.h"
#include "elevation/height_server.h"
#include "network/mvo_file.h"
#include "network/osm_import.h"
#include "map/map_lines.h"
#include "map/map_render.h"
#include "map/map_settings.h"
#include "map/track_sites.h"
#include "map/map_widget.h"
#include "shell/map_dialogs.h"
#include "shell/penalty_dialog.h"
#include "network/osm.h"
#include "routing/strong_calc.h"
#include "routing/strong_layer.h"
#include "profile/plot2d.h"
#include "profile/power_analysis.h"
#include "shell/setups_dialog.h"
#include "terrain/terrain_window.h"
#include "webdata/batch_settings.h"
#include "webdata/webdata.h"

#include <QAction>
#include <QCloseEvent>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QToolBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

// One menu entry: its text and what it calls; a null call means its feature is not part of
// this build yet, so the entry is shown disabled.
struct Entry {
    // Besides being shown, the text yields the action's object name and its lookup key in
    // buildMenus, so rewording an entry changes both.
    const char *text;
    std::function<void(MainWindow *)> call;
    // The two flags have defaults, so a table row normally gives just text and call; a row that
    // needs the second flag must spell out this one as well.
    bool separatorBefore = false;
    // connected by its object name to the window's on_<object name>_triggered slot
    bool connectedByName = false;
};

// The entries keep their table order in the menu. Texts must differ within one menu, because title
// and text together form the key; the same text in two menus, such as "settings", is fine.
struct MenuSpec {
    const char *title;
    std::vector<Entry> entries;
};

// Wraps a member function pointer so that methods and plain lambdas fit the same Entry field. The
// window is passed at call time, which lets the table be built without one, and a return value of
// the method is dropped.
template <class F> std::function<void(MainWindow *)> slot(F f) {
    return [f](MainWindow *w) { (w->*f)(); };
}

// The two data_to_clipboard entries use lambdas because their targets belong to child widgets; the
// widget pointer is read when the entry is clicked, so the table can be built before powerAnalysis
// exists.
std::vector<MenuSpec> menu_table() {
    auto closeWindow = [](MainWindow *w) { w->close(); };
    return {
        {"Data",
         {{"load mvo", slot(&MainWindow::load_mvo)},
          {"save mvo", slot(&MainWindow::save_mvo)},
          {"read osm", slot(&MainWindow::read_osm)},
          {"close", closeWindow},
          {"analyse gpx/fit", slot(&MainWindow::analyse_gpx)},
          {"import gpx", slot(&MainWindow::import_gpx)},
          {"fit --> Training diary", slot(&MainWindow::training_diary)},
          {"close2", closeWindow}}},
        {"Settings",
         {{"SRTM3 data folder", slot(&MainWindow::set_SRTM3_folder)},
          {"SRTM1 data folder", slot(&MainWindow::set_SRTM1_folder)},
          {"SRTM066 data folder", slot(&MainWindow::set_SRTM066_folder)},
          {"SRTM018 data folder", slot(&MainWindow::set_SRTM018_folder)},
          {"mvo startup file", slot(&MainWindow::set_start_mvo)},
          {"STRONG settings", slot(&MainWindow::STRONG_settings)},
          {"Traffic Restrictions", slot(&MainWindow::TrafficRestriction_settings)}}},
        {"Map",
         {{"Create bmp", slot(&MainWindow::generate_Map)},
          {"toggle Climblayer", slot(&MainWindow::toggle_Climblayer)},
          {"toggle STRONGlayer", slot(&MainWindow::toggle_STRONGlayer)},
          {"toggle Hike-Bike", slot(&MainWindow::toggle_HikeBike)},
          {"settings", slot(&MainWindow::map_settings)}}},
        {"Data Processing",
         {{"create STRONGlayer", slot(&MainWindow::create_STRONGlayer)},
          {"save STRONGlayer", slot(&MainWindow::save_STRONGlayer)},
          {"load STRONGlayer", slot(&MainWindow::load_STRONGlayer)},
          {"Climb analysis", slot(&MainWindow::AnalyseClimbs)},
          {"load Climblayer", slot(&MainWindow::load_Climblayer)},
          {"invert height data", slot(&MainWindow::invert_Hm)},
          {"normalize height data", slot(&MainWindow::normalize_Hm)},
          {"save STRONG calculation", slot(&MainWindow::save_STRONGcalc)},
          {"load STRONG calculation", slot(&MainWindow::load_STRONGcalc)},
          {"correct hgt-Files", slot(&MainWindow::correct_hgt)},
          {"merge hgt-Files", slot(&MainWindow::merge_hgt_files)},
          {"swap Hm and distance", slot(&MainWindow::swap_Hm_d)},
          {"sites along track to clipboard", slot(&MainWindow::list_sites_to_clipboard)},
          {"total network length to clipboard", slot(&MainWindow::network_length_to_clipboard)},
          {"DGM20 to SRTM066", slot(&MainWindow::DGM20_to_SRTM066)},
          {"DGM2 to SRTM018", slot(&MainWindow::DGM2_to_SRTM018)},
          {"DGM50 to SRTM066", slot(&MainWindow::DGM50_to_SRTM066)},
          {"sustitude Hm with bend", slot(&MainWindow::swap_Hm_bend)}}},
        {"Track",
         {{"Current Segment to gpx (ctrl+s)", slot(&MainWindow::save_segment_gpx)},
          {"save gpx", slot(&MainWindow::save_gpx)},
          {"save binary", slot(&MainWindow::save_track_binary)},
          {"save binaryPlus", slot(&MainWindow::save_track_binaryPlus)},
          {"save mvt", slot(&MainWindow::save_mvt)},
          {"load mvt", slot(&MainWindow::load_mvt)},
          {"Current Segment to binary", nullptr},
          {"binary -> binary plus", slot(&MainWindow::convert_binary_to_binaryPlus)},
          {"Current Segment climb analysis", slot(&MainWindow::climb_analysis_current_segment)},
          {"RovAdodaz time table to clipboard", slot(&MainWindow::rovAdodaz_TimeTable)},
          {"Garmin Course Points", nullptr, true, true}}},
        {"Profil",
         {{"save Profil as png", slot(&MainWindow::save_profile)},
          {"settings", slot(&MainWindow::profil_settings)},
          {"Data to clipcoard", [](MainWindow *w) { w->profilePlot->data_to_clipboard(); }}}},
        {"Power Analysis",
         {{"on/off", slot(&MainWindow::toggle_poweranalysis)},
          {"show power in plot", slot(&MainWindow::toggle_showpower)},
          {"show speed in plot", slot(&MainWindow::toggle_showspeed)},
          {"show bpm in plot", slot(&MainWindow::toggle_bpm)},
          {"data to clipboard", [](MainWindow *w) { w->powerAnalysis->data_to_clipboard(); }}}},
        {"WebSiteCalculation",
         {{"split pbf", slot(&MainWindow::split_europe_pbf)},
          {"read osm", slot(&MainWindow::read_europe)},
          {"generate tiles", slot(&MainWindow::generate_tiles)},
          {"generate html data", slot(&MainWindow::CA_europe)},
          {"generate STRONG layer", slot(&MainWindow::STRONG_europe)},
          {"extract zoom 12+", slot(&MainWindow::zoom14_collection)},
          {"Summitranking - split", slot(&MainWindow::summitranking_split)},
          {"Summitranking - calc", slot(&MainWindow::summitranking_calc)},
          {"Summitrankung - merge", slot(&MainWindow::summitranking_collect)},
          {"batch settings", slot(&MainWindow::batch_settings), true}}},
        {"3D-View", {{"show3D", slot(&MainWindow::show3D)}}},
    };
}

// Six significant digits, not six decimals: 1234.5678 gives "1234.57", and 12345678 switches to
// exponent form, "1.23457e+07".
QString general6(double v) { return QString::number(v, 'g', 6); }

// The planner's questions as the window's dialogs (whichever provider is set at the time).
class DialogQuestions : public PlannerQuestions {
public:
    // Keeps a plain pointer to the window, which owns this object through plannerQuestions_, and
    // asks it for dialogs() on each call instead of storing the provider.
    explicit DialogQuestions(MainWindow *w) : w_(w) {}
    QStringList openFileNames(const QString &title, const QString &filter) override {
        return w_->dialogs().openFileNames(title, filter);
    }
    bool question(const QString &title, const QString &text) override { return w_->dialogs().question(title, text); }
    void message(const QString &title, const QString &text, Icon icon) override {
        // The planner has its own icon type, so it is translated here; whatever is neither
        // Critical nor Warning is shown as Information.
        w_->dialogs().message(title, text,
                              icon == Icon::Critical  ? UserDialogs::Icon::Critical
                              : icon == Icon::Warning ? UserDialogs::Icon::Warning
                                                      : UserDialogs::Icon::Information);
    }

private:
    MainWindow *w_;
};

} // namespace

// The members after planner are initialised from its fields, so planner must be declared before
// them in the class: C++ initialises members in declaration order, not in the order of this list.
// An empty settingsPath selects the standard settings file, and loadStartFile false leaves the
// start database unread.
MainWindow::MainWindow(QWidget *parent, const QString &settingsPath, bool loadStartFile)
    : QMainWindow(parent), planner(std::make_unique<Planner>(settings)), track(planner->track),
      markedOnly(planner->markedOnly), trafficHints(planner->trafficHints), leastTimeReady(planner->leastTimeReady),
      edited(planner->edited), mode(planner->mode), following(planner->following), treesReady(planner->treesReady),
      drag(planner->drag), selectedIndex(planner->selectedIndex), coursePointClick(planner->coursePointClick),
      STRONGstate(planner->STRONGstate), selectedWay(planner->selectedWay), STRONGresults(planner->STRONGresults),
      STRONGcount(planner->STRONGcount), strongCalc(planner->strongCalc), strongError(planner->strongError),
      settingsPath_(settingsPath.isEmpty() ? settings_file_path() : settingsPath),
      ownDialogs_(std::make_unique<WidgetDialogs>(this)) {
    // dialogs_ is the pointer in use, ownDialogs_ merely the owner of the default provider. It is
    // set before anything below can ask a question.
    dialogs_ = ownDialogs_.get();
    // 1. settings first: every member below may depend on them
    if (!load_settings(settings, settingsPath_, palette_window_colour()))
        use_installed_demo(settings);
    // The planner was created before the settings were read, so its routing mode has to be set
    // again from the loaded value.
    mode = routing_mode_from(settings.routingMode());

    // 2. user interface
    setObjectName("MainWindow");
    resize(789, 422);
    auto *central = new QWidget(this);
    central->setObjectName("centralWidget");
    auto *layout = new QVBoxLayout(central);
    layout->setSpacing(6);
    layout->setContentsMargins(0, 0, 0, 0);
    map = new MAP(central);
    map->setObjectName("map");
    QSizePolicy mapPolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    mapPolicy.setHorizontalStretch(1);
    mapPolicy.setVerticalStretch(4);
    map->setSizePolicy(mapPolicy);
    profilePlot = new plot2D(central);
    profilePlot->setObjectName("profilePlot");
    QSizePolicy plotPolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    plotPolicy.setHorizontalStretch(1);
    plotPolicy.setVerticalStretch(1);
    profilePlot->setSizePolicy(plotPolicy);
    // The stretch factors share the height 4 to 1: of 1000 free pixels the map gets about 800 and
    // the profile 200, as far as their size limits allow.
    layout->addWidget(map, 4);
    layout->addWidget(profilePlot, 1);
    setCentralWidget(central);
    buildMenus();
    auto *toolBar = new QToolBar(this);
    toolBar->setObjectName("mainToolBar");
    addToolBar(Qt::TopToolBarArea, toolBar);
    setStatusBar(new QStatusBar(this));
    setWindowTitle("MVO4");
    // Matches slots to child objects by object name, so it has to follow buildMenus. "Garmin
    // Course Points" has the object name actionGarmin_Course_Points and reaches its slot this way
    // alone.
    QMetaObject::connectSlotsByName(this);

    // 3. shown maximized
    central->layout()->activate();
    // Resize events raised here can arrive before the network exists; resizeEvent checks for that
    // and does not start its timer.
    showMaximized();

    // 4. members
    network = std::make_unique<OSM>();
    // An empty name, either from the settings or because the caller asked for no start file,
    // leaves the new network as constructed.
    const QString start = loadStartFile ? settings.startFile() : QString();
    if (!start.isEmpty())
        load_mvo_file(*network, start);
    heightServer = std::make_unique<HeightServer>();
    // The stored number serves both as the HeightResolution value and as the folder index, and
    // both use 0 to 3, so a stray 7 from the settings file becomes 3.
    const int res = std::clamp(settings.heightResolution(), 0, 3);
    heightServer->setSource(HeightResolution(res), settings.folder(res));
    router = std::make_unique<RouteSearch>(network.get());
    router->ensureSlots(false);
    // The planner gets plain pointers and the window keeps ownership, so all three must exist by
    // now and must outlive the planner.
    planner->attach(network.get(), heightServer.get(), router.get());
    map->setSources(heightServer.get(), network.get());
    map->setSettings(&mapSettings());
    // Just a starting size: render_map fits the map to the window before it draws.
    map->setSize(1920, 1080);
    powerAnalysis = new PowerAnalysis(planner->powerModel, this);
    createCoursePointEditor();
    coordinates = new QLabel("coordinates", this);
    information = new QLabel("further information", this);
    coordinates->setFrameStyle(int(QFrame::Panel) | int(QFrame::Sunken));
    information->setFrameStyle(int(QFrame::Panel) | int(QFrame::Sunken));
    statusBar()->addWidget(coordinates, 1);
    statusBar()->addWidget(information, 2);
    // teardown writes the settings file only while this is set. It is switched on here, after the
    // settings have been read and the widgets built.
    saveSettingsOnExit = true;

    // A resize re-renders once it has settled, not on every step of a drag.
    resizeTimer_.setSingleShot(true);
    // Starting a running timer restarts it, so a drag that sends a resize every 50 ms renders
    // once, 150 ms after the last one.
    resizeTimer_.setInterval(150);
    connect(&resizeTimer_, &QTimer::timeout, this, [this] { render_map(); });

    // 5. clock and mouse tracking
    clock.start();
    // Without tracking, Qt sends move events only while a button is held. The setting is not
    // inherited by child widgets, so window, central widget, map and plot are each switched on.
    central->setMouseTracking(true);
    map->setMouseTracking(true);
    profilePlot->setMouseTracking(true);
    setMouseTracking(true);
    profilePlot->set_settings(&plotSettings());

    // 6. widget signals
    connect(profilePlot, &plot2D::mousex, this, &MainWindow::profilinfo);
    connect(profilePlot, &plot2D::clicked, this, &MainWindow::center_track);
    connect(profilePlot, &plot2D::call_zoom_repaint, this, &MainWindow::zoom_profil);
    connect(profilePlot, &plot2D::call_fullview, this, &MainWindow::update_profil);
    connect(powerAnalysis, &PowerAnalysis::recalced, this, &MainWindow::update_profil);
    connect(powerAnalysis, &PowerAnalysis::visibilityChanged, this, &MainWindow::powerWindowVisibility);
    connectPlanner();
}

// Runs at the end of the constructor because it needs the planner and powerAnalysis to exist. The
// question object is kept in a member, since the planner receives a bare pointer to it.
void MainWindow::connectPlanner() {
    plannerQuestions_ = std::make_unique<DialogQuestions>(this);
    planner->setQuestions(plannerQuestions_.get());
    // A callback instead of a stored value, so the planner reads the layer index and result count
    // as they are when it asks. No layer gives an empty optional, which stays distinct from the
    // pair 0, 0.
    planner->layerState = [this]() -> std::optional<std::pair<int, int>> {
        if (!strongLayer)
            return std::nullopt;
        return std::make_pair(int(layerIndex), int(STRONGcount));
    };
    Planner *p = planner.get();
    // The planner has no status line of its own; its text goes into statusRight, the same field
    // the window's methods use, so the latest writer wins.
    connect(p, &Planner::status, this, [this](const QString &text) {
        statusRight = text;
        show_status();
    });
    connect(p, &Planner::failure, this, &MainWindow::report_failure);
    connect(p, &Planner::overlayChanged, this, &MainWindow::update_map_track);
    connect(p, &Planner::committedChanged, this, &MainWindow::refreshPowerAndProfile);
    connect(p, &Planner::previewChanged, this, &MainWindow::update_profil);
    connect(p, &Planner::networkChanged, this, &MainWindow::render_map);
    connect(p, &Planner::trackReplaced, this, &MainWindow::fitTrack);
    connect(p, &Planner::coursePointChosen, this, &MainWindow::openCoursePoint);
    // Goes straight to the power window, not through this class, which is why powerAnalysis must
    // be created before connectPlanner is called.
    connect(p, &Planner::powerModelChanged, powerAnalysis, &PowerAnalysis::modelChanged);
    connect(p, &Planner::STRONG_starting, this, &MainWindow::STRONG_starting);
    // The one connection that runs from window to planner: teardown emits stop_STRONG to end a
    // running calculation.
    connect(this, &MainWindow::stop_STRONG, p, &Planner::stopStrong);
}

// Calling teardown here covers a window that is destroyed without it having been called; if it
// already ran, the call returns at once.
MainWindow::~MainWindow() {
    teardown();
    // the power window shows the planner's model: it goes first, then the planner, whose
    // tracks and results point into the network
    disconnect(powerAnalysis, nullptr, this, nullptr);
    // The power window is a child of this one, but Qt deletes children in the base class
    // destructor, after the members here are gone. Deleting it by hand gets the order right, and
    // Qt then removes it from the child list, so it is not deleted twice. Its signals to this
    // window were cut first, so closing it cannot start slots such as update_profil during
    // destruction.
    delete powerAnalysis;
    powerAnalysis = nullptr;
    planner.reset();
}

// Ends the calculation, writes the settings and asks about unsaved work, once. The result is false
// only when the settings file could not be written; a later call returns true without doing
// anything, so the first call's result is the one to keep.
bool MainWindow::teardown() {
    if (tornDown_)
        return true;
    tornDown_ = true;
    // a running STRONG calculation reads the network: it ends before anything is freed
    if (strongCalc) {
        // The signal only asks for the stop; the wait below is what guarantees that the
        // calculation has ended before the caller goes on to free the network.
        emit stop_STRONG();
        strongCalc->wait();
    }
    bool ok = true;
    QString error;
    if (saveSettingsOnExit && !save_settings(settings, settingsPath_, &error)) {
        ok = false;
        std::fprintf(stderr, "montavio: Cannot write the settings file %s: %s\n",
                     QDir::toNativeSeparators(settingsPath_).toLocal8Bit().constData(),
                     error.toLocal8Bit().constData());
    }
    // After an accepted close the user has already answered, and a No must not be asked again.
    // This branch serves a window that goes away without a close event, so there is no Cancel to
    // offer.
    if (!closeAsked_) {
        askToSaveTrack();
        // A failed save keeps the database edited: the question comes again until it is saved or
        // the user declines.
        while (edited && network && dialogs().question("Data base has been edited", "Do you want to save mvo-file?"))
            if (saveEditedDatabase())
                break;
    }
    return ok;
}

// Returns true only after a successful write; a cancelled file dialog and a failed write both give
// false and leave edited set.
bool MainWindow::saveEditedDatabase() {
    const QString name = dialogs().saveFileName("save MVO data", "Montavio data (*.mvo)");
    if (name.isEmpty())
        return false;
    // The saved box is the network's own extent, computed afresh so that edits are covered. This
    // differs from save_mvo, which saves the current view window.
    network->compute_extent();
    QString error;
    if (save_mvo_file(*network, name, network->latMin, network->latMax, network->lonMin, network->lonMax, &error)) {
        edited = false;
        return true;
    }
    dialogs().message("Error", QString("%1 could not be written: %2").arg(name, error), UserDialogs::Icon::Critical);
    return false;
}

// Returns false when the program should stay open. Nothing is discarded here: after a No the track
// or database still counts as unsaved, and closeAsked_ is what prevents a second question.
bool MainWindow::confirmClose() {
    // Each question comes again after a failed save; a cancelled save dialog keeps the program open.
    while (trackUnsaved()) {
        const auto a = dialogs().questionWithCancel("Track has been edited", "Do you want to save the track as gpx-file?");
        if (a == UserDialogs::Answer::Cancel)
            return false;
        if (a == UserDialogs::Answer::No)
            break;
        // Three outcomes matter: Cancelled keeps the program open, Saved goes on to the database,
        // and a failed write falls through to the loop condition, so the question returns.
        const SaveResult r = saveTrackThroughDialog();
        if (r == SaveResult::Cancelled)
            return false;
        if (r == SaveResult::Saved)
            break;
    }
    // Here a Yes followed by a cancelled file dialog asks again, because saveEditedDatabase does
    // not tell that apart from a failed write; only Cancel in this question keeps the program
    // open.
    while (edited && network) {
        const auto a = dialogs().questionWithCancel("Data base has been edited", "Do you want to save mvo-file?");
        if (a == UserDialogs::Answer::Cancel)
            return false;
        if (a == UserDialogs::Answer::No || saveEditedDatabase())
            break;
    }
    return true;
}

void MainWindow::closeEvent(QCloseEvent *event) {
    if (!closeAsked_ && !confirmClose()) {
        event->ignore();
        statusRight = "The program stays open.";
        show_status();
        return;
    }
    // Set before the base class handles the event, so that neither another close event nor
    // teardown repeats the questions.
    closeAsked_ = true;
    QMainWindow::closeEvent(event);
}

void MainWindow::resizeEvent(QResizeEvent *event) {
    QMainWindow::resizeEvent(event);
    // Events can come while the constructor is still running, before there is a network to draw.
    if (map && network)
        resizeTimer_.start();
}

void MainWindow::buildMenus() {
    for (const MenuSpec &m : menu_table()) {
        QMenu *menu = menuBar()->addMenu(m.title);
        // Spaces and hyphens are dropped: "Data Processing" becomes menuDataProcessing and
        // "3D-View" becomes menu3DView.
        menu->setObjectName(QString("menu") + QString(m.title).remove(' ').remove('-'));
        for (const Entry &e : m.entries) {
            if (e.separatorBefore)
                menu->addSeparator();
            QAction *a = menu->addAction(e.text);
            a->setObjectName("action" + QString(e.text).replace(' ', '_'));
            // Object names repeat across menus, for example both "settings" entries, so this map
            // uses title and text, giving "Map/settings" and "Profil/settings".
            actions_.insert(QString(m.title) + "/" + e.text, a);
            if (e.call) {
                // The table is a temporary that is gone after the loop, so the connection keeps
                // its own copy of the call.
                auto call = e.call;
                connect(a, &QAction::triggered, this, [this, call] { call(this); });
            } else if (!e.connectedByName) {
                a->setEnabled(false);
            }
        }
    }
}

// Both names must match the table text exactly, including case and spaces, as in "Track" and "save
// gpx"; an unknown pair gives null.
QAction *MainWindow::action(const QString &menu, const QString &entry) const {
    return actions_.value(menu + "/" + entry, nullptr);
}

QList<QMenu *> MainWindow::menus() const {
    QList<QMenu *> list;
    for (QAction *a : menuBar()->actions())
        if (a->menu())
            list << a->menu();
    return list;
}

// Callers set statusLeft or statusRight first. repaint draws at once instead of waiting for the
// event loop, so a text such as "Map is rendering..." is visible before long work blocks it.
void MainWindow::show_status() {
    coordinates->setText(statusLeft);
    information->setText(statusRight);
    statusBar()->repaint();
}

// Outside an argument run the user sees the status line, so nothing is printed or counted. Within
// one, each failure raises argumentFailures, which a warning does not.
void MainWindow::report_failure(const QString &line) {
    if (!argumentRun)
        return;
    ++argumentFailures;
    std::fprintf(stderr, "montavio: %s\n", line.toLocal8Bit().constData());
    std::fflush(stderr);
}

void MainWindow::report_warning(const QString &line) {
    if (!argumentRun)
        return;
    std::fprintf(stderr, "montavio: warning: %s\n", line.toLocal8Bit().constData());
    std::fflush(stderr);
}

// Redraws the base map, then the track above it. The previous status text is kept aside and handed
// to missingTilesStatus, so callers can set their message before or after this call.
void MainWindow::render_map() {
    const QString keep = statusRight;
    statusRight = "Map is rendering...";
    show_status();
    map->adapt_map_size_to_window();
    // strongLinks_ is a member and its address is never null, so the layer's existence has to be
    // tested as well as the setting. climbLayer.get() is already null without a layer.
    map->render(settings.showStrongLayer() && strongLayer ? &strongLinks_ : nullptr,
                settings.showClimbLayer() ? climbLayer.get() : nullptr, nullptr, true);
    map->drawOverlay(&track.shown(), track.segmentStart, track.segmentEnd, selectedWay);
    statusRight = map->renderer.missingTilesStatus(keep);
    show_status();
}

// Returns a reference, so changes made through it reach the settings themselves; the map was given
// this address in the constructor.
MapSettings &MainWindow::mapSettings() { return map_settings_of(settings.mapSettings()); }

// Draws with the size and box passed in, not with the window's view, and leaves the map widget
// alone. Missing tiles count as a warning, and only if the image was written.
bool MainWindow::render_map_file(const QString &path, int width, int height, const CommandWindow &box) {
    QString error, missing;
    const bool ok = render_map_image(network.get(), heightServer.get(), mapSettings(), width, height,
                                     GeoBox{box.latMin, box.latMax, box.lonMin, box.lonMax}, path, &error, &missing);
    statusRight = ok ? QString("Map saved to %1").arg(path) : QString("%1 could not be written.").arg(path);
    show_status();
    if (!ok)
        report_failure(QString("Cannot write the map image %1: %2").arg(QDir::toNativeSeparators(path), error));
    else if (!missing.isEmpty())
        report_warning(missing);
    return ok;
}

// The leading :: in the call selects the free function; without it the name would find this
// method.
void MainWindow::TrafficRestriction_settings() {
    ::TrafficRestriction_settings(this, &dialogs(), settings);
    statusRight = "Traffic restrictions adjusted"; // whatever button closed the dialog
    show_status();
}

void MainWindow::map_settings() {
    MapSettings &ms = mapSettings();
    if (!run_map_settings_dialog(&dialogs(), ms, this))
        return;
    // "Default" also resets the view window
    map->setView(ms.viewLatMin, ms.viewLatMax, ms.viewLonMin, ms.viewLonMax);
    map->fitView();
    render_map();
}

// Fills the request with defaults and then overrides them, so the order matters. The box starts as
// the current view, and a layer is preselected only if it exists and is switched on. Cancelling
// either dialog writes nothing.
void MainWindow::generate_Map() {
    MapExportRequest req;
    set_map_export_defaults(req);
    const GeoBox box = map->view().box();
    req.minlat = box.latMin;
    req.maxlat = box.latMax;
    req.minlon = box.lonMin;
    req.maxlon = box.lonMax;
    req.megaPixels = 4.0;
    req.drawClimblayer = climbLayer && settings.showClimbLayer() ? 1 : 0;
    req.drawStrongLayer = strongLayer && settings.showStrongLayer() ? 1 : 0;
    req.drawTrack = track.shown().nodeCount() > 0 ? 1 : 0;
    if (!run_map_export_dialog(&dialogs(), req, this))
        return;
    const QString name = dialogs().saveFileName("save Map", "portable network graphic (*.png)");
    if (name.isEmpty())
        return;
    QString error;
    if (!export_map_image(network.get(), heightServer.get(), mapSettings(), req, &strongLinks_, climbLayer.get(),
                          &track.shown(), name, &error))
        statusRight = QString("%1 could not be written: %2").arg(name, error);
    else
        statusRight = QString("Map written to %1").arg(QDir::toNativeSeparators(name));
    show_status();
}

void MainWindow::not_available(const QString &what) {
    statusRight = QString("%1 is not available in this build.").arg(what);
    show_status();
    report_failure(statusRight);
}

// Returns true only for a file read to its end. One that breaks off at a fault is still shown,
// with the fault in the status line, but gives false; one that cannot be opened returns before
// planner, view and edited flag are touched.
bool MainWindow::load_mvo_into_window(const QString &path) {
    // Must be read before the load, which works on the same network object. It decides whether the
    // view moves to the data or stays where the user left it.
    const bool usableBefore = network->loadState == 3;
    const MvoLoadResult r = load_mvo_file(*network, path);
    if (!r.opened) {
        statusRight = QString("%1 could not be opened.").arg(path);
        show_status();
        report_failure(QString("Cannot load %1: %2").arg(QDir::toNativeSeparators(path),
                                                          QFileInfo::exists(path) ? "the file could not be opened"
                                                                                  : "no such file"));
        return false;
    }
    planner->networkReloaded(); // the loaded links weigh their lengths
    if (!usableBefore) {
        network->compute_extent();
        double latMin = network->latMin, latMax = network->latMax;
        double lonMin = network->lonMin, lonMax = network->lonMax;
        // An extent without height, as with a single point, cannot be shown, so it is widened to
        // 0.1 degrees within the valid range: 48 to 48 becomes 47.9 to 48, and at the south pole
        // -90 to -90 becomes -90 to -89.9. Longitude is treated alike.
        if (!(latMin < latMax)) {
            latMin = std::max(latMax - 0.1, -90.0);
            latMax = std::min(latMin + 0.1, 90.0);
        }
        if (!(lonMin < lonMax)) {
            lonMin = std::max(lonMax - 0.1, -180.0);
            lonMax = std::min(lonMin + 0.1, 180.0);
        }
        // The two setView calls take different orders: the settings want both minima first, the
        // map wants latitude before longitude. All are doubles, so the compiler would not notice a
        // swap.
        settings.setView(latMin, lonMin, latMax, lonMax);
        map->setView(latMin, latMax, lonMin, lonMax);
        map->fitView();
    }
    render_map();
    edited = false;
    statusRight = r.complete ? QString("%1 loaded").arg(path)
                             : QString("%1 loaded up to a fault: %2").arg(path, r.error);
    show_status();
    if (!r.complete)
        report_failure(QString("%1 loaded up to a fault: %2").arg(QDir::toNativeSeparators(path), r.error));
    return r.complete;
}

// With windowDecides the box is also stored in the network as its save limits; otherwise it
// applies to this write alone. edited is cleared only on success.
bool MainWindow::save_mvo_window(const QString &path, double latMin, double latMax, double lonMin, double lonMax,
                                 bool windowDecides) {
    if (windowDecides) {
        network->saveLatMin = latMin;
        network->saveLatMax = latMax;
        network->saveLonMin = lonMin;
        network->saveLonMax = lonMax;
    }
    QString error;
    const bool ok = save_mvo_file(*network, path, latMin, latMax, lonMin, lonMax, &error);
    if (ok)
        edited = false;
    else {
        statusRight = QString("%1 could not be written: %2").arg(path, error);
        show_status();
        report_failure(QString("Cannot write the database %1: %2").arg(QDir::toNativeSeparators(path), error));
    }
    return ok;
}

// Imports with the current height source and moves the view to the result, but does not render;
// read_osm does that after a true return. A fault reported in the outcome does not make the import
// fail.
bool MainWindow::process_osm_file(const QString &path) {
    ImportCallbacks hooks;
    hooks.title = [this](const QString &p) { setWindowTitle(p); };
    hooks.status = [this](const QString &text) {
        statusRight = text;
        show_status();
    };
    hooks.message = [this](const QString &title, const QString &text) {
        dialogs().message(title, text, UserDialogs::Icon::Critical);
    };
    const int res = std::clamp(settings.heightResolution(), 0, 3);
    ImportOutcome outcome;
    // the import names the file in the title as it starts; a failed one leaves the loaded network,
    // so the title goes back to what it named
    const QString titleBefore = windowTitle();
    const bool ok =
        import_osm_file(*network, path, HeightResolution(res), settings.folder(res), hooks, nullptr, &outcome);
    if (!ok) {
        setWindowTitle(titleBefore);
        // Picks the text so that the phrase is not doubled: no error gives the plain sentence, an
        // error that already says "could not be read" is used as it is, and another one is
        // appended after a colon.
        statusRight = outcome.error.isEmpty()                      ? QString("%1 could not be read.").arg(path)
                      : outcome.error.contains("could not be read") ? outcome.error
                                                                    : QString("%1 could not be read: %2").arg(path, outcome.error);
        show_status();
        report_failure(QString("Cannot import: %1").arg(outcome.error));
        return false;
    }
    planner->networkReloaded();
    if (!outcome.fault.isEmpty())
        report_failure(outcome.fault);
    for (const QString &w : outcome.warnings)
        report_warning(w);
    // Missing heights make every route read 0 m ascent: a user must see why.
    for (const QString &w : outcome.warnings)
        statusRight += " | " + w;
    // The warnings have been added to the import's last status text, separated by bars, as in
    // "text | warning 1 | warning 2".
    show_status();
    settings.setView(network->latMin, network->lonMin, network->latMax, network->lonMax);
    map->setView(network->latMin, network->latMax, network->lonMin, network->lonMax);
    map->fitView();
    return true;
}

// The busy check comes before the file dialog, since a running calculation reads the network that
// the import changes.
void MainWindow::read_osm() {
    if (strongBusy())
        return;
    const QString path = dialogs().openFileName("read OSM data", "OpenStreetMap data (*.osm *.osm.gz *.osm.bz2 *.osm.pbf)");
    if (path.isEmpty())
        return;
    if (process_osm_file(path))
        render_map();
}

// Files are loaded in turn into the same network, and one that fails does not stop the rest. Each
// sets the status line, so the last file's message remains.
void MainWindow::load_mvo() {
    if (strongBusy())
        return;
    const QStringList files = dialogs().openFileNames("open MVO data", "Montavio data (*.mvo)");
    for (const QString &f : files) {
        statusRight = QString("Loading %1 ...").arg(f);
        show_status();
        load_mvo_into_window(f);
    }
}

void MainWindow::save_mvo() {
    if (strongBusy())
        return;
    const QString name = dialogs().saveFileName("save MVO data", "Montavio data (*.mvo)");
    if (name.isEmpty())
        return;
    statusRight = QString("Saving data within window to %1 ...").arg(name);
    show_status();
    // Limits the file to the view stored in the settings. On success the progress text is cleared;
    // on failure save_mvo_window has put the error there, and render_map passes it on.
    const bool ok = save_mvo_window(name, settings.viewLatMin(), settings.viewLatMax(), settings.viewLonMin(),
                                    settings.viewLonMax());
    if (ok) {
        statusRight.clear();
        show_status();
    }
    render_map();
}

void MainWindow::set_start_mvo() {
    const QString chosen = dialogs().openFileName("select MVO file", "Montavio data (*mvo)");
    // An empty text means the path was refused as too long, and the warning names the limit;
    // otherwise it is the message for the status line.
    const QString text = set_start_mvo_record(settings, chosen);
    if (text.isEmpty()) {
        dialogs().message("Warning", path_too_long_text(chosen, Settings::kStartFileMaxBytes),
                          UserDialogs::Icon::Warning);
        return;
    }
    statusRight = text;
    show_status();
}

// The argument indexes the name table and is also the HeightResolution value, so it must be 0 to
// 3. The settings check the path length first: a refusal leaves the height source and the chosen
// resolution unchanged.
void MainWindow::setFolder(int resolution) {
    static const char *const names[] = {"SRTM3", "SRTM1", "SRTM066", "SRTM018"};
    const QString folder = dialogs().existingDirectory(QString("select %1 data directory").arg(names[resolution]));
    if (!settings.setFolder(resolution, folder)) {
        dialogs().message("Warning", path_too_long_text(folder, Settings::kFolderMaxBytes),
                          UserDialogs::Icon::Warning);
        return;
    }
    heightServer->setSource(HeightResolution(resolution), folder);
    settings.setHeightResolution(resolution);
    render_map();
}

void MainWindow::set_SRTM3_folder() { setFolder(0); }
void MainWindow::set_SRTM1_folder() { setFolder(1); }
void MainWindow::set_SRTM066_folder() { setFolder(2); }
void MainWindow::set_SRTM018_folder() { setFolder(3); }

// The toggles flip a stored setting, not the layer itself, so they work before a layer is loaded
// and the choice is kept with the settings.
void MainWindow::toggle_Climblayer() {
    settings.setShowClimbLayer(!settings.showClimbLayer());
    render_map();
}

void MainWindow::toggle_STRONGlayer() {
    settings.setShowStrongLayer(!settings.showStrongLayer());
    render_map();
}

void MainWindow::toggle_HikeBike() {
    settings.setHikeBike(!settings.hikeBike());
    render_map();
}

// This and the next three methods rewrite the routing values of the network in place, hence the
// busy check. They do not redraw the map.
void MainWindow::invert_Hm() {
    if (strongBusy())
        return;
    network->invert_ascent();
    statusRight = "Routing Height data is inverted.";
    show_status();
}

void MainWindow::normalize_Hm() {
    if (strongBusy())
        return;
    network->normalize_ascent();
    statusRight = "Routing Height data is normalized.";
    show_status();
}

void MainWindow::swap_Hm_d() {
    if (strongBusy())
        return;
    network->swap_ascent_length();
    statusRight = "Height meters and distance swaped.";
    show_status();
}

void MainWindow::swap_Hm_bend() {
    if (strongBusy())
        return;
    network->bend_as_ascent();
    statusRight = "Height meters substituted with bend";
    show_status();
}

// Adds up the links listed at each node whose way type lies within the routing limits, both ends
// included. A link stored at both of its ends counts twice: a single 3 km road gives 6 km back and
// forth, 3 km one way and 2 segments.
void MainWindow::network_length_to_clipboard() {
    double length = 0, ascent = 0;
    int crossroads = 0, segments = 0;
    const int typMin = settings.routeTypeMin(), typMax = settings.routeTypeMax();
    network->forEachNode([&](KOO *k) {
        if (!k->neighbours)
            return;
        ++crossroads;
        for (Neighbour *n = k->neighbours->head; n; n = n->next)
            if (n->way && n->way->typ >= typMin && n->way->typ <= typMax) {
                length += n->length;
                ascent += n->ascent;
                ++segments;
            }
    });
    const QString text =
        QString("%1 km length including back and forth (%3 segments)\n%2 km length one way counting\n")
            .arg(general6(length), general6(length / 2), QString::number(segments)) +
        QString("%1 crossroads\n").arg(crossroads) + QString("%1 m climbing back and forth").arg(general6(ascent));
    dialogs().message("Total Network Statistics", text);
}

// Works on the track as currently shown. Without one the clipboard keeps its old content, and the
// status line says why.
void MainWindow::list_sites_to_clipboard() {
    const Track &t = track.shown();
    if (t.empty()) {
        statusRight = "No track: there are no sites along it to copy.";
    } else {
        int count = 0;
        QApplication::clipboard()->setText(sites_along_track(*network, t, &count));
        statusRight = QString("%1 sites along the track copied to the clipboard").arg(count);
    }
    show_status();
}
