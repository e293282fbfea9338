#pragma once
// The planning session without a window: the track being built with its history, the
// routing mode and way-type window, least time, the STRONG calculation and its results, the
// salesman and recordings turned into tracks. Every user action is a call taking positions
// (lat/lon), never pixels; what the user is told comes out as the status signal, word for
// word as the status line shows it. The main window, montavio-cli and the tests all drive it.
// GUI-free: Qt Core only.
#include "planning/planner_questions.h"
#include "profile/power_model.h"
#include "routing/route_search.h"
#include "routing/routing_modes.h"
#include "common/settings.h"
#include "track/track_session.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class HeightServer;
class OSM;
class STRONGcalc;
struct KOO;
struct STRONGsettings;
struct StrongResults;
struct Way;

class Planner : public QObject {
    Q_OBJECT
public:
    // The settings record stays the caller's (the window saves it); the network, heights and
    // route search come with attach().
    explicit Planner(Settings &settings, QObject *parent = nullptr);
    // A running STRONG calculation reads the network: it is stopped and waited for.
    ~Planner() override;

    // The objects the session plans on, owned by the caller; all three before any action.
    void attach(OSM *network, HeightServer *heights, RouteSearch *router);
    OSM *network() const { return network_; }
    HeightServer *heights() const { return heights_; }
    RouteSearch *router() const { return router_; }
    Settings &settings() const { return settings_; }

    // Where a question is asked (salesman files, closed trip, recalculated heights) and an
    // error shown; null: every question is answered No and every chooser cancelled.
    void setQuestions(PlannerQuestions *questions) { questions_ = questions; }

    // --- state (read by the views; the window's tests look at it too)
    TrackSession track;
    RoutingMode mode = RoutingMode::Short;
    bool markedOnly = false;
    bool trafficHints = false;
    // Link weights hold travel times (key T) rather than routing lengths.
    bool leastTimeReady = false;
    // The next click on an anchor makes it a course point.
    bool coursePointClick = false;
    // The network was changed (beeline, split or deleted way, new way type) since loaded or saved.
    bool edited = false;
    int16_t following = 0;     // a preview follows the position given to previewAt
    int16_t treesReady = 0;    // search trees may be traced back
    AnchorDrag drag;           // prevAnchor/nextAnchor of a dragged anchor, -1 none
    int32_t selectedIndex = 0; // label slot of the tree preview, shown STRONG result
    int32_t STRONGstate = 0;   // 0 none, 1 running, 2 results present
    std::unique_ptr<StrongResults> STRONGresults;
    int32_t STRONGcount = 0;
    std::unique_ptr<STRONGcalc> strongCalc;
    QString strongError; // why the last STRONG run, load or save produced nothing
    Way *selectedWay = nullptr; // way editing
    qint64 tDijkstra = 0, tSelect = 0, tTraceback = 0, tEnd = 0;
    // The rider's model: the power window shows it, recordings are loaded into it.
    PowerModel powerModel;

    // The routing settings of the searches, from the settings record and the switches.
    RoutingSettings routingSettings() const;
    // The STRONG settings record of a mode (m for any other mode).
    STRONGsettings strongSettings(RoutingMode m) const;
    // The status text of the current mode with its prefixes; the STRONGlayer view asks
    // layerState (shown step, step count) when set.
    QString modeText() const;
    std::function<std::optional<std::pair<int, int>>()> layerState;

    // --- modes and the way-type window
    // Keys K F B C S A E L; takes present STRONG results first and reports the mode text.
    void setMode(RoutingMode m);
    // A digit: retypes the selected way in way editing, else sets the window's maximum.
    void setTypeOrMax(int n);
    void setTypeMin(int n);
    void toggleMarkedOnly();    // M
    void toggleTrafficHints();  // R
    void armCoursePoint();      // P
    // T: every link weighs its riding time, then the mode is min. time.
    void prepareLeastTime();

    // --- clicks
    // The junction or anchor of the shown track within pickKm of a position, if the position
    // is near the track at all (nearDeg: within that many degrees). kind: 1 junction, 2 anchor.
    KOO *junctionAt(double lat, double lon, double nearDeg, double pickKm, int *kind = nullptr) const;
    // A click: way editing selects the nearest way; a junction (as junctionAt found it under
    // the mouse) toggles its anchor; otherwise routes in the current mode to the crossroad
    // nearest the position (ctrl: a straight line, ending on a free point when no crossroad
    // is within 100 m).
    void click(double lat, double lon, bool ctrl = false, KOO *junction = nullptr);
    // Double click: the way point nearest the position becomes a crossroad.
    void splitWayAt(double lat, double lon);

