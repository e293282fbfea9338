// libFuzzer target for the OSM XML reader: any input must read without faults of memory, and
// every record it files must be complete (ways with points, relations with members).
#include "network/osm.h"
#include "network/osm_reader.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    OSM db;
    ReadReport report;
    OsmReadOptions quiet;
    quiet.report = [](const QString &, const QString &) {};
    read_osm_text(db, std::string_view(reinterpret_cast<const char *>(data), size), &report, quiet);
    bool ok = report.bytes == int64_t(size);
    for (int t = 0; t < 16; ++t)
        for (const WayEntry &e : db.wayList(t))
            ok = ok && e.way && e.way->typ == t && !e.way->points.empty();
    for (int l = 16; l < 24; ++l)
        for (const auto &[value, e] : db.poiList(l))
            ok = ok && e.node && e.node->state() == 3;
    for (int l = 24; l < 28; ++l)
        for (const Relation &r : db.relationList(l))
            ok = ok && (l == kListTurnRestriction ? r.memberIds.size() >= 2 && r.via : !r.memberIds.empty());
    if (!ok) {
        std::fprintf(stderr, "incomplete record after reading\n");
        std::abort();
    }
    return 0;
}
