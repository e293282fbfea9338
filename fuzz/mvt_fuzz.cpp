// libFuzzer target for the track file readers: any .mvt over a small network reads without
// faults of memory into a track whose indices stay inside it, and writing it again reads back
// the same; .trk reads the same bytes as positions.
#include "formats/track_files.h"
#include "network/osm.h"

#include <cstdio>
#include <cstdlib>

namespace {
const OSM &network() {
    static OSM *db = [] {
        auto *d = new OSM; // lives for the whole run
        for (int64_t id = 1; id <= 64; ++id) {
            KOO *k = d->find_or_add_node(id);
            k->lat = 47.0 + 0.001 * double(id);
            k->lon = 11.0;
        }
        return d;
    }();
    return *db;
}
void fail(const char *why) {
    std::fprintf(stderr, "%s\n", why);
    std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char *>(data), int(size));
    MvtReadResult r;
    const Track t = parse_mvt(network(), bytes, &r);
    for (const TrackNode &n : t.nodes)
        if (!n.point || n.profileIndex < -1 || n.profileIndex >= t.profileCount())
            fail("node outside the track");
    if (r.complete && r.dropped == 0) {
        const Track again = parse_mvt(network(), mvt_bytes(t));
        if (again.nodeCount() != t.nodeCount() || again.profileCount() != t.profileCount())
            fail("written track reads back differently");
    }
    ReadReport trk;
    const LatLonList pts = parse_trk(bytes, &trk);
    if (pts.lat.size() != pts.lon.size())
        fail("positions out of step");
    return 0;
}
