#include "webdata/batch_plan.h"

#include "common/save_file.h"
#include "webdata/webdata_jobs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

const std::vector<PlanStage> &plan_stages() {
    static const std::vector<PlanStage> stages = {{"cut", "jobs-1-cut.txt"},
                                                  {"import", "jobs-2-import.txt"},
                                                  {"climbs", "jobs-3-climbs.txt"},
                                                  {"tiles", "jobs-4-tiles.txt"}};
    return stages;
}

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
    box = GeoBox{v[2], v[3], v[0], v[1]};
    // The converter prints a latitude of 200 for nodes without a readable position (a
    // damaged file): such a box lies off the earth.
    return box.latMin <= box.latMax && box.lonMin <= box.lonMax && box.latMin >= -90 && box.latMax <= 90 &&
           box.lonMin >= -180 && box.lonMax <= 180;
}

QString shell_quote(const QString &a) {
    static const QRegularExpression plain("^[A-Za-z0-9_@%+=:,./-]+$");
    if (plain.match(a).hasMatch())
        return a;
    QString q = a;
    q.replace("'", "'\\''");
    return "'" + q + "'";
}

namespace {

QString command_line(const QStringList &args) {
    QStringList quoted;
    for (const QString &a : args)
        quoted << shell_quote(a);
    return quoted.join(' ');
}

const char *const kParallelScript = R"SH(#!/bin/sh
# Runs the batch's stages in order with GNU parallel, JOBS commands at a time (default 2), on
# the hosts listed in SSHLOGINFILE when it is set (they must see the same paths). A failed
# command does not stop the others; running this again redoes only what is missing. LISTS
# chooses the lists to run (default: all, in order).
cd "$(dirname "$0")" || exit 2
status=0
for list in ${LISTS:-@LISTS@}; do
    [ -s "$list" ] || continue
    echo "== $list"
    parallel --jobs "${JOBS:-2}" ${SSHLOGINFILE:+--sshloginfile "$SSHLOGINFILE"} < "$list" || status=1
done
exit $status
)SH";

const char *const kSlurmJob = R"SH(#!/bin/sh
#SBATCH --job-name=montavio-batch
#SBATCH --cpus-per-task=1
#SBATCH --output=slurm-%A_%a.log
# One line of a job list per array task (SLURM_ARRAY_TASK_ID counts from 1):
#   sbatch --array=1-N slurm-job.sh /path/to/jobs-2-import.txt
line=$(sed -n "${SLURM_ARRAY_TASK_ID}p" "$1")
[ -n "$line" ] || exit 0
exec sh -c "$line"
)SH";

const char *const kSlurmSubmit = R"SH(#!/bin/sh
# Submits one job array per stage; each stage starts when the one before has ended.
cd "$(dirname "$0")" || exit 2
after=""
for list in @LISTS@; do
    n=$(grep -c . "$list")
    [ "$n" -gt 0 ] || continue
    after=$(sbatch --parsable --array=1-"$n" ${after:+--dependency=afterany:$after} slurm-job.sh "$PWD/$list") || exit 1
    echo "$list: job $after"
done
)SH";

const char *const kKubernetesJob = R"SH(# Stage @STAGE@ of the batch as an indexed Job: JOB_COMPLETION_INDEX (from 0) picks the line.
# The image needs montavio, montavio-cli and osmconvert at the paths in the list, and the
# volume "montavio-batch" holds the batch folder at @BASE@.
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
          image: montavio:latest
          env:
            - name: QT_QPA_PLATFORM
              value: offscreen
          command: ["sh", "-c", "sed -n \"$((JOB_COMPLETION_INDEX + 1))p\" @LIST@ | sh"]
          volumeMounts:
            - name: batch
              mountPath: @BASE@
      volumes:
        - name: batch
          persistentVolumeClaim:
            claimName: montavio-batch
)SH";

const char *const kKubernetesRun = R"SH(#!/bin/sh
# Applies the stages' indexed Jobs one after the other, each when the one before is complete.
cd "$(dirname "$0")" || exit 2
for stage in @FILES@; do
    [ -f "$stage" ] || continue
    kubectl apply -f "$stage" || exit 1
    name=$(sed -n 's/^  name: //p' "$stage")
    kubectl wait --for=condition=complete --timeout=-1s "job/$name" || echo "$name did not complete"
