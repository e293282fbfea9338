// The terrain window offscreen on the demo region: buttons, mouse, picture and configuration files.
#include "terrain_fixtures.h"

#include "network/mvo_file.h"
#include "network/osm.h"
#include "terrain/terrain_window.h"

#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Gives each test its own window on the demo network, with scripted file dialogs. A test puts the
// file name into reply before it clicks, then finds the caption and filter of the dialog in asked.
class TerrainWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ensure_app();
        // A failed assertion in SetUp keeps the test body from running, so no test meets a null
        // window.
        ASSERT_TRUE(load_mvo_file(db, demo_mvo()).complete);
        Terrain::Sources s;
        // The window gets a pointer to the network, so db has to outlive it.
        s.network = &db;
        set_map_defaults(s.mapSettings);
        s.resolution = HeightResolution::SRTM3;
        s.folder = demo_hgt();
        window = std::make_unique<Terrain>(s);
        // Replaces the dialogs, which would otherwise wait for a user. Both choosers record the
        // question and return the same reply.
        window->setFileChoosers(
            [this](const QString &caption, const QString &filter) {
                asked << caption + "|" + filter;
                return reply;
            },
            [this](const QString &caption, const QString &filter) {
                asked << caption + "|" + filter;
                return reply;
            });
        // The box below is read from these bounds, so they have to be computed first.
        db.compute_extent();
        window->setTextureBox(GeoBox{db.latMin, db.latMax, db.lonMin, db.lonMax});
        window->field(kTerrainMegapixels)->setText("0.04");
        window->field(kTerrainSuperelevation)->setText("10000");
        // Latitude, longitude, height, azimuth, elevation and zoom; 8 degrees of elevation tilt
        // the view slightly down.
        window->setCamera(42.5458, 1.5786, 2900, 0, 8, 250);
        window->show();
    }

    // Sends the event straight to the picture widget. sendEvent returns only after it has been
    // handled, so fields and status can be checked on the next line.
    void mouse(QEvent::Type type, QPoint p, Qt::MouseButton button) {
        QWidget *w = window->pictureWidget();
        QMouseEvent e(type, p, w->mapToGlobal(p), button, type == QEvent::MouseMove ? Qt::NoButton : button,
                      Qt::NoModifier);
        QApplication::sendEvent(w, &e);
    }
    QString text(int field) const { return window->field(field)->text(); }

    // Declared before window: members are destroyed in reverse order, so the window goes while its
    // network still exists.
    OSM db;
    std::unique_ptr<Terrain> window;
    QStringList asked;
    // Empty stands for a cancelled dialog.
    QString reply;
    QTemporaryDir dir;
};

TEST_F(TerrainWindowTest, FieldsLabelsAndButtonsInTheirOrder) {
    // In the order of the field numbers, since labels[i] is matched with field(i). The texts are
    // compared letter by letter, so their spelling here is the window's.
    const char *labels[] = {"lat pos:",           "lon pos:",        "height pos:",     "azimut:",
                            "elevation:",         "zoom:",           "width:",          "heigth:",
                            "superelevation:",    "fog distance:",   "fog offset:",     "Texture Megapixel:",
                            "Texture minlat:",    "Texture maxlat:", "Texture minlon:", "Texture maxlon:",
                            "air Temp. grad. (K/100 m)"};
    // A window of its own, because SetUp has already changed some of the defaults checked here.
    Terrain fresh(Terrain::Sources{});
    const QList<QLabel *> found = fresh.findChildren<QLabel *>();
    for (int i = 0; i < kTerrainFieldCount; ++i) {
        bool seen = false;
        // The buddy ties a label to its input field, so a right text beside the wrong field does
        // not count.
        for (QLabel *l : found)
            seen |= l->text() == labels[i] && l->buddy() == fresh.field(i);
        EXPECT_TRUE(seen) << labels[i];
    }
    // The real relief from the start: a limit of 1 m would flatten it.
    EXPECT_EQ(fresh.field(kTerrainSuperelevation)->text().toDouble(), kTerrainFullRelief);
    EXPECT_EQ(fresh.field(kTerrainFogDistance)->text(), "20000");
    EXPECT_EQ(fresh.field(kTerrainFogOffset)->text(), "15000");
    EXPECT_EQ(fresh.field(kTerrainMegapixels)->text(), "2.0");
    EXPECT_EQ(fresh.field(kTerrainTemperatureGradient)->text(), "-0.65");
    for (const char *b : {"Render only", "Retexture + Render", "save png", "Load Config", "Save Config"})
        EXPECT_NE(fresh.button(b), nullptr) << b;
}

