// The batch on a real extract: split by the real osmconvert, tiles imported by running the
// built program again, both databases loaded into one network and a route across the border.
#include "webdata_fixtures.h"

#include "network/mvo_file.h"
#include "network/osm.h"

#include <QDateTime>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <set>

namespace {

// Liechtenstein lies in zoom-9 tile 269/179; zoom-11 tiles 1078/718 and 1078/719 meet at
// 47.167 N, north of Vaduz.
constexpr int kX = 1078, kNorth = 718, kSouth = 719;

class RealBatch : public ::testing::Test {
protected:
    void SetUp() override {
        ensure_app();
        ASSERT_TRUE(dir.isValid());
        base = dir.filePath("batch");
        // The program in a folder of its own: its settings start from the defaults there.
        QDir().mkpath(dir.filePath("bin"));
        program = dir.filePath("bin/montavio");
        ASSERT_TRUE(QFile::copy(MONTAVIO_APP, program));
        write_file(extract_path(base, 9, 269, 179), read_file(MONTAVIO_TEST_DATA "/osm/pyosmium-liechtenstein.osm.pbf"));
        queue.context.base = base;
        queue.context.converter = resolve_converter({}, base);
        queue.context.program = program;
        queue.context.splitUntilZoom = 11;
        queue.logPath = QDir(base).filePath("batch.log");
    }

    void run(const QList<webdatacmd> &commands) {
        queue.logLines.clear();
        ASSERT_TRUE(queue.start(commands));
        ASSERT_TRUE(queue.waitUntilDone(300000));
    }
    QString logText() const { return queue.logLines.join('\n'); }
    QString db(int y) const { return tile_database_path(base, 11, kX, y); }

    QTemporaryDir dir;
    QString base, program;
    WebDataQueue queue;
};

// Polls the process's open files until one of them ends with `suffix`; false when the
// process ended first or a minute passed.
bool wait_for_open_file(qint64 pid, const QString &suffix) {
    const QString fds = QString("/proc/%1/fd").arg(pid);
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 60000 && QFileInfo::exists(fds)) {
        for (const QFileInfo &fd : QDir(fds).entryInfoList(QDir::Files | QDir::System | QDir::NoDotAndDotDot))
            if (fd.symLinkTarget().endsWith(suffix))
                return true;
        QThread::msleep(1);
    }
    return false;
}

