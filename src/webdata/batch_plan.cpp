/*
 * Turns a region into lists of shell commands and writes the scripts that run them.
 * write_batch_plan asks the converter for the region's box, has cut_parts split the cut into
 * levels, writes a list per level and per entry of plan_stages, and then fills the @...@ marks of
 * the script templates. Scripts and manifests are made from result.lists, whose order is the run
 * order, so a new stage has to enter it at its right place.
 */
#include "webdata/batch_plan.h"

#include "common/save_file.h"
#include "common/settings.h"
#include "webdata/webdata_jobs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <cmath>
#include <set>

// The order here is the run order of the lists. File names have to begin with "jobs-", five
// characters that are cut off to name the Kubernetes Jobs; number 1 belongs to the cut's lists.
const std::vector<PlanStage> &plan_stages() {
    static const std::vector<PlanStage> stages = {{"import", "jobs-2-import.txt"},
                                                  {"climbs", "jobs-3-climbs.txt"},
                                                  {"tiles", "jobs-4-tiles.txt"},
                                                  {"strong", "jobs-5-strong.txt"}};
    return stages;
}

// False when one of the four values is missing or no number, with box then left as it was. A line
// "lat min: 47.05" gives v[2] = 47.05.
bool parse_statistics_box(const QString &report, GeoBox &box) {
    double v[4];
    const char *keys[4] = {"lon min", "lon max", "lat min", "lat max"};
    for (int i = 0; i < 4; ++i) {
        const QRegularExpression rx(QString("^%1:\\s*(-?[0-9.]+)\\s*$").arg(keys[i]),
                                    QRegularExpression::MultilineOption);
        const QRegularExpressionMatch m = rx.match(report);
        bool ok = false;
        v[i] = m.hasMatch() ? m.captured(1).toDouble(&ok) : 0;
        if (!ok)
            return false;
    }
    // The keys put longitudes first and GeoBox latitudes, hence the indices 2, 3, 0, 1. box is set
    // before the range test, so after a false return it can hold the rejected values.
    box = GeoBox{v[2], v[3], v[0], v[1]};
    // The converter prints a latitude of 200 for nodes without a readable position (a
    // damaged file): such a box lies off the earth.
    return box.latMin <= box.latMax && box.lonMin <= box.lonMax && box.latMin >= -90 && box.latMax <= 90 &&
           box.lonMin >= -180 && box.lonMax <= 180;
}

// An argument of plain characters stays as it is; others go into single quotes, where the shell
// expands nothing. An empty one has no match and becomes '', so it still counts as an argument.
QString shell_quote(const QString &a) {
    static const QRegularExpression plain("^[A-Za-z0-9_@%+=:,./-]+$");
    if (plain.match(a).hasMatch())
        return a;
    QString q = a;
    // A single quote cannot be escaped inside single quotes, so each one closes them, adds \' and
    // opens them again: it's becomes 'it'\''s'.
    q.replace("'", "'\\''");
    return "'" + q + "'";
}

// 64 tiles give log8(64) + 1 = 3; 63 give 2.99, so 2. The 1e-9 keeps an exact power of 8 from
// falling below its whole number by rounding, and zero tiles count as one because log(0) is not
// finite.
int region_reads_allowed(size_t tiles) {
    return int(std::floor(std::log(double(std::max<size_t>(tiles, 1))) / std::log(8.0) + 1 + 1e-9));
}

// Adds coarser levels on top until the top one is within the limit, which is taken once from the
// finest level. An aligned 8 by 8 block at zoom 9 allows 3: 64, 16 and 4 tiles are too many, so
// the result holds zooms 6 to 9 with 1, 4, 16 and 64 tiles. A box without tiles gives one empty
// level.
std::vector<std::vector<TileId>> cut_parts(const GeoBox &box, int zoom) {
    std::vector<std::vector<TileId>> levels{tiles_in_box(box, zoom)};
    const size_t allowed = size_t(region_reads_allowed(levels.front().size()));
    // The parents of a level's tiles (not the tiles of the box a zoom up, which rounding at
    // the box's edges may leave without one of them).
    while (levels.front().size() > allowed && levels.front().front().z > 0) {
        std::set<TileId> parents;
        for (const TileId &t : levels.front())
            parents.insert({t.z - 1, t.x / 2, t.y / 2});
        levels.insert(levels.begin(), std::vector<TileId>(parents.begin(), parents.end()));
    }
    return levels;
}

