// The batch as job lists for other engines: the plan of a real region, its lists run by GNU
// parallel two at a time against the built-in queue, and the lines that Slurm and Kubernetes
// pick by their task index.
#include "webdata_fixtures.h"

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
    QStringList lines(const char *file) const {
        return QString::fromUtf8(read_file(QDir(planDir).filePath(file))).split('\n', Qt::SkipEmptyParts);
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
    for (const PlanStage &s : plan_stages()) {
        const QStringList l = lines(s.file);
        ASSERT_EQ(l.size(), tiles.size()) << s.file;
        for (int i = 0; i < l.size(); ++i) {
            EXPECT_TRUE(l[i].contains(QString(" --stage %1 --tile %2").arg(s.name, tiles[i]))) << l[i].toStdString();
            EXPECT_TRUE(l[i].startsWith(QString(MONTAVIO_CLI) + " batch-job --base ")) << l[i].toStdString();
        }
    }

    // GNU parallel, two at a time: cut, import and climb analysis.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("JOBS", "2");
    env.insert("LISTS", "jobs-1-cut.txt jobs-2-import.txt jobs-3-climbs.txt");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    const Outcome par = run(QDir(planDir).filePath("run-parallel.sh"), {}, env);
    ASSERT_EQ(par.exitCode, 0) << par.out.toStdString() << par.err.toStdString();
    EXPECT_EQ(par.out.count("\"failed\":false"), 18) << par.out.toStdString();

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

    // A second run of the lists does nothing new.
    const Outcome again = run(QDir(planDir).filePath("run-parallel.sh"), {}, env);
    EXPECT_EQ(again.out.count("\"ran\":false"), 18) << again.out.toStdString();
}

TEST_F(PlanOnRealRegion, SlurmAndKubernetesPickTheLineOfTheirTaskIndex) {
    ASSERT_EQ(plan().exitCode, 0);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    // Slurm counts array tasks from 1: task 2 runs the second line.
    env.insert("SLURM_ARRAY_TASK_ID", "2");
    const Outcome slurm = run("/bin/sh", {QDir(planDir).filePath("slurm-job.sh"), QDir(planDir).filePath("jobs-1-cut.txt")},
                          env, planDir);
    ASSERT_EQ(slurm.exitCode, 0) << slurm.err.toStdString();
    EXPECT_TRUE(slurm.out.contains("\"tile\":\"9/268/179\"")) << slurm.out.toStdString();
    EXPECT_TRUE(QFileInfo::exists(extract_path(planDir, 9, 268, 179)));
    EXPECT_FALSE(QFileInfo::exists(extract_path(planDir, 9, 268, 178)));
    const QString submit = QString::fromUtf8(read_file(QDir(planDir).filePath("submit-slurm.sh")));
    EXPECT_TRUE(submit.contains("--dependency=afterany:"));

    // Kubernetes counts completion indexes from 0: index 4 runs the fifth line.
    const QString manifest = QString::fromUtf8(read_file(QDir(planDir).filePath("k8s-1-cut.yaml")));
    EXPECT_TRUE(manifest.contains("completionMode: Indexed"));
    EXPECT_TRUE(manifest.contains("completions: 6"));
    const QRegularExpressionMatch m =
        QRegularExpression(R"re(command: \["sh", "-c", "(.*)"\])re").match(manifest);
    ASSERT_TRUE(m.hasMatch()) << manifest.toStdString();
    const QString command = m.captured(1).replace("\\\"", "\"");
    env.insert("JOB_COMPLETION_INDEX", "4");
    const Outcome k8s = run("/bin/sh", {"-c", command}, env, planDir);
    ASSERT_EQ(k8s.exitCode, 0) << k8s.err.toStdString();
    EXPECT_TRUE(k8s.out.contains("\"tile\":\"9/269/179\"")) << k8s.out.toStdString();
    EXPECT_TRUE(QFileInfo::exists(extract_path(planDir, 9, 269, 179)));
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
    EXPECT_FALSE(QFileInfo::exists(QDir(planDir).filePath("jobs-1-cut.txt")));
    const Outcome noTile = run(MONTAVIO_CLI, {"batch-job", "--base", planDir, "--stage", "import", "--tile", "9/600/1"});
    EXPECT_EQ(noTile.exitCode, 2);
    const Outcome stage = run(MONTAVIO_CLI, {"batch-job", "--base", planDir, "--stage", "paint", "--tile", "9/1/1"});
    EXPECT_EQ(stage.exitCode, 2);
    EXPECT_TRUE(stage.err.contains("unknown stage 'paint'"));
}

} // namespace
