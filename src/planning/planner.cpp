#include "planning/planner.h"

#include "elevation/height_server.h"
#include "formats/recording.h"
#include "formats/recording_analysis.h"
#include "formats/track_files.h"
#include "network/osm.h"
#include "planning/mode_text.h"
#include "profile/least_time.h"
#include "profile/power_parameters.h"
#include "routing/salesman.h"
#include "routing/strong_calc.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QLocale>

namespace {

constexpr double kCtrlCrossroadKm = 0.1;  // a ctrl-click farther away ends on a free point
constexpr float kAnyDistanceKm = 1e15f;   // nearest crossroad without a limit
constexpr float kClickDistanceKm = 1e10f; // nearest crossroad of a click
constexpr const char *kStrongRunning = "STRONG calculation still running. ESC to quit.";

bool is_crossroad(const KOO *k) { return k && k->state() == 2 && k->neighbours; }

bool is_strong_mode(RoutingMode m) {
    return m == RoutingMode::StrongM || m == RoutingMode::StrongC || m == RoutingMode::StrongS;
}

QString select_text(int32_t index, int32_t count) {
    return QString("STRONG %1/%2, select with page up/down, ENTER to accept, 'm' to select any crossroad as end point")
        .arg(index)
        .arg(count);
}

PowerParameters &parameters_of(Settings &s) { return power_parameters_of(s.powerParameters()); }

} // namespace

Planner::Planner(Settings &settings, QObject *parent)
    : QObject(parent), powerModel(&parameters_of(settings)), settings_(settings) {
    powerModel.recordDate = 1514764800;
    powerModel.bft_to_mpros();
    mode = routing_mode_from(settings_.routingMode());
    clock_.start();
}

Planner::~Planner() {
    if (strongCalc) {
        strongCalc->stop_calculations();
        strongCalc->wait();
    }
}

void Planner::attach(OSM *network, HeightServer *heights, RouteSearch *router) {
    network_ = network;
    heights_ = heights;
    router_ = router;
}

RoutingSettings Planner::routingSettings() const {
    RoutingSettings r;
    r.penalties = TrafficPenalties::fromBytes(settings_.trafficPenalties());
    r.routeTypeMin = int8_t(settings_.routeTypeMin());
    r.routeTypeMax = int8_t(settings_.routeTypeMax());
    r.markedOnly = markedOnly;
    r.trafficHints = trafficHints;
    return r;
}

STRONGsettings Planner::strongSettings(RoutingMode m) const {
    using namespace settings_layout;
    const std::size_t offset = m == RoutingMode::StrongS ? kStrongS : m == RoutingMode::StrongC ? kStrongC : kStrongM;
    return STRONGsettings::fromBytes(settings_.bytes.data() + offset);
}

QString Planner::modeText() const {
    ModeTextState state;
    state.routeTypeMin = settings_.routeTypeMin();
    state.routeTypeMax = settings_.routeTypeMax();
    state.markedOnly = markedOnly;
    state.trafficHints = trafficHints;
    state.coursePointClick = coursePointClick;
    if (layerState)
        state.strongLayer = layerState();
    return mode_text(mode, settings_, state);
}

// --- modes and the way-type window

void Planner::setMode(RoutingMode m) {
    acceptStrong();
    mode = m;
    settings_.setRoutingMode(int(m));
    selectedWay = nullptr;
    say(modeText());
    emit overlayChanged();
}

void Planner::setTypeOrMax(int n) {
    if (mode == RoutingMode::WayEditing && selectedWay) {
        if (strongBusy())
            return;
        network_->change_way_type(selectedWay, int8_t(n));
        say(QString("way %1 changed, \n new typ: %2 ").arg(selectedWay->id).arg(int(selectedWay->typ)));
        selectedWay = nullptr;
        edited = true;
        emit networkChanged();
        return;
    }
    settings_.setRouteTypeMax(std::min(n, 10));
    setMode(mode);
}

void Planner::setTypeMin(int n) {
    settings_.setRouteTypeMin(n);
    setMode(mode);
}