const StageRequest &stage_request(const QString &stage) {
    // Measured one job at a time on the Liechtenstein (2.6 MB) and Andorra (0.55 MB, with
    // heights) extracts: a cut 0.3 GB (the converter's tables) and under a second, an import
    // or climb analysis 0.1 GB and about a second, a block's tiles to zoom 12 0.1 GB and 1 to
    // 2 s. A dense zoom-9 tile of Europe holds 20 to 50 times as much data, and zoom 13 and 14
    // add 16 times the tiles; the requests leave that room.
    static const std::vector<StageRequest> requests = {{"cut", "4G", "2:00:00"},    {"import", "8G", "2:00:00"},
                                                       {"climbs", "4G", "2:00:00"}, {"tiles", "6G", "6:00:00"},
                                                       {"strong", "8G", "6:00:00"}};
    for (const StageRequest &r : requests)
        if (stage == r.stage)
            return r;
    // An unknown stage gets the cut's request, so "cut" has to stay first.
    return requests.front();
}

namespace {

QString command_line(const QStringList &args) {
    QStringList quoted;
    for (const QString &a : args)
        quoted << shell_quote(a);
    return quoted.join(' ');
}

// Prints what the jobs of this run wrote to batch.log (from the byte offset given): jobs by
// stage and outcome, then every warning and failure. Ends with 1 when a job failed.
const char *const kSummaryScript = R"SH(#!/bin/sh
# The summary of a run: what its jobs wrote to the batch.log in FOLDER (default: this script's)
# from byte OFFSET (default 0) on.   summary.sh [OFFSET [FOLDER]]
cd "${2:-$(dirname "$0")}" || exit 2
[ -f batch.log ] || { echo "no batch.log yet"; exit 0; }
tail -c +$(( ${1:-0} + 1 )) batch.log | awk -F '\t' '
    $3 != "" { n[$3 " " $4]++ }
    $4 == "warning" || $4 == "failed" { bad[++b] = $3 " " $2 " " $4 ": " $5 }
    $4 == "failed" { failed = 1 }
    END {
        for (k in n) print n[k], k | "sort -k2"
        close("sort -k2")
        for (i = 1; i <= b; i++) print bad[i]
        exit failed
    }'
)SH";

// The size of batch.log is taken before the first list starts, so the summary covers only what is
// appended from then on. The -s test leaves out empty lists.
const char *const kParallelScript = R"SH(#!/bin/sh
# Runs the batch's lists in order with GNU parallel, JOBS commands at a time (default 2), on
# the hosts listed in SSHLOGINFILE when it is set (they must see the same paths). A list
# starts when the one before has ended; a failed command does not stop the others; running
# this again redoes only what is missing. LISTS chooses the lists to run (default: all, in
# order). Ends with the run's summary from batch.log.
cd "$(dirname "$0")" || exit 2
offset=$(stat -c %s batch.log 2>/dev/null || echo 0)
status=0
for list in ${LISTS:-@LISTS@}; do
    [ -s "$list" ] || continue
    echo "== $list"
    parallel --jobs "${JOBS:-2}" ${SSHLOGINFILE:+--sshloginfile "$SSHLOGINFILE"} < "$list" || status=1
done
echo "== summary"
./summary.sh "$offset" || status=1
exit $status
)SH";

const char *const kSlurmJob = R"SH(#!/bin/sh
#SBATCH --job-name=montavio-batch
#SBATCH --cpus-per-task=1
# One line of a job list per array task: line OFFSET + SLURM_ARRAY_TASK_ID (which counts
# from 1), so that a list longer than the cluster's MaxArraySize runs as several arrays:
#   sbatch --array=1-N slurm-job.sh /path/to/jobs-2-import.txt [OFFSET]
line=$(sed -n "$(( ${2:-0} + SLURM_ARRAY_TASK_ID ))p" "$1")
[ -n "$line" ] || exit 0
# Cluster nodes have no display.
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
exec sh -c "$line"
)SH";

