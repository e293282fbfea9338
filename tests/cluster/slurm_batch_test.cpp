// The batch's plan on a real Slurm cluster (tools/slurm-local.sh, or the one SLURM_CONF names):
// submitted with the plan's own submit-slurm.sh, it gives what run-parallel.sh gives for the
// same plan; a task cancelled while it runs and a second submission leave nothing
// half-written and redo nothing finished. Skipped, saying why, only where Slurm cannot start.
#include "map/map_tiles.h"
#include "webdata/webdata_cmd.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

namespace {

struct Outcome {
    int exitCode = -1;
    QString out, err;
};

Outcome run(const QString &program, const QStringList &args, const QProcessEnvironment &env,
            int timeoutMs = 600000) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    p.waitForFinished(timeoutMs);
    Outcome r;
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromLocal8Bit(p.readAllStandardOutput());
    r.err = QString::fromLocal8Bit(p.readAllStandardError());
    return r;
}

QByteArray read_file(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Polls until the condition holds; false after the time.
template <class Condition> bool poll(Condition done, int timeoutMs) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeoutMs)
            return false;
        QThread::msleep(100);
    }
    return true;
}

// Every file under the batch's output folders, relative to base.
QStringList outputs(const QString &base) {
    QStringList files;
    for (const char *folder : {kPbfFolder, kMvoFolder, kClimbFolder, kTilesFolder}) {
        QDirIterator it(QDir(base).filePath(folder), QDir::Files | QDir::Hidden,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            files << QDir(base).relativeFilePath(it.next());
    }
    files.sort();
    return files;
}

class SlurmBatch : public ::testing::Test {
  protected:
    void SetUp() override {
        static int argc = 1;
        static char name[] = "test_slurm";
        static char *argv[] = {name, nullptr};
        if (!QCoreApplication::instance())
            new QCoreApplication(argc, argv);
        ASSERT_TRUE(dir.isValid());
        env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        if (!clusterUp()) {
            // No cluster named: bring up one of our own in a folder of the test's.
            if (QStandardPaths::findExecutable("slurmctld").isEmpty())
                GTEST_SKIP() << "Slurm cannot start here: slurmctld is not installed (apt-get install "
                                "slurm-wlm munge)";
            QProcessEnvironment own = env;
            own.insert("MONTAVIO_SLURM_DIR", dir.filePath("slurm"));
            own.insert("MONTAVIO_SLURM_PORT", "6917");
            const Outcome started = run(MONTAVIO_SOURCE "/tools/slurm-local.sh", {"start"}, own, 180000);
            if (started.exitCode != 0)
                GTEST_SKIP() << "Slurm cannot start here: " << started.err.toStdString();
            ownCluster = own;
            env.insert("SLURM_CONF", dir.filePath("slurm/slurm.conf"));
            ASSERT_TRUE(clusterUp());
        }
    }
    void TearDown() override {
        if (!ownCluster.isEmpty())
            run(MONTAVIO_SOURCE "/tools/slurm-local.sh", {"stop"}, ownCluster, 120000);
    }
    bool clusterUp() const {
        if (env.value("SLURM_CONF").isEmpty() || QStandardPaths::findExecutable("sinfo").isEmpty())
            return false;
        const Outcome s = run("sinfo", {"-h", "-N", "-o", "%t"}, env, 30000);
        return s.exitCode == 0 &&
               s.out.contains(QRegularExpression("^(idle|mix|alloc)", QRegularExpression::MultilineOption));
    }
    bool queueEmpty() const {
        const Outcome q = run("squeue", {"-h"}, env, 30000);
        return q.exitCode == 0 && q.out.trimmed().isEmpty();
    }
    QString taskState(const QString &task) const {
        return run("squeue", {"-h", "-j", task, "-o", "%T"}, env, 30000).out.trimmed();
    }
    // The plan of the Liechtenstein extract in base: its tiles' blocks rendered to zoom 10.
    void plan(const QString &base) {
        const Outcome p = run(
            MONTAVIO_CLI,
            {"batch-plan", "--region", region, "--out", base, "--program", program, "--max-zoom", "10"}, env);
        ASSERT_EQ(p.exitCode, 0) << p.err.toStdString();
    }

    QTemporaryDir dir;
    QProcessEnvironment env, ownCluster;
    QString region, program;
};

TEST_F(SlurmBatch, GivesWhatParallelGivesAndACancelledTaskIsRedoneAlone) {
    QDir().mkpath(dir.filePath("bin"));
    program = dir.filePath("bin/montavio");
    ASSERT_TRUE(QFile::copy(MONTAVIO_APP, program));
    region = dir.filePath("region/liechtenstein.osm.pbf");
    QDir().mkpath(dir.filePath("region"));
    ASSERT_TRUE(QFile::copy(MONTAVIO_TEST_DATA "/osm/pyosmium-liechtenstein.osm.pbf", region));

    // GNU parallel on one plan...
    const QString byParallel = dir.filePath("parallel"), bySlurm = dir.filePath("slurm-run");
    plan(byParallel);
    QProcessEnvironment penv = env;
    penv.insert("JOBS", "2");
    const Outcome par = run(QDir(byParallel).filePath("run-parallel.sh"), {}, penv);
    ASSERT_EQ(par.exitCode, 0) << par.out.toStdString() << par.err.toStdString();

    // ...and Slurm on the same plan elsewhere; the import of the tile with most data (line 5)
    // is cancelled while it runs.
    plan(bySlurm);
    const Outcome submitted = run(QDir(bySlurm).filePath("submit-slurm.sh"), {}, env);
    ASSERT_EQ(submitted.exitCode, 0) << submitted.out.toStdString() << submitted.err.toStdString();
    const QRegularExpressionMatch imports =
        QRegularExpression("jobs-2-import.txt: job (\\d+)").match(submitted.out);
    ASSERT_TRUE(imports.hasMatch()) << submitted.out.toStdString();
    const QString task = imports.captured(1) + "_5";
    ASSERT_TRUE(poll([&] { return taskState(task) == "RUNNING"; }, 300000))
        << "task " << task.toStdString() << " never ran";
    ASSERT_EQ(run("scancel", {task}, env).exitCode, 0);
    ASSERT_TRUE(poll([&] { return queueEmpty(); }, 600000)) << "the first submission did not end";
    const QString database = tile_database_path(bySlurm, 9, 269, 179);
    EXPECT_FALSE(QFileInfo::exists(database)) << "the cancelled import left its database";

    // Nothing under a final name is half-written: every file there now is the parallel run's.
    QMap<QString, QPair<qint64, QDateTime>> before;
    for (const QString &f : outputs(bySlurm)) {
        const QFileInfo info(QDir(bySlurm).filePath(f));
        if (f.contains(QRegularExpression("\\.part\\.|\\.osm$|\\.[A-Za-z0-9]{6}$")))
            continue; // a killed writer's temporary file: the next run removes it
        before[f] = {info.size(), info.lastModified()};
        if (!f.endsWith(".png")) {
            EXPECT_EQ(read_file(info.filePath()), read_file(QDir(byParallel).filePath(f))) << f.toStdString();
        }
    }

    // The second submission finishes the rest and leaves the finished files alone.
    const Outcome again = run(QDir(bySlurm).filePath("submit-slurm.sh"), {}, env);
    ASSERT_EQ(again.exitCode, 0) << again.err.toStdString();
    ASSERT_TRUE(poll([&] { return queueEmpty(); }, 600000)) << "the second submission did not end";
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        const QFileInfo info(QDir(bySlurm).filePath(it.key()));
        if (it.key().startsWith("done/"))
            continue;
        EXPECT_EQ(info.size(), it.value().first) << it.key().toStdString();
        EXPECT_EQ(info.lastModified(), it.value().second) << it.key().toStdString() << " was made again";
    }

    // Now both runs hold the same files: extracts, databases and climbs byte for byte, tiles
    // by pixels; no temporary file is left.
    const QStringList files = outputs(bySlurm);
    EXPECT_EQ(files, outputs(byParallel));
    EXPECT_TRUE(QFileInfo::exists(database));
    for (const QString &f : files) {
        const QString a = QDir(bySlurm).filePath(f), b = QDir(byParallel).filePath(f);
        if (f.endsWith(".png")) {
            const QImage ia(a), ib(b);
            ASSERT_FALSE(ia.isNull()) << f.toStdString();
            EXPECT_EQ(ia.convertToFormat(QImage::Format_ARGB32), ib.convertToFormat(QImage::Format_ARGB32))
                << f.toStdString();
        } else {
            EXPECT_EQ(read_file(a), read_file(b)) << f.toStdString();
        }
    }
    // The summary job of each submission wrote its report; the second run's names no failure.
    const QStringList summaries = QDir(bySlurm).entryList({"summary-*.log"}, QDir::Files, QDir::Time);
    ASSERT_FALSE(summaries.isEmpty());
    const QString last = QString::fromUtf8(read_file(QDir(bySlurm).filePath(summaries.first())));
    EXPECT_FALSE(last.contains(" failed")) << last.toStdString();
    EXPECT_TRUE(last.contains("import done") || last.contains("import warning")) << last.toStdString();
}

} // namespace
