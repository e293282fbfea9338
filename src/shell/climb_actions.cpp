// The main window's climb analysis actions: each calls into the climb library and the map,
// and reports in the status line (and on standard error in argument runs).
#include "shell/mainwindow.h"

#include "climbs/climb_analysis.h"
#include "climbs/climb_batch.h"
#include "climbs/climb_layer.h"
#include "climbs/climb_outputs.h"
#include "climbs/climb_profile.h"
#include "map/climb_drawing.h"
#include "map/map_widget.h"
#include "profile/plot2d.h"
#include "profile/power_analysis.h"
#include "profile/power_model.h"
#include "shell/climb_dialog.h"

#include <QDir>

// Returns a reference, not a copy, so the edits the settings dialog makes in AnalyseClimbs reach
// the record itself.
ClimbSettings &MainWindow::climbSettings() {
    return climb_settings_of(settings.climbSettings());
}

// Takes ownership and destroys the layer shown before, so no pointer to the old one may be kept.
// Display is switched on before rendering so that the new layer appears at once.
void MainWindow::setClimbLayer(std::unique_ptr<Climblayer> layer) {
    climbLayer = std::move(layer);
    settings.setShowClimbLayer(true);
    render_map();
}

void MainWindow::AnalyseClimbs() {
    ClimbSettings &cs = climbSettings();
    if (!run_climb_settings_dialog(&dialogs(), cs, this))
        return;
    // The progress texts below overwrite statusRight, so the old text is saved to be put back when
    // no climb was found.
    const QString keep = statusRight;
    auto status = [this](const QString &text) {
        statusRight = text;
        show_status();
    };
    status("Analysing climbs ...");
    const std::vector<ClimbResult> results =
        analyse(*network, settings.routeTypeMin(), settings.routeTypeMax(), cs, heightServer.get());
    const QString folder = project_folder(cs), name = project_name(cs);
    QStringList failures;
    // error is taken by reference on purpose: in the calls below the writer fills it while the
    // arguments are being evaluated, and the reference shows the final text whatever the
    // evaluation order. It is read only after a failure, so text left by an earlier step does no
    // harm.
    auto check = [&failures](bool ok, const QString &path, const QString &error) {
        if (!ok)
            failures << QString("%1 could not be written: %2").arg(QDir::toNativeSeparators(path), error);
    };
    QString error;
    // Without results nothing is written, even if every output is switched on. A failed output
    // doesn't stop the later ones; the failures are gathered and shown together at the end.
    if (!results.empty()) {
        if (cs.createList)
            check(writeClimbList(results, cs.minDifficulty, folder, name, &error),
                  climb_list_path(folder, name), error);
        if (cs.createClimblayer) {
            status("Creating Climblayer ...");
            if (auto layer = buildLayer(results, cs.minDifficulty)) {
                // The file must be written before the next line, because the move leaves layer
                // null.
                check(writeLayer(layer.get(), folder, name, &error), layer_file_path(folder, name), error);
                setClimbLayer(std::move(layer));
            }
        }
        if (cs.createMap) {
            status("Generating map ...");
            const QString png = project_file(folder, name + ".png");
            // Runs after the layer step because it draws climbLayer, which that step replaces.
            // With createClimblayer off it gets null, so a layer loaded earlier stays out of the
            // image.
            check(render_climb_map(network.get(), heightServer.get(), mapSettings(),
                                   cs.createClimblayer ? climbLayer.get() : nullptr, cs.mapMegaPixels, png,
                                   &error),
                  png, error);
        }
        if (cs.createHtml) {
            status("Generating html data ...");
            check(writeWebData(results, cs.minDifficulty, ClimbBox{}, folder, name, &error),
                  web_data_paths(folder, name).join(", "), error);
        }
    }
    // say where the outputs went: the user chose the folder in a dialog long ago
    status(!failures.isEmpty() ? failures.join(" ")
           : results.empty()   ? keep
                               : QString("%1 climbs written to %2").arg(results.size()).arg(QDir::toNativeSeparators(folder)));
}

void MainWindow::load_Climblayer() {
    const QString path = dialogs().openFileName("load climblayer", "MVO climblayer (*.mvc)");
    if (path.isEmpty())
        return;
    // readLayer can return a usable layer and still leave complete false; the entries read so far
    // are then shown and the status line says that the rest is damaged.
    bool complete = false;
    std::unique_ptr<Climblayer> layer = readLayer(path, &complete);
    if (!layer) {
        settings.setShowClimbLayer(true);
        statusRight = QString("%1 could not be opened.").arg(QDir::toNativeSeparators(path));
        show_status();
        return;
    }
    // Counted before the move, after which layer is null.
    const size_t count = layer->entries.size();
    setClimbLayer(std::move(layer));
    statusRight = complete ? QString("%1 climbs loaded").arg(count)
                           : QString("%1 climbs loaded, the rest of %2 is damaged")
                                 .arg(count)
                                 .arg(QDir::toNativeSeparators(path));
    show_status();
}

void MainWindow::climb_analysis_current_segment() {
    // The report counts distances from the track's start, so power, heart rate and riding
    // time come from the model of the whole shown track.
    const Track &t = track.shown();
    // Stays empty for an empty track, so the report is called without a source of power, heart
    // rate or time.
    StretchFiguresFn figures;
    if (!t.empty()) {
        // follow must come before model(), so that the figures belong to the track being reported.
        powerAnalysis->follow(t); // a recording of this track keeps its figures
        const PowerModel &model = powerAnalysis->model();
        // Holds the model by reference, which is enough because the report text is finished before
        // this method returns. Distances a and b count from the track's start; riding time is the
        // difference of two running times, so 900 s at a and 1500 s at b give 600 s.
        figures = [&model](double a, double b) {
            return StretchFigures{model.meanPower(a, b), model.meanBpm(a, b),
                                  model.secondsAt(b) - model.secondsAt(a)};
        };
    }
    // The analysed stretch is whatever x range the profile plot currently shows, so zooming the
    // plot changes the report.
    dialogs().message(
        "Segments Climb analysis",
        current_segment_climb_report(t, profilePlot->get_xmin(), profilePlot->get_xmax(), figures));
}

// The counterpart of AnalyseClimbs for argument runs: no dialog, the stored settings as they are,
// and dir and box from the caller. It returns true only if no error was reported.
bool MainWindow::analyse_climbs_batch(const QString &dir, const CommandWindow &box) {
    statusRight = "Analysing climbs ...";
    show_status();
    const ClimbBatchReport report =
        run_climb_batch(*network, heightServer.get(), climbSettings(), settings.routeTypeMin(), dir,
                        ClimbBox{box.latMin, box.latMax, box.lonMin, box.lonMax});
    // Each error is reported on its own here, while the status line below joins them into one
    // text.
    for (const QString &line : report.errors)
        report_failure(line);
    statusRight =
        report.errors.isEmpty()
            ? QString("%1 climbs written to %2").arg(report.climbs).arg(QDir::toNativeSeparators(dir))
            : report.errors.join(" ");
    show_status();
    return report.errors.isEmpty();
}
