// montavio-cli strong: the climb-seeking route family between two crossroads (or from one,
#include "cli/cli_common.h"
// with an open end), with the window's settings and defaults, as JSON on standard output.
#include "cli/cli_places.h"
#include "cli/cli_registry.h"

#include "common/settings.h"
#include "network/mvo_file.h"
#include "network/osm.h"
#include "routing/route_search.h"
#include "routing/strong_calc.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <memory>

namespace {

// The mode's record of a window settings file, so a run can repeat what the window was set to.
bool stored_strong_settings(const QString &path, STRONGsettings::Mode mode, STRONGsettings &s,
                            QString &error) {
    // The stored records lie one after another in the order of the mode values, so a mode's record
    // begins at kRecordSize times its value.
    Settings settings;
    QString reason;
    const qint64 n = cli_read_settings(path, settings, reason);
    const std::size_t at = STRONGsettings::kRecordSize * std::size_t(mode);
    // The file offset counts from the start of the file and includes kStrongM, while
    // strongSettings() already begins at that block, so the copy adds just the offset within it.
    // The length test must come first, or a short file would yield bytes that were not read from
    // it.
    if (settings_hold(n, settings_layout::kStrongM + at, STRONGsettings::kRecordSize)) {
        s = STRONGsettings::fromBytes(settings.strongSettings().data() + at);
        return true;
    }
    // s keeps its earlier values on failure. A negative count means the file could not be read at
    // all, any other count that it ended before this record.
    error = QString("cannot read the STRONG settings from %1 (%2)")
                .arg(path, n < 0 ? reason : QString("file too short"));
    return false;
}

// Why the calculation gave no result: an end outside the way types, no connection at all, or
// none inside the area the settings let the search cover.
QString empty_reason(OSM &db, KOO *start, KOO *end, int lo, int hi) {
    // The start is tested before the end, and a null end, which stands for an open end, is
    // skipped.
    for (const KOO *k : {start, end})
        if (k && !window_excludes(*k, lo, hi).isEmpty())
            return window_excludes(*k, lo, hi);
    if (!end)
        return QString("no route from crossroad %1 within way types %2..%3").arg(start->id()).arg(lo).arg(hi);
    // With two ends, a plain route search without the STRONG settings tells the two remaining
    // cases apart: if it finds a connection, the search area was the obstacle, otherwise the
    // network within the way types is.
    RouteSearch search(&db);
    search.ensureSlots(false);
    const std::optional<Track> connection = search.pairRoute(start, end, int8_t(hi), int8_t(lo));
    if (connection && !connection->empty())
        return "a connection exists, but none within the search area of these settings";
    return no_route_reason(start, end, lo, hi);
}

// Builds a StrongRequest from the options, lets StrongCalculation fill the results and prints
// them. Bad arguments return 2 and unusable files or places 1; an empty result list returns
// kExitNoRoute, but its JSON is still printed.
int run(const QStringList &args, QTextStream &out, QTextStream &err) {
    CliOptions opt;
    QString error;
    if (!opt.parse(args, {"db", "from", "to", "kind", "step", "types", "restrictions", "settings"}, error)) {
        err << "strong: " << error << "\n";
        return 2;
    }
    if (opt.values("db").isEmpty() || opt.value("from").isEmpty()) {
        err << "strong: --db and --from are required\n";
        return 2;
    }
    const QString kindText = opt.value("kind").isEmpty() ? QString("m") : opt.value("kind");
    STRONGsettings::Mode mode;
    if (kindText == "m")
        mode = STRONGsettings::M;
    else if (kindText == "s")
        mode = STRONGsettings::S;
    else if (kindText == "c")
        mode = STRONGsettings::C;
    else {
        err << "strong: unknown kind '" << kindText << "' (expected m, s or c)\n";
        return 2;
    }
    StrongRequest request;
    // The settings are layered, later ones winning: the mode's defaults, then the record from the
    // settings file, then --step and --restrictions. Moving the file's record below those options
    // would undo what the user typed.
    request.settings = STRONGsettings::defaults(mode);
    if (!opt.value("settings").isEmpty() &&
        !stored_strong_settings(opt.value("settings"), mode, request.settings, error)) {
        err << "strong: " << error << "\n";
        return 1;
    }
    // Ascent amounts are switched on for kinds m and s and off for c, whichever source the
    // settings came from.
    request.ascentAmounts = mode != STRONGsettings::C;
    if (!opt.value("step").isEmpty()) {
        bool ok = false;
        const uint step = opt.value("step").toUInt(&ok);
        // Zero parses as a number but is refused as a step, just like text that is no number.
        if (!ok || step == 0) {
            err << "strong: bad step '" << opt.value("step") << "' (expected a positive whole number)\n";
            return 2;
        }
        request.settings.step = step;
    }
    const QString restrictions = opt.value("restrictions");
    // The option and the field have opposite senses: "off" sets noRestrictions to true. Without
    // the option, the value from the defaults or the settings file stays.
    if (restrictions == "on" || restrictions == "off")
        request.settings.noRestrictions = restrictions == "off";
    else if (!restrictions.isEmpty()) {
        err << "strong: bad restrictions '" << restrictions << "' (expected on or off)\n";
        return 2;
    }
    // The window without --types is 0..4 here; it is set in this command and does not come from
    // the settings record.
    int lo = 0, hi = 4;
    if (!opt.value("types").isEmpty() && !parse_type_window(opt.value("types"), lo, hi)) {
        err << "strong: bad type window '" << opt.value("types") << "' (expected MIN..MAX within 0..15)\n";
        return 2;
    }
    request.typeMin = int8_t(lo);
    request.typeMax = int8_t(hi);

    const std::unique_ptr<OSM> db = load_databases("strong", opt.values("db"), err);
    if (!db)
        return 1;
    request.network = db.get();
    request.start = resolve_crossroad(*db, opt.value("from"), lo, hi, error);
    // The end is looked up only after the start was found, so error names the first place that
    // failed. Without --to, request.end is left alone and the search has an open end.
    if (request.start && !opt.value("to").isEmpty())
        request.end = resolve_crossroad(*db, opt.value("to"), lo, hi, error);
    if (!request.start || (!opt.value("to").isEmpty() && !request.end)) {
        err << "strong: " << error << "\n";
        return 1;
    }

    StrongResults results;
    StrongCalculation calc(request, results);
    calc.run();
    // A calculation that failed is kept apart from one that ran and found nothing: the first ends
    // here with 1, the second reaches the empty list below.
    if (!calc.error().isEmpty()) {
        err << "strong: " << calc.error() << "\n";
        return 1;
    }
    QJsonArray list;
    for (int i = 0; i < results.count(); ++i) {
        // A slot may be empty. It is skipped, but index keeps the slot's number, so results in
        // slots 0 and 2 are printed with index 0 and 2 and not renumbered.
        const auto &t = results.results[size_t(i)];
        if (!t)
            continue;
        // The route's points are the sum over its links; empty link entries count nothing.
        double points = 0;
        for (Neighbour *l : t->links())
            if (l)
                points += strong_link_points(l);
        const QJsonArray crossroads = crossroad_ids(t->firstPoint(), *t);
        QJsonObject o;
        o["index"] = i;
        o["length_km"] = json_km(t->length());
        o["ascent_m"] = json_m(t->routingHm);
        o["points"] = json_rounded(points, 2);
        o["crossroads"] = crossroads;
        list.append(o);
    }
    QJsonObject result;
    result["results"] = list;
    // Printed before the test for an empty list, so a caller reading standard output gets valid
    // JSON with "results": [] even when the exit code reports no route.
    out << QJsonDocument(result).toJson(QJsonDocument::Compact) << "\n";
    if (list.isEmpty()) {
        err << "strong: no route: " << empty_reason(*db, request.start, request.end, lo, hi) << "\n";
        return kExitNoRoute;
    }
    return 0;
}

const CliRegistration registration(
    {"strong",
     "strong --db FILE.mvo [--db MORE.mvo ...] --from ID|LAT,LON [--to ID|LAT,LON] [--kind m|s|c] [--step N] "
     "[--restrictions on|off] [--types MIN..MAX] [--settings settings.stg]\n"
     "  no --to: an open end; without --settings the window's defaults; places: a crossroad id, or LAT,LON "
     "for\n"
     "  the nearest crossroad within the way types\n"
     "  exit 0: results; 1: a file or place cannot be used; 2: bad arguments; 3: no route (\"results\": [] "
     "on\n"
     "  standard output, the reason on standard error)",
     run});

} // namespace
