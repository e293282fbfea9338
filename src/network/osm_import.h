#pragma once
// The whole import of an OpenStreetMap extract: read, build the network, score the summits,
// build links and height profiles, derive the link flags. GUI-free: the shell passes hooks
// for the status line and for messages.
#include "elevation/height_server.h"

#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <functional>

class OSM;
struct ReadReport;

struct ImportCallbacks {
    // Called with each stage text before the stage runs; the shell paints it at once.
    std::function<void(const QString &text)> status;
    // Problems the user should see ("Error" boxes of the reader, "Neighbour add failure").
    // A run without a user prints them on standard error instead. Unset: standard error.
    std::function<void(const QString &title, const QString &text)> message;
    // Called first with the path (the main window shows it as its title).
    std::function<void(const QString &path)> title;
    // Where the ranked peaks are written.
    QString summitListPath = QStringLiteral("pointssortiert.txt");
    // Heights of an area whose grid would need more than this come through the height
    // server's block cache, which holds at most this much (HeightServer::setCacheLimit).
    std::size_t heightCacheBytes = kImportHeightCacheBytes;
    // Threads the import may use (0: as many as help); the database is the same for any number.
    int threads = 0;
    static constexpr std::size_t kImportHeightCacheBytes = std::size_t(64) << 20;
};

// What went wrong, in one English line each, for the status line and standard error.
struct ImportOutcome {
    QString error;        // set when nothing was imported
    QString fault;        // the file was imported up to a fault (truncated)
    QStringList warnings; // the import ran without some heights (missing tiles, refused grid)
    int64_t heightBlocksRead = 0; // blocks the height cache read from the tiles (0: one grid)
};

// 3 for SRTM3, 2 for SRTM1, 1 for SRTM066, 0 for SRTM018.
int resolution_factor(HeightResolution resolution);

// Imports `path` into `db` with heights from `folder` at `resolution`. False when the file was
// not accepted or not read; the database then stays as it was and no stage runs.
bool import_osm_file(OSM &db, const QString &path, HeightResolution resolution, const QString &folder,
                     const ImportCallbacks &callbacks, ReadReport *report = nullptr,
                     ImportOutcome *outcome = nullptr);

// "Height tiles missing in FOLDER: N43E007.hgt, ..." for the tiles the server's last load did not
// find (their area reads 0 m); empty when none was missing.
QString missing_tiles_text(const HeightServer &heights);
