#pragma once
// Places on the command line: an OSM id of a crossroad, or "LAT,LON" snapped to the nearest
// crossroad inside the way-type window, as a click on the map is.
#include <QString>

#include <set>

class OSM;
struct KOO;

// The crossroad a text names, or null with the reason in `error`.
KOO *resolve_crossroad(const OSM &db, const QString &text, int typeMin, int typeMax, QString &error);

// Exit status of a search that found nothing, apart from the failures (1) and bad arguments (2).
constexpr int kExitNoRoute = 3;

// The way types of a crossroad's links.
std::set<int> link_way_types(const KOO &crossroad);
// Why a crossroad cannot take part in a search within the way-type window: it lies only on way
// types outside it (or has no links). Empty when one of its links is inside the window.
QString window_excludes(const KOO &crossroad, int typeMin, int typeMax);
// Why no route joins `from` and `to` (null: an open end) within the window: an end the window
// excludes, else no connection within the window.
QString no_route_reason(const KOO *from, const KOO *to, int typeMin, int typeMax);

// A height folder given on the command line must exist and hold .hgt tiles; tiles missing
// inside it are only warned about. Empty when it serves, else the reason.
QString height_folder_problem(const QString &folder);