void Planner::toggleMarkedOnly() {
    markedOnly = !markedOnly;
    setMode(mode);
}

void Planner::toggleTrafficHints() {
    trafficHints = !trafficHints;
    if (trafficHints)
        router_->ensureSlots(true);
    setMode(mode);
}

void Planner::armCoursePoint() {
    coursePointClick = true;
    setMode(mode);
}

void Planner::prepareLeastTime() {
    say("preapring least time routing ...");
    // the parameters' rider; the wind the power window sets stays out of the link weights
    set_travel_time_weights(*network_, PowerModel(powerModel.params()).physics());
    leastTimeReady = true;
    setMode(RoutingMode::MinTime);
}

bool Planner::leastTimeUsable() {
    if (mode != RoutingMode::MinTime || leastTimeReady)
        return true;
    say("min. time needs travel times: press T to prepare least time routing");
    return false;
}

void Planner::networkReloaded() {
    // The route search sizes its label arrays (and copies the network) when it next runs: a
    // load stays as fast as reading the file. The trees of an earlier search are gone with
    // the old copy, so nothing previews them any more.
    treesReady = following = 0;
    drag = AnchorDrag{};
    leastTimeReady = false; // the loaded links weigh their lengths
}

// --- clicks

KOO *Planner::junctionAt(double lat, double lon, double nearDeg, double pickKm, int *kind) const {
    const Track &shown = track.shown();
    if (kind)
        *kind = 0;
    if (shown.empty() || !shown.nearTrack(lat, lon, nearDeg))
        return nullptr;
    KOO *junction = nullptr;
    const int found = shown.nearestJunction(lat, lon, pickKm, &junction);
    if (!found)
        return nullptr;
    if (kind)
        *kind = found;
    return junction;
}

void Planner::click(double lat, double lon, bool ctrl, KOO *junction) {
    if (mode == RoutingMode::WayEditing) {
        clickWayEditing(lat, lon);
        return;
    }
    if (strongBusy())
        return;
    if (junction) {
        toggleAnchor(junction, lat, lon);
        return;
    }
    clickRoute(lat, lon, ctrl);
}

void Planner::toggleAnchor(KOO *junction, double lat, double lon) {
    Track before = track.committed;
    const int result = track.committed.toggleAnchor(junction, coursePointClick);
    if (result != 0) // a step like any other change, so undo and redo keep it
        track.history.push(before);
    endFollowing();
    if (result > 10)
        emit coursePointChosen(result, track.committed.project(lat, lon));
    emit overlayChanged();
}

void Planner::clickWayEditing(double lat, double lon) {
    track.segmentStart = track.segmentEnd = nullptr;
    selectedWay = network_->nearest_way(lat, lon);
    if (selectedWay)
        say(QString("Way %1 selected, typ: %2").arg(selectedWay->id).arg(int(selectedWay->typ)));
    emit overlayChanged();
}