done
)SH";

} // namespace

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
    p.waitForFinished(-1);
    const QString report = QString::fromLocal8Bit(p.readAllStandardOutput());
    if (!parse_statistics_box(report, result.regionBox))
        return fail(QString("%1 reported no box for %2").arg(QFileInfo(req.converter).fileName(), req.region));
    result.tiles = tiles_in_box(result.regionBox, req.zoom);
    // A region of one point still lies in one tile.
    if (result.tiles.empty())
        result.tiles.push_back({req.zoom, tile_column(result.regionBox.lonMin, req.zoom),
                                tile_row(result.regionBox.latMin, req.zoom)});
    if (!QDir().mkpath(req.out))
        return fail(QString("the folder %1 cannot be made").arg(req.out));
    const QDir out(req.out);
    const QString base = QDir::toNativeSeparators(out.absolutePath());

    auto save = [&](const QString &name, const QString &text, bool executable) {
        QString why;
        if (!montavio::saveBytesAtomically(out.filePath(name), text.toUtf8(), &why))
            return fail(QString("%1 could not be written: %2").arg(out.filePath(name), why));
        if (executable)
            QFile::setPermissions(out.filePath(name), QFile::permissions(out.filePath(name)) | QFileDevice::ExeOwner |
                                                          QFileDevice::ExeGroup | QFileDevice::ExeOther);
        result.files << name;
        return true;
    };

    QStringList lists;
    for (const PlanStage &stage : plan_stages()) {
        QString text;
        // Blocks are zoom-9 tiles; the other stages follow the plan's zoom.
        const bool block = QString(stage.name) == "tiles";
        const std::vector<TileId> tiles = block && req.zoom != 9 ? tiles_in_box(result.regionBox, 9) : result.tiles;
        for (const TileId &tile : tiles) {
            QStringList args{req.cli, "batch-job", "--base", base, "--stage", stage.name, "--tile",
                             QString("%1/%2/%3").arg(tile.z).arg(tile.x).arg(tile.y)};
            if (QString(stage.name) == "cut")
                args << "--region" << QFileInfo(req.region).absoluteFilePath() << "--converter" << req.converter;
            else if (QString(stage.name) == "import")
                args << "--converter" << req.converter << "--program" << req.program;
            else if (QString(stage.name) == "climbs")
                args << "--program" << req.program;
            else {
                if (!req.srtm3.isEmpty())
                    args << "--hgt" << QFileInfo(req.srtm3).absoluteFilePath();
                if (!req.settings.isEmpty())
                    args << "--settings" << QFileInfo(req.settings).absoluteFilePath();
            }
            text += command_line(args) + "\n";
        }
        if (!save(stage.file, text, false))
            return false;
        lists << stage.file;
    }
    QString parallel = kParallelScript, submit = kSlurmSubmit;
    parallel.replace("@LISTS@", lists.join(' '));
    submit.replace("@LISTS@", lists.join(' '));
    if (!save("run-parallel.sh", parallel, true) || !save("slurm-job.sh", kSlurmJob, true) ||
        !save("submit-slurm.sh", submit, true))
        return false;
    QStringList manifests;
    int index = 1;
    for (const PlanStage &stage : plan_stages()) {
        QFile list(out.filePath(stage.file));
        list.open(QIODevice::ReadOnly);
        const int count = int(list.readAll().count('\n'));
        const QString name = QString("k8s-%1-%2.yaml").arg(index).arg(stage.name);
        QString job = kKubernetesJob;
        job.replace("@STAGE@", stage.name)
            .replace("@NAME@", QString("%1-%2").arg(index).arg(stage.name))
            .replace("@COUNT@", QString::number(std::max(count, 1)))
            .replace("@LIST@", shell_quote(QDir::toNativeSeparators(out.absoluteFilePath(stage.file))))
            .replace("@BASE@", base);
        if (count > 0) {
            if (!save(name, job, false))
                return false;
            manifests << name;
        }
        ++index;
    }
    QString k8s = kKubernetesRun;
    k8s.replace("@FILES@", manifests.join(' '));
    return save("run-k8s.sh", k8s, true);
}
