// montavio-cli batch-plan: the batch of a region as job lists and the scripts that run them on
// GNU parallel, Slurm or Kubernetes. montavio-cli batch-job: one line of such a list, one
// stage of one tile, skipped when its output is there.
#include "cli/cli_map_settings.h"
#include "common/settings.h"
#include "cli/cli_places.h"
#include "cli/cli_registry.h"

#include "webdata/batch_log.h"
#include "webdata/batch_plan.h"
#include "webdata/webdata_jobs.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// The program beside this tool, or in the build tree's app folder, or on the search path.
QString default_program() {
    const QString program = window_program_in(QCoreApplication::applicationDirPath());
    return program.isEmpty() ? QStringLiteral("montavio") : program;
}

// Checks the options first and writes only once they hold. Returns 2 for a bad call, 1 when the
// plan cannot be written and 0 after the summary is printed. Warnings and errors go to err, so out
// carries nothing but the one JSON line.
int plan(const QStringList &args, QTextStream &out, QTextStream &err) {
    CliOptions opt;
    QString error;
    if (!opt.parse(args, {"region", "out", "program", "converter", "hgt", "settings", "zoom", "max-zoom"}, error)) {
        err << "batch-plan: " << error << "\n";
        return 2;
    }
    PlanRequest req;
    req.region = opt.value("region");
    req.out = opt.value("out");
    if (req.region.isEmpty() || req.out.isEmpty()) {
        err << "batch-plan: --region and --out are required\n";
        return 2;
    }
    bool ok = true;
    // An omitted zoom skips toInt and leaves ok true. A text such as 'abc' clears ok, while '15'
    // converts but falls to the range test.
    req.zoom = opt.value("zoom").isEmpty() ? 9 : opt.value("zoom").toInt(&ok);
    if (!ok || req.zoom < 1 || req.zoom > 14) {
        err << "batch-plan: bad zoom '" << opt.value("zoom") << "' (1..14)\n";
        return 2;
    }
    // ok is still true here, since a bad zoom has returned, so leaving out this option passes as
    // 14.
    req.tileMaxZoom = opt.value("max-zoom").isEmpty() ? 14 : opt.value("max-zoom").toInt(&ok);
    if (!ok || req.tileMaxZoom < 9 || req.tileMaxZoom > 14) {
        err << "batch-plan: bad --max-zoom '" << opt.value("max-zoom") << "' (9..14)\n";
        return 2;
    }
    req.cli = QCoreApplication::applicationFilePath();
    req.program = opt.value("program").isEmpty() ? default_program() : opt.value("program");
    req.converter = resolve_converter(opt.value("converter"), req.out);
    req.srtm3 = opt.value("hgt");
    // Heights are optional, so the folder is looked at only when one is named; a wrong one stops
    // the call before write_batch_plan runs.
    if (const QString problem = req.srtm3.isEmpty() ? QString() : height_folder_problem(req.srtm3);
        !problem.isEmpty()) {
        err << "batch-plan: " << problem << "\n";
        return 2;
    }
    req.settings = opt.value("settings");
    PlanResult r;
    if (!write_batch_plan(req, r, &error)) {
        err << "batch-plan: " << error << "\n";
        return 1;
    }
    for (const QString &w : r.warnings)
        err << "batch-plan: warning: " << w << "\n";
    QJsonArray tiles, lists, levels;
    for (const PlanList &l : r.lists)
        lists.append(QJsonObject{{"stage", l.stage}, {"file", l.file}, {"jobs", l.jobs}});
    for (int z : r.cutLevels)
        levels.append(z);
    // Z/X/Y is the form that parse_tile takes back from --tile.
    for (const TileId &t : r.tiles)
        tiles.append(QString("%1/%2/%3").arg(t.z).arg(t.x).arg(t.y));
    QJsonObject box{{"lon_min", r.regionBox.lonMin}, {"lat_min", r.regionBox.latMin},
                    {"lon_max", r.regionBox.lonMax}, {"lat_max", r.regionBox.latMax}};
    out << QJsonDocument(QJsonObject{{"box", box},
                                     {"tiles", tiles},
                                     {"cut_levels", levels},
                                     {"lists", lists},
                                     {"files", QJsonArray::fromStringList(r.files)}})
               .toJson(QJsonDocument::Compact)
        << "\n";
    return 0;
}

// Accepts three whole numbers that name a tile existing at its zoom. Zoom 9 has 1 << 9 = 512
// columns and rows, so 9/511/0 passes and 9/512/0 does not. z is tested before the shifts, which
// would be undefined for a negative or very large z. The outputs may be changed even when the
// result is false.
bool parse_tile(const QString &text, int &z, int &x, int &y) {
    const QStringList p = text.split('/');
    if (p.size() != 3)
        return false;
    bool a = false, b = false, c = false;
    z = p[0].toInt(&a);
    x = p[1].toInt(&b);
    y = p[2].toInt(&c);
    return a && b && c && z >= 0 && z <= 20 && x >= 0 && y >= 0 && x < (1 << z) && y < (1 << z);
}

