// The 3D-View menu: opens the terrain window over the loaded data.
#include "shell/mainwindow.h"

#include "elevation/height_server.h"
#include "map/map_widget.h"
#include "network/osm.h"
#include "terrain/terrain_window.h"

#include <algorithm>

void MainWindow::show3D() {
    Terrain::Sources sources;
    sources.network = network.get();
    sources.mapSettings = mapSettings();
    const int res = std::clamp(settings.heightResolution(), 0, 3);
    sources.resolution = HeightResolution(res);
    sources.folder = settings.folder(res);
    terrainWindow = std::make_unique<Terrain>(sources);
    terrainWindow->setFileChoosers(
        [this](const QString &caption, const QString &filter) { return dialogs().openFileName(caption, filter); },
        [this](const QString &caption, const QString &filter) { return dialogs().saveFileName(caption, filter); });
    terrainWindow->setPictureSize(500, 300);
    // The data's bounding box; without data the shown map.
    network->compute_extent();
    const MapView &v = map->view();
    GeoBox box{network->latMin, network->latMax, network->lonMin, network->lonMax};
    if (!(box.latMin < box.latMax && box.lonMin < box.lonMax))
        box = v.box();
    terrainWindow->setTextureBox(box);
    // Above the ground the picture shows, not the map's relief: that reads 0 m where the map
    // lacked tiles or has no raster yet, and left the camera inside the mountains.
    const int cx = v.width / 2, cy = v.height / 2;
    terrainWindow->setCameraAboveGround(v.rowLat(cy), v.columnLon(cx), 500, 0, 0, 500);
    statusRight = "Texture is rendering...";
    show_status();
    terrainWindow->retexture();
    statusRight.clear();
    show_status();
    terrainWindow->show();
}
