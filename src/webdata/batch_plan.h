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
    int tileMaxZoom = 14; // the deepest zoom of the rendered tiles
};

// One job list of a plan, in the order the lists must run.
struct PlanList {
    QString stage; // as given to batch-job --stage
    QString file;  // in the plan folder
    int jobs = 0;
};

struct PlanResult {
    GeoBox regionBox;
    std::vector<TileId> tiles;
    std::vector<int> cutLevels; // zooms whose extracts the cut writes, top down
    std::vector<PlanList> lists;
    QStringList files;    // what was written, relative to out
    QStringList warnings; // what a cluster run would trip over
};

// The stages after the cut, in the order they must run; each file holds one command per tile
// (per zoom-9 block for tiles and strong).
struct PlanStage {
    const char *name;  // as given to batch-job --stage
    const char *file;  // the list in the plan folder
};
const std::vector<PlanStage> &plan_stages();

// The tiles the cut writes to reach the tiles of `zoom` in the box, a zoom per level, top
// down: the top level has at most log8(tiles) + 1 tiles (they are cut from the region, so it
// is read that often), each later level holds the children of the one above; every extract
// below the top is cut from its parent's, which is read once by each of its (at most four)
// children.
std::vector<std::vector<TileId>> cut_parts(const GeoBox &box, int zoom);
// The most reads of the region file a plan of n tiles makes: log8(n) + 1, rounded down.
int region_reads_allowed(size_t tiles);

// Requests of one job of a stage on a cluster (Slurm --mem/--time, Kubernetes requests and
// limits), from per-tile costs measured on real extracts with room for denser tiles.
struct StageRequest {
    const char *stage;
    const char *memory; // Slurm form, e.g. "4G"
    const char *time;   // Slurm form, e.g. "2:00:00"
};
const StageRequest &stage_request(const QString &stage);

// The box of the region's nodes from the converter's "--out-statistics" report.
bool parse_statistics_box(const QString &report, GeoBox &box);
// Asks the converter for the region's box, then writes the lists and scripts. False with the
// reason when the region cannot be read or a file cannot be written.
bool write_batch_plan(const PlanRequest &request, PlanResult &result, QString *error);

// One argument as the POSIX shell reads it back unchanged.
QString shell_quote(const QString &argument);
