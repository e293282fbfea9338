// The cut of a region with many tiles: the region file is read by the few tiles at the top
// (at most log8(tiles) + 1), every later extract is cut from its parent's, and each tile's
// extract is the very file the converter cuts straight from the region.
#include "webdata_fixtures.h"

#include "webdata/batch_plan.h"
#include "webdata/webdata_jobs.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <set>

namespace {

TEST(BatchCut, ManyTilesReadTheRegionAFewTimesAndGiveTheConvertersOwnCuts) {
    ASSERT_FALSE(QStandardPaths::findExecutable("parallel").isEmpty())
        << "GNU parallel (Debian parallel) is needed";
    const QString osmconvert = QStandardPaths::findExecutable("osmconvert");
    ASSERT_FALSE(osmconvert.isEmpty()) << "osmconvert (Debian osmctools) is needed";
    QTemporaryDir dir;
    const QString region = dir.filePath("plan/liechtenstein.osm.pbf"), plan = dir.filePath("plan");
    write_file(region, read_file(MONTAVIO_TEST_DATA "/osm/pyosmium-liechtenstein.osm.pbf"));
    // The converter, recording the file each run reads (its first argument).
    const QString record = dir.filePath("reads.txt"), converter = dir.filePath("osmconvert");
    write_file(
        converter,
        QString("#!/bin/sh\necho \"$1\" >> '%1'\nexec '%2' \"$@\"\n").arg(record, osmconvert).toUtf8());
    QFile::setPermissions(converter, QFile::permissions(converter) | QFileDevice::ExeOwner);

    QProcess p;
    p.start(MONTAVIO_CLI,
            {"batch-plan", "--region", region, "--out", plan, "--zoom", "12", "--converter", converter});
    ASSERT_TRUE(p.waitForFinished(120000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    const QJsonObject result = QJsonDocument::fromJson(p.readAllStandardOutput()).object();
    const QJsonArray tiles = result["tiles"].toArray();
    ASSERT_GT(tiles.size(), 64);
    QStringList cutLists;
    for (const QJsonValue &l : result["lists"].toArray())
        if (l.toObject()["stage"].toString() == "cut")
            cutLists << l.toObject()["file"].toString();
    EXPECT_EQ(cutLists.size(), result["cut_levels"].toArray().size());
    QFile::remove(record); // the plan's own look at the region's box

    QProcess par;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("JOBS", "2");
    env.insert("LISTS", cutLists.join(' '));
    par.setProcessEnvironment(env);
    par.start(QDir(plan).filePath("run-parallel.sh"), QStringList());
    ASSERT_TRUE(par.waitForFinished(600000));
    const QString out = QString::fromUtf8(par.readAllStandardOutput());
    ASSERT_EQ(par.exitCode(), 0) << out.toStdString() << par.readAllStandardError().toStdString();

    QMap<QString, int> reads;
    for (const QString &file : QString::fromUtf8(read_file(record)).split('\n', Qt::SkipEmptyParts))
        ++reads[file];
    const int allowed = region_reads_allowed(size_t(tiles.size()));
    EXPECT_LE(allowed, 3); // log8 of about 80 tiles, plus one
    EXPECT_GE(reads.value(region), 1);
    EXPECT_LE(reads.value(region), allowed);
    // Every part is read by its children only: at most four times.
    for (auto it = reads.cbegin(); it != reads.cend(); ++it)
        EXPECT_LE(it.value(), 4) << it.key().toStdString();

    // Byte for byte what the converter cuts straight from the region, tile by tile.
    int written = 0;
    for (const QJsonValue &v : tiles) {
        const QStringList zxy = v.toString().split('/');
        const int z = zxy[0].toInt(), x = zxy[1].toInt(), y = zxy[2].toInt();
        const QString direct = dir.filePath("direct.pbf");
        QFile::remove(direct);
        QProcess c;
        c.start(osmconvert, {region, box_argument(widened(tile_bounds(z, x, y), 0.15)), "-o=" + direct});
        ASSERT_TRUE(c.waitForFinished(60000));
        // Tiles under a part without data are not cut, as in the recursive split; they hold
        // no data either.
        if (!QFileInfo::exists(extract_path(plan, z, x, y))) {
            EXPECT_LE(read_file(direct).size(), 250) << v.toString().toStdString();
            continue;
        }
        ++written;
        EXPECT_EQ(read_file(extract_path(plan, z, x, y)), read_file(direct)) << v.toString().toStdString();
    }
    EXPECT_GT(written, tiles.size() / 2);
    // No part file is left.
    for (const QString &name : QDir(batch_folder(plan, kPbfFolder)).entryList(QDir::Files | QDir::Hidden))
        EXPECT_FALSE(name.contains(".part.")) << name.toStdString();
}

// The continent: the window batch's range of zoom-9 tiles (x 241 to 297, y 106 to 200) is
// reached from 4 tiles at zoom 2, so the region file is read 4 times, not 5415 times, and
// every tile below is cut from its parent.
TEST(BatchCut, AContinentIsReadAFewTimesAndEveryPartHasItsParent) {
    const GeoBox europe{36.0314, 71.9653, -10.5468, 29.5312};
    const std::vector<std::vector<TileId>> parts = cut_parts(europe, 9);
    ASSERT_FALSE(parts.empty());
    ASSERT_EQ(parts.back().size(), size_t(57 * 95));
    EXPECT_EQ(parts.back().front(), (TileId{9, 241, 106}));
    EXPECT_EQ(parts.back().back(), (TileId{9, 297, 200}));
    EXPECT_LE(parts.front().size(), size_t(region_reads_allowed(parts.back().size())));
    EXPECT_EQ(region_reads_allowed(5415), 5);
    for (size_t level = 1; level < parts.size(); ++level) {
        const std::set<TileId> above(parts[level - 1].begin(), parts[level - 1].end());
        for (const TileId &t : parts[level]) {
            ASSERT_EQ(t.z, parts[level - 1].front().z + 1);
            ASSERT_TRUE(above.count({t.z - 1, t.x / 2, t.y / 2})) << t.z << "/" << t.x << "/" << t.y;
        }
    }
}

} // namespace
