// The main window's STRONG commands: starting a calculation in its thread, its progress and
// end, browsing and accepting its results, its file, the settings dialog and the STRONGlayer.
#include "shell/mainwindow.h"

#include "map/map_lines.h"
#include "map/map_widget.h"
#include "network/osm.h"
#include "routing/strong_calc.h"
#include "routing/strong_layer.h"
#include "shell/strong_dialog.h"

#include <QDir>

namespace {

constexpr const char *kNoFinishedStrong = "There is no finished STRONG calculation to operate upon.";

QString select_text(int32_t index, int32_t count) {
    return QString("STRONG %1/%2, select with page up/down, ENTER to accept, 'm' to select any crossroad as end point")
        .arg(index)
        .arg(count);
}

} // namespace

STRONGsettings MainWindow::strongSettings(RoutingMode m) const {
    using namespace settings_layout;
    const std::size_t offset = m == RoutingMode::StrongS ? kStrongS : m == RoutingMode::StrongC ? kStrongC : kStrongM;
    return STRONGsettings::fromBytes(settings.bytes.data() + offset);
}

bool MainWindow::strongBusy() {
    if (STRONGstate != 1)
        return false;
    statusRight = "STRONG calculation still running. ESC to quit.";
    show_status();
    return true;
}

void MainWindow::runStrong(std::unique_ptr<STRONGcalc> calc) {
    strongCalc = std::move(calc);
    connect(strongCalc.get(), &STRONGcalc::refresh_progress, this, &MainWindow::STRONG_preview);
    connect(strongCalc.get(), qOverload<int>(&STRONGcalc::finished), this, &MainWindow::route_STRONG_finalize);
    connect(this, &MainWindow::stop_STRONG, strongCalc.get(), &STRONGcalc::stop_calculations);
    strongError.clear();
    strongStartMode_ = mode;
    strongBase_ = track.committed.lastPoint();
    strongPreviewClock_.invalidate();
    STRONGstate = 1;
    emit STRONG_starting(strongCalc.get());
    strongCalc->start(QThread::InheritPriority);
}

void MainWindow::startStrong(KOO *start, KOO *end) {
    if (!STRONGresults)
        STRONGresults = std::make_unique<StrongResults>();
    const STRONGsettings s = strongSettings(mode);
    runStrong(std::make_unique<STRONGcalc>(network.get(), start, end, int8_t(settings.routeTypeMax()),
                                           int8_t(settings.routeTypeMin()), s, mode != RoutingMode::StrongC,
                                           STRONGresults.get(), &STRONGcount));
    statusRight = QString("STRONG calculation: 0/%1 steps done").arg(STRONGcount);
    show_status();
}

bool MainWindow::strongFits() {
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
        update_map_track();
        update_profil();
        statusRight = "The track has changed since the STRONG calculation: its results are released.";
        show_status();
    }
    return false;
}

void MainWindow::showStrongResult(int32_t i) {
    if (!STRONGresults || i < 0 || i >= STRONGresults->count() || !STRONGresults->results[size_t(i)])
        return;
    if (!strongFits())
        return;
    auto shown = std::make_unique<Track>(track.committed);
    shown->append(*STRONGresults->results[size_t(i)]);
    track.preview = std::move(shown);
    update_map_track();
    update_profil();
}

void MainWindow::STRONG_preview(int i) {
    statusRight = QString("STRONG calculation: %1/%2 steps done").arg(i).arg(STRONGcount);
    show_status();
    // Fast steps queue up faster than map and profile redraw: at most about twenty redraws a
    // second, so the window keeps up with the calculation (its end shows the final choice).
    if (strongPreviewClock_.isValid() && strongPreviewClock_.elapsed() < 50)
        return;
    if (STRONGresults && i >= 0 && i < STRONGresults->count() && STRONGresults->results[size_t(i)]) {
        showStrongResult(i);
        strongPreviewClock_.start();
    }
}

void MainWindow::route_STRONG_finalize(int succes) {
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
        statusRight = QString("%1 could not be written: %2").arg(done->path, strongError);
        show_status();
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
                statusRight = select_text(STRONGcount, STRONGcount);
                show_status();
            } else {
                // whatever mode the user switched to meanwhile: the page keys of the results
                pageStrongResult(-1);
            }
        }
        track.segmentStart = nullptr;
        return;
    }
    statusRight = "Found no way. Free Memory ...";
    show_status();
    if (STRONGresults)
        STRONGresults->clear();
    STRONGcount = 0;
    treesReady = 0;
    STRONGstate = 0;
    track.dropPreview();
    track.segmentEnd = track.segmentStart;
    update_map_track();
    update_profil();
    setMode(mode);
    statusRight = strongError.isEmpty() ? QString("Found no way.") : QString("Found no way. %1").arg(strongError);
    show_status();
    if (!strongError.isEmpty())
        report_failure(strongError);
}

void MainWindow::acceptStrong() {
    // results are present only in a STRONG mode, or when the mode was changed during the run
    if (STRONGstate != 2)
        return;
    statusRight = "Free Memory ...";
    show_status();
    if (STRONGresults)
        STRONGresults->clear();
    STRONGstate = 0;
    following = treesReady = 0;
    // nothing shown (the track was just deleted): no undo step that changes nothing
    if (track.preview)
        track.acceptPreview();
    refreshPowerAndProfile();
    if (!track.committed.empty())
        track.segmentEnd = track.committed.lastPoint();
    setMode(mode);
    update_map_track();
}

