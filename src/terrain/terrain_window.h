#pragma once
// The "Terrain" window: the camera, picture, fog and texture fields, the rendered picture
// with its mouse actions, and the picture and configuration files.
#include "map/map_settings.h"
#include "terrain/terrain_config.h"
#include "terrain/terrain_render.h"

#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include <array>
#include <functional>

class OSM;
class QLineEdit;

// Shows the picture at its pixel size and reports the mouse in picture pixels.
class TerrainPicture : public QWidget {
    Q_OBJECT
public:
    explicit TerrainPicture(QWidget *parent = nullptr);
    void setPicture(const QImage &picture);
    QSize sizeHint() const override;

signals:
    void moved(int x, int y);
    void clicked(int x, int y, Qt::MouseButton button);

protected:
    void paintEvent(QPaintEvent *) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QImage picture_;
};

class Terrain : public QWidget {
    Q_OBJECT
public:
    // Where the textures and heights come from: the network is only read.
    struct Sources {
        OSM *network = nullptr;
        MapSettings mapSettings{};
        HeightResolution resolution = HeightResolution::SRTM3;
        QString folder;
    };
    // Asks for a file name (caption, filter); empty when cancelled.
    using FileChooser = std::function<QString(const QString &caption, const QString &filter)>;

    explicit Terrain(const Sources &sources, QWidget *parent = nullptr);
    // Defaults are the toolkit's file dialogs.
    void setFileChoosers(FileChooser open, FileChooser save);

    // Writes the six fields and computes the camera's position and axes.
    void setCamera(double lat, double lon, double height, double azimuth, double elevation, double zoom);
    // setCamera with the camera `clearance` metres above the terrain the picture will show at
    // (lat, lon), whatever the map under it showed.
    void setCameraAboveGround(double lat, double lon, double clearance, double azimuth, double elevation,
                              double zoom);
    void setPictureSize(int width, int height);
    void setTextureBox(const GeoBox &box);

    QLineEdit *field(int index) const { return fields_[size_t(index)]; }
    // The field values as numbers (text that is no number reads as 0).
    TerrainConfig fieldValues() const;
    void setFieldValues(const TerrainConfig &config);
    TerrainParams params() const;

    const QImage &picture() const { return renderer.picture(); }
    const terrain::Camera &camera() const { return camera_; }
    QString statusText() const { return status_->text(); }
    TerrainPicture *pictureWidget() const { return pictureWidget_; }
    QPushButton *button(const QString &text) const;

    TerrainRenderer renderer;
    TerrainTextures textures;

public slots:
    void recalc();
    void retexture();
    void save_png();
    void load_config();
    void save_config();

private slots:
    void pictureMoved(int x, int y);
    void pictureClicked(int x, int y, Qt::MouseButton button);

private:
    void setStatus(const QString &text);

    Sources sources_;
    FileChooser open_, save_;
    std::array<QLineEdit *, kTerrainFieldCount> fields_{};
    TerrainPicture *pictureWidget_ = nullptr;
    QLabel *status_ = nullptr;
    terrain::Camera camera_;
};
