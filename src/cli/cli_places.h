#pragma once
// Places on the command line: an OSM id of a crossroad, or "LAT,LON" snapped to the nearest
// crossroad inside the way-type window, as a click on the map is.
#include <QString>

class OSM;
struct KOO;

// The crossroad a text names, or null with the reason in `error`.
KOO *resolve_crossroad(const OSM &db, const QString &text, int typeMin, int typeMax, QString &error);

class QJsonArray;
class Track;
// Appends the ids of the track's crossroads after its first point, in track order.
void append_crossroad_ids(const Track &track, QJsonArray &ids);
