// montavio-cli tiles: web-map base tiles of a box rendered headless into DIR/z/x/y.png, by the
#include "cli/cli_common.h"
// same level renders the batch cuts its blocks from.
#include "cli/cli_map_settings.h"
#include "cli/cli_places.h"
#include "cli/cli_registry.h"

#include "elevation/height_server.h"
#include "map/map_tiles.h"
#include "network/mvo_file.h"
#include "network/osm.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <memory>

namespace {

// The limit holds for all zoom levels of a run together, not for each one.
constexpr qint64 kMaxTiles = 200000;

// The text gives longitude first, as LONMIN,LATMIN,LONMAX,LATMAX, while GeoBox takes both
// latitudes and then both longitudes: "7,45,8,46" becomes {45, 46, 7, 8}. A box without width or
// height is refused. box is filled before the range test, so its content counts only when the
// result is true.
bool parse_box(const QString &text, GeoBox &box) {
    const QStringList p = text.split(',');
    if (p.size() != 4)
        return false;
    double v[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        v[i] = p[i].toDouble(&ok);
        if (!ok)
            return false;
    }
    box = {v[1], v[3], v[0], v[2]};
    return box.lonMin < box.lonMax && box.latMin < box.latMax && box.lonMin >= -180 && box.lonMax <= 180 &&
           box.latMin >= -85.06 && box.latMax <= 85.06;
}

// A single number stands for both ends, so "12" means 12..12, and "9..12" gives four levels. With
// more than two parts a and b stay false and the text is refused.
bool parse_zooms(const QString &text, int &z1, int &z2) {
    const QStringList p = text.split("..");
    bool a = false, b = false;
    if (p.size() == 1) {
        z1 = z2 = p[0].toInt(&a);
        b = a;
    } else if (p.size() == 2) {
        z1 = p[0].toInt(&a);
        z2 = p[1].toInt(&b);
    }
    return a && b && z1 >= 0 && z2 <= 20 && z1 <= z2;
}

int run(const QStringList &args, QTextStream &out, QTextStream &err) {
    CliOptions opt;
    QString error;
    if (!opt.parse(args, {"db", "box", "zoom", "out", "hgt", "settings"}, error)) {
        err << "tiles: " << error << "\n";
        return 2;
    }
    GeoBox box;
    int z1 = 0, z2 = 0;
    // A missing --box or --zoom is caught by the two parsers below, since an empty text has
    // neither four parts nor a number.
    if (opt.values("db").isEmpty() || opt.value("out").isEmpty()) {
        err << "tiles: --db, --box, --zoom and --out are required\n";
        return 2;
    }
    if (!parse_box(opt.value("box"), box)) {
        err << "tiles: bad box '" << opt.value("box") << "' (expected LONMIN,LATMIN,LONMAX,LATMAX on the map)\n";
        return 2;
    }
    if (!parse_zooms(opt.value("zoom"), z1, z2)) {
        err << "tiles: bad zoom '" << opt.value("zoom") << "' (expected Z1..Z2 within 0..20)\n";
        return 2;
    }
    // Counted before any database is loaded, so a request that is too large ends quickly. The sum
    // has 64 bits because each further level holds about four times as many tiles.
    qint64 count = 0;
    for (int z = z1; z <= z2; ++z)
        count += qint64(tiles_in_box(box, z).size());
    if (count > kMaxTiles) {
        err << "tiles: the box holds " << count << " tiles, more than " << kMaxTiles << " in one run\n";
        return 2;
    }
    if (const QString hgt = opt.value("hgt"); !hgt.isEmpty()) {
        if (const QString problem = height_folder_problem(hgt); !problem.isEmpty()) {
            err << "tiles: " << problem << "\n";
            return 2;
        }
    }
    MapSettings settings;
    if (!cli_map_settings(opt.value("settings"), settings, error)) {
        err << "tiles: " << error << "\n";
        return 1;
    }
    const std::unique_ptr<OSM> db = load_databases("tiles", opt.values("db"), err);
    if (!db)
        return 1;
    HeightServer heights;
    heights.setSource(HeightResolution::SRTM3, opt.value("hgt"));
    // The layer refers to the database, heights and settings by pointer, so they must live until
    // the last tile is rendered. Without --hgt it gets a null height source, and heights stays out
    // of use.
    const TileLayer layer{db.get(), opt.value("hgt").isEmpty() ? nullptr : &heights, &settings, nullptr};
    QJsonArray zooms;
    TileReport all;
    for (int z = z1; z <= z2; ++z) {
        // Each level is rendered by its own call, with z as both ends of the range, because the
        // JSON reports the written tiles per level; all gathers the totals and errors.
        const TileReport r = render_box_tiles(layer, box, z, z, opt.value("out"));
        zooms.append(QJsonObject{{"zoom", z}, {"tiles", r.written}});
        all.add(r);
    }
    QJsonObject result{{"tiles", all.written}, {"zooms", zooms}, {"errors", QJsonArray::fromStringList(all.errors)}};
    out << QJsonDocument(result).toJson(QJsonDocument::Compact) << "\n";
    // Failed tiles do not stop the run. The JSON above already lists every error, so standard
    // error gets the number and the first one.
    if (!all.errors.isEmpty()) {
        err << "tiles: " << all.errors.size() << " tiles not written: " << all.errors.first() << "\n";
        return 1;
    }
    return 0;
}

const CliRegistration registration({"tiles",
                                    "tiles --db FILE.mvo [--db MORE.mvo ...] --box LONMIN,LATMIN,LONMAX,LATMAX "
                                    "--zoom Z1..Z2 --out DIR [--hgt SRTM3-FOLDER] [--settings settings.stg]",
                                    run});

} // namespace
