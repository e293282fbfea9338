// The batch as job lists for other engines: the plan of a real region, its lists run by GNU
// parallel two at a time against the built-in queue, and the lines that Slurm and Kubernetes
// pick by their task index.
#include "webdata_fixtures.h"

#include "common/settings.h"
#include "webdata/batch_plan.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace {

struct Outcome {
    int exitCode = -1;
    QString out, err;
};

Outcome run(const QString &program, const QStringList &args, const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment(),
        const QString &cwd = QString()) {
    QProcess p;
    p.setProcessEnvironment(env);
    if (!cwd.isEmpty())
        p.setWorkingDirectory(cwd);
    p.start(program, args);
    p.waitForFinished(600000);
    Outcome r;
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromLocal8Bit(p.readAllStandardOutput());
    r.err = QString::fromLocal8Bit(p.readAllStandardError());
    return r;
}

TEST(BatchPlan, StatisticsBoxAndShellQuoting) {
    GeoBox b;
    ASSERT_TRUE(parse_statistics_box("timestamp min: x\nlon min: 9.0900979\nlon max: 9.6717077\n"
                                     "lat min: 46.9688169\nlat max: 47.5258072\nnodes: 3\n",
                                     b));
    EXPECT_EQ(b.lonMin, 9.0900979);
    EXPECT_EQ(b.latMax, 47.5258072);
    EXPECT_FALSE(parse_statistics_box("nodes: 0\n", b));
    // What the converter reports for a truncated file whose one node has no readable position.
    EXPECT_FALSE(parse_statistics_box("lon min: 0.0000000\nlon max: 0.0000000\nlat min: 200.0000000\n"
                                      "lat max: 200.0000000\nnodes: 1\n",
                                      b));
    EXPECT_EQ(shell_quote("/a/b-c_d.txt"), "/a/b-c_d.txt");
    EXPECT_EQ(shell_quote("/a b/it's"), "'/a b/it'\\''s'");
    // What the shell reads back.
    const Outcome echo = run("/bin/sh", {"-c", "printf '%s' " + shell_quote("x $HOME `id` \"q\" 'a'")});
    EXPECT_EQ(echo.out, "x $HOME `id` \"q\" 'a'");
}

class PlanOnRealRegion : public ::testing::Test {
protected:
    void SetUp() override {
        ensure_app();
        ASSERT_TRUE(dir.isValid());
        region = dir.filePath("region/liechtenstein.osm.pbf");
        write_file(region, read_file(MONTAVIO_TEST_DATA "/osm/pyosmium-liechtenstein.osm.pbf"));
        QDir().mkpath(dir.filePath("bin"));
        program = dir.filePath("bin/montavio");
        ASSERT_TRUE(QFile::copy(MONTAVIO_APP, program));
        planDir = dir.filePath("plan");
    }
    Outcome plan() { return run(MONTAVIO_CLI, {"batch-plan", "--region", region, "--out", planDir, "--program", program}); }
    QStringList lines(const QString &file) const {
        return QString::fromUtf8(read_file(QDir(planDir).filePath(file))).split('\n', Qt::SkipEmptyParts);
    }
    // The cut's lists, top level first.
    QStringList cutLists() const { return QDir(planDir).entryList({"jobs-1-cut-*.txt"}, QDir::Files, QDir::Name); }
    // Runs lists with GNU parallel, two at a time.
    Outcome runLists(const QStringList &lists, QProcessEnvironment env = QProcessEnvironment::systemEnvironment()) {
        env.insert("JOBS", "2");
        env.insert("LISTS", lists.join(' '));
        env.insert("QT_QPA_PLATFORM", "offscreen");
        return run(QDir(planDir).filePath("run-parallel.sh"), {}, env);
    }
    QTemporaryDir dir;
    QString region, program, planDir;
};

