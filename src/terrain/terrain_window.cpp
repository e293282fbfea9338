/*
 * Connects the number fields, the buttons and the picture of the terrain view to the renderer. The
 * text fields are the master copy of the settings: params reads them anew for each render, and
 * clicks, loaded files and the setters work by writing into them. retexture refreshes the textures
 * and recalc renders with whatever textures are present, so changing the box or megapixels needs
 * both, in that order. Mouse positions over the picture are looked up in the depth buffer of the
 * last render. Rendering runs synchronously, so the window is blocked meanwhile.
 */
#include "terrain/terrain_window.h"

#include "common/save_file.h"
#include "terrain/terrain_texture.h"

#include <QElapsedTimer>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include <cmath>

namespace {

// Both are texts: the initial value goes into the line edit as it stands and is parsed only by
// fieldValues.
struct FieldSpec {
    const char *label;
    const char *initial;
};

// In file order (TerrainField). The superelevation starts at kTerrainFullRelief.
const std::array<FieldSpec, kTerrainFieldCount> kFields = {{{"lat pos:", "0"},
                                                            {"lon pos:", "0"},
                                                            {"height pos:", "500"},
                                                            {"azimut:", "0"},
                                                            {"elevation:", "0"},
                                                            {"zoom:", "500"},
                                                            {"width:", "500"},
                                                            {"heigth:", "300"},
                                                            {"superelevation:", "10000"},
                                                            {"fog distance:", "20000"},
                                                            {"fog offset:", "15000"},
                                                            {"Texture Megapixel:", "2.0"},
                                                            {"Texture minlat:", "0"},
                                                            {"Texture maxlat:", "0"},
                                                            {"Texture minlon:", "0"},
                                                            {"Texture maxlon:", "0"},
                                                            {"air Temp. grad. (K/100 m)", "-0.65"}}};

// Each caption also yields the button's object name, by which the constructor finds it again; a
// changed caption must be changed in the connect calls too.
const char *const kButtons[] = {"Render only", "Retexture + Render", "save png", "Load Config", "Save Config"};

} // namespace

// Without mouse tracking, Qt reports moves only while a button is held, and the position readout
// would stay still.
TerrainPicture::TerrainPicture(QWidget *parent) : QWidget(parent) { setMouseTracking(true); }

void TerrainPicture::setPicture(const QImage &picture) {
    picture_ = picture;
    // The scroll area shows the widget at its own size, so a fixed size equal to the image gives
    // one widget pixel per image pixel. Without a picture it shrinks to 1 x 1.
    setFixedSize(picture_.isNull() ? QSize(1, 1) : picture_.size());
    update();
}

QSize TerrainPicture::sizeHint() const { return picture_.isNull() ? QSize(1, 1) : picture_.size(); }

void TerrainPicture::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    if (!picture_.isNull())
        p.drawImage(0, 0, picture_);
}

// The image is drawn at (0, 0) unscaled, so widget coordinates serve directly as picture
// coordinates for depthAt.
void TerrainPicture::mouseMoveEvent(QMouseEvent *event) { emit moved(event->pos().x(), event->pos().y()); }

void TerrainPicture::mouseReleaseEvent(QMouseEvent *event) {
    emit clicked(event->pos().x(), event->pos().y(), event->button());
}