TEST_F(TerrainWindowTest, RetextureAndRenderThenTheMouseReadsTheDepthBuffer) {
    // click() runs the connected code before it returns, so picture and depth buffer are ready on
    // the next line.
    window->button("Retexture + Render")->click();
    const QImage &img = window->picture();
    ASSERT_EQ(img.size(), QSize(500, 300));
    int black = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            black += img.pixel(x, y) == qRgb(0, 0, 0);
    EXPECT_GT(black, 0);
    EXPECT_LT(black, img.width() * img.height() / 2);
    for (const TerrainTexture &t : window->textures)
        EXPECT_EQ(t.image.size(), QSize(200, 200));

    // Over ground: position, height and distance of the hit.
    const QPoint ground(250, 280);
    // Points into the renderer's own depth buffer and holds only as long as that buffer is left
    // alone.
    const DepthEntry *d = window->renderer.depthAt(ground.x(), ground.y());
    ASSERT_NE(d, nullptr);
    mouse(QEvent::MouseMove, ground, Qt::NoButton);
    // The groups are latitude, longitude, height in metres and distance in kilometres.
    const QRegularExpression shown("^(-?[0-9.]+)°N, (-?[0-9.]+) °E, (-?[0-9.]+) m, ([0-9.]+) km$");
    const QRegularExpressionMatch m = shown.match(window->statusText());
    ASSERT_TRUE(m.hasMatch()) << window->statusText().toStdString();
    EXPECT_NEAR(m.captured(1).toDouble(), d->lat, 1e-4);
    // The entry's distance is in metres; the tolerance of 0.001 km is 1 m.
    EXPECT_NEAR(m.captured(4).toDouble(), d->distance / 1000, 1e-3);

    // Right click aims the view at the hit: the new forward axis points at it.
    mouse(QEvent::MouseButtonRelease, ground, Qt::RightButton);
    const double az = text(kTerrainAzimuth).toDouble(), el = text(kTerrainElevation).toDouble();
    EXPECT_NE(el, 8.0);
    // Rebuilt from the same position and zoom with the new angles, so the check does not depend on
    // the window's own camera.
    const terrain::Camera aimed = terrain::make_camera(42.5458, 1.5786, 2900, az, el, 250);
    const terrain::Vec3 toHit = (terrain::geocentric(d->lat, d->lon, d->height) - aimed.position).normalised();
    // Within 1e-8 of 1 the two directions differ by less than 0.01 degrees.
    EXPECT_NEAR(toHit.dot(aimed.F), 1, 1e-8);

    // Left click moves the camera 20 m above the hit, keeping the view's angles and zoom.
    const DepthEntry hit = *d;
    mouse(QEvent::MouseButtonRelease, ground, Qt::LeftButton);
    EXPECT_NEAR(text(kTerrainLat).toDouble(), hit.lat, 1e-9);
    EXPECT_NEAR(text(kTerrainLon).toDouble(), hit.lon, 1e-9);
    EXPECT_NEAR(text(kTerrainHeight).toDouble(), hit.height + 20, 1e-3);
    EXPECT_EQ(text(kTerrainAzimuth).toDouble(), az);
    EXPECT_EQ(text(kTerrainZoom), "250");

    // A click into the sky changes nothing.
    window->setCamera(42.5458, 1.5786, 2900, 0, -5, 250);
    window->button("Render only")->click();
    const QString before = text(kTerrainLat);
    int skyRow = -1;
    // Stops at the topmost row without a depth entry; -1 means the column has no sky.
    for (int y = 0; y < 300 && skyRow < 0; ++y)
        if (!window->renderer.depthAt(250, y))
            skyRow = y;
    ASSERT_GE(skyRow, 0);
    mouse(QEvent::MouseButtonRelease, QPoint(250, skyRow), Qt::LeftButton);
    EXPECT_EQ(text(kTerrainLat), before);
}

TEST_F(TerrainWindowTest, PictureAndConfigurationFiles) {
    window->button("Render only")->click(); // without textures: grey ground
    reply = dir.filePath("view.png");
    window->button("save png")->click();
    // takeLast removes the entry, so each check sees the dialog of the latest click only.
    EXPECT_EQ(asked.takeLast(), "save 3D picture|potable network graphics (*.png)");
    const QImage saved(reply);
    ASSERT_EQ(saved.size(), QSize(500, 300));
    EXPECT_EQ(saved.pixel(250, 299), qRgb(140, 140, 140));

    reply = dir.filePath("view.cfg");
    window->field(kTerrainFogDistance)->setText("12345.5");
    window->button("Save Config")->click();
    EXPECT_EQ(asked.takeLast(), "save terrain configuration|congfiguration (*.cfg)");
    EXPECT_EQ(QFileInfo(reply).size(), 136);
    // Kept before the fields are overwritten, to compare with what loading brings back.
    const TerrainConfig written = window->fieldValues();

    // Both fields now differ from the file, so an unchanged window cannot pass for a loaded one.
    window->field(kTerrainFogDistance)->setText("not a number");
    window->field(kTerrainLat)->setText("0");
    window->button("Load Config")->click();
    EXPECT_EQ(asked.takeLast(), "load terrain configuration|configuration (*.cfg)");
    // Compared as text: loading has to show the short form, not a long run of digits.
    EXPECT_EQ(text(kTerrainFogDistance), "12345.5");
    EXPECT_EQ(text(kTerrainLat), "42.5458");
    EXPECT_EQ(window->fieldValues().values, written.values);

    // A file that is no configuration changes nothing; neither does a cancelled dialog.
    QFile bad(dir.filePath("short.cfg"));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write("short");
    bad.close();
    window->field(kTerrainLat)->setText("7");
    reply = bad.fileName();
    window->button("Load Config")->click();
    EXPECT_EQ(text(kTerrainLat), "7");
    // The message has to name the refused file.
    EXPECT_TRUE(window->statusText().contains("short.cfg"));
    reply.clear();
    window->button("Load Config")->click();
    EXPECT_EQ(text(kTerrainLat), "7");
}

TEST_F(TerrainWindowTest, TextThatIsNoNumberReadsAsZeroAndAZeroZoomRendersNothing) {
    window->field(kTerrainZoom)->setText("abc");
    window->button("Render only")->click();
    // The field itself is rewritten, so the user sees the value that was used.
    EXPECT_EQ(text(kTerrainZoom), "0");
    EXPECT_TRUE(window->statusText().startsWith("Nothing rendered")) << window->statusText().toStdString();
    // A valid zoom again, so that the second refusal comes from the width alone.
    window->field(kTerrainZoom)->setText("250");
    window->field(kTerrainWidth)->setText("1e9");
    window->button("Render only")->click();
    EXPECT_TRUE(window->statusText().startsWith("Nothing rendered"));
    // Neither attempt succeeded, so there has never been a picture in this window.
    EXPECT_TRUE(window->picture().isNull());
}

} // namespace