void MainWindow::pageKey(int delta) {
    if (mode == RoutingMode::StrongLayerView) {
        if (!strongLayer)
            return;
        if (STRONGstate != 2 || !STRONGresults || STRONGcount <= 0) {
            statusRight = kNoFinishedStrong;
            show_status();
            return;
        }
        layerIndex = std::clamp(layerIndex + delta, 0, STRONGcount - 1);
        reweight_STRONGlayer(*strongLayer, *network, STRONGresults->trees, layerIndex);
        refreshStrongLinks();
        statusRight = QString("STRONGlayer %1 von %2 is shown. Select layer with page up/down")
                          .arg(layerIndex)
                          .arg(STRONGcount);
        show_status();
        render_map();
        return;
    }
    if (mode == RoutingMode::StrongC || mode == RoutingMode::StrongS)
        pageStrongResult(delta);
}

void MainWindow::pageStrongResult(int delta) {
    if (STRONGstate != 2 || !STRONGresults)
        return;
    selectedIndex = strong_page(*STRONGresults, selectedIndex, delta);
    showStrongResult(selectedIndex);
    if (STRONGstate != 2)
        return;
    statusRight = select_text(selectedIndex + 1, STRONGcount);
    show_status();
}

void MainWindow::previewStrongTree(KOO *k) {
    if (!STRONGresults || !k || k == track.segmentEnd)
        return;
    const auto route = STRONGresults->trees.route(STRONGresults->trees.labelOf(k, selectedIndex));
    if (!route || !strongFits())
        return;
    auto shown = std::make_unique<Track>(track.committed);
    shown->append(*route);
    track.preview = std::move(shown);
    update_map_track();
    update_profil();
}

void MainWindow::STRONG_settings() {
    if (run_strong_settings_dialog(&dialogs(), settings.strongSettings().data(), this))
        setMode(mode);
}

void MainWindow::save_STRONGcalc() {
    if (STRONGstate != 2 || !STRONGresults) {
        if (!strongBusy()) {
            statusRight = kNoFinishedStrong;
            show_status();
        }
        return;
    }
    const QString path = dialogs().saveFileName("save STRONG calculation ", "STRONG calculation(*.sca)");
    if (path.isEmpty())
        return;
    runStrong(std::make_unique<STRONGcalc>(network.get(), 5, path, STRONGresults.get(), &STRONGcount));
}

void MainWindow::load_STRONGcalc() {
    if (strongBusy())
        return;
    const QString path = dialogs().openFileName("open STRONG calculation ", "STRONG calculation(*.sca)");
    if (path.isEmpty())
        return;
    acceptStrong();
    setMode(RoutingMode::StrongS);
    if (!STRONGresults)
        STRONGresults = std::make_unique<StrongResults>();
    runStrong(std::make_unique<STRONGcalc>(network.get(), 4, path, STRONGresults.get(), &STRONGcount));
}

// --- STRONGlayer

void MainWindow::refreshStrongLinks() {
    strongLinks_.clear();
    if (!strongLayer)
        return;
    strongLinks_.reserve(strongLayer->entries.size());
    for (const StrongLayerEntry &e : strongLayer->entries)
        if (e.link)
            strongLinks_.push_back({e.link, e.heat});
}

void MainWindow::create_STRONGlayer() {
    if (STRONGstate != 2 || !STRONGresults) {
        if (!strongBusy()) {
            statusRight = kNoFinishedStrong;
            show_status();
        }
        return;
    }
    if (strongLayer)
        reweight_STRONGlayer(*strongLayer, *network, STRONGresults->trees, selectedIndex);
    else
        strongLayer = ::create_STRONGlayer(*network, STRONGresults->trees, selectedIndex);
    refreshStrongLinks();
    settings.setShowStrongLayer(true);
    render_map();
}

void MainWindow::save_STRONGlayer() {
    const QString path = dialogs().saveFileName("save STRONGlayer", "MVO STRONGlayer (*.mvs)");
    if (path.isEmpty() || !strongLayer)
        return;
    QString error;
    if (save_STRONGlayer_file(path, *strongLayer, &error))
        statusRight = QString("saved STRONGlayer as %1").arg(path);
    else
        statusRight = QString("%1 could not be written: %2").arg(path, error);
    show_status();
}

void MainWindow::load_STRONGlayer() {
    if (strongBusy())
        return;
    const QString path = dialogs().openFileName("load STRONGlayer", "MVO STRONGlayer (*.mvs)");
    if (path.isEmpty())
        return;
    settings.setShowStrongLayer(true);
    QString error;
    strongLayer = load_STRONGlayer_file(path, *network, &error);
    refreshStrongLinks();
    if (!strongLayer) {
        statusRight = QString("%1 could not be read: %2").arg(path, error);
        show_status();
        report_failure(QString("Cannot load the STRONGlayer %1: %2").arg(QDir::toNativeSeparators(path), error));
    }
    render_map();
}