TEST_F(PlanOnRealRegion, ListsHaveOneCommandPerTileAndStageAndParallelGivesWhatTheQueueGives) {
    ASSERT_FALSE(QStandardPaths::findExecutable("parallel").isEmpty()) << "GNU parallel (Debian parallel) is needed";
    const Outcome p = plan();
    ASSERT_EQ(p.exitCode, 0) << p.err.toStdString();
    const QJsonObject result = QJsonDocument::fromJson(p.out.toUtf8()).object();
    QStringList tiles;
    for (const QJsonValue &t : result["tiles"].toArray())
        tiles << t.toString();
    // The region's nodes reach from 46.97 to 47.53 N and 9.09 to 9.67 E.
    EXPECT_EQ(tiles, QStringList({"9/268/178", "9/268/179", "9/268/180", "9/269/178", "9/269/179", "9/269/180"}));
    // Six tiles: the region is read once, by the cut of the one tile above that holds it all;
    // the zoom-9 tiles are cut from their parents, the last list of the cut.
    const QStringList cut = lines("jobs-1-cut-1.txt");
    ASSERT_EQ(cut.size(), 1);
    EXPECT_TRUE(cut[0].contains(" --region " + region)) << cut[0].toStdString();
    ASSERT_GE(cutLists().size(), 2);
    const QStringList last = lines(cutLists().last());
    ASSERT_EQ(last.size(), tiles.size());
    for (int i = 0; i < last.size(); ++i)
        EXPECT_TRUE(last[i].contains(" --stage cut --tile " + tiles[i]) && !last[i].contains("--region"))
            << last[i].toStdString();
    for (const PlanStage &s : plan_stages()) {
        const QStringList l = lines(s.file);
        ASSERT_EQ(l.size(), tiles.size()) << s.file;
        for (int i = 0; i < l.size(); ++i) {
            EXPECT_TRUE(l[i].contains(QString(" --stage %1 --tile %2").arg(s.name, tiles[i]))) << l[i].toStdString();
            EXPECT_TRUE(l[i].startsWith(QString(MONTAVIO_CLI) + " batch-job --base ")) << l[i].toStdString();
        }
    }

    // GNU parallel, two at a time: cut, import and climb analysis.
    const QStringList stages = cutLists() + QStringList{"jobs-2-import.txt", "jobs-3-climbs.txt"};
    const Outcome par = runLists(stages);
    ASSERT_EQ(par.exitCode, 0) << par.out.toStdString() << par.err.toStdString();
    EXPECT_FALSE(par.out.contains("\"failed\":true")) << par.out.toStdString();
    // Without height tiles the imports carry on with heights of 0 m: the job's output, its
    // standard error and the run's summary say so.
    EXPECT_TRUE(par.out.contains("\"outcome\":\"warning\",\"ran\":true,\"stage\":\"import\",\"tile\":\"9/269/179\"")) << par.out.toStdString();
    EXPECT_TRUE(par.err.contains("batch-job: warning: Height tiles missing in (no folder set): N46E009.hgt"))
        << par.err.toStdString();
    const QString summary = par.out.mid(par.out.indexOf("== summary"));
    // (9/268/178 has too small an extract to import: skipped. The two border tiles whose cuts
    // keep nothing placed need no height tile, so they import without a warning.)
    EXPECT_TRUE(summary.contains("\n3 import warning\n")) << summary.toStdString();
    EXPECT_TRUE(summary.contains("\n2 import done\n")) << summary.toStdString();
    EXPECT_TRUE(summary.contains("import 9/269/179 warning: import 9-269-179.mvo: Height tiles missing"))
        << summary.toStdString();

    // The built-in queue on the same region: split from the zoom-6 tile that holds it, import,
    // analyse (without height tiles of the region the analyses write their placeholders only).
    const QString queueBase = dir.filePath("queue");
    write_file(extract_path(queueBase, 6, 33, 22), read_file(region));
    WebDataQueue q;
    q.context.base = queueBase;
    q.context.converter = resolve_converter({}, queueBase);
    q.context.program = program;
    ASSERT_TRUE(q.start({split_command(6, 33, 22)}));
    ASSERT_TRUE(q.waitUntilDone(600000));
    ASSERT_TRUE(q.start(import_commands(queueBase, 9, 268, 269, 178, 180)));
    ASSERT_TRUE(q.waitUntilDone(600000));
    ASSERT_TRUE(q.start(climb_commands(queueBase, 9, 268, 269, 178, 180)));
    ASSERT_TRUE(q.waitUntilDone(600000));
    int databases = 0;
    for (const QString &t : tiles) {
        const QStringList zxy = t.split('/');
        const int z = zxy[0].toInt(), x = zxy[1].toInt(), y = zxy[2].toInt();
        const QByteArray fromParallel = read_file(extract_path(planDir, z, x, y));
        ASSERT_FALSE(fromParallel.isEmpty()) << t.toStdString();
        EXPECT_EQ(fromParallel, read_file(extract_path(queueBase, z, x, y))) << t.toStdString();
        const QByteArray db = read_file(tile_database_path(planDir, z, x, y));
        EXPECT_EQ(db, read_file(tile_database_path(queueBase, z, x, y))) << t.toStdString();
        databases += !db.isEmpty();
        const QDir climbsParallel(climb_folder_path(planDir, x, y)), climbsQueue(climb_folder_path(queueBase, x, y));
        const QStringList files = climbsParallel.entryList(QDir::Files, QDir::Name);
        EXPECT_EQ(files, climbsQueue.entryList(QDir::Files, QDir::Name)) << t.toStdString();
        for (const QString &f : files)
            EXPECT_EQ(read_file(climbsParallel.filePath(f)), read_file(climbsQueue.filePath(f)))
                << t.toStdString() << " " << f.toStdString();
    }
    EXPECT_GE(databases, 3); // tiles whose extract is too small have none, in both runs

    // A second run of the lists does nothing new, and batch.log keeps the first run's lines
    // before the second's.
    const QByteArray firstLog = read_file(QDir(planDir).filePath("batch.log"));
    const Outcome again = runLists(stages);
    EXPECT_FALSE(again.out.contains("\"ran\":true")) << again.out.toStdString();
    const QByteArray bothLogs = read_file(QDir(planDir).filePath("batch.log"));
    ASSERT_TRUE(bothLogs.startsWith(firstLog));
    const QStringList secondRun = QString::fromUtf8(bothLogs.mid(firstLog.size())).split('\n', Qt::SkipEmptyParts);
    EXPECT_EQ(secondRun.size(), QString::fromUtf8(firstLog).count('\n'));
    for (const QString &line : secondRun)
        EXPECT_EQ(line.section('\t', 3, 3), "skipped") << line.toStdString();
}

