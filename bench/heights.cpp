// Height tile loading and interpolation speed, with a plain file read of the same tile as reference.
//
// The SRTM1 tile N48W125 ships zipped in the shared data; it is unpacked next to this program on
// the first run. Without it the SRTM1 cases are skipped.

#include "elevation/height_server.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

// Times HeightServer area loads and point queries, next to unbuffered reads of the same tile files
// that show how much of a load is plain file access. The BENCHMARK macros only register cases;
// RunSpecifiedBenchmarks in main calls them later. Before that, main has unpackSrtm1 fill in
// srtm1Folder, which the SRTM1 cases share. SRTM3 cases take their tiles straight from the shared
// folder.
const QString kSharedHgt = QStringLiteral(MONTAVIO_SHARED_DATA "/hgt");
// Empty until unpackSrtm1 runs. The path is set even if unpacking then fails, so the later
// existence checks look in the right folder.
QString srtm1Folder;

bool unpackSrtm1(const QString &programPath)
{
    srtm1Folder = QFileInfo(programPath).absolutePath() + "/bench-data/srtm1";
    if (QFile::exists(srtm1Folder + "/N48W125.hgt"))
        return true;
    const QString zip = kSharedHgt + "/N48W125.hgt.zip";
    if (!QFile::exists(zip) || !QDir().mkpath(srtm1Folder))
        return false;
    // CMake's tar mode also reads zip archives, so no separate unzip program is needed, but cmake
    // must be on the PATH. It extracts into the working directory, which therefore has to be set
    // before start.
    QProcess unzip;
    unzip.setWorkingDirectory(srtm1Folder);
    unzip.start("cmake", {"-E", "tar", "xf", zip});
    unzip.waitForFinished(120000);
    return QFile::exists(srtm1Folder + "/N48W125.hgt");
}

// On false the case is already marked as skipped with an error, and the caller must return before
// its timing loop.
bool haveSrtm1(benchmark::State &state)
{
    if (QFile::exists(srtm1Folder + "/N48W125.hgt"))
        return true;
    state.SkipWithError("N48W125.hgt not available");
    return false;
}

// Degrees, with west longitudes negative.
struct Box {
    double latMin, latMax, lonMin, lonMax;
};
// The whole tile (its neighbours add margin rows only) and a 1 x 1 degree box across four tiles.
constexpr Box kWholeTile{48.0, 49.0, -125.0, -124.0};
// Crosses latitude 49 and longitude -124, so it touches N48W125, N48W124, N49W125 and N49W124.
// unpackSrtm1 provides the first of these, which covers 0.95 x 0.95 degrees, about 90 % of the
// box.
constexpr Box kFourTiles{48.05, 49.05, -124.95, -123.95};

void loadSrtm1(benchmark::State &state, Box box, TileSamples samples)
{
    if (!haveSrtm1(state))
        return;
    // Set up outside the loop, so only loadArea is timed.
    HeightServer server;
    server.setSource(HeightResolution::SRTM1, srtm1Folder);
    for (auto _ : state) {
        server.loadArea(box.latMin, box.latMax, box.lonMin, box.lonMax, samples);
        benchmark::DoNotOptimize(server.gridCells().data());
    }
    // A plain counter: the grid size after the last load, not divided by time or iterations.
    state.counters["cells"] = double(server.rows()) * server.columns();
}
// Each box runs with both sample kinds, so the gap within a pair is the cost of Repaired over Raw.
BENCHMARK_CAPTURE(loadSrtm1, whole_tile_repaired, kWholeTile, TileSamples::Repaired)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(loadSrtm1, whole_tile_raw, kWholeTile, TileSamples::Raw)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(loadSrtm1, four_tiles_repaired, kFourTiles, TileSamples::Repaired)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(loadSrtm1, four_tiles_raw, kFourTiles, TileSamples::Raw)->Unit(benchmark::kMillisecond);

