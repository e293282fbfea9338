#pragma once
// The program's single top-level window. It owns every long-lived object and connects the
// menus to the subsystems; each slot is a thin call into the subsystem doing the work. The
// planning session is the Planner: the window turns pixels into positions and keys into its
// calls, draws what it reports and asks its questions.
#include "planning/planner.h"
#include "routing/route_search.h"
#include "routing/routing_modes.h"
#include "shell/modes.h"
#include "common/settings.h"
#include "shell/user_dialogs.h"
#include "track/track_session.h"

#include <QElapsedTimer>
#include <QMainWindow>
#include <QMap>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QTimer>

#include <memory>
#include <vector>

class QAction;
class QKeyEvent;
class QResizeEvent;
class QLabel;
class QMouseEvent;
class QWheelEvent;
class QMenu;
class QWidget;
class OSM;
class MAP;
struct MapSettings;
struct PlotSettings;
struct PowerParameters;
class HeightServer;
class PowerAnalysis;
class GCrsPntWidget;
class plot2D;
struct Climblayer;
struct ClimbSettings;
class Terrain;
class WebDataQueue;
struct BatchSettings;
struct KOO;
struct Way;
struct StrongResults;
struct STRONGlayer;
struct STRONGsettings;
class STRONGcalc;
struct ValuedLink;

// The window a batch of command-line arguments works on (set by -b=).
struct CommandWindow {
    double latMin = -90, latMax = 90, lonMin = -180, lonMax = 180;
};

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    // settingsPath empty: the settings file next to the executable.
    explicit MainWindow(QWidget *parent = nullptr, const QString &settingsPath = QString());
    ~MainWindow() override;
    // Writes the settings file and offers to save an edited database; runs once (the
    // destructor calls it if nobody did). False when the settings could not be written.
    bool teardown();

    Settings settings;
    // The planning session; the names below are its state, as the views read it.
    std::unique_ptr<Planner> planner;
    std::unique_ptr<OSM> network;
    std::unique_ptr<HeightServer> heightServer;
    MAP *map = nullptr;
    std::unique_ptr<RouteSearch> router;
    // Committed and shown track, undo history and the segment being routed.
    TrackSession &track;
    // Routing switches that are not part of the settings record.
    bool &markedOnly;
    bool &trafficHints;
    plot2D *profilePlot = nullptr;
    PowerAnalysis *powerAnalysis = nullptr; // top-level window, child of this one
    GCrsPntWidget *coursePointEditor = nullptr; // tool window, child of this one
    // Link weights hold travel times (key T) rather than routing lengths.
    bool &leastTimeReady;
    QLabel *coordinates = nullptr;
    QLabel *information = nullptr;
    QString statusLeft, statusRight;
    bool &edited;
    bool saveSettingsOnExit = false;
    QElapsedTimer clock;

    // Interaction state of the map: what a click does and what the mouse is doing.
    RoutingMode &mode;
    int cursorX = 0, cursorY = 0; // last mouse position, central-widget pixels
    int pressX = 0, pressY = 0;   // last left press
    int16_t &following;           // the shown track follows the mouse
    int16_t &treesReady;          // search trees in the labels may be traced back
    AnchorDrag &drag;             // prevAnchor/nextAnchor of a dragged anchor, -1 none
    int32_t &selectedIndex;       // label slot of the tree preview
    int32_t hover = 2;            // 2 nothing, 1 near the track, 0 on a junction, 3 on an anchor
    KOO *hoverPoint = nullptr;
    int hoverX = 0, hoverY = 0;
    bool &coursePointClick;
    int32_t &STRONGstate; // 0 none, 1 running, 2 results present
    Way *&selectedWay;

    // Mode change; also re-sets the text of the current mode.
    void setMode(RoutingMode m) { planner->setMode(m); }
    // A digit: retypes the selected way in way editing, else sets the window's maximum.
    void setTypeOrMax(int n) { planner->setTypeOrMax(n); }

    // The modal-dialog provider; the window owns the desktop one unless another is set.
    UserDialogs &dialogs() { return *dialogs_; }
    void setDialogs(UserDialogs *d) { dialogs_ = d ? d : ownDialogs_.get(); }

    // The action of a menu entry, by menu title and entry text (null if absent).
    QAction *action(const QString &menu, const QString &entry) const;
    QList<QMenu *> menus() const;
    QString settingsPath() const { return settingsPath_; }

    void show_status();
    // Argument runs (the command-line batch) have no user watching the status line: failures
    // and warnings also go to standard error, one line each, and failures set the exit code.
    bool argumentRun = false;
    int argumentFailures = 0;
    void report_failure(const QString &line);
    void report_warning(const QString &line);
    // The routing settings as the drivers need them, from the settings record and switches.
    RoutingSettings routingSettings() const { return planner->routingSettings(); }
    // The map settings inside the settings record.
    MapSettings &mapSettings();
    PlotSettings &plotSettings();
    PowerParameters &powerParameters();
    // Off-screen map image of a window (command line -m=).
    bool render_map_file(const QString &path, int width, int height, const CommandWindow &box);
    void render_map();

    // Database file work shared by the menus and the command line.
    bool load_mvo_into_window(const QString &path);
    // windowDecides: the window is also the save window, whatever the imported file said.
    bool save_mvo_window(const QString &path, double latMin, double latMax, double lonMin, double lonMax,
                         bool windowDecides = false);
    // The OSM import pipeline; false when it is not available or failed.
    bool process_osm_file(const QString &path);
    // A recording as the track: "analyse gpx/fit" and a .gpx or .fit argument (with its
    // questions). False when the file gave no samples.
    bool analyse_file(const QString &path);
    // The committed track changed since it was last saved or exported (or loaded).
    bool trackUnsaved() const;
    // Reports in the status line that an action is not part of this build yet.
    void not_available(const QString &what);
    // The 3D view opened by show3D (terrain_actions.cpp); null until then.
    std::unique_ptr<Terrain> terrainWindow;
    // The batch queue of the WebSiteCalculation menu and its settings, made on first use
    // (webdata_actions.cpp).
    std::unique_ptr<WebDataQueue> webData;
    BatchSettings &batchSettings();
    // The batch base folder, asked for when none is set; empty when the user declines.
    QString batchBaseFolder(bool ask);

    // The loaded climb layer, drawn while showClimbLayer is set; null when none.
    std::unique_ptr<Climblayer> climbLayer;
    // The climb analysis settings inside the settings record.
    ClimbSettings &climbSettings();
    // Command line -a=: three analyses into the folder, web data for the window (climb_actions.cpp).
    bool analyse_climbs_batch(const QString &dir, const CommandWindow &box);

    // STRONG calculation and STRONGlayer (strong_actions.cpp). The calculation's trees and
    // results, N of them (STRONGcount); the running calculation; the loaded layer.
    std::unique_ptr<StrongResults> &STRONGresults;
    int32_t &STRONGcount;
    std::unique_ptr<STRONGcalc> &strongCalc;
    std::unique_ptr<STRONGlayer> strongLayer;
    int32_t layerIndex = 0;
    // Why the last STRONG run, load or save produced nothing (file or memory trouble).
    QString &strongError;
    // The settings record of a STRONG mode (m for any other mode).
    STRONGsettings strongSettings(RoutingMode m) const;
    // While a calculation runs: says so and returns true.
    bool strongBusy() { return planner->strongBusy(); }
    // Page keys: STRONG results in the c- and s-mode, layer steps in the STRONGlayer view.
    void pageKey(int delta);

