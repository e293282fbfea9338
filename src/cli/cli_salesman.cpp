// montavio-cli salesman: a tour through track pieces ("customers") in the order with the
#include "cli/cli_common.h"
// shortest connections, as key A plans it in the window.
#include "cli/cli_places.h"
#include "cli/cli_registry.h"

#include "network/mvo_file.h"
#include "network/osm.h"
#include "routing/route_search.h"
#include "routing/routing_modes.h"
#include "routing/salesman.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <memory>

namespace {

// Checks all arguments before any file is opened, so a usage mistake returns 2 without loading a
// database. After that, a file or place that cannot be used returns 1, and a missing connection
// returns kExitNoRoute. Nothing is written to out until the whole tour is assembled.
int run(const QStringList &args, QTextStream &out, QTextStream &err) {
    CliOptions opt;
    QString error;
    if (!opt.parse(args, {"db", "customer", "from", "to", "types"}, error)) {
        err << "salesman: " << error << "\n";
        return 2;
    }
    const QStringList dbs = opt.values("db"), pieces = opt.values("customer");
    if (dbs.isEmpty() || pieces.isEmpty()) {
        err << "salesman: --db and at least one --customer are required\n";
        return 2;
    }
    // The tour counts as closed exactly when start is null, so an end given alone would be handed
    // on together with a closed tour.
    if (!opt.value("to").isEmpty() && opt.value("from").isEmpty()) {
        err << "salesman: --to needs --from (a tour without a start is closed)\n";
        return 2;
    }
    RoutingSettings settings;
    // The window starts from the routing defaults and is replaced when --types is given.
    int lo = settings.routeTypeMin, hi = settings.routeTypeMax;
    if (!opt.value("types").isEmpty() && !parse_type_window(opt.value("types"), lo, hi)) {
        err << "salesman: bad type window '" << opt.value("types") << "' (expected MIN..MAX within 0..15)\n";
        return 2;
    }
    // Checks the number of parts alone: "12:34" passes, while "12" and "1:2:3" fail. The colon can
    // separate the ends because LAT,LON uses a comma. Whether each end names a place is found out
    // by resolve_crossroad once the network is loaded.
    for (const QString &piece : pieces)
        if (piece.split(':').size() != 2) {
            err << "salesman: bad customer '" << piece << "' (expected FROM:TO, each an id or LAT,LON)\n";
            return 2;
        }

    const std::unique_ptr<OSM> db = load_databases("salesman", dbs, err);
    if (!db)
        return 1;
    KOO *start = nullptr, *end = nullptr;
    // Without --from the condition stops at its first half, so start stays null and no error is
    // raised.
    if (!opt.value("from").isEmpty() && !(start = resolve_crossroad(*db, opt.value("from"), lo, hi, error))) {
        err << "salesman: --from: " << error << "\n";
        return 1;
    }
    if (!opt.value("to").isEmpty() && !(end = resolve_crossroad(*db, opt.value("to"), lo, hi, error))) {
        err << "salesman: --to: " << error << "\n";
        return 1;
    }
    // One search serves both the customers' own routes and the connections between them in
    // SalesmanProblem.
    RouteSearch search(db.get());
    search.ensureSlots(false);
    // each customer is the shortest route between its two places
    std::vector<Track> customers;
    for (int i = 0; i < pieces.size(); ++i) {
        const QStringList ends = pieces[i].split(':');
        KOO *a = resolve_crossroad(*db, ends[0], lo, hi, error);
        // The second end is looked up only when the first was found, so error still tells why the
        // first one failed.
        KOO *b = a ? resolve_crossroad(*db, ends[1], lo, hi, error) : nullptr;
        // Two equal ends are not searched, since they give no route to travel. The upper way type
        // comes before the lower one here, the reverse of resolve_crossroad.
        std::optional<Track> piece = a && b && a != b ? search.pairRoute(a, b, int8_t(hi), int8_t(lo)) : std::nullopt;
        if (!a || !b || a == b) {
            err << "salesman: customer " << i << " (" << pieces[i]
                << ") is no route: " << (a == b && a ? QString("both ends are the same crossroad") : error)
                << "\n";
            return 1;
        }
        // Both ends are known to exist and to differ by now, so what remains is a missing
        // connection, with its own exit code.
        if (!piece || piece->empty()) {
            err << "salesman: customer " << i << " (" << pieces[i]
                << ") is no route: " << no_route_reason(a, b, lo, hi) << "\n";
            return kExitNoRoute;
        }
        // Each piece adds exactly one customer or ends the run, so index i means the same customer
        // here and in pieces. The messages about unreachable customers rely on that.
        customers.push_back(std::move(*piece));
    }
    SalesmanProblem problem(search, std::move(customers), start, end, int8_t(hi), int8_t(lo));
    if (!problem.unreachable().empty()) {
        QStringList named;
        for (int i : problem.unreachable())
            named << QString("customer %1 (%2)").arg(i).arg(pieces[i]);
        err << "salesman: " << named.join(", ") << " could not be reached within way types " << lo << ".."
            << hi << "\n";
        return kExitNoRoute;
    }
    const bool closed = !start;
    const SalesmanTour tour = problem.solve(closed);
    if (!tour.found) {
        err << "salesman: no tour: " << (end ? "the end cannot be reached from any customer" : "a connection is missing")
            << "\n";
        return kExitNoRoute;
    }
    const Track whole = problem.assemble(tour, closed);
    QJsonArray order, crossroads;
    for (int i : problem.order(tour, closed))
        order.append(i);
    // An empty tour track has no first point to ask for, so crossroads then stays an empty array.
    if (!whole.empty()) {
        crossroads = crossroad_ids(whole.firstPoint(), whole);
    }
    QJsonObject result;
    result["order"] = order;
    result["crossroads"] = crossroads;
    result["length_km"] = json_km(whole.length());
    result["estimate"] = tour.estimate;
    out << QJsonDocument(result).toJson(QJsonDocument::Compact) << "\n";
    return 0;
}

const CliRegistration
    registration({"salesman",
                  "salesman --db FILE.mvo [--db MORE.mvo ...] --customer FROM:TO [--customer ...] "
                  "[--from ID|LAT,LON [--to ID|LAT,LON]] [--types MIN..MAX]\n"
                  "  each customer is the shortest route FROM -> TO (ids or LAT,LON); without "
                  "--from the tour is closed\n"
                  "  exit 0: a tour; 1: a file or place cannot be used; 2: bad arguments; 3: no route (a "
                  "customer cannot be\n"
                  "  routed or reached within the way types, named on standard error)",
                  run});

} // namespace
