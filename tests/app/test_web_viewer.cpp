// The web viewer in a real headless browser: a batch folder with map tiles and the climb web
// data of the demo region, the viewer put into it by montavio-cli web, served over HTTP.
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Builds a small web folder from real output, serves it with Python's HTTP server and lets
// headless Chromium run the page. The climb data and the tiles must exist before the web command
// runs, because it describes the folder in an index file. The page reports its state through data
// attributes on its body element, and the test reads these from the dumped document. The tile
// functions turn positions into tile numbers and back into the boxes the renderer expects.
int run(const QString &program, const QStringList &args, QString *output = nullptr) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    p.setProcessEnvironment(env);
    p.start(program, args);
    p.waitForFinished(300000);
    if (output)
        *output = QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
    // A crash gives -1, so it can't be taken for the 0 or 1 that the callers expect.
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// Tile numbers of a position at a zoom (web-map tiling).
void tile_of(double lat, double lon, int z, int &x, int &y) {
    // The world is 2 to the power z tiles wide and high, 2048 at zoom 11.
    const double n = std::ldexp(1.0, z);
    // Longitude 1.52 at zoom 11 gives 181.52 / 360 * 2048 = 1032.6, so column 1032.
    x = int(std::floor((lon + 180.0) / 360.0 * n));
    const double m = std::log(std::tan(M_PI / 4 + lat * M_PI / 360.0));
    // Rows count from the north, so y grows as latitude falls. Latitude 42.51 at zoom 11 gives
    // about 756.3, so row 756.
    y = int(std::floor((1.0 - m / M_PI) / 2.0 * n));
}

// Inverse of the row formula above: the latitude of the northern edge of row y. The southern edge
// of a row is therefore the value for y + 1.
double lat_of(int y, int z) {
    return std::atan(std::sinh(M_PI * (1.0 - 2.0 * y / std::ldexp(1.0, z)))) * 180.0 / M_PI;
}

TEST(WebViewer, ShowsTheTilesAndListsTheClimbs) {
    const QString chromium = QStandardPaths::findExecutable("chromium");
    const QString python = QStandardPaths::findExecutable("python3");
    if (chromium.isEmpty() || python.isEmpty())
        GTEST_SKIP() << "chromium or python3 missing";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString demo = QString(MONTAVIO_DATA) + "/demo/andorra.mvo";
    const QString hgt = QString(MONTAVIO_DATA) + "/hgt";

    // climb web data of the demo region, written by the program's climb batch
    const QString app = dir.filePath("montavio");
    ASSERT_TRUE(QFile::copy(MONTAVIO_APP, app));
    QString log;
    ASSERT_EQ(run(app, {demo, "-b=1.40,42.42,1.79,42.66", "-a=" + dir.filePath("climb-data"), "close"}, &log), 1)
        << log.toStdString();
    // a 4 x 4 block of zoom-11 tiles around Andorra la Vella, drawn by the renderer
    int x0, y0;
    tile_of(42.51, 1.52, 11, x0, y0);
    // Starting one tile to the west and north puts the position inside the block: columns 1031 to
    // 1034 and rows 755 to 758.
    x0 -= 1, y0 -= 1;
    for (int x = x0; x < x0 + 4; ++x)
        for (int y = y0; y < y0 + 4; ++y) {
            const QString folder = dir.filePath(QString("Tiles/11/%1").arg(x));
            QDir().mkpath(folder);
            const double n = std::ldexp(1.0, 11);
            // West, south, east, north. Column 1032 runs from 1.40625 to 1.58203125 degrees. The
            // fixed format with eight decimals avoids exponents and keeps the edges of
            // neighbouring tiles together.
            const QString box = QString("%1,%2,%3,%4")
                                    .arg(x * 360.0 / n - 180.0, 0, 'f', 8)
                                    .arg(lat_of(y + 1, 11), 0, 'f', 8)
                                    .arg((x + 1) * 360.0 / n - 180.0, 0, 'f', 8)
                                    .arg(lat_of(y, 11), 0, 'f', 8);
            ASSERT_EQ(run(MONTAVIO_CLI, {"render", "--db", demo, "--hgt", hgt, "--box", box, "--size", "256,256",
                                         "--out", QString("%1/%2.png").arg(folder).arg(y)},
                          &log),
                      0)
                << log.toStdString();
        }

    // This has to follow the climb batch and the tile loop, whose results the index lists.
    ASSERT_EQ(run(MONTAVIO_CLI, {"web", "--base", dir.path()}, &log), 0) << log.toStdString();
    QFile indexFile(dir.filePath("montavio-index.json"));
    ASSERT_TRUE(indexFile.open(QIODevice::ReadOnly));
    const QJsonObject index = QJsonDocument::fromJson(indexFile.readAll()).object();
    // Tiles were drawn at zoom 11 only, so the index must find that as its lowest zoom.
    EXPECT_EQ(index["minZoom"].toInt(), 11);
    EXPECT_EQ(index["climbs"].toArray().size(), 3); // the batch's three runs

    // serve the folder and let the browser run the page
    QProcess server; // port 0: the server picks a free port and names it
    server.setWorkingDirectory(dir.path());
    // The option -u turns off Python's output buffering. Into a pipe, the line with the port could
    // otherwise stay in the buffer while the server runs.
    server.start(python, {"-u", "-m", "http.server", "0", "--bind", "127.0.0.1"});
    ASSERT_TRUE(server.waitForStarted());
    QString banner;
    // The banner may arrive in pieces, so they are collected. Fifty waits of 200 ms limit this to
    // about ten seconds.
    for (int i = 0; i < 50 && !banner.contains(" port "); ++i) {
        server.waitForReadyRead(200);
        banner += QString::fromUtf8(server.readAllStandardOutput());
    }
    const int port = QRegularExpression(" port (\\d+)").match(banner).captured(1).toInt();
    // Without a match the captured text is empty and converts to 0, which is no usable port.
    ASSERT_GT(port, 0) << banner.toStdString();
    QString dom;
    // The virtual time budget lets the page's timers and loading proceed before --dump-dom prints
    // the finished document. The profile lies in the temporary folder, apart from the user's own.
    run(chromium,
        {"--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
         "--disable-background-networking", "--disable-component-update", "--disable-sync",
         "--user-data-dir=" + dir.filePath("chromium-profile"), "--window-size=512,512",
         "--virtual-time-budget=15000", "--dump-dom", QString("http://127.0.0.1:%1/index.html").arg(port)},
        &dom);
    // The server runs until it is stopped. Waiting for its end comes before the temporary folder
    // it serves is removed.
    server.kill();
    server.waitForFinished();

    const QRegularExpression body("<body([^>]*)>");
    const QString attributes = body.match(dom).captured(1);
    // An absent attribute reads as an empty string and as the number 0. The lower limits on tiles
    // and climbs below therefore also show that the page's script ran.
    auto attribute = [&](const QString &name) {
        return QRegularExpression(QString("data-%1=\"([^\"]*)\"").arg(name)).match(attributes).captured(1);
    };
    EXPECT_TRUE(attribute("errors").isEmpty()) << attribute("errors").toStdString();
    // The window of 512 by 512 pixels is two tiles of 256 pixels across and two down, which makes
    // four.
    EXPECT_GE(attribute("tiles-loaded").toInt(), 4) << attributes.toStdString();
    EXPECT_EQ(attribute("tile-errors").toInt(), 0) << attributes.toStdString();
    EXPECT_GT(attribute("climbs").toInt(), 5) << attributes.toStdString();
    EXPECT_TRUE(dom.contains("CG-3")) << "the list names the climbs";
}

} // namespace