void Planner::clickRoute(double lat, double lon, bool ctrl) {
    if (STRONGstate == 1) {
        say(kStrongRunning);
        return;
    }
    // Present STRONG results are taken first; a click ends any other preview.
    acceptStrong();
    endFollowing();
    const int typMin = settings_.routeTypeMin(), typMax = settings_.routeTypeMax();
    float km = kClickDistanceKm;
    KOO *k = network_->nearest_crossroad(lat, lon, typMin, typMax, km);
    KOO *oldStart = track.segmentStart, *oldEnd = track.origin();
    track.segmentStart = oldEnd;
    if (ctrl) {
        clickBeeline(lat, lon, km > kCtrlCrossroadKm || k == oldEnd ? nullptr : k);
        return;
    }
    if (!k) {
        // Nothing to route to: say why and keep the segment as it was.
        track.segmentStart = oldStart;
        float anyKm = kClickDistanceKm;
        say(network_->nearest_crossroad(lat, lon, 0, 15, anyKm)
                ? QString("No crossroad of way types %1..%2 in reach: the digit keys widen the "
                          "way-type window.")
                      .arg(typMin)
                      .arg(typMax)
                : network_->grid.empty()
                    ? QString("No road network to route on: load a database (Data > load mvo) or "
                              "import an extract (Data > read osm).")
                    // a network is loaded, but the click lies beyond the area it covers
                    : QString("No crossroad near the click: the loaded road network lies elsewhere."));
        return;
    }
    track.segmentEnd = k;
    const bool routable = is_crossroad(oldEnd) && k != oldEnd;
    const std::optional<RouteMode> rm = segment_mode(mode);
    const bool strongMode = is_strong_mode(mode);
    if (routable && strongMode) {
        // The results go on from the track with its tail trimmed to the window; the committed
        // track stays whole until one is accepted (as one step), or when none is found.
        Track base = track.committed;
        if (base.trimTail(typMin, typMax))
            track.segmentStart = base.lastPoint();
        startStrongFrom(std::move(base), track.segmentStart, track.segmentEnd);
    } else if (routable && mode == RoutingMode::Saleman) {
        Track before = track.committed;
        if (track.committed.trimTail(typMin, typMax))
            track.segmentStart = track.committed.lastPoint();
        if (!salesman(track.segmentStart, track.segmentEnd)) {
            // no tour (cancelled or unsolvable): the click is discarded like a failed route
            track.committed = std::move(before);
            track.segmentStart = nullptr;
            track.segmentEnd = oldEnd;
        }
    } else if (routable && rm && !leastTimeUsable()) {
        // the click is kept for when travel times exist
        track.segmentStart = oldStart;
        track.segmentEnd = oldEnd;
    } else if (routable && !rm) {
        // no driver in this mode (STRONGlayer view): the segment stays as it was
        track.segmentStart = oldStart;
        track.segmentEnd = oldEnd;
    } else if (routable) {
        // A failed search must leave the track as it was, so the trimmed tail comes back.
        Track before = track.committed;
        if (track.committed.trimTail(typMin, typMax))
            track.segmentStart = track.committed.lastPoint();
        if (route_segment(*router_, track, *rm, routingSettings(), [this](const QString &text) { say(text); })) {
            setMode(mode);
            emit committedChanged();
        } else {
            track.committed = std::move(before);
            track.segmentStart = track.segmentEnd = oldEnd;
        }
    } else if (!track.committed.empty() && !is_crossroad(oldEnd)) {
        // the track ends off the network (a recording): no route can go on from there
        track.segmentStart = nullptr;
        track.segmentEnd = oldEnd;
        say("The track ends off the road network: ctrl+click draws a straight line from its end.");
    }
    emit overlayChanged();
}

void Planner::clickBeeline(double lat, double lon, KOO *k) {
    if (!k) {
        keptFree_ = track.freeEnd; // the old end may be the new start
        track.freeEnd = make_free_point(lat, lon);
        track.segmentEnd = track.freeEnd.get();
    } else {
        track.segmentEnd = k;
    }
    if (track.segmentStart) {
        const auto heights = std::make_shared<PointHeights>(*heights_);
        const HeightFunction height = [heights](double x, double y) { return float((*heights)(x, y)); };
        if (track.appendBeeline(*network_, height)) {
            edited = true;
            router_->ensureSlots(trafficHints); // the new way's ends are crossroads now
            if (leastTimeReady) // the new way's links weigh travel times like all others
                set_travel_time_weights_at(*network_, track.committed.lastPoint(),
                                           PowerModel(powerModel.params()).physics());
            setMode(mode);
            emit committedChanged();
        }
    }
    emit overlayChanged();
}

void Planner::splitWayAt(double lat, double lon) {
    if (strongBusy())
        return;
    Way *way = network_->nearest_way(lat, lon);
    if (!way || !network_->split_link_at(way, lat, lon))
        return;
    edited = true;
    // a way point may have become a crossroad without a new node: give it labels
    router_->ensureSlots(trafficHints);
    if (leastTimeReady) {
        float km = kClickDistanceKm;
        set_travel_time_weights_at(*network_, network_->nearest_crossroad(lat, lon, 0, 15, km),
                                   PowerModel(powerModel.params()).physics());
    }
}

// --- keys

