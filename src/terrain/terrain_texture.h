#pragma once
// The terrain view's textures: the texture box in four quarters, each rendered off-screen by
// the map renderer at g x g pixels. No widgets.
#include "elevation/height_server.h"
#include "map/map_settings.h"
#include "terrain/terrain_render.h"

#include <QString>

class OSM;

// g = int(sqrt(int(megapixels x 1 000 000))), at most this many pixels a side.
constexpr int kTerrainMaxTextureSide = 4096;
int terrain_texture_side(double megapixels);

// The box of quarter q = i x 2 + j (i the latitude half from the south, j the longitude half
// from the west), grown on every side by its span / (g - 2), about one pixel.
GeoBox terrain_quarter_box(const GeoBox &box, int q, int g);

// Renders the four quarters (in parallel tasks, each with its own height server on the given
// source; the network is only read). False with the reason when the box or size gives none.
bool render_terrain_textures(OSM *network, const MapSettings &settings, HeightResolution resolution,
                             const QString &folder, const GeoBox &box, double megapixels, TerrainTextures &out,
                             QString *error = nullptr);
