// montavio-cli analyse: a GPX or FIT recording as the program reads it after cleaning, as one
// JSON object; the figures the file lacks are null. "dropped_samples" counts the samples whose
// position was not used (none recorded, or a jump no rider makes).
#include "cli/cli_common.h"
#include "cli/cli_registry.h"

#include "formats/recording.h"
#include "formats/recording_analysis.h"
#include "profile/power_parameters.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <optional>

namespace {

QJsonValue optional_value(const std::optional<double> &v, int decimals) {
    return v && std::isfinite(*v) ? QJsonValue(json_rounded(*v, decimals)) : QJsonValue(QJsonValue::Null);
}

int run(const QStringList &args, QTextStream &out, QTextStream &err) {
    if (args.size() != 1 || args[0].startsWith("--")) {
        err << "analyse: expected one file, FILE.gpx or FILE.fit\n";
        return 2;
    }
    const QString path = args[0];
    const QString name = QFileInfo(path).fileName();
    if (!name.endsWith(".gpx") && !name.endsWith(".fit")) {
        err << "analyse: " << path << " is neither a .gpx nor a .fit file\n";
        return 2;
    }
    const Recording rec = import_recording(path, true);
    if (rec.samples.empty()) {
        err << "analyse: no samples in " << path
            << (rec.report.error.isEmpty() ? QString() : ": " + rec.report.error) << "\n";
        return 1;
    }
    const RecordingSummary s = summarise_recording(rec, default_power_parameters());
    QJsonObject o;
    o["points"] = s.points;
    o["dropped_samples"] = s.droppedSamples;
    o["distance_km"] = json_rounded(s.distanceKm, 3);
    o["duration_s"] = json_rounded(s.durationS, 1);
    o["moving_s"] = json_rounded(s.movingS, 1);
    o["ascent_m"] = json_rounded(s.ascentM, 1);
    o["mean_power_w"] = optional_value(s.meanPowerW, 1);
    o["max_power_w"] = optional_value(s.maxPowerW, 1);
    o["np_w"] = optional_value(s.npW, 1);
    o["mean_hr"] = optional_value(s.meanHr, 1);
    o["trimp"] = optional_value(s.trimp, 1);
    out << QJsonDocument(o).toJson(QJsonDocument::Compact) << "\n";
    // a file read only up to a fault still gives its figures, with the reason on stderr
    if (!rec.report.complete)
        err << "analyse: " << path << " read up to a fault: " << rec.report.error << "\n";
    return 0;
}

const CliRegistration registration({"analyse", "analyse FILE.gpx|FILE.fit", run});

} // namespace