void Planner::refreshTrackViews() {
    emit committedChanged();
    emit overlayChanged();
}

void Planner::undo() {
    // the running calculation's results go on from the end of the track as it is
    if (strongBusy())
        return;
    // an unaccepted preview is dropped: its anchors belong to the track being replaced
    endFollowing();
    track.undo();
    refreshTrackViews();
}

void Planner::redo() {
    if (strongBusy())
        return;
    endFollowing();
    track.redo();
    refreshTrackViews();
}

void Planner::backspace(int n) {
    if (strongBusy())
        return;
    endFollowing();
    track.removeLastLinks(n);
    refreshTrackViews();
}

void Planner::deleteKey() {
    if (mode != RoutingMode::WayEditing && !following)
        track.clear();
    switch (mode) {
    case RoutingMode::Short:
    case RoutingMode::Flat:
    case RoutingMode::StrongM:
    case RoutingMode::StrongC:
    case RoutingMode::StrongS:
        acceptStrong();
        setMode(mode);
        break;
    case RoutingMode::WayEditing:
        if (selectedWay && !strongBusy()) {
            network_->delete_way(selectedWay);
            say(QString("Way %1 was deleted!").arg(selectedWay->id));
            selectedWay = nullptr;
            // the search trees may hold the deleted links
            endFollowing();
            edited = true;
            emit networkChanged();
        }
        break;
    default:
        break;
    }
    refreshTrackViews();
}

void Planner::enter() {
    if (following) {
        acceptPreview();
        return;
    }
    if (STRONGstate == 1) {
        say(kStrongRunning);
        return;
    }
    switch (mode) {
    case RoutingMode::StrongM:
    case RoutingMode::StrongC:
    case RoutingMode::StrongS:
        if (STRONGstate == 2) {
            acceptStrong();
        } else if (is_crossroad(track.origin())) {
            endFollowing();
            track.segmentStart = track.origin();
            track.segmentEnd = nullptr;
            startStrong(track.segmentStart, nullptr);
        }
        break;
    case RoutingMode::Flat:
    case RoutingMode::Short:
    case RoutingMode::MinTime:
        openEnd();
        break;
    case RoutingMode::Saleman:
        track.segmentStart = track.origin();
        track.segmentEnd = nullptr;
        // a tour goes on from its end; otherwise the old end stays
        if (!salesman(track.segmentStart, nullptr))
            track.segmentEnd = track.segmentStart;
        track.segmentStart = nullptr;
        break;
    default:
        break;
    }
}

void Planner::openEnd() {
    if (!is_crossroad(track.origin()) || !leastTimeUsable())
        return;
    track.segmentEnd = track.origin(); // the root of the tree
    struct Texts {
        RouteMode mode;
        const char *routing, *ready;
    };
    static const Texts texts[] = {
        {RouteMode::Short, "Shortest track with open end is routing ...", "Shortest track is ready ..."},
        {RouteMode::Flat, "Flattest track with open end is routing ...", "Flattest tracks ready ..."},
        {RouteMode::MinTime, "Fastest track with open end is routing ...", "Fastest track is ready ..."},
    };
    const Texts &t = texts[mode == RoutingMode::Short ? 0 : mode == RoutingMode::Flat ? 1 : 2];
    say(t.routing);
    open_end_search(*router_, track.segmentEnd, t.mode, routingSettings());
    treesReady = 1;
    selectedIndex = 0;
    following = 1;
    drag = AnchorDrag{};
    say(t.ready);
}

void Planner::toggleTreePreview() {
    if (!treesReady)
        return;
    drag.prevAnchor = drag.nextAnchor = -1;
    following = !following;
    if (!following) {
        track.dropPreview();
        emit overlayChanged();
        emit previewChanged();
    }
}

// --- previews

std::vector<KOO *> Planner::anchors() const {
    std::vector<KOO *> out;
    for (const TrackNode &n : track.committed.nodes)
        if (n.anchor != 0)
            out.push_back(n.point);
    return out;
}