// What `cat file > /dev/null` does: read the whole file in 128 KiB pieces.
void plainRead(benchmark::State &state, const QString &path)
{
    if (!QFile::exists(path)) {
        state.SkipWithError("tile not available");
        return;
    }
    std::vector<char> buffer(128 * 1024);
    qint64 bytes = 0;
    for (auto _ : state) {
        // Opened anew in each iteration to start at byte 0, so opening and closing count in the
        // time.
        QFile file(path);
        // Unbuffered bypasses QFile's own buffer; the system's page cache still applies.
        file.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
        qint64 got;
        // read gives 0 at the end and -1 on an error, and both end the loop.
        while ((got = file.read(buffer.data(), qint64(buffer.size()))) > 0)
            bytes += got;
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(bytes);
}

void plainReadSrtm1(benchmark::State &state) { plainRead(state, srtm1Folder + "/N48W125.hgt"); }
BENCHMARK(plainReadSrtm1)->Unit(benchmark::kMillisecond);

// SRTM3 whole-tile loads: N42E001 has 7652 voids, N49E011 20, N55W003 none.
void loadSrtm3(benchmark::State &state, int la, int lo, TileSamples samples)
{
    HeightServer server;
    server.setSource(HeightResolution::SRTM3, kSharedHgt);
    for (auto _ : state) {
        // la and lo are the south-west corner that names the tile: 55 and -3 load 55..56 by
        // -3..-2, which is N55W003.
        server.loadArea(la, la + 1, lo, lo + 1, samples);
        benchmark::DoNotOptimize(server.gridCells().data());
    }
}
BENCHMARK_CAPTURE(loadSrtm3, N42E001_repaired, 42, 1, TileSamples::Repaired)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(loadSrtm3, N42E001_raw, 42, 1, TileSamples::Raw)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(loadSrtm3, N49E011_repaired, 49, 11, TileSamples::Repaired)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(loadSrtm3, N49E011_raw, 49, 11, TileSamples::Raw)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(loadSrtm3, N55W003_repaired, 55, -3, TileSamples::Repaired)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(loadSrtm3, N55W003_raw, 55, -3, TileSamples::Raw)->Unit(benchmark::kMillisecond);

void plainReadSrtm3(benchmark::State &state) { plainRead(state, kSharedHgt + "/N42E001.hgt"); }
BENCHMARK(plainReadSrtm3)->Unit(benchmark::kMillisecond);

// Random points and directions over the loaded 1 x 1 degree SRTM1 area: one grid, or the
// block cache holding every block of the area (blocks: true).
void heightQueries(benchmark::State &state, HeightMode mode, double spread, bool blocks = false)
{
    if (!haveSrtm1(state))
        return;
    HeightServer server;
    server.setSource(HeightResolution::SRTM1, srtm1Folder);
    if (blocks)
        server.setCacheLimit(std::size_t(128) << 20, true);
    server.loadArea(kFourTiles.latMin, kFourTiles.latMax, kFourTiles.lonMin, kFourTiles.lonMax);
    // A power of two, so that masking with kPoints - 1 can replace a modulo in the timed loop.
    constexpr std::size_t kPoints = 1 << 16;
    struct Query {
        double lon, lat;
        HeightDirection dir;
    };
    std::vector<Query> queries(kPoints);
    // The fixed seed gives each case the same random sequence, so modes with equal spread are
    // compared on the same points.
    std::mt19937 rng(42);
    // spread < 1 keeps the points in a smaller square, to tell arithmetic from memory latency.
    const double lonMid = (kFourTiles.lonMin + kFourTiles.lonMax) / 2, latMid = (kFourTiles.latMin + kFourTiles.latMax) / 2;
    // The centre is 48.55, -124.45. Spread 1.0 covers the whole box; 0.02 keeps latitudes within
    // 48.54..48.56.
    std::uniform_real_distribution<double> lon(lonMid - spread / 2, lonMid + spread / 2);
    std::uniform_real_distribution<double> lat(latMid - spread / 2, latMid + spread / 2);
    std::uniform_real_distribution<double> angle(0, 2 * 3.141592653589793);
    for (Query &q : queries) {
        // Drawn once because cosine and sine must belong to the same angle to form a unit vector.
        const double a = angle(rng);
        q = {lon(rng), lat(rng), {0, std::cos(a), std::sin(a)}};
    }
    for (const Query &q : queries) // every block read before timing
        benchmark::DoNotOptimize(server.heightAt(q.lon, q.lat));
    std::size_t i = 0;
    for (auto _ : state) {
        // Wraps round after the last query: 65536 & 65535 is 0.
        Query &q = queries[i++ & (kPoints - 1)];
        benchmark::DoNotOptimize(server.heightAt(q.lon, q.lat, mode, &q.dir));
    }
    state.SetItemsProcessed(state.iterations());
    if (blocks)
        state.counters["blocks_read"] = double(server.cacheReads());
}
BENCHMARK_CAPTURE(heightQueries, mode0_height, HeightMode::Height, 1.0);
BENCHMARK_CAPTURE(heightQueries, mode1_slope_x, HeightMode::SlopeX, 1.0);
BENCHMARK_CAPTURE(heightQueries, mode3_aspect, HeightMode::Aspect, 1.0);
BENCHMARK_CAPTURE(heightQueries, mode4_cross_curvature, HeightMode::CrossCurvature, 1.0);
BENCHMARK_CAPTURE(heightQueries, mode0_height_in_cache, HeightMode::Height, 0.02);
BENCHMARK_CAPTURE(heightQueries, mode4_cross_curvature_in_cache, HeightMode::CrossCurvature, 0.02);
BENCHMARK_CAPTURE(heightQueries, mode0_height_blocks, HeightMode::Height, 1.0, true);
BENCHMARK_CAPTURE(heightQueries, mode4_cross_curvature_blocks, HeightMode::CrossCurvature, 1.0, true);
BENCHMARK_CAPTURE(heightQueries, mode0_height_in_cache_blocks, HeightMode::Height, 0.02, true);

} // namespace

int main(int argc, char **argv)
{
    // Must come before the benchmarks run, since they read srtm1Folder. The result can be ignored
    // because each SRTM1 case checks for the tile itself.
    unpackSrtm1(argv[0]);
    benchmark::Initialize(&argc, argv);
    // Initialize has taken its own flags out of argv, so anything left over is unknown and ends
    // the program.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
