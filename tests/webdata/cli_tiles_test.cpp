// montavio-cli tiles on the demo region: exactly the tiles of the box, each as the batch's
// level render cuts it.
#include "webdata_fixtures.h"

#include "elevation/height_server.h"
#include "map/map_tiles.h"
#include "network/mvo_file.h"
#include "network/osm.h"

#include <QDirIterator>
#include <QImage>
#include <QProcess>

#include <gtest/gtest.h>

#include <set>

namespace {

// Runs the command-line tool as a child process and checks its tiles in two ways. The set of files
// it leaves must equal what tiles_in_box gives for the same box, and one zoom-13 tile must match,
// nearly pixel for pixel, a render made in this process. The tool's output folder is used
// throughout, so the first run has to succeed before anything is compared. Last come requests that
// must end with exit code 2.
TEST(CliTiles, WritesExactlyTheTilesOfTheBoxAsTheBatchRendersThem) {
    ensure_app();
    QTemporaryDir dir;
    // Latitudes come first here, while --box takes west, south, east, north; both must describe
    // the same area.
    const GeoBox box{42.50, 42.53, 1.50, 1.56};
    QProcess p;
    p.start(MONTAVIO_CLI, {"tiles", "--db", MONTAVIO_DATA "/demo/andorra.mvo", "--box", "1.50,42.50,1.56,42.53",
                           "--zoom", "11..13", "--out", dir.path(), "--hgt", MONTAVIO_DATA "/hgt"});
    ASSERT_TRUE(p.waitForFinished(300000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    std::set<TileId> written, expected;
    for (QDirIterator it(dir.path(), {"*.png"}, QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
        // Cutting the four characters of ".png" leaves zoom/x/y, the three parts of a TileId.
        const QStringList zxy = QDir(dir.path()).relativeFilePath(it.next()).chopped(4).split('/');
        ASSERT_EQ(zxy.size(), 3);
        written.insert({zxy[0].toInt(), zxy[1].toInt(), zxy[2].toInt()});
    }
    for (int z = 11; z <= 13; ++z)
        for (const TileId &t : tiles_in_box(box, z))
            expected.insert(t);
    EXPECT_EQ(written, expected);
    EXPECT_TRUE(QString::fromUtf8(p.readAllStandardOutput()).contains(QString("\"tiles\":%1").arg(expected.size())));

    // The zoom-13 tiles are those the render of their zoom-12 tile writes (in this process).
    OSM db;
    ASSERT_TRUE(load_mvo_file(db, MONTAVIO_DATA "/demo/andorra.mvo").complete);
    HeightServer heights;
    heights.setSource(HeightResolution::SRTM3, MONTAVIO_DATA "/hgt");
    MapSettings s{};
    set_map_defaults(s);
    // A folder of its own, since tile_path would otherwise name the very files the tool wrote.
    QTemporaryDir batch;
    const TileId t = *tiles_in_box(box, 13).begin();
    // Halving gives the parent tile: x 4130 and 4131 both belong to 2065 at zoom 12.
    render_tile_level(TileLayer{&db, &heights, &s, nullptr}, 12, t.x / 2, t.y / 2, 13, batch.path());
    const QImage fromCli(tile_path(dir.path(), t.z, t.x, t.y)), fromBatch(tile_path(batch.path(), t.z, t.x, t.y));
    ASSERT_FALSE(fromBatch.isNull());
    int differ = 0, largest = 0;
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) {
            const QRgb a = fromCli.pixel(x, y), b = fromBatch.pixel(x, y);
            // The largest channel gap counts: (10,20,30) against (12,20,25) gives 5.
            const int d = std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
            // Adds one per differing pixel; the limit below works out at 655, so 654 still pass.
            differ += d > 0;
            largest = std::max(largest, d);
        }
    // Only the edges of letters may differ: the tool runs without the widget toolkit, whose
    // application font settings reach the glyph rendering.
    EXPECT_LT(differ, 256 * 256 / 100) << "largest difference " << largest;

    // Refused requests.
    for (const QStringList &bad : {QStringList{"--box", "1.5,42.5,1.4,42.6", "--zoom", "9"},
                                   QStringList{"--box", "1.5,42.5,1.6,42.6", "--zoom", "12..9"},
                                   QStringList{"--box", "-180,-85,180,85", "--zoom", "0..12"}}) {
        // In turn: east below west, zooms running backwards, and about 22 million tiles.
        QProcess q;
        q.start(MONTAVIO_CLI, QStringList{"tiles", "--db", MONTAVIO_DATA "/demo/andorra.mvo", "--out", dir.path()} + bad);
        ASSERT_TRUE(q.waitForFinished(60000));
        EXPECT_EQ(q.exitCode(), 2) << bad.join(' ').toStdString();
        EXPECT_TRUE(q.readAllStandardError().contains("tiles: "));
    }
}

} // namespace
