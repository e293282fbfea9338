#include "network/osm_import.h"

#include "network/link_building.h"
#include "network/network_building.h"
#include "network/osm.h"
#include "network/osm_reader.h"

#include <QDir>
#include <QFileInfo>

#include <cstdio>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

int resolution_factor(HeightResolution resolution) {
    switch (resolution) {
    case HeightResolution::SRTM3: return 3;
    case HeightResolution::SRTM1: return 2;
    case HeightResolution::SRTM066: return 1;
    case HeightResolution::SRTM018: return 0;
    }
    return 3;
}

QString missing_tiles_text(const HeightServer &heights) {
    QStringList names = heights.missingTiles();
    names.removeDuplicates();
    if (names.isEmpty())
        return {};
    const QString folder = heights.folder().isEmpty() ? QStringLiteral("(no folder set)")
                                                      : QDir::toNativeSeparators(heights.folder());
    return QStringLiteral("Height tiles missing in %1: %2 (heights there are 0 m)").arg(folder, names.join(", "));
}

bool import_osm_file(OSM &db, const QString &path, HeightResolution resolution, const QString &folder,
                     const ImportCallbacks &cb, ReadReport *givenReport, ImportOutcome *givenOutcome) {
    ReadReport localReport;
    ReadReport *report = givenReport ? givenReport : &localReport;
    ImportOutcome localOutcome;
    ImportOutcome &outcome = givenOutcome ? *givenOutcome : localOutcome;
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
    // Into an empty database the import may drop what it no longer needs as it goes: nothing
    // outside holds a node of it.
    const bool fresh = db.nodeCount() == 0 && db.wayCount() == 0;
    OsmReadOptions options;
    options.report = message;
    options.threads = cb.threads;
    const QString shown = QDir::toNativeSeparators(path);
    if (!set_file_name(db, path)) {
        outcome.error = QStringLiteral("%1 is not an .osm, .osm.gz, .osm.bz2 or .osm.pbf file").arg(shown);
        db.loadState = stateBefore;
        return false;
    }
    if (!QFileInfo(path).isFile()) {
        outcome.error = QFileInfo::exists(path) ? QStringLiteral("%1 is not a file").arg(shown)
                                                : QStringLiteral("%1 does not exist").arg(shown);
        db.loadState = stateBefore;
        return false;
    }
    // Garbage must not reach the building stages: they would rebuild a network loaded earlier.
    if (!read_file(db, report, options) || db.loadState < 2) {
        outcome.error = report->inputError.isEmpty()
                            ? QStringLiteral("%1 could not be opened").arg(shown)
                            : QStringLiteral("%1 could not be read: %2").arg(shown, report->inputError);
        db.loadState = stateBefore;
        return false;
    }
    if (!report->rootOpened && report->nodes == 0 && report->ways == 0 && report->relations == 0) {
        outcome.error = report->inputError.isEmpty()
                            ? QStringLiteral("%1 holds no OpenStreetMap data (no <osm> element)").arg(shown)
                            : QStringLiteral("%1 is damaged: %2").arg(shown, report->inputError);
        db.loadState = stateBefore;
        return false;
    }
    if (!report->inputError.isEmpty())
        outcome.fault = QStringLiteral("%1 is damaged (%2): only the data before it was imported")
                            .arg(shown, report->inputError);
    else if (report->truncated || (report->rootOpened && !report->rootClosed))
        outcome.fault = QStringLiteral("%1 is truncated: only the data before byte %2 was imported")
                                .arg(shown)
                                .arg(report->bytes);

    status("Data read. Continue with generating relational data base.");
    resolve_way_nodes(db);
    drop_unusable_ways(db);
    finish_entries(db);

    status("Data base ready. Processing OSM-Relationdata.");
    apply_route_relations(db);
    build_area_outlines(db, kListForest, 13);
    build_area_outlines(db, kListWater, 14);
    if (fresh) {
        db.drop_unused_records(); // most nodes of an extract belong to buildings and the like
#if defined(__GLIBC__)
        // The dropped ways' point lists are scattered over the heap: hand their pages back
        // before heights and links need room.
        malloc_trim(0);
#endif
    }

    status("Relations processed. Loading heightdata server.");
    db.compute_extent();
    HeightServer heights;
    heights.setSource(resolution, folder);
    heights.setCacheLimit(cb.heightCacheBytes);
    // An extract whose ways and places all fell away has no extent: nothing needs a height, and
    // an empty extent must not be taken for a box at 0 N, 0 E whose tiles are then "missing".
    const bool placed = db.latMin <= db.latMax && db.lonMin <= db.lonMax;
    if (placed && !heights.loadArea(db.latMin - 0.1, db.latMax + 0.1, db.lonMin - 0.2, db.lonMax + 0.2)) {
        outcome.warnings << QStringLiteral("The height grid for %1..%2 N, %3..%4 E is too large to load: "
                                           "all heights are 0 m")
                                .arg(db.latMin - 0.1, 0, 'f', 3)
                                .arg(db.latMax + 0.1, 0, 'f', 3)
                                .arg(db.lonMin - 0.2, 0, 'f', 3)
                                .arg(db.lonMax + 0.2, 0, 'f', 3);
    } else if (const QString missing = missing_tiles_text(heights); placed && !missing.isEmpty()) {
        outcome.warnings << missing;
    }

    status("Heightdata ready. Ranking summits.");
    score_summits(db, heights);
    if (QString error; !write_summit_list(db, cb.summitListPath, &error))
        outcome.warnings << QStringLiteral("Cannot write %1: %2").arg(QDir::toNativeSeparators(cb.summitListPath), error);

    status("Summits ranked. Generating streets height data.");
    build_links_and_heights(db, heights, resolution_factor(resolution), message, cb.threads);
    outcome.heightBlocksRead = heights.cacheReads();
    derive_link_flags(db);
    db.rebuild_grid();

    status("OSM Processing has finished. First save data as *.mvo an restart programm.");
    return true;
}
