// Summit ranking speed and memory, as a timed command-line run:
//  1. one real SRTM3 cell (N42E001, Pyrenees) with the tiles we have around it;
//  2. the same cell with all 16 tiles of its 4 x 4 degree area present (copies of the two real
//     Pyrenees tiles), the full work of a cell inland;
//  3. the whole ranking of the 4 x 4 degree area latitudes 40-43, longitudes 0-3 (16 cells, real
//     tiles where we have them, the rest missing) on two threads.
// Reference: loading the same 4 x 4 degree area alone, the floor of any cell's work.
// Peak memory is the process's high-water mark after each step (steps run in this order).

#include "bench_util.h"
#include "elevation/height_server.h"
#include "summits/summit_ranking.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThreadPool>

#include <cstdio>
#include <sys/resource.h>

namespace {

const QString kTiles = QStringLiteral(MONTAVIO_TEST_DATA "/hgt");

double seconds(const QElapsedTimer &t) { return t.nsecsElapsed() / 1e9; }

// Processor time of the whole process so far: on a shared machine closer to the work done than
// the wall clock.
double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double loadOnly(const QString &folder)
{
    QElapsedTimer t;
    t.start();
    HeightServer server;
    server.setSource(HeightResolution::SRTM3, folder);
    const summits::GeoCell area = summits::rankingArea(42, 1);
    server.loadArea(area.latMin, area.latMax, area.lonMin, area.lonMax, TileSamples::Raw);
    return seconds(t);
}

void rankOne(const char *label, const QString &folder)
{
    const double load = loadOnly(folder);
    QElapsedTimer t;
    t.start();
    const double cpu = cpuSeconds();
    const summits::CellRanking r = summits::rankSummits(42, 1, folder);
    const double s = seconds(t);
    std::printf("%-44s %6.2f s (cpu %.2f s; area load alone %.2f s)  peak %4ld MB  %zu summits, %zu listed\n", label,
                s, cpuSeconds() - cpu, load, status_kb("VmHWM") / 1024, r.summitsFound, r.peaks.size());
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    std::printf("baseline peak %ld MB\n", status_kb("VmHWM") / 1024);
    rankOne("rankCell N42E001, tiles we have", kTiles);

    QTemporaryDir full;
    for (int la = 40; la <= 44; ++la)
        for (int lo = -1; lo <= 3; ++lo) {
            const char *source = (la + lo) % 2 ? "/N42E001.hgt" : "/N41E001.hgt";
            QFile::copy(kTiles + source, full.filePath(tileName(la, lo)));
        }
    rankOne("rankCell N42E001, all 16 area tiles present", full.path());

    QThreadPool::globalInstance()->setMaxThreadCount(2);
    std::vector<summits::RankingCell> cells;
    for (int lat = 40; lat <= 43; ++lat)
        for (int lon = 0; lon <= 3; ++lon)
            cells.push_back({lat, lon});
    QTemporaryDir ranking;
    QElapsedTimer t;
    t.start();
    const double cpu = cpuSeconds();
    for (QFuture<void> task : summits::startSummitRanking(cells, kTiles, ranking.path(), nullptr, {}))
        task.waitForFinished();
    std::printf("%-44s %6.2f s (cpu %.2f s)  peak %4ld MB  %d lists written\n",
                "4 x 4 degree area, 16 cells on 2 threads", seconds(t), cpuSeconds() - cpu, status_kb("VmHWM") / 1024,
                int(QDir(ranking.path()).entryList({"*.lst"}).size()));
    return 0;
}