// MaxArraySize is one more than the highest index allowed, so the fallback 1001 gives arrays of up
// to 1000: 2500 lines go out with offsets 0, 1000 and 2000. ids gathers their numbers as
// ":11:12:13", which the next list puts after afterany to wait for them all; an empty list leaves
// after as it was. The summary job is given the folder because Slurm runs a copy of the script,
// whose own folder is not the plan's.
const char *const kSlurmSubmit = R"SH(#!/bin/sh
# Submits one job array per list; each list starts when the one before has ended (afterany:
# a failed line is tried again when this is run again, a finished one is skipped). A list
# longer than the cluster's MaxArraySize is split into several arrays. Memory and time per
# task are set per stage below; MEM and TIME override them for every stage. A last job
# writes the run's summary into summary-JOBID.log.
cd "$(dirname "$0")" || exit 2
max=$(scontrol show config 2>/dev/null | sed -n 's/^MaxArraySize *= *\([0-9]*\).*/\1/p')
chunk=$(( ${max:-1001} - 1 ))
offset=$(stat -c %s batch.log 2>/dev/null || echo 0)
after=""
submit() { # list memory time
    n=$(grep -c . "$1")
    [ "$n" -gt 0 ] || return 0
    ids=""
    first=0
    while [ "$first" -lt "$n" ]; do
        count=$(( n - first ))
        [ "$count" -gt "$chunk" ] && count=$chunk
        id=$(sbatch --parsable --array=1-"$count" --mem="${MEM:-$2}" --time="${TIME:-$3}" \
            --output="$PWD/slurm-%A_%a.log" ${after:+--dependency=afterany$after} \
            slurm-job.sh "$PWD/$1" "$first") || exit 1
        ids="$ids:${id%%;*}"
        first=$(( first + count ))
    done
    echo "$1: job ${ids#:}"
    after=$ids
}
@SUBMITS@
id=$(sbatch --parsable --job-name=montavio-summary --mem=100M --time=0:10:00 --output="$PWD/summary-%j.log" \
    ${after:+--dependency=afterany$after} summary.sh "$offset" "$PWD") || exit 1
echo "summary: job ${id%%;*} (summary-${id%%;*}.log)"
)SH";

// A YAML double-quoted scalar: any path or command reads back unchanged.
QString yaml_string(const QString &text) {
    QString out = "\"";
    for (const QChar c : text) {
        if (c == '\\' || c == '"')
            out += '\\';
        if (c == '\n')
            out += "\\n";
        else if (c == '\t')
            out += "\\t";
        else
            out += c;
    }
    return out + '"';
}

// @MOUNTS@ and @VOLUMES@ stand at the start of their lines because the text put there brings its
// own indentation and line ends, and may be empty. run-k8s.sh finds the Job's name by its two
// leading spaces, so metadata.name has to keep that indentation.
const char *const kKubernetesJob = R"SH(# List @LIST@ of the batch as an indexed Job: JOB_COMPLETION_INDEX (from 0) picks the line.
# The image (packaging/batch-image/Containerfile) holds montavio, montavio-cli and osmconvert
# at the paths in the list. The claim "montavio-batch" holds the batch folder at
# @BASE@; pods on many nodes write to it at once, so it must be ReadWriteMany (NFS, CephFS,
# ...). Requests and limits come from the per-tile costs of the stage.
apiVersion: batch/v1
kind: Job
metadata:
  name: montavio-@NAME@
spec:
  completionMode: Indexed
  completions: @COUNT@
  parallelism: 4
  backoffLimit: @COUNT@
  template:
    spec:
      restartPolicy: Never
      containers:
        - name: batch
          image: montavio-batch:latest
          env:
            - name: QT_QPA_PLATFORM
              value: offscreen
          command: ["sh", "-c", @COMMAND@]
          resources:
            requests:
              cpu: "1"
              memory: @MEMORY@
            limits:
              cpu: "1"
              memory: @MEMORY@
          volumeMounts:
            - name: batch
              mountPath: @MOUNT@