// Turns one line of a job list into a command and a context for run_job, then reports the result
// as JSON. Returns 2 for a call that cannot be carried out as given, 1 when the map settings
// cannot be read or the job fails, and 0 otherwise, whatever "ran" says.
int job(const QStringList &args, QTextStream &out, QTextStream &err) {
    CliOptions opt;
    QString error;
    if (!opt.parse(args, {"base", "stage", "tile", "region", "program", "converter", "hgt", "settings", "max-zoom"},
                   error)) {
        err << "batch-job: " << error << "\n";
        return 2;
    }
    int z = 0, x = 0, y = 0;
    const QString base = opt.value("base"), stage = opt.value("stage");
    if (base.isEmpty() || !parse_tile(opt.value("tile"), z, x, y)) {
        err << "batch-job: --base and --tile Z/X/Y (a tile of the map) are required\n";
        return 2;
    }
    BatchContext c;
    c.base = base;
    // base takes the place that --out has in batch-plan, for the converter here and as the root of
    // the paths below.
    c.converter = resolve_converter(opt.value("converter"), base);
    c.program = opt.value("program").isEmpty() ? default_program() : opt.value("program");
    c.srtm3Folder = opt.value("hgt");
    if (const QString problem = c.srtm3Folder.isEmpty() ? QString() : height_folder_problem(c.srtm3Folder);
        !problem.isEmpty()) {
        err << "batch-job: " << problem << "\n";
        return 2;
    }
    c.skipFinishedBlocks = true;
    bool zoomOk = true;
    c.tileMaxZoom = opt.value("max-zoom").isEmpty() ? 14 : opt.value("max-zoom").toInt(&zoomOk);
    if (!zoomOk || c.tileMaxZoom < 9 || c.tileMaxZoom > 14) {
        err << "batch-job: bad --max-zoom '" << opt.value("max-zoom") << "' (9..14)\n";
        return 2;
    }
    // pathA and pathB change their meaning with the stage: for import pathA is the database and
    // pathB the extract, while for climbs pathA is the climb folder and pathB the database.
    webdatacmd cmd;
    cmd.zoom = z;
    cmd.x = x;
    cmd.y = y;
    if (stage == "cut") {
        cmd.type = kCut;
        // From the region, or without one from the parent tile's extract.
        cmd.pathA = opt.value("region");
        // Zoom 0 has no parent tile whose extract could be cut instead.
        if (cmd.pathA.isEmpty() && z == 0) {
            err << "batch-job: a cut of zoom 0 needs --region\n";
            return 2;
        }
    } else if (stage == "import") {
        cmd.type = kImport;
        cmd.pathA = tile_database_path(base, z, x, y);
        cmd.pathB = extract_path(base, z, x, y);
    } else if (stage == "climbs") {
        cmd.type = kClimbs;
        cmd.pathA = climb_folder_path(base, x, y);
        cmd.pathB = tile_database_path(base, z, x, y);
    } else if (stage == "tiles" || stage == "strong") {
        // parse_tile lets through zooms 0 to 20, so the narrower rule of these stages is enforced
        // here.
        if (z != 9) {
            err << "batch-job: blocks of tiles are zoom-9 tiles\n";
            return 2;
        }
        cmd.type = stage == "tiles" ? kBaseTiles : kStrongTiles;
        cmd.pathA = batch_folder(base, stage == "tiles" ? kTilesFolder : kStrongFolder);
        cmd.pathB = batch_folder(base, kMvoFolder);
        // Only these two stages read --settings; without it the map defaults apply. A file that
        // cannot be read or is too short ends the job before it starts.
        if (!cli_map_settings(opt.value("settings"), cmd.mapSettings, error)) {
            err << "batch-job: " << error << "\n";
            return 1;
        }
    } else {
        err << "batch-job: unknown stage '" << stage << "' (cut, import, climbs, tiles, strong)\n";
        return 2;
    }
    // Both are filled by the callbacks handed to run_job: log gathers its lines in order, while
    // record keeps only the last line it is given.
    QStringList log;
    QString record;
    const JobResult r = run_job(cmd, c,
                                {{}, [&](const QString &line) { log << line; }, [&](const QString &line) { record = line; }});
    // The folder must exist before the log can be appended to. A log that cannot be written is
    // reported but leaves the exit code to the job's own result.
    QDir().mkpath(base);
    if (QString why; !append_batch_log(batch_log_path(base), {record}, &why))
        err << "batch-job: " << batch_log_path(base) << " could not be written: " << why << "\n";
    for (const QString &w : r.warnings)
        err << "batch-job: warning: " << w << "\n";
    // Printed for a failed job too, so a caller can read the outcome and the log as well as the
    // exit code.
    out << QJsonDocument(QJsonObject{{"stage", stage},
                                     {"tile", opt.value("tile")},
                                     {"outcome", job_outcome(r)},
                                     {"ran", r.ran},
                                     {"failed", r.failed},
                                     {"warnings", QJsonArray::fromStringList(r.warnings)},
                                     {"log", QJsonArray::fromStringList(log)}})
               .toJson(QJsonDocument::Compact)
        << "\n";
    // The last log line serves as the reason; a job that logged nothing is reported as 'failed'.
    if (r.failed) {
        err << "batch-job: " << (log.isEmpty() ? QString("failed") : log.last()) << "\n";
        return 1;
    }
    return 0;
}

const CliRegistration planRegistration({"batch-plan",
                                        "batch-plan --region FILE.osm.pbf|FILE.osm --out DIR [--program MONTAVIO] "
                                        "[--converter OSMCONVERT] [--hgt SRTM3-FOLDER] [--settings settings.stg] "
                                        "[--zoom 9]",
                                        plan});
const CliRegistration jobRegistration({"batch-job",
                                       "batch-job --base DIR --stage cut|import|climbs|tiles|strong --tile Z/X/Y "
                                       "[--region FILE (cut; without it from the parent tile's extract)] "
                                       "[--program MONTAVIO] [--converter OSMCONVERT] [--hgt SRTM3-FOLDER] "
                                       "[--settings settings.stg] [--max-zoom 14]",
                                       job});

} // namespace
