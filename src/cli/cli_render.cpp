// montavio-cli render: a map image of a box of a database, the same renderer as the program's -m=.
#include "cli/cli_common.h"
#include "cli/cli_places.h"
#include "cli/cli_registry.h"

#include "elevation/height_server.h"
#include "map/map_render.h"
#include "map/map_settings.h"
#include "network/mvo_file.h"
#include "network/osm.h"
#include "network/osm_import.h"

#include <QDir>

#include <memory>

namespace {

int run(const QStringList &args, QTextStream &out, QTextStream &err) {
    Q_UNUSED(out);
    CliOptions opt;
    QString error;
    if (!opt.parse(args, {"db", "hgt", "resolution", "box", "size", "out"}, error)) {
        err << "render: " << error << "\n";
        return 2;
    }
    const QStringList dbs = opt.values("db");
    const QString target = opt.value("out");
    const QStringList box = opt.value("box").split(','), size = opt.value("size").split(',');
    if (dbs.isEmpty() || target.isEmpty() || box.size() != 4 || size.size() != 2) {
        err << "render: --db, --box LONMIN,LATMIN,LONMAX,LATMAX, --size W,H and --out are required\n";
        return 2;
    }
    double v[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        v[i] = box[i].toDouble(&ok);
        if (!ok) {
            err << "render: bad box '" << opt.value("box") << "'\n";
            return 2;
        }
    }
    bool okW = false, okH = false;
    const int width = size[0].toInt(&okW), height = size[1].toInt(&okH);
    if (!okW || !okH || width <= 0 || height <= 0) {
        err << "render: bad size '" << opt.value("size") << "'\n";
        return 2;
    }
    if (const QString hgt = opt.value("hgt"); !hgt.isEmpty()) {
        if (const QString problem = height_folder_problem(hgt); !problem.isEmpty()) {
            err << "render: " << problem << "\n";
            return 2;
        }
    }
    const std::unique_ptr<OSM> db = load_databases("render", dbs, err);
    if (!db)
        return 1;
    HeightServer heights;
    heights.setSource(opt.value("resolution") == "1" ? HeightResolution::SRTM1 : HeightResolution::SRTM3,
                      opt.value("hgt"));
    MapSettings settings{}; // set_map_defaults leaves hikeBike as it finds it
    set_map_defaults(settings);
    QString missing;
    if (!render_map_image(db.get(), &heights, settings, width, height, GeoBox{v[1], v[3], v[0], v[2]}, target,
                          &error, &missing)) {
        err << "render: cannot write " << QDir::toNativeSeparators(target) << ": " << error << "\n";
        return 1;
    }
    if (!missing.isEmpty())
        err << "render: warning: " << missing << "\n";
    return 0;
}

const CliRegistration registration({"render",
                                    "render --db FILE.mvo [--db MORE.mvo ...] [--hgt FOLDER] [--resolution 1|3] "
                                    "--box LONMIN,LATMIN,LONMAX,LATMAX --size W,H --out FILE.png",
                                    run});

} // namespace