bool Planner::beginDrag(double lat, double lon, double pickKm) {
    const qint64 t0 = clock_.elapsed();
    const std::optional<RouteMode> rm = segment_mode(mode);
    bool began = false;
    // Picking marks the pressed anchor plain in the track it picks from; the committed track
    // keeps its course points until a preview replaces it (as one step).
    std::vector<uint16_t> marks;
    for (const TrackNode &n : track.committed.nodes)
        marks.push_back(n.anchor);
    // before key T the links weigh lengths: min. time drags nothing (a click says why)
    if (rm && (mode != RoutingMode::MinTime || leastTimeReady) &&
        begin_anchor_drag(*router_, track, *rm, routingSettings(), lat, lon, pickKm, drag)) {
        following = treesReady = 1;
        began = true;
    }
    for (size_t i = 0; i < marks.size() && i < track.committed.nodes.size(); ++i)
        track.committed.nodes[i].anchor = marks[i];
    tDijkstra = clock_.elapsed() - t0;
    return began;
}

void Planner::previewAt(double lat, double lon) {
    if (!following)
        return;
    const qint64 t0 = clock_.elapsed();
    float km = kAnyDistanceKm;
    KOO *k = network_->nearest_crossroad(lat, lon, settings_.routeTypeMin(), settings_.routeTypeMax(), km);
    tSelect = clock_.elapsed() - t0;
    if (treesReady)
        updatePreview(k);
}

void Planner::updatePreview(KOO *k) {
    if (drag.prevAnchor >= 0 || drag.nextAnchor >= 0) {
        const qint64 t0 = clock_.elapsed();
        if (!preview_anchor_drag(*router_, track, drag, k))
            return;
        tTraceback = clock_.elapsed() - t0;
        emit overlayChanged();
        emit previewChanged();
        tEnd = clock_.elapsed() - t0 - tTraceback;
        say(QString("tDijkstra %1|tSelect %2|tTraceback %3|tEnd %4").arg(tDijkstra).arg(tSelect).arg(tTraceback).arg(tEnd));
        return;
    }
    if (STRONGstate == 2) {
        previewStrongTree(k);
        return;
    }
    if (preview_tree(*router_, track, k, selectedIndex)) {
        emit overlayChanged();
        emit previewChanged();
    }
}

void Planner::acceptPreview() {
    if (STRONGstate == 2) {
        acceptStrong();
        return;
    }
    track.acceptPreview();
    following = treesReady = 0;
    drag = AnchorDrag{};
    emit committedChanged();
    emit overlayChanged();
    setMode(mode);
}

void Planner::endFollowing() {
    following = treesReady = 0;
    drag = AnchorDrag{};
    track.dropPreview();
}

// --- STRONG

bool Planner::strongBusy() {
    if (STRONGstate != 1)
        return false;
    say(kStrongRunning);
    return true;
}

void Planner::runStrong(std::unique_ptr<STRONGcalc> calc, Track base) {
    strongTrack_ = std::move(base);
    strongCalc = std::move(calc);
    connect(strongCalc.get(), &STRONGcalc::refresh_progress, this, &Planner::STRONG_preview);
    connect(strongCalc.get(), qOverload<int>(&STRONGcalc::finished), this, &Planner::route_STRONG_finalize);
    strongError.clear();
    strongStartMode_ = mode;
    strongBase_ = track.committed.lastPoint();
    strongPreviewClock_.invalidate();
    STRONGstate = 1;
    emit STRONG_starting(strongCalc.get());
    strongCalc->start(QThread::InheritPriority);
}

void Planner::startStrong(KOO *start, KOO *end) { startStrongFrom(track.committed, start, end); }

void Planner::startStrongFrom(Track base, KOO *start, KOO *end) {
    if (!STRONGresults)
        STRONGresults = std::make_unique<StrongResults>();
    const STRONGsettings s = strongSettings(mode);
    runStrong(std::make_unique<STRONGcalc>(network_, start, end, int8_t(settings_.routeTypeMax()),
                                           int8_t(settings_.routeTypeMin()), s, mode != RoutingMode::StrongC,
                                           STRONGresults.get(), &STRONGcount),
              std::move(base));
    say(QString("STRONG calculation: 0/%1 steps done").arg(STRONGcount));
}

