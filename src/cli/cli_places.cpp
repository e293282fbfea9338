/*
 * Turns what a user names on the command line into crossroads and height folders, and puts
 * failures into words. The checks answer with a text that says what is wrong, and an empty text
 * means no objection. To explain a missing route, the way types at each end are collected,
 * compared with the window and, if none fits, printed as runs.
 */
#include "cli/cli_places.h"

#include "network/osm.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

KOO *resolve_crossroad(const OSM &db, const QString &text, int typeMin, int typeMax, QString &error) {
    const QStringList parts = text.split(',');
    bool ok = false;
    // One comma makes it a position, anything else is tried as an id; '1,2,3' thus fails as an id.
    if (parts.size() == 2) {
        bool okLon = false;
        const double lat = parts[0].toDouble(&ok), lon = parts[1].toDouble(&okLon);
        if (!ok || !okLon || !(lat >= -90 && lat <= 90 && lon >= -180 && lon <= 180)) {
            error = QString("bad position '%1' (expected LAT,LON)").arg(text);
            return nullptr;
        }
        float bestKm = 1e10f;
        KOO *k = db.nearest_crossroad(lat, lon, typeMin, typeMax, bestKm);
        if (!k)
            error =
                QString("no crossroad near %1 within way types %2..%3").arg(text).arg(typeMin).arg(typeMax);
        return k;
    }
    const qlonglong id = text.toLongLong(&ok);
    KOO *k = ok ? db.find_node(id) : nullptr;
    // A node without links may be in the database but is no crossroad, so it is refused like an
    // unknown id.
    if (!k || !k->neighbours)
        error = QString("unknown crossroad id '%1' (expected an id or LAT,LON)").arg(text);
    return k && k->neighbours ? k : nullptr;
}

std::set<int> link_way_types(const KOO &crossroad) {
    std::set<int> types;
    if (crossroad.neighbours)
        for (const Neighbour *l = crossroad.neighbours->head; l; l = l->next)
            if (l->way)
                types.insert(l->way->typ);
    return types;
}

namespace {

// "2..3, 9..9": the types as runs of neighbouring numbers.
QString type_runs(const std::set<int> &types) {
    QStringList runs;
    // The inner loop moves the iterator on, so the for has no step. For {2, 3, 9} it goes from 2
    // to 3, stops at 9 and gives 2..3, then 9..9.
    for (auto it = types.begin(); it != types.end();) {
        int last = *it;
        const int first = last;
        while (++it != types.end() && *it == last + 1)
            last = *it;
        runs << QString("%1..%2").arg(first).arg(last);
    }
    return runs.join(", ");
}

} // namespace

QString window_excludes(const KOO &crossroad, int typeMin, int typeMax) {
    const std::set<int> types = link_way_types(crossroad);
    if (types.empty())
        return QString("crossroad %1 has no links").arg(crossroad.id());
    for (int t : types)
        if (t >= typeMin && t <= typeMax)
            return {};
    return QString("crossroad %1 lies only on way types %2, outside the routing window %3..%4 (--types)")
        .arg(crossroad.id())
        .arg(type_runs(types))
        .arg(typeMin)
        .arg(typeMax);
}

// Asks about from before to, so from's reason wins when both ends lie outside; a null end is
// passed over.
QString no_route_reason(const KOO *from, const KOO *to, int typeMin, int typeMax) {
    for (const KOO *end : {from, to})
        if (end)
            if (const QString why = window_excludes(*end, typeMin, typeMax); !why.isEmpty())
                return why;
    return QString("no connection within way types %1..%2").arg(typeMin).arg(typeMax);
}

QString height_folder_problem(const QString &folder) {
    const QFileInfo info(folder);
    if (!info.exists())
        return QString("height folder %1 does not exist").arg(QDir::toNativeSeparators(folder));
    if (!info.isDir())
        return QString("height folder %1 is not a folder").arg(QDir::toNativeSeparators(folder));
    // Looks only at files directly in the folder, not in its subfolders.
    if (QDir(folder).entryList({"*.hgt"}, QDir::Files).isEmpty())
        return QString("height folder %1 holds no .hgt tiles").arg(QDir::toNativeSeparators(folder));
    return {};
}