signals:
    void stop_STRONG();
    // A STRONG calculation's thread is about to start: its signals can be connected before
    // its first step (tests hold it there).
    void STRONG_starting(STRONGcalc *calc);

public slots:
    void update_map_track();
    void got_to_latlon();
    void coordinate_to_clipbard();
    void load_mvo();
    void save_mvo();
    void read_osm();
    void map_settings();
    void TrafficRestriction_settings();
    void generate_Map();
    void set_start_mvo();
    void toggle_Climblayer();
    void toggle_STRONGlayer();
    void toggle_HikeBike();
    void invert_Hm();
    void normalize_Hm();
    void swap_Hm_d();
    void swap_Hm_bend();
    void network_length_to_clipboard();
    void list_sites_to_clipboard();
    void set_SRTM3_folder();
    void set_SRTM1_folder();
    void set_SRTM066_folder();
    void set_SRTM018_folder();
    // Profile, power model and track texts (profile_slots.cpp).
    void update_profil();
    void zoom_profil(double dmin, double dmax);
    void center_track(double d);
    void save_profile();
    void profil_settings();
    void toggle_showpower();
    void toggle_showspeed();
    void toggle_bpm();
    void toggle_poweranalysis();
    void profilinfo(double x);
    void rovAdodaz_TimeTable();
    // Track files, GPX, recordings and course points (track_slots.cpp).
    void save_mvt();
    void load_mvt();
    void save_track_binary();
    void save_track_binaryPlus();
    void convert_binary_to_binaryPlus();
    void save_gpx();
    void save_segment_gpx();
    void analyse_gpx();
    void import_gpx();
    void training_diary();
    void on_actionGarmin_Course_Points_triggered();
    // Key T: every link's weight becomes its travel time, then the mode is min. time.
    void prepare_least_time();
    void AnalyseClimbs();
    void load_Climblayer();
    void climb_analysis_current_segment();
    void STRONG_settings();
    void save_STRONGcalc();
    void load_STRONGcalc();
    void create_STRONGlayer();
    void save_STRONGlayer();
    void load_STRONGlayer();
    // Height data tools and summit ranking (elevation_actions.cpp).
    void DGM2_to_SRTM018();
    void DGM20_to_SRTM066();
    void DGM50_to_SRTM066();
    void correct_hgt();
    void merge_hgt_files();
    void summitranking_split();
    void summitranking_calc();
    void summitranking_collect();
    void log_calc(QString logfilename, QString message);
    void show3D();
    void split_europe_pbf();
    void read_europe();
    void generate_tiles();
    void CA_europe();
    void STRONG_europe();
    void zoom14_collection();
    void batch_settings();