void Planner::stopStrong() {
    if (strongCalc)
        strongCalc->stop_calculations();
}

bool Planner::waitStrong(int timeoutMs) {
    if (!strongCalc)
        return false;
    const QDeadlineTimer deadline = timeoutMs < 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(timeoutMs);
    if (!strongCalc->wait(deadline))
        return false;
    // the thread's queued signals (steps, its end) are handled here, in order
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    return !strongCalc;
}

bool Planner::strongFits() {
    // The results go on from the end the track had when the calculation started: after the
    // track changed (undo, redo, a loaded track) they would make it jump.
    if (track.committed.empty() || track.committed.lastPoint() == strongBase_)
        return true;
    if (STRONGstate == 2) {
        if (STRONGresults)
            STRONGresults->clear();
        STRONGstate = 0;
        following = treesReady = 0;
        track.dropPreview();
        setMode(mode);
        emit overlayChanged();
        emit previewChanged();
        say("The track has changed since the STRONG calculation: its results are released.");
    }
    return false;
}

void Planner::showStrongResult(int32_t i) {
    if (!STRONGresults || i < 0 || i >= STRONGresults->count() || !STRONGresults->results[size_t(i)])
        return;
    if (!strongFits())
        return;
    auto shown = std::make_unique<Track>(strongTrack_);
    shown->append(*STRONGresults->results[size_t(i)]);
    track.preview = std::move(shown);
    emit overlayChanged();
    emit previewChanged();
}

void Planner::STRONG_preview(int i) {
    say(QString("STRONG calculation: %1/%2 steps done").arg(i).arg(STRONGcount));
    // Fast steps queue up faster than map and profile redraw: at most about twenty redraws a
    // second, so the window keeps up with the calculation (its end shows the final choice).
    if (strongPreviewClock_.isValid() && strongPreviewClock_.elapsed() < 50)
        return;
    if (STRONGresults && i >= 0 && i < STRONGresults->count() && STRONGresults->results[size_t(i)]) {
        showStrongResult(i);
        strongPreviewClock_.start();
    }
}

void Planner::route_STRONG_finalize(int succes) {
    // the thread has sent its last signal: let it end before it is dropped
    std::unique_ptr<STRONGcalc> done = std::move(strongCalc);
    const int32_t kind = done ? done->kind : 0;
    if (done) {
        done->wait();
        strongError = done->error;
    }
    STRONGcount = STRONGresults ? STRONGresults->count() : 0;
    if (kind == 5 && !succes) {
        // a failed save keeps the results it was asked to save
        STRONGstate = 2;
        say(QString("%1 could not be written: %2").arg(done->path, strongError));
        return;
    }
    if (succes && STRONGresults && STRONGresults->any()) {
        selectedIndex = STRONGcount - 1;
        // the mode the calculation was started in decides, should the user have switched meanwhile
        if (strongStartMode_ == RoutingMode::StrongM && kind != 4) {
            const int32_t best = strong_steepest_result(*STRONGresults);
            showStrongResult(best);
            selectedIndex = best;
            STRONGstate = 2;
            acceptStrong();
        } else {
            treesReady = 1;
            STRONGstate = 2;
            if (STRONGresults->results[size_t(selectedIndex)]) {
                showStrongResult(selectedIndex);
                say(select_text(STRONGcount, STRONGcount));
            } else {
                // whatever mode the user switched to meanwhile: the page keys of the results
                pageStrongResult(-1);
            }
        }
        track.segmentStart = nullptr;
        return;
    }
    say("Found no way. Free Memory ...");
    if (STRONGresults)
        STRONGresults->clear();
    STRONGcount = 0;
    treesReady = 0;
    STRONGstate = 0;
    track.dropPreview();
    // the track was left whole: its end is where the next segment starts
    track.segmentEnd = track.committed.empty() ? track.segmentStart : track.committed.lastPoint();
    emit overlayChanged();
    emit previewChanged();
    setMode(mode);
    say(strongError.isEmpty() ? QString("Found no way.") : QString("Found no way. %1").arg(strongError));
    if (!strongError.isEmpty())
        emit failure(strongError);
}