TEST_F(PlanOnRealRegion, SlurmAndKubernetesPickTheLineOfTheirTaskIndex) {
    const Outcome planned = plan();
    ASSERT_EQ(planned.exitCode, 0);
    // The region lies outside the batch folder: the pods need a claim for it, and the plan says so.
    EXPECT_TRUE(planned.err.contains("batch-plan: warning: the region")) << planned.err.toStdString();
    ASSERT_EQ(runLists(cutLists()).exitCode, 0);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("SLURM_ARRAY_TASK_ID", "1");
    // Slurm counts array tasks from 1, after the offset of the array's part of the list:
    // task 1 of the part from offset 1 runs the second line.
    const Outcome slurm = run("/bin/sh", {QDir(planDir).filePath("slurm-job.sh"), QDir(planDir).filePath("jobs-2-import.txt"), "1"},
                              env, planDir);
    ASSERT_EQ(slurm.exitCode, 0) << slurm.err.toStdString();
    EXPECT_TRUE(slurm.out.contains("\"tile\":\"9/268/179\"")) << slurm.out.toStdString();

    // Kubernetes counts completion indexes from 0: index 3 runs the fourth line.
    const QString manifest = QString::fromUtf8(read_file(QDir(planDir).filePath("k8s-2-import.yaml")));
    EXPECT_TRUE(manifest.contains("completionMode: Indexed"));
    EXPECT_TRUE(manifest.contains("completions: 6"));
    EXPECT_TRUE(manifest.contains("ReadWriteMany"));
    EXPECT_TRUE(manifest.contains(QString("memory: %1i").arg(stage_request("import").memory))) << manifest.toStdString();
    EXPECT_TRUE(manifest.contains("claimName: montavio-region")) << manifest.toStdString();
    EXPECT_TRUE(manifest.contains(QString("mountPath: \"%1\"").arg(QFileInfo(region).absolutePath())));
    const QRegularExpressionMatch m =
        QRegularExpression(R"re(command: \["sh", "-c", "(.*)"\])re").match(manifest);
    ASSERT_TRUE(m.hasMatch()) << manifest.toStdString();
    const QString command = m.captured(1).replace("\\\"", "\"");
    env.insert("JOB_COMPLETION_INDEX", "3");
    const Outcome k8s = run("/bin/sh", {"-c", command}, env, planDir);
    ASSERT_EQ(k8s.exitCode, 0) << k8s.err.toStdString();
    EXPECT_TRUE(k8s.out.contains("\"tile\":\"9/269/178\"")) << k8s.out.toStdString();
    EXPECT_TRUE(QFileInfo::exists(tile_database_path(planDir, 9, 269, 178)));
}