protected:
    void mouseMoveEvent(QMouseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    // Asks about an unsaved track and an edited database while the window is still shown;
    // Cancel keeps the program open.
    void closeEvent(QCloseEvent *event) override;

private:
    // Map interaction helpers (map_interaction.cpp).
    QPoint mapPixel(int x, int y) const;
    void cursorLatLon(double &lat, double &lon) const;
    double kmPerPixel() const;
    void trackHover(double lat, double lon);
    void drawHoverMarker();
    void mapGesture(int x, int y, bool ctrl);
    void loadZoom9Tile(double lat, double lon);
    // The planner's reports: status line, views, course points (mainwindow.cpp).
    void connectPlanner();
    // A track the planner put in place: the map shows all of it.
    void fitTrack();
    // The power model (when its window is shown) and the profile follow the track.
    void refreshPowerAndProfile();
    // The power window was shown or hidden, by the menu or by the window itself.
    void powerWindowVisibility(bool visible);
    // The map's hover marker on a position (the profile cursor's place on the map).
    void markMapPosition(double lat, double lon);
    void deleteKey();
    void panKey(double dx, double dy);
    void zoomKey(double factor);
    void setHeightResolution(int resolution);
    void buildMenus();
    // Track exchange helpers (track_slots.cpp).
    void createCoursePointEditor();
    void markTrackSaved();
    bool reportWriteFailure(const QString &path, const QString &error);
    bool writeGpx(const Track &t, const QString &name);
    void openCoursePoint(int number, double distanceKm);
    bool askToSaveTrack();
    enum class SaveResult { Saved, Cancelled, Failed };
    // The track as GPX through a save dialog (a failure is shown in a message box).
    SaveResult saveTrackThroughDialog();
    // The close questions (track as GPX, edited database) with Cancel; false: stay open.
    bool confirmClose();
    // Saves the edited database through a save dialog; false when cancelled or not written.
    bool saveEditedDatabase();
    void setFolder(int resolution);
    void setClimbLayer(std::unique_ptr<Climblayer> layer);
    // The layer's links as the renderer draws them, rebuilt whenever the layer changes.
    void refreshStrongLinks();
    std::vector<ValuedLink> strongLinks_;
    void convertDgmFolder(int spacing, int samplesPerDegree);
    void showStatus(const QString &text);

    // The queue ready for a new batch; false (status says why) when it cannot start.
    bool prepareBatch();
    std::unique_ptr<BatchSettings> batchSettings_;

    QString settingsPath_;
    std::unique_ptr<UserDialogs> ownDialogs_;
    UserDialogs *dialogs_ = nullptr;
    // The planner's questions, answered by dialogs().
    std::unique_ptr<PlannerQuestions> plannerQuestions_;
    QMap<QString, QAction *> actions_; // "menu/entry"
    bool pressOnMap_ = false;
    Way *hoveredWay_ = nullptr;
    QRect profileMarker_;            // the profile cursor's marker square on the map raster
    qint64 profileMarkerKey_ = 0;    // the map picture it was drawn into
    QTimer resizeTimer_;
    bool tornDown_ = false;
    bool closeAsked_ = false; // the close questions were answered: teardown does not ask again
    std::uint64_t savedTrackKey_ = 0; // track_key of the track last saved, exported or loaded
};