void Planner::acceptStrong() {
    // results are present only in a STRONG mode, or when the mode was changed during the run
    if (STRONGstate != 2)
        return;
    say("Free Memory ...");
    if (STRONGresults)
        STRONGresults->clear();
    STRONGstate = 0;
    following = treesReady = 0;
    // nothing shown (the track was just deleted): no undo step that changes nothing
    if (track.preview)
        track.acceptPreview();
    emit committedChanged();
    if (!track.committed.empty())
        track.segmentEnd = track.committed.lastPoint();
    setMode(mode);
    emit overlayChanged();
}

void Planner::pageStrongResult(int delta) {
    if (STRONGstate != 2 || !STRONGresults)
        return;
    selectedIndex = strong_page(*STRONGresults, selectedIndex, delta);
    showStrongResult(selectedIndex);
    if (STRONGstate != 2)
        return;
    say(select_text(selectedIndex + 1, STRONGcount));
}

void Planner::previewStrongTree(KOO *k) {
    if (!STRONGresults || !k || k == track.segmentEnd)
        return;
    const auto route = STRONGresults->trees.route(STRONGresults->trees.labelOf(k, selectedIndex));
    if (!route || !strongFits())
        return;
    auto shown = std::make_unique<Track>(strongTrack_);
    shown->append(*route);
    track.preview = std::move(shown);
    emit overlayChanged();
    emit previewChanged();
}

void Planner::loadStrong(const QString &path) {
    if (strongBusy())
        return;
    acceptStrong();
    setMode(RoutingMode::StrongS);
    if (!STRONGresults)
        STRONGresults = std::make_unique<StrongResults>();
    runStrong(std::make_unique<STRONGcalc>(network_, 4, path, STRONGresults.get(), &STRONGcount), track.committed);
}

void Planner::saveStrong(const QString &path) {
    if (STRONGstate != 2 || !STRONGresults)
        return;
    runStrong(std::make_unique<STRONGcalc>(network_, 5, path, STRONGresults.get(), &STRONGcount), strongTrack_);
}

// --- salesman

bool Planner::salesman(KOO *start, KOO *end) {
    if (strongBusy())
        return false;
    say("Travelling-Salesman-Problem processing ...");
    const QStringList files =
        questions_ ? questions_->openFileNames("Salesman customers", "MVO track (*.mvt)") : QStringList();
    if (files.isEmpty())
        return false;
    auto error = [this](const QString &text) {
        if (questions_)
            questions_->message("Error", text, PlannerQuestions::Icon::Critical);
        emit failure(text.trimmed());
        setMode(mode);
    };
    std::vector<Track> customers;
    QString failed;
    for (const QString &f : files) {
        customers.push_back(read_mvt(*network_, f));
        if (customers.back().empty())
            failed += f + " could not be loaded into current data set.\n";
    }
    if (!failed.isEmpty()) {
        error(failed);
        return false;
    }
    SalesmanProblem problem(*router_, std::move(customers), start, end, int8_t(settings_.routeTypeMax()),
                            int8_t(settings_.routeTypeMin()));
    auto unreachable = [&](const std::vector<int> &which) {
        QString text = "Salesman could not be solved, because followings customers could not be reached:\n";
        for (int i : which)
            text += files[i] + "\n";
        error(text);
    };
    if (!problem.unreachable().empty()) {
        unreachable(problem.unreachable());
        return false;
    }
    const bool closed = !start && questions_ && questions_->question("Sales man goal", kClosedTripQuestion);
    const SalesmanTour tour = problem.solve(closed);
    if (tour.estimate && questions_)
        questions_->message("Warning",
                            QString("Maximum heap size of N=%1 was exceeded. This is an estimated solution, not precise!")
                                .arg(QString::number(tour.heapCap, 'g', QLocale::FloatingPointShortest)),
                            PlannerQuestions::Icon::Warning);
    if (!tour.found) {
        // every order needs a leg that does not exist (the end is out of reach)
        std::vector<int> all(files.size());
        for (int i = 0; i < int(all.size()); ++i)
            all[size_t(i)] = i;
        unreachable(all);
        return false;
    }
    track.dropPreview();
    track.appendSegment(problem.assemble(tour, closed));
    setMode(mode);
    emit committedChanged();
    emit overlayChanged();
    return true;
}

