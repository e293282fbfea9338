/*
 * Loads databases, lists the crossroads of a track and reads settings on behalf of the
 * subcommands. Loading stops at the first file that fails and gives up what was already read, so a
 * caller gets the whole network or null. Settings fall back to defaults only when the default file
 * is absent, not when reading it fails.
 */
#include "cli/cli_common.h"

#include "network/mvo_file.h"
#include "network/osm.h"
#include "track/track.h"

#include <QFileInfo>

std::unique_ptr<OSM> load_databases(const QString &command, const QStringList &paths, QTextStream &err) {
    auto db = std::make_unique<OSM>();
    for (const QString &path : paths) {
        const MvoLoadResult r = load_mvo_file(*db, path);
        if (!r.opened || !r.complete) {
            err << command << ": cannot read " << path << (r.error.isEmpty() ? QString() : ": " + r.error)
                << "\n";
            return nullptr;
        }
    }
    return db;
}

void append_crossroad_ids(const Track &track, QJsonArray &ids) {
    // Compares addresses, not ids, so a round trip can list its starting crossroad again at the
    // end.
    for (const TrackNode &n : track.nodes)
        if (&n != &track.nodes.front() && n.point->neighbours && n.profileIndex >= 0)
            ids.append(qint64(n.point->id()));
}

QJsonArray crossroad_ids(const KOO *first, const Track &track) {
    QJsonArray ids;
    if (first)
        ids.append(qint64(first->id()));
    append_crossroad_ids(track, ids);
    return ids;
}

qint64 cli_read_settings(const QString &given, Settings &s, QString &error) {
    const QString path = given.isEmpty() ? settings_file_path() : given;
    if (given.isEmpty() && !QFileInfo::exists(path)) {
        set_defaults(s);
        return 0;
    }
    return read_settings_file(s, path, &error);
}