Terrain::Terrain(const Sources &sources, QWidget *parent) : QWidget(parent), sources_(sources) {
    setObjectName("Terrain");
    setWindowTitle("Terrain");
    auto *fieldsBox = new QWidget(this);
    auto *grid = new QGridLayout(fieldsBox);
    for (int i = 0; i < kTerrainFieldCount; ++i) {
        auto *label = new QLabel(kFields[size_t(i)].label, fieldsBox);
        auto *edit = new QLineEdit(kFields[size_t(i)].initial, fieldsBox);
        edit->setObjectName(QStringLiteral("terrainField%1").arg(i));
        label->setBuddy(edit);
        grid->addWidget(label, i, 0);
        grid->addWidget(edit, i, 1);
        // The index is the TerrainField value, which ties kFields, the widgets and the config
        // values to one order.
        fields_[size_t(i)] = edit;
    }
    // The buttons continue in the grid below the last field.
    int row = kTerrainFieldCount;
    for (const char *text : kButtons) {
        auto *b = new QPushButton(text, fieldsBox);
        b->setObjectName(QString("terrainButton_") + QString(text).replace(' ', '_'));
        grid->addWidget(b, row++, 0, 1, 2);
    }
    grid->setRowStretch(row, 1);
    // button() searches the children by object name, so these calls must follow the loop that
    // creates and names the buttons.
    connect(button("Render only"), &QPushButton::clicked, this, &Terrain::recalc);
    // The textures come first, because recalc colours the picture with the ones present at that
    // moment.
    connect(button("Retexture + Render"), &QPushButton::clicked, this, [this] {
        retexture();
        recalc();
    });
    connect(button("save png"), &QPushButton::clicked, this, &Terrain::save_png);
    connect(button("Load Config"), &QPushButton::clicked, this, &Terrain::load_config);
    connect(button("Save Config"), &QPushButton::clicked, this, &Terrain::save_config);

    // Created without a parent; setWidget below hands its ownership to the scroll area.
    pictureWidget_ = new TerrainPicture;
    auto *scroll = new QScrollArea(this);
    scroll->setWidget(pictureWidget_);
    status_ = new QLabel(this);
    status_->setObjectName("terrainStatus");
    auto *right = new QVBoxLayout;
    right->addWidget(scroll, 1);
    right->addWidget(status_);
    auto *layout = new QHBoxLayout(this);
    layout->addWidget(fieldsBox);
    layout->addLayout(right, 1);
    connect(pictureWidget_, &TerrainPicture::moved, this, &Terrain::pictureMoved);
    connect(pictureWidget_, &TerrainPicture::clicked, this, &Terrain::pictureClicked);

    // The dialogs are held as replaceable functions, so setFileChoosers can supply file names
    // without opening a dialog. An empty name means cancelled.
    open_ = [this](const QString &caption, const QString &filter) {
        return QFileDialog::getOpenFileName(this, caption, QString(), filter);
    };
    save_ = [this](const QString &caption, const QString &filter) {
        return QFileDialog::getSaveFileName(this, caption, QString(), filter);
    };
    resize(900, 600);
}

// An empty function leaves the chooser in place, so one of the two can be replaced alone.
void Terrain::setFileChoosers(FileChooser open, FileChooser save) {
    if (open)
        open_ = std::move(open);
    if (save)
        save_ = std::move(save);
}

QPushButton *Terrain::button(const QString &text) const {
    return findChild<QPushButton *>(QString("terrainButton_") + QString(text).replace(' ', '_'));
}

void Terrain::setStatus(const QString &text) { status_->setText(text); }

TerrainConfig Terrain::fieldValues() const {
    TerrainConfig c;
    for (int i = 0; i < kTerrainFieldCount; ++i) {
        bool ok = false;
        const double v = fields_[size_t(i)]->text().toDouble(&ok);
        // Text that is no number counts as 0, and so do "inf" and "nan", which do parse. Code
        // behind this point therefore gets finite values only.
        c.values[size_t(i)] = ok && std::isfinite(v) ? v : 0.0;
    }
    return c;
}

// Changes the texts only; camera_ keeps its value until the next setCamera or recalc.
void Terrain::setFieldValues(const TerrainConfig &config) {
    for (int i = 0; i < kTerrainFieldCount; ++i)
        fields_[size_t(i)]->setText(shortest_decimal(config.values[size_t(i)]));
}

