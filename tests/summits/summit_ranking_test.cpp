// Ranking of real SRTM3 cells: the list, the files a cell task writes, the tasks in the thread pool
// and the command-line tool.

#include "elevation/height_server.h"
#include "elevation/void_fill.h"
#include "summits/summit_files.h"
#include "summits/summit_ranking.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace {

using namespace summits;

const QString kTiles = QStringLiteral(MONTAVIO_TEST_DATA "/hgt");
const QString kGazetteer = QStringLiteral(MONTAVIO_TEST_DATA "/summits/allCountries.txt");

void ensureApp()
{
    static int argc = 1;
    static char name[] = "test_summits";
    static char *argv[] = {name, nullptr};
    if (!QCoreApplication::instance())
        new QCoreApplication(argc, argv); // lives for the whole test run
}

// The highest sample of a tile, read straight from the file: height, latitude, longitude.
std::array<double, 3> highestSample(const QString &path)
{
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray b = f.readAll();
    std::array<double, 3> best{-1, 0, 0};
    for (int i = 0; i + 1 < b.size(); i += 2) {
        const int v = std::uint8_t(b[i]) << 8 | std::uint8_t(b[i + 1]);
        if (v < 9000 && v > best[0]) {
            const int sample = i / 2;
            best = {double(v), 43.0 - (sample / 1201) / 1200.0, 1.0 + (sample % 1201) / 1200.0};
        }
    }
    return best;
}

const CellRanking &andorra()
{
    static const CellRanking ranking = rankSummits(42, 1, kTiles, [] { return readGazetteerFile(kGazetteer); });
    return ranking;
}

TEST(RankSummits, RealPyreneesCell)
{
    const CellRanking &r = andorra();
    ASSERT_EQ(r.status, CellStatus::Ranked);
    ASSERT_GT(r.peaks.size(), 50u);
    EXPECT_EQ(r.bestScore, r.peaks.front().score);
    for (std::size_t i = 0; i < r.peaks.size(); ++i) {
        const PeakRecord &p = r.peaks[i];
        EXPECT_GE(p.prominence, 0.0) << i;
        EXPECT_LE(p.prominence, p.height) << i;
        EXPECT_GT(p.sectorMean, 10.0) << i;
        EXPECT_GT(p.dominance, 0.0) << i;
        EXPECT_TRUE(p.lat >= 42.0 && p.lat < 43.0 && p.lon >= 1.0 && p.lon < 2.0) << i;
        if (i > 0) {
            EXPECT_GE(r.peaks[i - 1].score, p.score) << i;
        }
    }

    // The cell's dominant peak: the tile's highest sample (Pica d'Estats on the border north-west of
    // Andorra) is the highest summit of the flooded area, so it has no key saddle. The score ranks
    // summits by the relief next to them in every direction, which puts two steeper summits of the
    // cell ahead of it, and the dominance weighs nearby relief most, which puts the Pedraforca
    // (2462 m in these samples) ahead.
    const std::array<double, 3> top = highestSample(kTiles + "/N42E001.hgt");
    EXPECT_NEAR(top[1], 42.667, 0.01);
    EXPECT_NEAR(top[2], 1.398, 0.01);
    const auto dominant = std::find_if(r.peaks.begin(), r.peaks.end(), [&](const PeakRecord &p) {
        return std::fabs(p.lat - top[1]) < 1e-9 && std::fabs(p.lon - top[2]) < 1e-9;
    });
    ASSERT_NE(dominant, r.peaks.end());
    EXPECT_EQ(dominant->height, top[0]);
    EXPECT_EQ(dominant->prominence, 0.0);
    for (const PeakRecord &p : r.peaks)
        EXPECT_LE(p.height, dominant->height);
    EXPECT_LT(std::distance(r.peaks.begin(), dominant), 3);
    EXPECT_LE(std::count_if(r.peaks.begin(), r.peaks.end(),
                            [&](const PeakRecord &p) { return p.dominance > dominant->dominance; }),
              1);
    const bool named = std::any_of(dominant->names.begin(), dominant->names.end(),
                                   [](const SummitName &n) { return n.name == "Pica d'Estats"; });
    EXPECT_TRUE(named);
    for (const SummitName &n : dominant->names) {
        EXPECT_LT(n.distanceKm, 1.0);
        EXPECT_GT(n.height, 2500.0);
    }
    // Names climb to the summit they stand on: one name per gazetteer peak at most, all in the area.
    int names = 0;
    for (const PeakRecord &p : r.peaks)
        names += int(p.names.size());
    EXPECT_GT(names, 20);
    EXPECT_LE(names, 127);
}

