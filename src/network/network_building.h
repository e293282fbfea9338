#pragma once
// Stages that turn the raw content left by the OSM reader into a usable network: resolved
// ways, points of interest from areas, thinned entries, route markings, joined area outlines,
// scored summits and the traffic-control flags of the links.
#include <QString>

class OSM;
class HeightServer;

// Checks every way's points (loadState must be above 1) and sets loadState 3. A way with a
// point whose position never came is marked 99 and is not used.
void resolve_way_nodes(OSM &db);
// Takes ways of typ 16 and above out of the way lists.
void drop_unusable_ways(OSM &db);
// Points of interest from tagged areas, thinning of crowded kinds, merging of nested names.
void finish_entries(OSM &db);
// Route markers and names of the member ways of the route relations (list 26).
void apply_route_relations(OSM &db);
// Joins the member ways of the area relations of `relationList` into closed outlines filed
// in `targetWayList`.
void build_area_outlines(OSM &db, int relationList, int targetWayList);
// Scores every peak of list 22 against the terrain around it.
void score_summits(OSM &db, const HeightServer &heights);
// Writes the peaks, best first, as text; false when the file cannot be written.
bool write_summit_list(const OSM &db, const QString &path = QStringLiteral("pointssortiert.txt"),
                       QString *error = nullptr);
// Link flags from the ways and from traffic signs near a link's far end, then turn bans.
void derive_link_flags(OSM &db);
