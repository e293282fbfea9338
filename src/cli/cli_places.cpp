#include "cli/cli_places.h"

#include "network/osm.h"
#include "track/track.h"

#include <QJsonArray>

#include <QStringList>

KOO *resolve_crossroad(const OSM &db, const QString &text, int typeMin, int typeMax, QString &error) {
    const QStringList parts = text.split(',');
    bool ok = false;
    if (parts.size() == 2) {
        bool okLon = false;
        const double lat = parts[0].toDouble(&ok), lon = parts[1].toDouble(&okLon);
        if (!ok || !okLon) {
            error = QString("bad position '%1'").arg(text);
            return nullptr;
        }
        float bestKm = 1e10f;
        KOO *k = db.nearest_crossroad(lat, lon, typeMin, typeMax, bestKm);
        if (!k)
            error = QString("no crossroad near %1").arg(text);
        return k;
    }
    const qlonglong id = text.toLongLong(&ok);
    KOO *k = ok ? db.find_node(id) : nullptr;
    if (!k || !k->neighbours)
        error = QString("unknown crossroad id '%1'").arg(text);
    return k && k->neighbours ? k : nullptr;
}

void append_crossroad_ids(const Track &track, QJsonArray &ids) {
    for (const TrackNode &n : track.nodes)
        if (&n != &track.nodes.front() && n.point->neighbours && n.profileIndex >= 0)
            ids.append(qint64(n.point->id()));
}
