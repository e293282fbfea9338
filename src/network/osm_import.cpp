#include "network/osm_import.h"

#include "network/link_building.h"
#include "network/network_building.h"
#include "network/osm.h"
#include "network/osm_reader.h"

#include <cstdio>

int resolution_factor(HeightResolution resolution) {
    switch (resolution) {
    case HeightResolution::SRTM3: return 3;
    case HeightResolution::SRTM1: return 2;
    case HeightResolution::SRTM066: return 1;
    case HeightResolution::SRTM018: return 0;
    }
    return 3;
}

bool import_osm_file(OSM &db, const QString &path, HeightResolution resolution, const QString &folder,
                     const ImportCallbacks &cb, ReadReport *report) {
    auto status = [&](const char *text) {
        if (cb.status)
            cb.status(QString::fromLatin1(text));
    };
    auto message = [&](const QString &title, const QString &text) {
        if (cb.message)
            cb.message(title, text);
        else
            std::fprintf(stderr, "%s: %s\n", qPrintable(title), qPrintable(text));
    };
    if (cb.title)
        cb.title(path);
    status("Data is processed. This may last several minutes.");

    // A rejected or unreadable file must not run the stages over a database loaded earlier.
    const int32_t stateBefore = db.loadState;
    OsmReadOptions options;
    options.report = message;
    if (!set_file_name(db, path) || !read_file(db, report, options) || db.loadState < 2) {
        db.loadState = stateBefore;
        return false;
    }

    status("Data read. Continue with generating relational data base.");
    resolve_way_nodes(db);
    drop_unusable_ways(db);
    finish_entries(db);

    status("Data base ready. Processing OSM-Relationdata.");
    apply_route_relations(db);
    build_area_outlines(db, kListForest, 13);
    build_area_outlines(db, kListWater, 14);

    status("Relations processed. Loading heightdata server.");
    db.compute_extent();
    HeightServer heights;
    heights.setSource(resolution, folder);
    heights.loadArea(db.latMin - 0.1, db.latMax + 0.1, db.lonMin - 0.2, db.lonMax + 0.2);

    status("Heightdata ready. Ranking summits.");
    score_summits(db, heights);
    write_summit_list(db, cb.summitListPath);

    status("Summits ranked. Generating streets height data.");
    build_links_and_heights(db, heights, resolution_factor(resolution), message);
    derive_link_flags(db);
    db.rebuild_grid();

    status("OSM Processing has finished. First save data as *.mvo an restart programm.");
    return true;
}