TEST(RankSummits, CellsWithoutTileOrMountains)
{
    EXPECT_EQ(rankSummits(49, 12, kTiles).status, CellStatus::NoSrtm);
    QTemporaryDir dir;
    // A tile of plain country: 120 m over 100 m.
    QFile flat(dir.filePath("N10E010.hgt"));
    ASSERT_TRUE(flat.open(QIODevice::WriteOnly));
    QByteArray bytes(2 * 1201 * 1201, '\0');
    for (int i = 0; i < 1201 * 1201; ++i)
        bytes[2 * i + 1] = char(100 + (i % 1201) / 60);
    flat.write(bytes);
    flat.close();
    CellRanking r = rankSummits(10, 10, dir.path());
    EXPECT_EQ(r.status, CellStatus::NoMountains);
    EXPECT_EQ(statusText(r), QString("no mountains"));
    r.status = CellStatus::NoSrtm;
    EXPECT_EQ(statusText(r), QString("no STRM3"));
}

TEST(RankSummits, MissingNeighbourTilesAreNoDataNotSeaLevel)
{
    // A lone tile of hills between 1000 and 1500 m, its edges at 1000 m. Were the missing
    // neighbours sea level (as the tile loader gives them, also on the lines it shares with them),
    // summits on the tile's edges would see drops of 1000 m a sample away.
    QTemporaryDir dir;
    QFile tile(dir.filePath("N10E010.hgt"));
    ASSERT_TRUE(tile.open(QIODevice::WriteOnly));
    QByteArray bytes(2 * 1201 * 1201, '\0');
    for (int r = 0; r <= 1200; ++r)
        for (int c = 0; c <= 1200; ++c) {
            const double hill = 250.0 * (1.0 - std::cos(r / 1200.0 * 12 * M_PI)) * (1.0 - std::cos(c / 1200.0 * 10 * M_PI)) / 2;
            const int v = 1000 + int(hill);
            bytes[2 * (r * 1201 + c)] = char(v >> 8);
            bytes[2 * (r * 1201 + c) + 1] = char(v & 0xff);
        }
    tile.write(bytes);
    tile.close();
    const CellRanking r = rankSummits(10, 10, dir.path());
    ASSERT_EQ(r.status, CellStatus::Ranked);
    for (const PeakRecord &p : r.peaks) {
        EXPECT_LE(p.prominence, 500.0);
        // Drops of at most 500 m, the nearest samples about 90 m away.
        for (double v : p.sector)
            EXPECT_LT(v, 500.0 * 500.0 / 80.0) << p.lat << " " << p.lon;
    }
}