QStringList files_under(const QString &folder) {
    QStringList out;
    for (QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
        out << QDir(folder).relativeFilePath(it.next());
    out.sort();
    return out;
}

TEST_F(RealBatch, SplitImportRouteAcrossTheBorderSkipFinishedAndRedoAKilledChild) {
    ASSERT_TRUE(QFileInfo(queue.context.converter).isExecutable()) << "osmconvert (Debian osmctools) is needed";
    run({split_command(9, 269, 179)});
    for (int y : {kNorth, kSouth})
        EXPECT_GT(QFileInfo(extract_path(base, 11, kX, y)).size(), 100000) << y;
    // Empty children of the margin stop the recursion; nothing is left half-written.
    for (const QString &f : files_under(base))
        EXPECT_FALSE(f.contains(".part.")) << f.toStdString();
    EXPECT_FALSE(logText().contains("failed")) << logText().toStdString();

    // Import both tiles by running the program with -r=, -b=, -d= and close.
    std::atomic<int> children{0};
    queue.context.childStarted = [&](qint64) { ++children; };
    run(import_commands(base, 11, kX, kX, kNorth, kSouth));
    EXPECT_EQ(children, 4); // converter and program per tile
    for (int y : {kNorth, kSouth}) {
        ASSERT_TRUE(QFileInfo::exists(db(y))) << logText().toStdString();
        EXPECT_FALSE(QFileInfo::exists(db(y) + ".osm"));
    }
    EXPECT_EQ(queue.logLines.filter(QRegularExpression("^\\S+  import [^|]*mvo: done$")).size(), 2) << logText().toStdString();
    // Without height tiles the children carry on with heights of 0 m and say so: the batch
    // passes that on to its log, batch.log and its summary instead of calling them clean.
    EXPECT_TRUE(logText().contains("import 11-1078-718.mvo: Height tiles missing")) << logText().toStdString();
    EXPECT_TRUE(logText().contains("batch finished: 2 warning")) << logText().toStdString();
    const QString batchLog = QString::fromUtf8(read_file(queue.logPath));
    EXPECT_TRUE(batchLog.contains(QRegularExpression("\t11/1078/718\timport\twarning\timport 11-1078-718.mvo: "
                                                     "Height tiles missing")))
        << batchLog.toStdString();

    // One network of both files routes from Vaduz to Eschen across the border; the margin
    // both files hold is merged, not doubled.
    QProcess cli;
    cli.start(MONTAVIO_CLI, {"route", "--db", db(kSouth), "--db", db(kNorth), "--from", "47.141,9.521", "--to",
                             "47.2105,9.5235"});
    ASSERT_TRUE(cli.waitForFinished(60000));
    const QJsonObject route = QJsonDocument::fromJson(cli.readAllStandardOutput()).object();
    ASSERT_TRUE(route["found"].toBool()) << cli.readAllStandardError().toStdString();
    OSM both, south, north;
    ASSERT_TRUE(load_mvo_file(both, db(kSouth)).complete);
    ASSERT_TRUE(load_mvo_file(both, db(kNorth)).complete);
    ASSERT_TRUE(load_mvo_file(south, db(kSouth)).complete);
    ASSERT_TRUE(load_mvo_file(north, db(kNorth)).complete);
    const double border = tile_bounds(11, kX, kNorth).latMin;
    int below = 0, above = 0;
    for (const QJsonValue &id : route["crossroads"].toArray()) {
        const KOO *k = both.find_node(qint64(id.toDouble()));
        ASSERT_TRUE(k);
        (k->lat < border ? below : above) += 1;
    }
    EXPECT_GT(below, 0);
    EXPECT_GT(above, 0);
    std::set<qint64> ids;
    int links = 0, linksSouth = 0;
    both.forEachLink([&](KOO *k, Neighbour *) { ++links, ids.insert(k->id()); });
    south.forEachLink([&](KOO *, Neighbour *) { ++linksSouth; });
    north.forEachLink([&](KOO *k, Neighbour *) { ids.insert(k->id()); });
    EXPECT_GE(links, linksSouth);
    EXPECT_LT(links, 2 * linksSouth);
    EXPECT_EQ(both.count_crossroads(), int(ids.size()));

    // A second run finds both databases and starts nothing.
    const QDateTime written = QFileInfo(db(kNorth)).lastModified();
    children = 0;
    run(import_commands(base, 11, kX, kX, kNorth, kSouth));
    EXPECT_EQ(children, 0);
    EXPECT_EQ(QFileInfo(db(kNorth)).lastModified(), written);

    // The program killed while it imports: no database, no temporary file, the failure in the
    // log; the next run does it again.
    QFile::remove(db(kSouth));
    // Killed once it reads its input: the worker's thread waits for that before it waits for
    // the child to end.
    queue.context.childStarted = [&](qint64 pid) {
        if (!read_file(QString("/proc/%1/cmdline").arg(pid)).contains("-r="))
            return;
        EXPECT_TRUE(wait_for_open_file(pid, ".osm")) << "the import never opened its input";
        ::kill(pid_t(pid), SIGKILL);
    };
    run(import_commands(base, 11, kX, kX, kSouth, kSouth));
    EXPECT_FALSE(QFileInfo::exists(db(kSouth)));
    EXPECT_TRUE(logText().contains("import 11-1078-719.mvo failed: montavio crashed")) << logText().toStdString();
    EXPECT_TRUE(logText().contains("tried again on the next run"));
    EXPECT_EQ(failure_count(db(kSouth)), 1);
    for (const QString &f : files_under(QDir(base).filePath(kMvoFolder)))
        EXPECT_TRUE(f == "11-1078-718.mvo" || f == "11-1078-719.mvo.failed") << f.toStdString();
    EXPECT_FALSE(QFileInfo::exists(db(kSouth) + ".osm"));
    queue.context.childStarted = {};
    run(import_commands(base, 11, kX, kX, kSouth, kSouth));
    EXPECT_TRUE(QFileInfo::exists(db(kSouth))) << logText().toStdString();
    EXPECT_EQ(failure_count(db(kSouth)), 0);
}

TEST_F(RealBatch, AnExtractTheConverterCannotReadIsReportedAndRetriedOnce) {
    write_file(extract_path(base, 11, 5, 5), QByteArray(1000, '\x17'));
    for (int attempt = 1; attempt <= 3; ++attempt) {
        std::atomic<int> children{0};
        queue.context.childStarted = [&](qint64) { ++children; };
        run(import_commands(base, 11, 5, 5, 5, 5));
        EXPECT_FALSE(QFileInfo::exists(tile_database_path(base, 11, 5, 5)));
        EXPECT_FALSE(QFileInfo::exists(tile_database_path(base, 11, 5, 5) + ".osm"));
        EXPECT_EQ(children, attempt <= 2 ? 1 : 0) << attempt;
        const char *expected[] = {"", "osmconvert ended with exit code", "failed twice, not tried again",
                                  "not tried again (delete"};
        EXPECT_TRUE(logText().contains(expected[attempt])) << logText().toStdString();
    }
}

TEST_F(RealBatch, ClimbAnalysisRunsTheProgramOnceForANewFolderWithItsPlaceholders) {
    const QString record = dir.filePath("program-runs.txt");
    // A stand-in for the program that records its arguments and exits as "close" does.
    const QString fake = dir.filePath("bin/fake-montavio");
    write_file(fake, QString("#!/bin/sh\nfor a in \"$@\"; do echo \"$a\" >> '%1'; done\necho >> '%1'\n"
                             "[ -f '%2' ] && exit 2\nexit 1\n")
                         .arg(record, dir.filePath("fail"))
                         .toUtf8());
    QFile::setPermissions(fake, QFile::permissions(fake) | QFileDevice::ExeOwner);
    queue.context.program = fake;
    write_file(tile_database_path(base, 9, 269, 179), QByteArray(200, '\0'));
    const QList<webdatacmd> cmds = climb_commands(base, 9, 269, 269, 179, 179);
    const QString folder = climb_folder_path(base, 269, 179);
    ASSERT_EQ(cmds.first().pathA, folder);

    write_file(dir.filePath("fail"), "");
    run(cmds);
    EXPECT_TRUE(QFileInfo::exists(folder + ".dmy")); // the run did not finish
    EXPECT_TRUE(logText().contains("exit code 2; tried again on the next run")) << logText().toStdString();
    QFile::remove(dir.filePath("fail"));
    run(cmds);
    EXPECT_FALSE(QFileInfo::exists(folder + ".dmy"));
    run(cmds); // an existing folder without a marker is done
    // batch.log holds every run's lines in the order they ran (appended, never rewritten):
    // time, tile, stage, outcome, text.
    QStringList sequence;
    for (const QString &line : QString::fromUtf8(read_file(queue.logPath)).split('\n', Qt::SkipEmptyParts)) {
        const QStringList f = line.split('\t');
        ASSERT_EQ(f.size(), 5) << line.toStdString();
        EXPECT_TRUE(QDateTime::fromString(f[0], Qt::ISODate).isValid()) << line.toStdString();
        sequence << f[1] + " " + f[2] + " " + f[3];
    }
    EXPECT_EQ(sequence, QStringList({"9/269/179 climbs failed", "- batch finished", "9/269/179 climbs done",
                                     "- batch finished", "9/269/179 climbs skipped", "- batch finished"}));
    const QList<QStringList> runs = recorded_runs(record);
    ASSERT_EQ(runs.size(), 2);
    // The child loads the tile's database and nothing else: settings of the batch's own, which
    // name no start-up database.
    EXPECT_EQ(runs[1], QStringList({"--settings=" + child_settings_path(base), tile_database_path(base, 9, 269, 179),
                                    "-b=9.14063,47.0402,9.84375,47.5172",
                                    "-a=" + folder, "close"}));
    EXPECT_EQ(read_file(QDir(folder).filePath("269-179-BinaryList.src")), QByteArray(4, '\0'));
    EXPECT_TRUE(QFileInfo::exists(QDir(folder).filePath("269-179-names.txt")));
    // A database of 108 bytes or less is not analysed.
    write_file(tile_database_path(base, 9, 270, 179), QByteArray(108, '\0'));
    run(climb_commands(base, 9, 270, 270, 179, 179));
    EXPECT_EQ(recorded_runs(record).size(), 2);
}

} // namespace

namespace {

TEST_F(RealBatch, ClimbAnalysisOfATileByTheProgramItself) {
    write_file(tile_database_path(base, 9, 258, 189), read_file(MONTAVIO_DATA "/demo/andorra.mvo"));
    run(climb_commands(base, 9, 258, 258, 189, 189));
    const QDir folder(climb_folder_path(base, 258, 189));
    EXPECT_TRUE(logText().contains("climb analysis 258-189: done")) << logText().toStdString();
    EXPECT_FALSE(QFileInfo::exists(folder.path() + ".dmy"));
    // The analyses the program writes for the tile (the way-type windows 0..3 to 0..5).
    const QStringList lists = folder.entryList({"*climblist.txt"});
    EXPECT_FALSE(lists.isEmpty()) << folder.entryList().join(' ').toStdString();
    EXPECT_GT(read_file(folder.filePath(lists.value(0))).count('\n'), 3);
}

} // namespace