// The Slurm submission as the cluster sees it, with sbatch and scontrol standing in: every
// list in order, each after the one before, with memory and time, and lists longer than the
// cluster's MaxArraySize split into arrays that pick their lines by offset.
TEST_F(PlanOnRealRegion, SlurmArraysStayBelowMaxArraySizeAndFollowEachOther) {
    ASSERT_EQ(plan().exitCode, 0);
    const QString bin = dir.filePath("fakebin"), record = dir.filePath("sbatch.txt");
    write_file(QDir(bin).filePath("scontrol"), "#!/bin/sh\necho 'MaxArraySize            = 4'\n");
    write_file(QDir(bin).filePath("sbatch"),
               QString("#!/bin/sh\nn=$(( $(wc -l < '%1' 2>/dev/null || echo 0) + 100 ))\necho \"$n $*\" >> '%1'\necho \"$n;cluster\"\n")
                   .arg(record)
                   .toUtf8());
    for (const char *f : {"scontrol", "sbatch"})
        QFile::setPermissions(QDir(bin).filePath(f), QFile::permissions(QDir(bin).filePath(f)) | QFileDevice::ExeOwner);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("PATH", bin + ":" + env.value("PATH"));
    const Outcome submitted = run(QDir(planDir).filePath("submit-slurm.sh"), {}, env);
    ASSERT_EQ(submitted.exitCode, 0) << submitted.err.toStdString();
    QStringList calls = QString::fromUtf8(read_file(record)).split('\n', Qt::SkipEmptyParts);
    for (QString &c : calls)
        c.replace(planDir + "/", "");
    const QString common = "--output=slurm-%A_%a.log";
    // Every list in order, each after the arrays of the one before.
    const QStringList lists = cutLists() + QStringList{"jobs-2-import.txt", "jobs-3-climbs.txt", "jobs-4-tiles.txt",
                                                       "jobs-5-strong.txt"};
    QString after;
    int call = 0, id = 100;
    for (const QString &list : lists) {
        const int n = lines(list).size();
        const StageRequest &req = stage_request(list.startsWith("jobs-1") ? "cut" : list.mid(7).section('.', 0, 0));
        QString ids;
        // A MaxArraySize of 4 allows tasks 1 to 3: six lines are two arrays, from lines 1 and 4.
        for (int first = 0; first < n; first += 3, ++call, ++id) {
            ASSERT_LT(call, calls.size()) << calls.join('\n').toStdString();
            EXPECT_EQ(calls[call], QString("%1 --parsable --array=1-%2 --mem=%3 --time=%4 %5%6 slurm-job.sh %7 %8")
                                       .arg(id)
                                       .arg(std::min(3, n - first))
                                       .arg(req.memory, req.time, common,
                                            after.isEmpty() ? QString() : " --dependency=afterany" + after, list)
                                       .arg(first));
            ids += QString(":%1").arg(id);
        }
        after = ids;
    }
    ASSERT_EQ(calls.size(), call + 1);
    EXPECT_TRUE(calls.last().contains("summary.sh")) << calls.last().toStdString();
}