TEST(RankSummits, MissingTilesBecomeNoDataAroundTheTileThatIsThere)
{
    QTemporaryDir dir;
    ASSERT_TRUE(QFile::copy(kTiles + "/N42E001.hgt", dir.filePath("N42E001.hgt")));
    HeightServer server;
    server.setSource(HeightResolution::SRTM3, dir.path());
    server.loadArea(41.5, 43.5, 0.5, 2.5, TileSamples::Raw);
    markMissingTiles(server);
    fillVoids(server.gridCells(), server.rows(), server.columns(), {}, nullptr, kNoData, kNoData);
    QFile file(dir.filePath("N42E001.hgt"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray raw = file.readAll();
    const SampleBounds b = server.sampleBounds();
    for (int r = 0; r < server.rows(); ++r)
        for (int c = 0; c < server.columns(); ++c) {
            const int g = b.rowFirst + r, h = b.colFirst + c;
            const float v = server.gridRow(r)[c];
            // No sample keeps the 0 m the loader gives missing tiles (the tile has no 0 m).
            ASSERT_NE(v, 0.0f) << g << " " << h;
            const bool inTile = g >= 42 * 1200 && g <= 43 * 1200 && h >= 1200 && h <= 2400;
            if (!inTile) {
                ASSERT_EQ(v, kNoData) << g << " " << h;
                continue;
            }
            // The tile's samples and its western and southern edges (read after the missing tiles
            // there) keep their heights; voids come filled. Its eastern and northern edges were
            // overwritten by the missing tiles read after it.
            const bool overwritten = g == 43 * 1200 || h == 2400;
            const int i = 2 * ((43 * 1200 - g) * 1201 + (h - 1200));
            const int stored = std::uint8_t(raw[i]) << 8 | std::uint8_t(raw[i + 1]);
            if (overwritten) {
                ASSERT_EQ(v, kNoData) << g << " " << h;
            } else if (stored != 0x8000) {
                ASSERT_EQ(v, float(stored)) << g << " " << h;
            }
        }
}

TEST(SummitRanking, CellTaskWritesItsListAndLogsOneLine)
{
    QTemporaryDir dir;
    ASSERT_TRUE(splitGazetteer(kGazetteer, dir.path()).opened);
    SummitRanking task;
    std::vector<std::pair<QString, QString>> lines;
    QObject::connect(&task, &SummitRanking::log,
                     [&](const QString &file, const QString &text) { lines.emplace_back(file, text); });
    task.rankCell(42, 1, kTiles, dir.path());
    task.rankCell(49, 12, kTiles, dir.path());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].first, QDir(dir.path()).filePath("status.txt"));
    const QStringList first = lines[0].second.split('\t');
    ASSERT_EQ(first.size(), 4);
    EXPECT_EQ(first[0].size(), 8); // hh:mm:ss
    EXPECT_EQ(first[1], QString("42"));
    EXPECT_EQ(first[2], QString("1"));
    ASSERT_TRUE(first[3].endsWith(" maximum peak\n"));
    const double best = first[3].section(' ', 0, 0).toDouble();
    EXPECT_TRUE(lines[1].second.endsWith("\t49\t12\tno STRM3\n"));

    QFile list(cellListPath(dir.path(), 42, 1));
    ASSERT_TRUE(list.open(QIODevice::ReadOnly));
    const QList<QByteArray> rows = list.readAll().split('\n');
    EXPECT_EQ(rows[0], QByteArray("Index\tlar\tlon\theight\tprominence\tNewIndex"));
    ASSERT_GT(rows.size(), 50);
    EXPECT_TRUE(rows.back().isEmpty());
    bool pica = false;
    double previous = 1e300;
    for (int i = 1; i + 1 < rows.size(); ++i) {
        const std::optional<ListLine> l = parseListLine(rows[i]);
        ASSERT_TRUE(l) << i;
        if (i == 1) {
            EXPECT_NEAR(l->score, best, 1e-3 * best); // the log gives six digits
        }
        EXPECT_LE(l->score, previous) << i;
        previous = l->score;
        const QList<QByteArray> fields = rows[i].split('\t');
        ASSERT_GE(fields.size(), 8) << i;
        // height, prominence, dominance and sector RMS follow; the names end in a tab each.
        EXPECT_GE(fields[4].toDouble(), 0.0) << i;
        EXPECT_LE(fields[4].toDouble(), fields[3].toDouble()) << i;
        EXPECT_TRUE(fields.back().isEmpty()) << i;
        pica = pica || rows[i].contains("\tPica d'Estats\t");
    }
    EXPECT_TRUE(pica);

    // The collector takes the cell's strong summits into the world list.
    const QString lists = collectFolder(dir.path());
    ASSERT_TRUE(QDir().mkpath(lists));
    ASSERT_TRUE(QFile::copy(list.fileName(), QDir(lists).filePath("N42E1.lst")));
    const CollectResult collected = collectSummits(lists);
    ASSERT_TRUE(collected.written);
    EXPECT_GE(collected.linesCopied, 1);
    QFile world(collected.outputPath);
    ASSERT_TRUE(world.open(QIODevice::ReadOnly));
    EXPECT_TRUE(world.readAll().contains("\tPica d'Estats\t"));
}