// --- tracks from elsewhere

void Planner::replaceTrack(Track t, bool pushHistory) {
    endFollowing();
    if (pushHistory)
        track.history.push(track.committed);
    track.committed = std::move(t);
    track.dropPreview();
    track.segmentStart = nullptr;
    track.segmentEnd = track.committed.lastPoint();
    emit trackReplaced();
}

bool Planner::analyseRecording(const QString &path) {
    Recording rec = import_recording(path, true);
    auto unreadable = [&](const QString &line) {
        if (questions_)
            questions_->message("Error", QString("Unable read data from %1").arg(path), PlannerQuestions::Icon::Critical);
        emit failure(line);
        return false;
    };
    if (rec.samples.empty())
        return unreadable(QString("Cannot read a recording from %1: %2")
                              .arg(QDir::toNativeSeparators(path), rec.report.error.isEmpty() ? "no samples" : rec.report.error));
    track.history.push(track.committed);
    if (questions_ && questions_->question("Height data Handling", kRecalcHeightsQuestion)) {
        HeightServer heights;
        heights.setSource(heights_->resolution(), heights_->folder());
        heights_from_height_data(heights, rec);
    }
    const std::optional<RecordedArrays> a = recorded_arrays(rec);
    if (!a) // a single sample makes no track
        return unreadable(QString("%1 holds a single sample").arg(QDir::toNativeSeparators(path)));
    replaceTrack(recording_track(*a), false);
    powerModel.loadRecorded(track.committed, a->km, a->time, a->heartRate, a->power, false);
    emit powerModelChanged();
    emit previewChanged();
    emit overlayChanged();
    say(QString("%1 analysed: %2 km").arg(path).arg(rec.samples.back().distance, 0, 'f', 1));
    return true;
}

bool Planner::importRecording(const QString &path) {
    Recording rec = import_recording(path, true);
    if (rec.samples.empty()) {
        say(QString("Unable read data from %1").arg(path));
        return false;
    }
    say(QString("importing %1 ...").arg(path));
    const std::vector<SnappedCrossroad> crossroads =
        snapped_crossroads(*network_, rec.samples, settings_.routeTypeMin(), settings_.routeTypeMax());
    const int8_t typMin = int8_t(settings_.routeTypeMin()), typMax = int8_t(settings_.routeTypeMax());
    const auto heights = std::make_shared<PointHeights>(*heights_);
    const HeightFunction height = [heights](double lon, double lat) { return float((*heights)(lon, lat)); };
    MatchedRecording matched = route_through(
        crossroads,
        [&](KOO *a, KOO *b) {
            router_->resetLabels();
            return router_->pairRoute(a, b, typMax, typMin);
        },
        rec.samples, height);
    if (matched.track.empty()) {
        say(QString("%1: no way of the network follows the recording").arg(path));
        return false;
    }
    // the tour that was there comes back with undo
    replaceTrack(std::move(matched.track), true);
    const std::optional<RecordedArrays> a = recorded_arrays(rec);
    if (rec.hasTimes && a) {
        powerModel.loadRecorded(track.committed, a->km, a->time, a->heartRate, a->power, false);
        emit powerModelChanged();
        emit previewChanged();
    } else {
        emit committedChanged(); // a route planned elsewhere: the model's riding time, as for clicks
    }
    emit overlayChanged();
    QString text = QString("%1 imported: %2 km on the network, %3 km recorded")
                       .arg(path)
                       .arg(double(track.committed.length()) - matched.bridgeKm, 0, 'f', 1)
                       .arg(rec.samples.back().distance, 0, 'f', 1);
    if (matched.bridges > 0)
        text += QString("; %1 km of the recording could not be matched").arg(matched.unmatchedKm, 0, 'f', 1);
    say(text);
    return true;
}