// GNU parallel over hosts: the lists run through an --sshloginfile ("2/:" is this machine,
// two at a time, by parallel's own host handling), as they would over ssh on other hosts.
TEST_F(PlanOnRealRegion, ParallelRunsTheListsOverTheHostsOfAnSshLoginFile) {
    ASSERT_FALSE(QStandardPaths::findExecutable("parallel").isEmpty()) << "GNU parallel (Debian parallel) is needed";
    ASSERT_EQ(plan().exitCode, 0);
    write_file(dir.filePath("hosts.txt"), "2/:\n");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("SSHLOGINFILE", dir.filePath("hosts.txt"));
    const Outcome r = runLists(cutLists(), env);
    ASSERT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
    EXPECT_TRUE(QFileInfo::exists(extract_path(planDir, 9, 269, 179))) << r.out.toStdString();
}

// run-k8s.sh with kubectl standing in: each list's Job is deleted (a finished Job applied again
// would run nothing) and applied in order, the next only once the one before has completed;
// a failed Job ends the run with exit 1 instead of a wait for ever.
TEST_F(PlanOnRealRegion, KubernetesJobsAreReappliedInOrderAndAFailureEndsTheRun) {
    ASSERT_EQ(plan().exitCode, 0);
    const QString bin = dir.filePath("fakebin"), record = dir.filePath("kubectl.txt");
    write_file(QDir(bin).filePath("kubectl"),
               QString("#!/bin/sh\necho \"$*\" >> '%1'\n"
                       "case \"$1 $3\" in \"get montavio-3-climbs\") echo 'Failed ' ;; get*) echo 'Complete ' ;; esac\n")
                   .arg(record)
                   .toUtf8());
    QFile::setPermissions(QDir(bin).filePath("kubectl"),
                          QFile::permissions(QDir(bin).filePath("kubectl")) | QFileDevice::ExeOwner);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("PATH", bin + ":" + env.value("PATH"));
    const Outcome r = run(QDir(planDir).filePath("run-k8s.sh"), {}, env);
    EXPECT_EQ(r.exitCode, 1) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("montavio-3-climbs failed")) << r.out.toStdString();
    QStringList expected;
    for (const QString &list : cutLists() + QStringList{"jobs-2-import.txt", "jobs-3-climbs.txt", "jobs-4-tiles.txt",
                                                        "jobs-5-strong.txt"}) {
        const QString name = "montavio-" + QFileInfo(list).completeBaseName().mid(5);
        expected << "delete job " + name + " --ignore-not-found --wait=true"
                 << "apply -f k8s-" + QFileInfo(list).completeBaseName().mid(5) + ".yaml"
                 << "get job " + name + " -o jsonpath={range .status.conditions[?(@.status==\"True\")]}{.type} {end}";
    }
    EXPECT_EQ(QString::fromUtf8(read_file(record)).split('\n', Qt::SkipEmptyParts), expected);
}