TEST(SummitRanking, CellsRunInThePoolAndLogThroughTheReceiver)
{
    ensureApp();
    QTemporaryDir dir;
    QObject receiver;
    std::vector<QString> logged;
    const std::vector<QFuture<void>> tasks =
        startSummitRanking({{42, 1}, {41, 1}, {60, 60}}, kTiles, dir.path(), &receiver,
                           [&](const QString &file, const QString &text) {
                               EXPECT_EQ(QThread::currentThread(), receiver.thread());
                               appendToFile(file, text);
                               logged.push_back(text);
                           });
    ASSERT_EQ(tasks.size(), 3u);
    for (QFuture<void> t : tasks)
        t.waitForFinished();
    QCoreApplication::processEvents();
    ASSERT_EQ(logged.size(), 3u);
    QFile log(logPath(dir.path()));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_EQ(log.readAll().count('\n'), 3);
    EXPECT_TRUE(QFile::exists(cellListPath(dir.path(), 42, 1)));
    EXPECT_EQ(defaultRankingRegion().size(), 14u);
}

#ifdef MONTAVIO_CLI
struct CliRun {
    int status = -1;
    QByteArray out, err;
};

CliRun runCli(const QStringList &args)
{
    QProcess p;
    p.start(QStringLiteral(MONTAVIO_CLI), QStringList{"summits"} + args);
    p.waitForFinished(120000);
    return {p.exitCode(), p.readAllStandardOutput(), p.readAllStandardError()};
}

TEST(SummitsCli, RanksOneCellAsJson)
{
    const CliRun run = runCli({"--hgt", kTiles, "--cell", "42.5,1.5", "--gazetteer", kGazetteer, "--top", "5"});
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    EXPECT_TRUE(run.err.isEmpty());
    const QJsonArray list = QJsonDocument::fromJson(run.out).array();
    ASSERT_EQ(list.size(), 5);
    const QStringList keys = {"lat", "lon", "height_m", "prominence_m", "dominance", "score", "names"};
    for (int i = 0; i < list.size(); ++i) {
        const QJsonObject o = list[i].toObject();
        for (const QString &k : keys)
            EXPECT_TRUE(o.contains(k)) << k.toStdString();
        EXPECT_DOUBLE_EQ(o["score"].toDouble(), std::round(andorra().peaks[std::size_t(i)].score * 1000) / 1000);
        EXPECT_NEAR(o["lat"].toDouble(), andorra().peaks[std::size_t(i)].lat, 1e-6);
    }
    bool pica = false;
    for (const QJsonValue v : list)
        for (const QJsonValue n : v.toObject()["names"].toArray())
            pica = pica || n.toString() == "Pica d'Estats";
    EXPECT_TRUE(pica);
}

TEST(SummitsCli, ErrorsGoToStandardErrorAsOneLine)
{
    struct Case {
        QStringList args;
        int status;
    };
    const Case cases[] = {
        {{"--hgt", kTiles}, 2},
        {{"--hgt", kTiles, "--cell", "42"}, 2},
        {{"--hgt", kTiles, "--cell", "95,1"}, 2},
        {{"--hgt", kTiles, "--cell", "42,1", "--top", "-3"}, 2},
        {{"--hgt", kTiles, "--cell", "42,1", "--bogus", "1"}, 2},
        {{"--hgt", kTiles, "--cell", "49,12"}, 1},
        {{"--hgt", kTiles + "/none", "--cell", "42,1"}, 2},
        {{"--hgt", kTiles, "--cell", "42,1", "--gazetteer", "/no/such/file"}, 1},
    };
    for (const Case &c : cases) {
        const CliRun run = runCli(c.args);
        EXPECT_EQ(run.status, c.status) << c.args.join(' ').toStdString();
        EXPECT_TRUE(run.out.isEmpty()) << c.args.join(' ').toStdString();
        EXPECT_EQ(run.err.count('\n'), 1) << run.err.toStdString();
        EXPECT_TRUE(run.err.startsWith("summits: ")) << run.err.toStdString();
    }
    const CliRun help = runCli({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.out.contains("--cell LAT,LON"));
}
#endif

} // namespace
