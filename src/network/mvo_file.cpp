#include "network/mvo_file.h"

#include "network/osm.h"

MvoLoadResult load_mvo_file(OSM &, const QString &) { return {}; }
bool save_mvo_file(OSM &, const QString &, double, double, double, double) { return false; }
void apply_turn_restrictions(OSM &) {}
void make_heights_continuous(OSM &) {}