// An installed program on a fresh home folder takes the packaged demo (Andorra) as its
// start-up database. The batch's children must not: a tile of another region gets the climbs
// of its own database only, while the user's own start still loads the start-up database.
TEST_F(PlanOnRealRegion, ChildrenLoadTheirTileOnlyNotTheStartUpDatabase) {
    const QString inst = dir.filePath("inst");
    QDir().mkpath(inst + "/bin");
    ASSERT_TRUE(QFile::copy(MONTAVIO_APP, inst + "/bin/montavio"));
    write_file(inst + "/share/montavio/demo/andorra.mvo", read_file(MONTAVIO_DATA "/demo/andorra.mvo"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("HOME", dir.filePath("home"));
    env.insert("XDG_CONFIG_HOME", dir.filePath("config"));

    const QString own = dir.filePath("own/andorra");
    const Outcome user = run(inst + "/bin/montavio", {"-b=1.40,42.42,1.80,42.67", "-a=" + own, "close"}, env);
    ASSERT_EQ(user.exitCode, 1) << user.err.toStdString();
    const QStringList andorraClimbs =
        QString::fromUtf8(read_file(own + "/andorra-3climblist.txt")).split('\n', Qt::SkipEmptyParts);
    ASSERT_FALSE(andorraClimbs.isEmpty()) << "the user's own start loads the start-up database";

    const QString hgt = QDir(MONTAVIO_TEST_DATA "/hgt").absolutePath();
    const Outcome p = run(MONTAVIO_CLI, {"batch-plan", "--region", region, "--out", planDir, "--program",
                                         inst + "/bin/montavio", "--hgt", hgt},
                          env);
    ASSERT_EQ(p.exitCode, 0) << p.err.toStdString();
    // The children's settings: no start-up database, the plan's height folder.
    Settings child;
    ASSERT_TRUE(load_settings(child, child_settings_path(planDir)));
    EXPECT_EQ(child.startFile(), "");
    EXPECT_EQ(child.folder(0), hgt);
    // The cut, then the import and the climb analysis of 9/268/179 (the second line).
    ASSERT_EQ(runLists(cutLists(), env).exitCode, 0);
    for (const QString &line : {lines("jobs-2-import.txt")[1], lines("jobs-3-climbs.txt")[1]}) {
        const Outcome job = run("/bin/sh", {"-c", line}, env);
        ASSERT_EQ(job.exitCode, 0) << line.toStdString() << "\n" << job.err.toStdString();
        ASSERT_TRUE(job.out.contains("\"ran\":true")) << job.out.toStdString();
        EXPECT_FALSE(job.out.contains("(no folder set)")) << job.out.toStdString();
    }
    const QDir folder(climb_folder_path(planDir, 268, 179));
    ASSERT_TRUE(folder.exists());
    for (const QString &name : folder.entryList(QDir::Files)) {
        const QString text = QString::fromUtf8(read_file(folder.filePath(name)));
        for (const QString &climb : andorraClimbs)
            EXPECT_FALSE(text.contains(climb)) << name.toStdString() << " holds " << climb.toStdString();
    }
    EXPECT_TRUE(folder.entryList({"*.mvc"}, QDir::Files).isEmpty()) << folder.entryList().join(' ').toStdString();
}

TEST_F(PlanOnRealRegion, BadRequestsSayWhy) {
    const Outcome missing = run(MONTAVIO_CLI, {"batch-plan", "--region", dir.filePath("none.pbf"), "--out", planDir});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_TRUE(missing.err.contains("does not exist")) << missing.err.toStdString();
    // A damaged extract gives no plan, not one for a tile at the pole.
    const QString damaged = dir.filePath("damaged.osm");
    write_file(damaged, "<osm><node id=\"1\" lat=\"x\"");
    const Outcome bad = run(MONTAVIO_CLI, {"batch-plan", "--region", damaged, "--out", planDir});
    EXPECT_EQ(bad.exitCode, 1) << bad.out.toStdString();
    EXPECT_TRUE(bad.err.contains("reported no box")) << bad.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(QDir(planDir).filePath("jobs-1-cut-1.txt")));
    const Outcome noTile = run(MONTAVIO_CLI, {"batch-job", "--base", planDir, "--stage", "import", "--tile", "9/600/1"});
    EXPECT_EQ(noTile.exitCode, 2);
    const Outcome stage = run(MONTAVIO_CLI, {"batch-job", "--base", planDir, "--stage", "paint", "--tile", "9/1/1"});
    EXPECT_EQ(stage.exitCode, 2);
    EXPECT_TRUE(stage.err.contains("unknown stage 'paint'"));
}

} // namespace
