#pragma once
// The climb layer on the map: coloured climb lines, their names, the relief tint of generated
// maps and the summaries along the map edges; and the climb map of a whole network.
#include "map/map_canvas.h"

#include <QColor>
#include <QImage>
#include <QRectF>
#include <QString>

#include <vector>

class HeightServer;
class OSM;
struct Climblayer;
struct ClimbEntry;

// Green over yellow, red and magenta to blue for x in 0..1; black below 0.
QColor climbColour(double x);
// The climb colour of a difficulty: about 5 P green, about 97 P blue.
QColor climbColourOfP(double P);
// White over green, yellow, red and magenta to blue for x in 0..1.
QColor shadeColour(double x);

// Every climb's track, black casing under the climb colour.
void drawClimbs(MapCanvas &c, const Climblayer &layer);
// Names of the climbs whose midpoint is in view, only where wholly free; returns the boxes
// drawn. Off-screen renders also try positions shifted across the track.
std::vector<QRectF> labelClimbs(MapCanvas &c, const Climblayer &layer, bool interactive);
// Tints the relief by the nearness and weight of the climbs (generated maps only).
void shadeClimbs(const Climblayer &layer, const MapView &view, double climbShading, QImage &image);
// The best P of the climbs per twentieth of the width and fifteenth of the height, in boxes
// along the four edges; returns the boxes drawn.
std::vector<QRectF> edgeSummary(MapCanvas &c, const Climblayer &layer);

// Per column (or row) of the edge summary: the best values of the climbs whose midpoint is in it.
struct EdgeCell {
    bool any = false;
    double P = 0, gradient = 0, bends = 0; // bends: bendsPerKm^2 x lengthKm / 48
};
std::vector<EdgeCell> edge_cells(const Climblayer &layer, const MapView &view, bool columns);

// The climb map: the whole network box at megaPixels with the layer, as a generated map
// (with the relief tint), saved as PNG.
bool render_climb_map(OSM *network, HeightServer *heights, const MapSettings &settings,
                      const Climblayer *layer, double megaPixels, const QString &pngPath,
                      QString *error = nullptr);