TerrainParams Terrain::params() const {
    const TerrainConfig c = fieldValues();
    const auto &v = c.values;
    TerrainParams p;
    p.lat = v[kTerrainLat];
    p.lon = v[kTerrainLon];
    p.cameraHeight = v[kTerrainHeight];
    p.azimuth = v[kTerrainAzimuth];
    p.elevation = v[kTerrainElevation];
    p.zoom = v[kTerrainZoom];
    // Out-of-range sizes become 0, which the renderer refuses with a message.
    auto side = [](double d) { return d >= 0 && d <= kTerrainMaxSide ? int(d) : 0; };
    // Fractions are cut off: 500.7 gives 500, while 9000 exceeds the side limit and gives 0.
    p.width = side(v[kTerrainWidth]);
    // kTerrainHeight is the camera's height in metres, this one the picture's in pixels.
    p.height = side(v[kTerrainPictureHeight]);
    p.superelevation = v[kTerrainSuperelevation];
    p.fogDistance = v[kTerrainFogDistance];
    p.fogOffset = v[kTerrainFogOffset];
    p.textureBox = GeoBox{v[kTerrainMinLat], v[kTerrainMaxLat], v[kTerrainMinLon], v[kTerrainMaxLon]};
    p.resolution = sources_.resolution;
    p.folder = sources_.folder;
    return p;
}

// Keeps the fields and camera_ in step. It does not render, so the picture stays as it was until
// recalc.
void Terrain::setCamera(double lat, double lon, double height, double azimuth, double elevation, double zoom) {
    // Must stay in the order of the first six fields, since the loop uses the index for both.
    const double values[] = {lat, lon, height, azimuth, elevation, zoom};
    for (int i = 0; i < 6; ++i)
        fields_[size_t(i)]->setText(shortest_decimal(values[i]));
    camera_ = terrain::make_camera(lat, lon, height, azimuth, elevation, zoom);
}

void Terrain::setCameraAboveGround(double lat, double lon, double clearance, double azimuth, double elevation,
                                   double zoom) {
    // Texture box, height source and superelevation come from the current state, so setTextureBox
    // has to be called first. Outside the tripled box the ground counts as 0 m. Ground at 1450 m
    // with a clearance of 50 puts the camera at 1500 m.
    TerrainParams p = params();
    p.lat = lat;
    p.lon = lon;
    setCamera(lat, lon, renderer.groundHeight(p) + clearance, azimuth, elevation, zoom);
}

// Takes effect with the next recalc, which reads the fields.
void Terrain::setPictureSize(int width, int height) {
    fields_[kTerrainWidth]->setText(QString::number(width));
    fields_[kTerrainPictureHeight]->setText(QString::number(height));
}

// The box determines both the textures and the height grid: retexture uses it for the former, the
// next render for the latter.
void Terrain::setTextureBox(const GeoBox &box) {
    fields_[kTerrainMinLat]->setText(shortest_decimal(box.latMin));
    fields_[kTerrainMaxLat]->setText(shortest_decimal(box.latMax));
    fields_[kTerrainMinLon]->setText(shortest_decimal(box.lonMin));
    fields_[kTerrainMaxLon]->setText(shortest_decimal(box.lonMax));
}

void Terrain::retexture() {
    const TerrainConfig c = fieldValues();
    const GeoBox box{c.values[kTerrainMinLat], c.values[kTerrainMaxLat], c.values[kTerrainMinLon],
                     c.values[kTerrainMaxLon]};
    QString error;
    setStatus("Texture is rendering...");
    // A refused box or size empties all four textures, and the next render then shows its terrain
    // in plain grey.
    if (!render_terrain_textures(sources_.network, sources_.mapSettings, sources_.resolution, sources_.folder, box,
                                 c.values[kTerrainMegapixels], textures, &error))
        setStatus(QString("No texture: %1").arg(error));
    else
        setStatus(QString());
}

