#pragma once
// The batch as a plain list of commands for engines that run many machines: one command per
// tile and stage, each idempotent (a finished tile's output exists and the command skips it;
// outputs are written under temporary names and renamed, so a killed command leaves nothing
// half-written). Beside the lists: a GNU parallel script, a Slurm job-array script and
// Kubernetes indexed Jobs that run them unchanged. Qt Core.
#include "map/map_tiles.h"

#include <QString>
#include <QStringList>

#include <vector>

struct PlanRequest {
    QString region;    // the region's extract (.osm.pbf or .osm)
    QString out;       // the lists and scripts go here; it is also the batch base folder
    QString cli;       // montavio-cli, which runs each line
    QString program;   // montavio, started by the import and climb jobs
    QString converter; // osmconvert
    QString srtm3;     // height tiles for the tile renders (may be empty)
    QString settings;  // a settings file whose map settings the tiles use (may be empty)
    int zoom = 9;
};

struct PlanResult {
    GeoBox regionBox;
    std::vector<TileId> tiles;
    QStringList files; // what was written, relative to out
};

// The stages in the order they must run; each file holds one command per tile.
struct PlanStage {
    const char *name;  // as given to batch-job --stage
    const char *file;  // the list in the plan folder
};
const std::vector<PlanStage> &plan_stages();

// The box of the region's nodes from the converter's "--out-statistics" report.
bool parse_statistics_box(const QString &report, GeoBox &box);
// Asks the converter for the region's box, then writes the lists and scripts. False with the
// reason when the region cannot be read or a file cannot be written.
bool write_batch_plan(const PlanRequest &request, PlanResult &result, QString *error);

// One argument as the POSIX shell reads it back unchanged.
QString shell_quote(const QString &argument);
