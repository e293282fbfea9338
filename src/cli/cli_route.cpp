// montavio-cli route: one route between two crossroads, as JSON on standard output.
#include "cli/cli_common.h"
#include "cli/cli_places.h"
#include "cli/cli_registry.h"

#include "common/settings.h"
#include "formats/gpx_writer.h"
#include "network/mvo_file.h"
#include "network/osm.h"
#include "profile/least_time.h"
#include "routing/routing_modes.h"

#include <cmath>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <memory>

namespace {

// The rider of a settings file: the one given, else the window's settings file, else the
// default rider. False (with the reason) only when a given file cannot be read or lacks it.
bool stored_power_parameters(const QString &given, PowerParameters &rider, QString &error) {
    rider = default_power_parameters();
    Settings settings;
    QString reason;
    const qint64 n = cli_read_settings(given, settings, reason);
    if (settings_hold(n, settings_layout::kPowerParameters, settings_layout::kPowerParametersSize)) {
        rider = power_parameters_from(settings.powerParameters());
        return true;
    }
    if (given.isEmpty())
        return true;
    error =
        QString("cannot read the rider from %1 (%2)").arg(given, n < 0 ? reason : QString("file too short"));
    return false;
}

int run(const QStringList &args, QTextStream &out, QTextStream &err) {
    CliOptions opt;
    QString error;
    if (!opt.parse(args, {"db", "from", "to", "mode", "types", "settings", "gpx"}, error)) {
        err << "route: " << error << "\n";
        return 2;
    }
    const QStringList dbs = opt.values("db");
    if (dbs.isEmpty() || opt.value("from").isEmpty() || opt.value("to").isEmpty()) {
        err << "route: --db, --from and --to are required\n";
        return 2;
    }
    RouteMode mode = RouteMode::Short;
    const QString modeText = opt.value("mode");
    if (modeText == "flat")
        mode = RouteMode::Flat;
    else if (modeText == "time")
        mode = RouteMode::MinTime;
    else if (!modeText.isEmpty() && modeText != "short") {
        err << "route: unknown mode '" << modeText << "'\n";
        return 2;
    }
    RoutingSettings settings;
    int lo = settings.routeTypeMin, hi = settings.routeTypeMax;
    if (!opt.value("types").isEmpty() && !parse_type_window(opt.value("types"), lo, hi)) {
        err << "route: bad type window '" << opt.value("types") << "' (expected MIN..MAX within 0..15)\n";
        return 2;
    }
    settings.routeTypeMin = int8_t(lo);
    settings.routeTypeMax = int8_t(hi);

    const std::unique_ptr<OSM> db = load_databases("route", dbs, err);
    if (!db)
        return 1;
    KOO *from = resolve_crossroad(*db, opt.value("from"), lo, hi, error);
    KOO *to = from ? resolve_crossroad(*db, opt.value("to"), lo, hi, error) : nullptr;
    if (!from || !to) {
        err << "route: " << error << "\n";
        return 1;
    }
    PowerParameters rider;
    if (!stored_power_parameters(opt.value("settings"), rider, error)) {
        err << "route: " << error << "\n";
        return 1;
    }
    const PowerPhysics physics = PowerModel(&rider).physics();
    // as key T does: every link weighs its travel time
    if (mode == RouteMode::MinTime)
        set_travel_time_weights(*db, physics);
    RouteSearch search(db.get()); // copies the network when it first routes
    TrackSession session;
    session.segmentStart = from;
    session.segmentEnd = to;
    QJsonObject result;
    QJsonArray crossroads;
    const bool found = from == to || route_segment(search, session, mode, settings, nullptr);
    if (found)
        crossroads = crossroad_ids(from, session.committed);
    result["found"] = found;
    result["length_km"] = json_km(session.committed.length());
    result["ascent_m"] = json_m(session.committed.routingHm);
    result["crossroads"] = crossroads;
    result["time_s"] = found ? json_s(route_travel_time(session.committed.links(), physics)) : 0.0;
    if (!found) {
        // the JSON still tells a script "found": false; the reason is for the person reading
        out << QJsonDocument(result).toJson(QJsonDocument::Compact) << "\n";
        err << "route: no route: " << no_route_reason(from, to, lo, hi)
            << (opt.value("gpx").isEmpty() ? QString() : ", nothing written to " + opt.value("gpx")) << "\n";
        return kExitNoRoute;
    }
    // the route as GPX, written as the window's "save gpx" writes it
    if (const QString gpx = opt.value("gpx");
        !gpx.isEmpty() && !write_gpx(session.committed, gpx, {}, &error)) {
        err << "route: cannot write " << gpx << ": " << error << "\n";
        return 1;
    }
    out << QJsonDocument(result).toJson(QJsonDocument::Compact) << "\n";
    return 0;
}

const CliRegistration
    registration({"route",
                  "route --db FILE.mvo [--db MORE.mvo ...] --from ID|LAT,LON --to ID|LAT,LON "
                  "[--mode short|flat|time] [--types MIN..MAX] [--settings settings.stg] [--gpx OUT.gpx]\n"
                  "  places: a crossroad id, or LAT,LON for the nearest crossroad within the way types\n"
                  "  exit 0: a route; 1: a file or place cannot be used; 2: bad arguments; 3: no route\n"
                  "  (\"found\": false on standard output, the reason on standard error)",
                  run});

} // namespace
