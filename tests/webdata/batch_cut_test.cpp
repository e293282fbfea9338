// The cut of a region with many tiles: levels of at most 64 parts, each level one osmium pass
// over its parent, so the region file itself is read once; every tile's extract is the same
// file the converter cuts straight from the region.
#include "webdata_fixtures.h"

#include "webdata/batch_plan.h"
#include "webdata/webdata_jobs.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <cmath>

namespace {

// A stand-in that records its arguments (one run per line) and hands them on to the real tool.
QString recording(const QString &folder, const QString &tool, const QString &record) {
    const QString real = QStandardPaths::findExecutable(tool);
    const QString path = QDir(folder).filePath(tool);
    write_file(path, QString("#!/bin/sh\necho \"$*\" >> '%1'\nexec '%2' \"$@\"\n").arg(record, real).toUtf8());
    QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ExeOwner);
    return path;
}

int runs_reading(const QString &record, const QString &file) {
    int n = 0;
    for (const QString &line : QString::fromUtf8(read_file(record)).split('\n', Qt::SkipEmptyParts))
        n += line.split(' ').contains(file);
    return n;
}

TEST(BatchCut, ManyTilesReadTheRegionOnceAndGiveTheConvertersOwnCuts) {
    ASSERT_FALSE(QStandardPaths::findExecutable("osmium").isEmpty()) << "osmium (Debian osmium-tool) is needed";
    ASSERT_FALSE(QStandardPaths::findExecutable("parallel").isEmpty()) << "GNU parallel (Debian parallel) is needed";
    QTemporaryDir dir;
    const QString region = dir.filePath("plan/liechtenstein.osm.pbf"), plan = dir.filePath("plan");
    write_file(region, read_file(MONTAVIO_TEST_DATA "/osm/pyosmium-liechtenstein.osm.pbf"));
    const QString record = dir.filePath("runs.txt");
    const QString osmium = recording(dir.path(), "osmium", record),
                  converter = recording(dir.path(), "osmconvert", record);
    QProcess p;
    p.start(MONTAVIO_CLI, {"batch-plan", "--region", region, "--out", plan, "--zoom", "12", "--osmium", osmium,
                           "--converter", converter});
    ASSERT_TRUE(p.waitForFinished(120000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    const QJsonObject result = QJsonDocument::fromJson(p.readAllStandardOutput()).object();
    const int tiles = result["tiles"].toArray().size();
    ASSERT_GT(tiles, kCutFanOut); // more than one pass could write
    EXPECT_EQ(result["cut_levels"].toArray(), QJsonArray({9, 12}));
    QFile::remove(record); // the plan's own look at the region's box

    QProcess par;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("JOBS", "2");
    env.insert("LISTS", "jobs-1-cut-1.txt jobs-1-cut-2.txt");
    par.setProcessEnvironment(env);
    par.start(QDir(plan).filePath("run-parallel.sh"), QStringList());
    ASSERT_TRUE(par.waitForFinished(600000));
    const QString out = QString::fromUtf8(par.readAllStandardOutput());
    ASSERT_EQ(par.exitCode(), 0) << out.toStdString() << par.readAllStandardError().toStdString();

    // One osmium run reads the region (its whole-ways strategy makes two passes); no tile is
    // cut from the region by the converter. That is within log8(tiles) + 1 passes.
    EXPECT_EQ(runs_reading(record, region), 1) << read_file(record).toStdString();
    EXPECT_LE(2.0, std::log(double(tiles)) / std::log(8.0) + 1);
    // The zoom-9 parts are read once each, however many of their zoom-12 tiles they hold.
    for (const QJsonValue &t : result["lists"].toArray()) {
        if (t.toObject()["file"].toString() == "jobs-1-cut-2.txt") {
            EXPECT_EQ(t.toObject()["jobs"].toInt(), 6);
        }
    }
    EXPECT_EQ(runs_reading(record, extract_path(plan, 9, 269, 179)), 1);

    // Byte for byte what the converter cuts straight from the region, tile by tile.
    int compared = 0;
    for (const QJsonValue &v : result["tiles"].toArray()) {
        const QStringList zxy = v.toString().split('/');
        const int z = zxy[0].toInt(), x = zxy[1].toInt(), y = zxy[2].toInt();
        const QString direct = dir.filePath("direct.pbf");
        QFile::remove(direct);
        QProcess c;
        c.start(QStandardPaths::findExecutable("osmconvert"),
                {region, box_argument(widened(tile_bounds(z, x, y), 0.15)), "-o=" + direct});
        ASSERT_TRUE(c.waitForFinished(60000));
        const QByteArray cut = read_file(extract_path(plan, z, x, y));
        ASSERT_FALSE(cut.isEmpty()) << v.toString().toStdString();
        EXPECT_EQ(cut, read_file(direct)) << v.toString().toStdString();
        ++compared;
    }
    EXPECT_EQ(compared, tiles);
    // No scratch folder or part file is left.
    for (const QString &name : QDir(batch_folder(plan, kPbfFolder)).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
        EXPECT_TRUE(name.endsWith(".pbf") && !name.contains(".part.")) << name.toStdString();
}

} // namespace
