/*
 * Runs the climb analysis for three way-type windows that share their lower end and writes each
 * run's results under its own project name. The folder is made first, and failing there ends the
 * batch at once. After that a failed write only adds a line to the report, and the remaining
 * outputs and runs still go ahead.
 */
#include "climbs/climb_batch.h"

#include "climbs/climb_analysis.h"
#include "climbs/climb_layer.h"

#include <QDir>
#include <QFileInfo>

// With j = 3, "out\alps\" becomes "out/alps" and then "alps-3".
QString batch_project_name(const QString &dir, int j) {
    // Batch commands may name folders with backslashes on any system.
    QString clean = QDir::cleanPath(QString(dir).replace('\\', '/'));
    while (clean.size() > 1 && clean.endsWith('/'))
        clean.chop(1);
    return QFileInfo(clean).fileName() + QString("-%1").arg(j);
}

ClimbBatchReport run_climb_batch(OSM &network, HeightServer *heights, const ClimbSettings &settings,
                                 int typeMin, const QString &dir, const ClimbBox &box) {
    ClimbBatchReport report;
    if (!QDir().mkpath(dir)) {
        report.errors << QString("%1 could not be made.").arg(dir);
        return report;
    }
    // error is taken by reference, so the text set by the write call in the same argument list is
    // seen here whatever order the arguments are evaluated in.
    auto note = [&report](bool ok, const QStringList &paths, const QString &error) {
        if (ok)
            report.written << paths;
        else
            report.errors << QString("%1 could not be written: %2").arg(paths.join(", "), error);
    };
    for (int j = 3; j <= 5; ++j) {
        const std::vector<ClimbResult> results = analyse(network, typeMin, j, settings, heights);
        if (results.empty())
            continue;
        // The windows overlap, so a climb found in several runs is counted once per run.
        report.climbs += int(results.size());
        const QString name = batch_project_name(dir, j);
        QString error;
        note(writeWebData(results, settings.minDifficulty, box, dir, name, &error), web_data_paths(dir, name),
             error);
        note(writeClimbList(results, settings.minDifficulty, dir, name, &error), {climb_list_path(dir, name)},
             error);
        const auto layer = buildLayer(results, settings.minDifficulty);
        if (layer)
            note(writeLayer(layer.get(), dir, name, &error), {layer_file_path(dir, name)}, error);
    }
    return report;
}