@MOUNTS@      volumes:
        - name: batch
          persistentVolumeClaim:
            claimName: montavio-batch
@VOLUMES@)SH";

// A failed Job sets the status to 1 and the next list still runs, while a failing kubectl call
// ends the script. The jsonpath prints the condition types that are True, so the loop goes on
// until Complete or Failed shows up.
const char *const kKubernetesRun = R"SH(#!/bin/sh
# Runs the lists' indexed Jobs one after the other, each when the one before has ended. A Job
# of an earlier run is deleted first: applying a finished Job again would run nothing, while
# its lines skip what is done and redo only what is missing. Ends with the run's summary.
cd "$(dirname "$0")" || exit 2
offset=$(stat -c %s batch.log 2>/dev/null || echo 0)
status=0
for manifest in @FILES@; do
    [ -f "$manifest" ] || continue
    name=$(sed -n 's/^  name: //p' "$manifest")
    kubectl delete job "$name" --ignore-not-found --wait=true || exit 1
    kubectl apply -f "$manifest" || exit 1
    while :; do
        state=$(kubectl get job "$name" -o jsonpath='{range .status.conditions[?(@.status=="True")]}{.type} {end}') || exit 1
        case "$state" in
        *Complete*) break ;;
        *Failed*) echo "$name failed (see kubectl logs job/$name)"; status=1; break ;;
        esac
        sleep 10
    done
done
[ -f summary.sh ] && { ./summary.sh "$offset" || status=1; }
exit $status
)SH";

// Memory of a stage in the form Kubernetes reads ("4G" is 4 * 10^9 there; Slurm's is 2^30).
QString kubernetes_memory(const char *slurm) {
    // "8G" becomes "8Gi" and "100M" becomes "100Mi", which keeps the size the same on both
    // systems; other forms pass unchanged.
    QString m = slurm;
    return m.endsWith('G') ? m.chopped(1) + "Gi" : m.endsWith('M') ? m.chopped(1) + "Mi" : m;
}

} // namespace

