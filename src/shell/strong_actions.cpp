// The main window's STRONG commands: the page keys, the calculation's file, the settings
// dialog and the STRONGlayer. The calculation itself is the planner's.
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

} // namespace

STRONGsettings MainWindow::strongSettings(RoutingMode m) const { return planner->strongSettings(m); }

// Where the step goes depends on the mode. StrongLayerView moves layerIndex here, StrongC and
// StrongS pass delta to the planner, and every other mode ignores the key.
void MainWindow::pageKey(int delta) {
    if (mode == RoutingMode::StrongLayerView) {
        if (!strongLayer)
            return;
        // State 2 together with results counts as finished. The count must also be positive,
        // because std::clamp below needs an upper bound that is not under 0.
        if (STRONGstate != 2 || !STRONGresults || STRONGcount <= 0) {
            statusRight = kNoFinishedStrong;
            show_status();
            return;
        }
        // The index stops at both ends instead of wrapping: with a count of 5, index 4 and delta
        // +1 give min(5, 4) = 4, and index 0 with delta -1 stays 0.
        layerIndex = std::clamp(layerIndex + delta, 0, STRONGcount - 1);
        // Reweighting must come before refreshStrongLinks, which copies the heat values out of the
        // layer.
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
        planner->pageStrongResult(delta);
}

void MainWindow::STRONG_settings() {
    // Only accepted edits set the mode again, with its value unchanged, so that setMode runs once
    // more on the edited records.
    if (run_strong_settings_dialog(&dialogs(), settings.strongSettings().data(), this))
        setMode(mode);
}

void MainWindow::save_STRONGcalc() {
    if (STRONGstate != 2 || !STRONGresults) {
        // While a calculation is busy the command ends silently and leaves the status text as it
        // is.
        if (!strongBusy()) {
            statusRight = kNoFinishedStrong;
            show_status();
        }
        return;
    }
    const QString path = dialogs().saveFileName("save STRONG calculation ", "STRONG calculation(*.sca)");
    if (path.isEmpty())
        return;
    planner->saveStrong(path);
}

void MainWindow::load_STRONGcalc() {
    if (strongBusy())
        return;
    const QString path = dialogs().openFileName("open STRONG calculation ", "STRONG calculation(*.sca)");
    if (path.isEmpty())
        return;
    planner->loadStrong(path);
}

// --- STRONGlayer

void MainWindow::refreshStrongLinks() {
    // strongLinks_ holds copies, so this must run after each change to the layer. Clearing before
    // the null check makes a missing layer leave an empty list.
    strongLinks_.clear();
    if (!strongLayer)
        return;
    strongLinks_.reserve(strongLayer->entries.size());
    // Entries without a link are skipped, so the list can be shorter than the size reserved.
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
    // An existing layer, a loaded one included, is reweighted in place; only a missing one is
    // built. The leading :: picks the free function, since the plain name would find this member.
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
    // The result replaces the current layer even when reading fails. The links are therefore
    // rebuilt before the error is handled, which empties them if the layer is null.
    strongLayer = load_STRONGlayer_file(path, *network, &error);
    refreshStrongLinks();
    if (!strongLayer) {
        statusRight = QString("%1 could not be read: %2").arg(path, error);
        show_status();
        report_failure(QString("Cannot load the STRONGlayer %1: %2").arg(QDir::toNativeSeparators(path), error));
    }
    render_map();
}