    // --- keys
    void enter();              // Return (after the window's training diary)
    void backspace(int n = 1); // the last n links (ctrl: 10)
    void deleteKey();
    void undo();
    void redo();
    void toggleTreePreview();  // N
    // Page keys on STRONG results (c- and s-mode): delta steps, past absent ones.
    void pageStrongResult(int delta);

    // The anchors of the committed track (its ends, clicked points, course points), in order.
    std::vector<KOO *> anchors() const;

    // --- previews: anchor drag and open end
    // Press on an anchor (within pickKm): grows the trees of a drag; true when one began.
    bool beginDrag(double lat, double lon, double pickKm);
    // The mouse at a position while a preview follows it: the drag or open-end route (or
    // the STRONG tree) through the crossroad nearest to it.
    void previewAt(double lat, double lon);
    // Takes the shown preview (drag, open end, STRONG result) into the track.
    void acceptPreview();
    // Drops a preview and the trees without changing the track.
    void endFollowing();

    // --- STRONG
    // Starts a calculation in its thread from start to end (null: open end).
    void startStrong(KOO *start, KOO *end);
    // While a calculation runs: says so and returns true.
    bool strongBusy();
    // Takes the shown STRONG result into the track and releases the trees (state 2 only).
    void acceptStrong();
    // Escape: the running calculation stops after its current step.
    void stopStrong();
    // Waits until a running calculation (or file load/save) has ended and its end is handled
    // (for callers without an event loop); false when none ran or timeoutMs passed.
    bool waitStrong(int timeoutMs = -1);
    // ".sca" files of calculations.
    void loadStrong(const QString &path);
    void saveStrong(const QString &path);
    // The trees' preview through crossroad k (label slot selectedIndex).
    void previewStrongTree(KOO *k);

    // --- salesman: customers come from the questions (files), closed trip too
    bool salesman(KOO *start, KOO *end);

    // --- tracks from elsewhere
    // A track replaces the committed one (loaded file, recording); pushHistory: undo brings
    // the old one back.
    void replaceTrack(Track t, bool pushHistory);
    // A recording as the track ("analyse gpx/fit"); false when the file gave no samples.
    bool analyseRecording(const QString &path);
    // A recording matched onto the network ("import gpx"); false when nothing matched.
    bool importRecording(const QString &path);
    // A database was loaded or imported: links weigh lengths again; trees of earlier searches are dropped.
    void networkReloaded();

signals:
    // Every status text, word for word as the status line shows it.
    void status(const QString &text);
    // A failure a run without a user must see on standard error (one line).
    void failure(const QString &line);
    // The shown track, its segment ends or the selected way changed: redraw the overlay.
    void overlayChanged();
    // The committed track changed: power model and profile follow.
    void committedChanged();
    // The shown track changed (a preview): the profile follows.
    void previewChanged();
    // The network changed where the map draws it (deleted or retyped way).
    void networkChanged();
    // A track was put in place by replaceTrack: a view fits it.
    void trackReplaced();
    // A click made anchor `number` a course point, at distanceKm along the track.
    void coursePointChosen(int number, double distanceKm);
    // The power model took a recording.
    void powerModelChanged();
    // A STRONG calculation's thread is about to start: its signals can be connected first.
    void STRONG_starting(STRONGcalc *calc);

private slots:
    void STRONG_preview(int i);
    void route_STRONG_finalize(int succes);

private:
    void say(const QString &text) { emit status(text); }
    void refreshTrackViews();
    // False (with the reason) when min. time cannot route yet.
    bool leastTimeUsable();
    void clickWayEditing(double lat, double lon);
    void clickRoute(double lat, double lon, bool ctrl);
    // Ctrl-click: a straight line to crossroad k, or to a free point at the position (k null).
    void clickBeeline(double lat, double lon, KOO *k);
    void toggleAnchor(KOO *junction, double lat, double lon);
    void updatePreview(KOO *k);
    void showStrongResult(int32_t i);
    bool strongFits();
    // base: the track the results go on from.
    void runStrong(std::unique_ptr<STRONGcalc> calc, Track base);
    void startStrongFrom(Track base, KOO *start, KOO *end);
    void openEnd();

    Settings &settings_;
    OSM *network_ = nullptr;
    HeightServer *heights_ = nullptr;
    RouteSearch *router_ = nullptr;
    PlannerQuestions *questions_ = nullptr;
    QElapsedTimer clock_;
    std::shared_ptr<KOO> keptFree_; // a free segment start handed on by the last click
    RoutingMode strongStartMode_ = RoutingMode::StrongS; // the mode a calculation was started in
    QElapsedTimer strongPreviewClock_; // steps can come faster than the track can be redrawn
    KOO *strongBase_ = nullptr;        // the end of the committed track when the calculation started
    Track strongTrack_;                // the track its results go on from (tail trimmed to the window)
};
