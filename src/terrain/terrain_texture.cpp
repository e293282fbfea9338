/*
 * Splits the texture box into four slightly overlapping quarters and renders each as a square map
 * image in its own pool task. terrain_texture_side turns the megapixel setting into the side
 * length, which also determines how far terrain_quarter_box widens each quarter.
 * render_terrain_textures blocks until all four are done and stores them in quarter order.
 */
#include "terrain/terrain_texture.h"

#include "map/map_render.h"

#include <QFuture>
#include <QtConcurrent>

#include <cmath>

int terrain_texture_side(double megapixels) {
    if (!(megapixels > 0) || !std::isfinite(megapixels))
        return 0;
    // Limiting before the conversion keeps the value within int. 2.0 megapixels give
    // sqrt(2000000), cut to 1414.
    const double pixels = std::min(megapixels * 1e6, double(kTerrainMaxTextureSide) * kTerrainMaxTextureSide);
    return std::min(int(std::sqrt(double(int(pixels)))), kTerrainMaxTextureSide);
}

GeoBox terrain_quarter_box(const GeoBox &box, int q, int g) {
    const int i = q / 2, j = q % 2;
    const double dLat = (box.latMax - box.latMin) / 2, dLon = (box.lonMax - box.lonMin) / 2;
    GeoBox b{box.latMin + i * dLat, box.latMin + (i + 1) * dLat, box.lonMin + j * dLon, box.lonMin + (j + 1) * dLon};
    // Needs g of at least 3, which render_terrain_textures checks first. The overlap lets
    // positions on a seam be blended from pixels inside an image.
    const double growLat = dLat / (g - 2), growLon = dLon / (g - 2);
    b.latMin -= growLat;
    b.latMax += growLat;
    b.lonMin -= growLon;
    b.lonMax += growLon;
    return b;
}

bool render_terrain_textures(OSM *network, const MapSettings &settings, HeightResolution resolution,
                             const QString &folder, const GeoBox &box, double megapixels, TerrainTextures &out,
                             QString *error) {
    const int g = terrain_texture_side(megapixels);
    const bool boxOk = box.latMin < box.latMax && box.lonMin < box.lonMax && box.latMin >= -85 &&
                       box.latMax <= 85 && box.lonMin >= -180 && box.lonMax <= 180;
    if (g < 3 || !boxOk) {
        out = TerrainTextures{};
        if (error)
            *error = g < 3 ? QStringLiteral("A texture of %1 megapixels is too small").arg(megapixels)
                           : QStringLiteral("The texture box is empty or outside the map's range");
        return false;
    }
    QList<QFuture<TerrainTexture>> tasks;
    for (int q = 0; q < 4; ++q)
        tasks << QtConcurrent::run(QThreadPool::globalInstance(), [=, &settings] {
            HeightServer heights;
            heights.setSource(resolution, folder);
            MapRenderer r;
            r.defaults = settings;
            r.writeBack = false;
            r.setSources(&heights, network);
            r.setRequestedSize(g, g);
            const GeoBox b = terrain_quarter_box(box, q, g);
            r.setView(b.latMin, b.latMax, b.lonMin, b.lonMax);
            r.fitView();
            TerrainTexture t;
            t.image = r.render(nullptr, nullptr, nullptr, false);
            // Read back after fitView, so that lookups use the fitted view and not the requested
            // box.
            t.view = r.view;
            return t;
        });
    // result() waits for its task, so the captured reference to settings outlives the tasks.
    for (int q = 0; q < 4; ++q)
        out[size_t(q)] = tasks[q].result();
    return true;
}