// result is added to and not cleared, so it has to come in fresh. The first failure returns at
// once, and files written until then stay in the folder.
bool write_batch_plan(const PlanRequest &req, PlanResult &result, QString *error) {
    auto fail = [&](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    if (!QFileInfo::exists(req.region))
        return fail(QString("the region %1 does not exist").arg(req.region));
    QProcess p;
    p.start(req.converter, {req.region, "--out-statistics"});
    if (!p.waitForStarted(-1))
        return fail(QString("%1 could not be started: %2").arg(req.converter, p.errorString()));
    // No time limit, as a large region can take longer than the 30 seconds QProcess waits by
    // default; the output gathers in the process object meanwhile.
    p.waitForFinished(-1);
    const QString report = QString::fromLocal8Bit(p.readAllStandardOutput());
    if (!parse_statistics_box(report, result.regionBox))
        return fail(QString("%1 reported no box for %2").arg(QFileInfo(req.converter).fileName(), req.region));
    // A region of one point still lies in one tile: the box grows to a hair around it.
    GeoBox &box = result.regionBox;
    // box refers to result.regionBox, so the caller sees the grown box too; 1e-7 degrees of
    // latitude are about a centimetre.
    if (tiles_in_box(box, req.zoom).empty())
        box = GeoBox{box.latMin, box.latMin + 1e-7, box.lonMin, box.lonMin + 1e-7};
    result.tiles = tiles_in_box(box, req.zoom);
    const std::vector<std::vector<TileId>> parts = cut_parts(box, req.zoom);
    // front() needs a tile in each level. The parents of a level with tiles are never an empty
    // set, so it is enough that the finest level has one.
    for (const std::vector<TileId> &level : parts)
        result.cutLevels.push_back(level.front().z);
    if (!QDir().mkpath(req.out))
        return fail(QString("the folder %1 cannot be made").arg(req.out));
    const QDir out(req.out);
    const QString base = QDir::toNativeSeparators(out.absolutePath());

    auto save = [&](const QString &name, const QByteArray &bytes, bool executable) {
        QString why;
        if (!montavio::saveBytesAtomically(out.filePath(name), bytes, &why))
            return fail(QString("%1 could not be written: %2").arg(out.filePath(name), why));
        if (executable)
            QFile::setPermissions(out.filePath(name), QFile::permissions(out.filePath(name)) | QFileDevice::ExeOwner |
                                                          QFileDevice::ExeGroup | QFileDevice::ExeOther);
        result.files << name;
        return true;
    };
    // An empty list is still written and recorded; the scripts pass over it by its size, its line
    // count or its lack of a manifest.
    auto save_list = [&](const QString &stage, const QString &file, const QStringList &lines) {
        result.lists.push_back({stage, file, int(lines.size())});
        return save(file, lines.isEmpty() ? QByteArray() : (lines.join('\n') + '\n').toUtf8(), false);
    };

    // The children's settings, in the plan so every machine sees them: the given settings (or
    // a first start's), with no start-up database and the height folder of the plan.
    const QString childSettings = child_settings_path(base);
    {
        Settings child;
        if (!load_settings(child, req.settings) && !req.settings.isEmpty())
            return fail(QString("the settings %1 cannot be read").arg(req.settings));
        child.setStartFile(QString());
        if (!req.srtm3.isEmpty()) {
            child.setHeightResolution(0);
            if (!child.setFolder(0, QFileInfo(req.srtm3).absoluteFilePath()))
                return fail(QString("the height folder %1 is too long a path for the settings").arg(req.srtm3));
        }
        QString why;
        if (!save_settings(child, childSettings, &why))
            return fail(QString("%1 could not be written: %2").arg(childSettings, why));
        result.files << "batch-settings.stg";
    }

    const QString region = QFileInfo(req.region).absoluteFilePath();
    // Only the top level is given the region. Lower levels need the extracts of the level above,
    // so each level has a list of its own, which starts when the one before has ended.
    for (size_t level = 0; level < parts.size(); ++level) {
        QStringList lines;
        for (const TileId &t : parts[level]) {
            QStringList args{req.cli, "batch-job", "--base", base, "--stage", "cut", "--tile",
                             QString("%1/%2/%3").arg(t.z).arg(t.x).arg(t.y)};
            if (level == 0)
                args << "--region" << region;
            lines << command_line(args << "--converter" << req.converter);
        }
        if (!save_list("cut", QString("jobs-1-cut-%1.txt").arg(level + 1), lines))
            return false;
    }
    for (const PlanStage &stage : plan_stages()) {
        QStringList lines;
        // Blocks are zoom-9 tiles; the other stages follow the plan's zoom.
        const bool block = QString(stage.name) == "tiles" || QString(stage.name) == "strong";
        const std::vector<TileId> tiles = block && req.zoom != 9 ? tiles_in_box(box, 9) : result.tiles;
        for (const TileId &tile : tiles) {
            QStringList args{req.cli, "batch-job", "--base", base, "--stage", stage.name, "--tile",
                             QString("%1/%2/%3").arg(tile.z).arg(tile.x).arg(tile.y)};
            if (QString(stage.name) == "import")
                args << "--converter" << req.converter << "--program" << req.program;
            else if (QString(stage.name) == "climbs")
                args << "--program" << req.program;
            else {
                if (!req.srtm3.isEmpty())
                    args << "--hgt" << QFileInfo(req.srtm3).absoluteFilePath();
                if (!req.settings.isEmpty())
                    args << "--settings" << childSettings;
                // Written only when it differs from 14, the default in PlanRequest; the two
                // numbers have to change together.
                if (req.tileMaxZoom != 14)
                    args << "--max-zoom" << QString::number(req.tileMaxZoom);
            }
            lines << command_line(args);
        }
        if (!save_list(stage.name, stage.file, lines))
            return false;
    }

    QStringList lists, submits;
    // Gives lines such as "submit jobs-2-import.txt 8G 2:00:00", in run order, since each submit
    // call makes its arrays wait for those before.
    for (const PlanList &l : result.lists) {
        lists << l.file;
        const StageRequest &r = stage_request(l.stage);
        submits << QString("submit %1 %2 %3").arg(l.file, r.memory, r.time);
    }
    QString parallel = kParallelScript, submit = kSlurmSubmit;
    parallel.replace("@LISTS@", lists.join(' '));
    submit.replace("@SUBMITS@", submits.join('\n'));
    if (!save("summary.sh", kSummaryScript, true) || !save("run-parallel.sh", parallel.toUtf8(), true) ||
        !save("slurm-job.sh", kSlurmJob, true) || !save("submit-slurm.sh", submit.toUtf8(), true))
        return false;

    // Folders the jobs read outside the batch folder: each needs a claim of its own, mounted
    // read-only at the same path.
    struct Outside {
        QString what, folder, claim;
    };
    std::vector<Outside> outside;
    // A path on another Windows drive has no relative form and comes back absolute, hence the
    // second test.
    auto inside = [&](const QString &path) {
        const QString rel = out.relativeFilePath(path);
        return !rel.startsWith("..") && !QDir::isAbsolutePath(rel);
    };
    // A claim is mounted as a folder, so a region file brings in the folder that holds it, while
    // the height folder is mounted itself.
    if (!inside(region))
        outside.push_back({"the region", QFileInfo(region).absolutePath(), "montavio-region"});
    if (!req.srtm3.isEmpty() && !inside(QFileInfo(req.srtm3).absoluteFilePath()))
        outside.push_back({"the height folder", QFileInfo(req.srtm3).absoluteFilePath(), "montavio-hgt"});
    QString mounts, volumes;
    for (const Outside &o : outside) {
        result.warnings << QString("%1 %2 lies outside the batch folder: Kubernetes pods see it only through the "
                                   "claim %3 mounted at that path (put it into the batch folder to need none)")
                               .arg(o.what, QDir::toNativeSeparators(o.folder), o.claim);
        // The indentation matches the items of volumeMounts in kKubernetesJob. Giving arg() both
        // texts at once keeps a %1 or %2 inside a path from being filled in as a mark.
        mounts += QString("            - name: %1\n              mountPath: %2\n              readOnly: true\n")
                      .arg(o.claim, yaml_string(QDir::toNativeSeparators(o.folder)));
        volumes += QString("        - name: %1\n          persistentVolumeClaim:\n            claimName: %1\n"
                           "            readOnly: true\n")
                       .arg(o.claim);
    }
    QStringList manifests;
    for (const PlanList &l : result.lists) {
        // The stem "2-import" gives both k8s-2-import.yaml and the Job name montavio-2-import, so
        // list names have to keep to the lower-case letters, digits and hyphens Kubernetes
        // accepts.
        const QString stem = QFileInfo(l.file).completeBaseName().mid(5); // "1-cut-1", "2-import", ...
        const QString name = QString("k8s-%1.yaml").arg(stem);
        QString job = kKubernetesJob;
        job.replace("@LIST@", l.file)
            .replace("@NAME@", stem)
            .replace("@COUNT@", QString::number(std::max(l.jobs, 1)))
            .replace("@COMMAND@", yaml_string(QString("sed -n \"$((JOB_COMPLETION_INDEX + 1))p\" %1 | sh")
                                                  .arg(shell_quote(QDir::toNativeSeparators(out.absoluteFilePath(l.file))))))
            .replace("@MEMORY@", kubernetes_memory(stage_request(l.stage).memory))
            .replace("@MOUNT@", yaml_string(base))
            .replace("@MOUNTS@", mounts)
            .replace("@VOLUMES@", volumes)
            .replace("@BASE@", QString(base).replace('\n', ' '));
        if (l.jobs > 0) {
            if (!save(name, job.toUtf8(), false))
                return false;
            manifests << name;
        }
    }
    QString k8s = kKubernetesRun;
    k8s.replace("@FILES@", manifests.join(' '));
    return save("run-k8s.sh", k8s.toUtf8(), true);
}