void Terrain::recalc() {
    const TerrainParams p = params();
    // Writes the parsed numbers back, so a camera field with unreadable text now shows the 0 that
    // is used for rendering.
    setCamera(p.lat, p.lon, p.cameraHeight, p.azimuth, p.elevation, p.zoom);
    QElapsedTimer t;
    t.start();
    QString error;
    const bool ok = renderer.render(p, textures, &error);
    // Also done after a failure: the widget then shows the black picture, or shrinks if there is
    // none, rather than keeping an outdated one.
    pictureWidget_->setPicture(renderer.picture());
    setStatus(ok ? QString("rendered in %1 s").arg(t.elapsed() / 1000.0, 0, 'f', 2)
                 : QString("Nothing rendered: %1").arg(error));
}

void Terrain::save_png() {
    const QString name = save_("save 3D picture", "potable network graphics (*.png)");
    if (name.isEmpty())
        return;
    const QImage picture = renderer.picture();
    QString error;
    // True before the first render and after a refused picture size.
    if (picture.isNull())
        setStatus("There is no picture to save.");
    else if (!montavio::saveFileAtomically(name, [&](QIODevice &d) { return picture.save(&d, "PNG"); }, &error))
        setStatus(QString("%1 could not be written: %2").arg(name, error));
}

void Terrain::load_config() {
    const QString name = open_("load terrain configuration", "configuration (*.cfg)");
    if (name.isEmpty())
        return;
    TerrainConfig c;
    QString error;
    // The values go into a local config first, so a file that cannot be read leaves the fields
    // untouched.
    if (!read_terrain_config(name, c, &error)) {
        setStatus(QString("%1 could not be read: %2").arg(name, error));
        return;
    }
    // Only fills the fields; textures and picture change when their buttons are pressed.
    setFieldValues(c);
}

void Terrain::save_config() {
    const QString name = save_("save terrain configuration", "congfiguration (*.cfg)");
    if (name.isEmpty())
        return;
    QString error;
    // Saves the parsed values, so unreadable text is stored as 0.
    if (!write_terrain_config(name, fieldValues(), &error))
        setStatus(QString("%1 could not be written: %2").arg(name, error));
}

void Terrain::pictureMoved(int x, int y) {
    const DepthEntry *d = renderer.depthAt(x, y);
    // Over the sky the status line keeps its last text.
    if (!d)
        return;
    // The height is the one stored for the ray's hit, above the sphere; the distance runs along
    // the ray and is converted from metres to kilometres.
    setStatus(QString("%1°N, %2 °E, %3 m, %4 km")
                  .arg(d->lat)
                  .arg(d->lon)
                  .arg(double(d->height))
                  .arg(double(d->distance) / 1000));
}

void Terrain::pictureClicked(int x, int y, Qt::MouseButton button) {
    const DepthEntry *d = renderer.depthAt(x, y);
    if (!d)
        return; // sky
    const TerrainParams p = params();
    if (button == Qt::LeftButton) {
        // Moves the camera to the clicked point and keeps its direction and zoom. The 20 m lift it
        // off the surface: a hit at 1480 m gives a camera at 1500 m.
        setCamera(d->lat, d->lon, double(d->height) + 20, p.azimuth, p.elevation, p.zoom);
    } else if (button == Qt::RightButton) {
        // aim_at measures against the axes at azimuth 0 and elevation 0, so a camera with those
        // angles is built at the same place. Its results are then absolute angles that can go
        // straight into the fields.
        const terrain::Camera here = terrain::make_camera(p.lat, p.lon, p.cameraHeight, 0, 0, p.zoom);
        double elevation = 0, azimuth = 0;
        terrain::aim_at(here, terrain::geocentric(d->lat, d->lon, double(d->height)), elevation, azimuth);
        fields_[kTerrainAzimuth]->setText(shortest_decimal(azimuth));
        fields_[kTerrainElevation]->setText(shortest_decimal(elevation));
        // The position is unchanged, so only the two angle fields were rewritten. As with a left
        // click, the new view appears at the next render.
        camera_ = terrain::make_camera(p.lat, p.lon, p.cameraHeight, azimuth, elevation, p.zoom);
    }
}
