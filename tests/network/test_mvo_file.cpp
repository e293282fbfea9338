/*
 * Checks how networks are written to and read from the .mvo format, and that damaged input leaves
 * a database within its invariants. Builder makes networks that already have links, height
 * profiles and entries, so no terrain or import is needed. They pass through a file or a byte
 * buffer, and the outcome is compared through dump, which ignores order, or byte for byte with an
 * image put together by Bytes. Where input is damaged or files are merged, network_violation
 * judges the structure. Smaller networks with results worked out by hand cover turn restrictions,
 * merging and the heights at crossroads.
 */
#include "network/mvo_file.h"
#include "network/osm.h"
#include "network_check.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <functional>
#include <map>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Heights are a function of position, so profiles of links meeting at a crossroad agree.
float height_at(const KOO *k) { return float(500 + 10000 * (k->lat - 47) + 3000 * (k->lon - 11)); }

// Calls must go in the order nodes, ways, links, restrictions: a way looks up nodes that exist, a
// link refers to points of a way, and bans are attached to links.
struct Builder {
    OSM &db;

    KOO *node(int64_t id, double lat, double lon, int8_t state = 1) {
        KOO *k = db.find_or_add_node(id);
        k->lat = lat;
        k->lon = lon;
        k->setState(state);
        return k;
    }
    Way *way(int64_t id, int typ, const std::vector<int64_t> &ids, const std::string &name = "") {
        Way *w = db.find_or_add_way(id);
        w->typ = int8_t(typ);
        for (int64_t n : ids)
            w->points.push_back(db.find_node(n));
        w->name = name;
        w->computeBox();
        db.file_way(w);
        return w;
    }
    // Both copies of the link from point i to point j of the way; `scale` shortens it.
    void link(Way *w, int i, int j, uint8_t flags = 0, uint8_t backFlags = 0, float scale = 1) {
        const auto &p = w->points;
        // Both ends count: link(w, 2, 4) covers points 2, 3 and 4, so count is 3 and there is one
        // height sample per point.
        const int count = j - i + 1;
        // One array serves both copies, because network_violation demands that a link and its
        // reverse point to the same samples. They therefore run from point i to point j for the
        // backward copy too.
        auto *s = new HeightSample[size_t(count)];
        float dist = 0;
        for (int q = i; q <= j; ++q) {
            if (q > i)
                dist += great_circle_km(p[q - 1]->lat, p[q - 1]->lon, p[q]->lat, p[q]->lon) * scale;
            // dist is the running length from point i, already scaled, so the last sample's
            // distance equals the length given to the link below.
            s[q - i] = {height_at(p[q]), dist};
        }
        float up = 0;
        for (int q = 1; q < count; ++q)
            up += std::max(0.0f, s[q].height - s[q - 1].height);
        // Both copies are anchored at i, the lower index, whatever their direction; the last
        // argument marks the backward one. A link that returns to its own crossroad gets a single
        // copy, which becomes its own reverse below.
        Neighbour *f = db.add_neighbour(p[i], i, p[j], w, dist, count, 0);
        Neighbour *b = p[i] == p[j] ? nullptr : db.add_neighbour(p[j], i, p[i], w, dist, count, 1);
        ASSERT_TRUE(f);
        OSM::set_samples(f, s, count);
        f->ascent = up;
        f->flags = flags;
        f->reverse = b ? b : f;
        if (b) {
            OSM::set_samples(b, s, count);
            // The climb on the way back is the climb forward less the net gain. Heights 500, 520,
            // 510 give 20 forward and 20 - 10 = 10 back. The maximum with 0 absorbs a tiny
            // negative result of float rounding.
            b->ascent = std::max(0.0f, up - (s[count - 1].height - s[0].height));
            b->flags = backFlags;
            b->reverse = f;
        }
        db.grid.add(p[i]);
        db.grid.add(p[j]);
    }
    void entry(int list, int64_t id, double lat, double lon, float value, const std::string &name) {
        // lat and lon count only for a new node; an existing one keeps its place. That is why the
        // cafe on node 500 in build_grid3x4 can be given 0, 0.
        KOO *k = db.find_node(id) ? db.find_node(id) : node(id, lat, lon);
        db.poiList(list).emplace(value, PoiEntry{k, value, name});
        k->setState(3);
    }
    // The members are way ids, the arriving way first and the way turned into last. The via node
    // is looked up at once, so it should be created before.
    void restriction(int8_t kind, int64_t via, std::vector<int64_t> members) {
        Relation r;
        r.kind = kind;
        r.viaId = via;
        r.via = db.find_node(via);
        r.memberIds = std::move(members);
        db.relationList(kListTurnRestriction).push_front(std::move(r));
    }
};

// Rows and columns give ids 100 to 123, clear of the shape points from 500 and 700 and of the
// entries from 900.
int64_t crossroad_id(int r, int c) { return 100 + r * 10 + c; }

// Three rows by four columns of crossroads 0.01 degrees apart, with a shape point between
// neighbours, a closed loop at the corner, places, peaks, points of interest and two turn
// restrictions.
void build_grid3x4(OSM &db) {
    // All nodes are made before the first way. The loops also make shape points beyond the last
    // column and row, such as 503 and 720, which no way uses.
    Builder b{db};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) {
            b.node(crossroad_id(r, c), 47.0 + 0.01 * r, 11.0 + 0.01 * c);
            b.node(500 + r * 10 + c, 47.001 + 0.01 * r, 11.005 + 0.01 * c); // along the row
            b.node(700 + r * 10 + c, 47.005 + 0.01 * r, 11.0015 + 0.01 * c); // along the column
        }
    for (int r = 0; r < 3; ++r) {
        std::vector<int64_t> ids;
        for (int c = 0; c < 4; ++c) {
            ids.push_back(crossroad_id(r, c));
            if (c < 3)
                ids.push_back(500 + r * 10 + c);
        }
        Way *w = b.way(1 + r, 3, ids, "Row " + std::to_string(r));
        w->wayFlags = kPriorityRoad;
        w->routeRed = 1;
        // Crossroads stand at the even positions of the way, so the link for c = 1 runs from point
        // 2 to point 4 with the shape point 3 between. Only the top row has different flags in its
        // two directions, which shows whether a file keeps them apart.
        for (int c = 0; c < 3; ++c)
            b.link(w, 2 * c, 2 * c + 2, kPriorityRoad, kPriorityRoad | (r == 2 ? kOneWayAgainst : 0));
    }
    for (int c = 0; c < 4; ++c) {
        std::vector<int64_t> ids;
        for (int r = 0; r < 3; ++r) {
            ids.push_back(crossroad_id(r, c));
            if (r < 2)
                ids.push_back(700 + r * 10 + c);
        }
        // The columns get ids 11 to 14 and types 5, 6, 7 and 5, so one way list holds two ways.
        // The bridge and the steps go to different columns, so that swapped fields would show.
        Way *w = b.way(11 + c, 5 + c % 3, ids);
        w->bridge = c == 1;
        w->steps = c == 3;
        for (int r = 0; r < 2; ++r)
            b.link(w, 2 * r, 2 * r + 2, kBicycleAllowed | kStopAtEnd, kBicycleAllowed);
    }
    b.node(950, 46.995, 10.995);
    b.node(951, 46.995, 11.003);
    Way *loop = b.way(30, 8, {100, 950, 951, 100}, "Rundweg");
    // Points 0 and 3 are both node 100, so this link has a single copy that is its own reverse.
    b.link(loop, 0, 3);
    Way *river = b.way(40, 12, {700, 701}, "Bach"); // drawn only, no links
    river->tunnel = 1;

    b.entry(19, 900, 47.005, 11.005, 800, "Dorf");
    b.entry(22, 901, 47.012, 11.006, 12.5f, "Spitz");
    b.entry(22, 902, 47.013, 11.026, 30, "Horn");
    // Same value as Spitz, so the list has two entries under one key and neither may replace the
    // other.
    b.entry(22, 904, 47.014, 11.007, 12.5f, "Zwilling");
    b.entry(23, 903, 47.015, 11.025, 60, "Aussicht");
    b.entry(23, 500, 0, 0, 42, "Cafe"); // on a shape point of row 0
    // At node 111, arriving by way 2 (row 1), the turn into way 12 (column 1) is forbidden.
    b.restriction(Relation::TurnNo, crossroad_id(1, 1), {2, 12});
    b.restriction(Relation::TurnOnly, crossroad_id(1, 2), {2, 13});
    // Bans are kept on links and point to other links, so this has to wait until all links are
    // built.
    apply_turn_restrictions(db);
    db.compute_extent();
}

std::string fmt(const char *f, double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, f, v);
    return buf;
}

// Every record in a canonical text form, sorted: two databases with equal dumps hold the
// same content whatever the order of lists, nodes and links.
std::vector<std::string> dump(OSM &db) {
    // Repeated records stay repeated in the result, so a way, link or ban that was stored twice
    // makes two dumps differ just as a lost one does.
    std::vector<std::string> out;
    // Nine significant digits tell any two floats apart. Coordinates are doubles and are compared
    // to nine digits only, about 1e-7 degrees here.
    auto pos = [](const KOO *k) { return std::to_string(k->id()) + "(" + fmt("%.9g", k->lat) + "," + fmt("%.9g", k->lon) + ")"; };
    for (int list = 0; list < 16; ++list)
        for (const WayEntry &e : db.wayList(list)) {
            const Way *w = e.way;
            std::string s = "W" + std::to_string(list) + " id" + std::to_string(w->id) + " typ" + std::to_string(w->typ);
            for (int v : {w->bridge, w->tunnel, w->steps, w->wayFlags, w->routeYellow, w->routeBicycle, w->routeRed,
                          w->routeGreen, w->routeBlue, w->routeBlack})
                s += " " + std::to_string(v);
            // The name in the list entry and the name of the way are written separately, so that a
            // loader filling only one of them is noticed.
            s += " '" + e.name + "'/'" + w->name + "' box" + fmt("%.6g", w->latMin) + fmt(",%.6g", w->latMax) +
                 fmt(",%.6g", w->lonMin) + fmt(",%.6g", w->lonMax);
            for (const KOO *k : w->points)
                s += " " + pos(k);
            out.push_back(s);
        }
    for (int list = 16; list < 24; ++list)
        for (const auto &[value, e] : db.poiList(list))
            out.push_back("E" + std::to_string(list) + fmt(" %.9g ", value) + e.name + " " + pos(e.node));
    // A link stores only its far end; where it starts is read from the far end of its reverse
    // copy. Bans need this, as they hold bare link pointers without the crossroad they leave from.
    auto linkName = [](const Neighbour *n) {
        const KOO *from = n->reverse ? n->reverse->to : nullptr;
        return std::to_string(from ? from->id() : 0) + ">" + std::to_string(n->to->id()) + "/" +
               std::to_string(n->way->id);
    };
    db.forEachLink([&](KOO *from, Neighbour *n) {
        std::string s = "L" + std::to_string(from->id()) + ">" + std::to_string(n->to->id()) + "/" +
                        std::to_string(n->way->id) + " bw" + std::to_string(n->backward) + " fi" +
                        std::to_string(n->firstIndex) + " pc" + std::to_string(n->pointCount) +
                        fmt(" len%.9g", n->length) + fmt(" asc%.9g", n->ascent) + " fl" + std::to_string(n->flags) +
                        (n->reverse == n ? " self" : "");
        for (int i = 0; i < n->sampleCount; ++i)
            s += fmt(" %.9g", n->samples[i].height) + fmt("@%.9g", n->samples[i].dist);
        out.push_back(s);
        // Each ban gets a line of its own, so the order of a link's ban list has no influence
        // after sorting.
        if (n->bans)
            for (const Neighbour *a : *n->bans)
                out.push_back("B " + linkName(n) + " after " + linkName(a));
    });
    for (const Relation &r : db.relationList(kListTurnRestriction)) {
        std::string s = "R" + std::to_string(r.via ? r.via->id() : r.viaId) + " k" + std::to_string(r.kind);
        for (int64_t id : r.memberIds)
            s += " " + std::to_string(id);
        out.push_back(s);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Counts each direction separately and a loop once: the grid has 9 row links, 8 column links and
// the loop, which makes 2 x 17 + 1 = 35.
size_t link_copies(const OSM &db) {
    size_t n = 0;
    db.forEachLink([&](KOO *, Neighbour *) { ++n; });
    return n;
}

QByteArray read_all(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Little-endian byte image written by hand, to check the writer field by field.
struct Bytes {
    std::string s;
    // The width written follows the type of the argument: put(1.0) writes eight bytes and
    // put(40.0f) four. Integer literals therefore need the type spelled out, as in
    // put<int64_t>(7).
    template <class T> Bytes &put(T v) {
        unsigned char b[sizeof(T)];
        std::memcpy(b, &v, sizeof(T)); // the test machines are little-endian
        s.append(reinterpret_cast<char *>(b), sizeof(T));
        return *this;
    }
    // Strings are stored as a 32-bit length followed by the characters, without a terminator, so
    // "Weg" takes 4 + 3 = 7 bytes.
    Bytes &str(const std::string &t) {
        put<int32_t>(int32_t(t.size()));
        s += t;
        return *this;
    }
};

class MvoFile : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path(const char *name) const { return dir.filePath(QString::fromLatin1(name)); }
    static constexpr double kWorld[4] = {-90, 90, -180, 180};
    // Uses EXPECT_TRUE because ASSERT_TRUE cannot be used in a function that returns a value. The
    // path comes back even after a failed save.
    QString saveWorld(OSM &db, const char *name) {
        const QString p = path(name);
        EXPECT_TRUE(save_mvo_file(db, p, -90, 90, -180, 180));
        return p;
    }
};

TEST_F(MvoFile, WindowWithoutContentWritesOnlyZeroCounts) {
    struct Case {
        const char *what;
        bool withNetwork;
        double window[4];
    } cases[] = {
        {"empty database, world window", false, {-90, 90, -180, 180}},
        {"network outside the window", true, {10, 11, 20, 21}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        OSM db;
        if (c.withNetwork)
            build_grid3x4(db);
        const QString p = path("empty.mvo");
        ASSERT_TRUE(save_mvo_file(db, p, c.window[0], c.window[1], c.window[2], c.window[3]));
        Bytes expected;
        // The four window doubles take 32 bytes. The 26 counts after them are 16 way lists, 8
        // entry lists, the crossroads and the turn restrictions, 104 bytes more, which gives the
        // 136 checked below.
        for (double v : c.window)
            expected.put(v);
        for (int i = 0; i < 26; ++i)
            expected.put<int32_t>(0);
        EXPECT_EQ(expected.s.size(), 136u);
        EXPECT_EQ(read_all(p).toStdString(), expected.s);
    }
}

TEST_F(MvoFile, WritesEveryFieldInOrder) {
    OSM db;
    Builder b{db};
    b.node(1, 47.0, 11.0);
    b.node(2, 47.001, 11.002);
    Way *w = b.way(7, 4, {1, 2}, "Weg");
    w->bridge = 1;
    w->wayFlags = kOneWayAgainst;
    w->routeBlack = 1;
    b.link(w, 0, 1, kBicycleAllowed, kBicycleAllowed | kOneWayAgainst);
    b.entry(23, 3, 47.0005, 11.001, 40, "Bank");
    b.restriction(Relation::TurnNo, 2, {7, 7});
    // Length, ascent and samples are computed floats, so the expected image takes them from this
    // link; what the test fixes by hand is their place, width and order.
    const Neighbour *f = db.find_node(1)->neighbours->head;

    const QString p = path("one_link.mvo");
    ASSERT_TRUE(save_mvo_file(db, p, 46, 48, 10, 12));
    Bytes e;
    e.put(46.0).put(48.0).put(10.0).put(12.0);
    for (int typ = 0; typ < 16; ++typ) {
        e.put<int32_t>(typ == 4 ? 1 : 0);
        if (typ != 4)
            continue;
        // The ten attribute bytes come in the order that dump uses: bridge first, the way flags
        // fourth with kOneWayAgainst as 0x80, and routeBlack last.
        for (uint8_t v : {1, 0, 0, 0x80, 0, 0, 0, 0, 0, 1})
            e.put<uint8_t>(v);
        e.put<int64_t>(7).put<int8_t>(4).put<int32_t>(2);
        // Each point is its id, then longitude, then latitude, the opposite of the argument order
        // of Builder::node.
        e.put<int64_t>(1).put(11.0).put(47.0).put<int64_t>(2).put(11.002).put(47.001);
        e.str("Weg");
    }
    for (int list = 16; list < 24; ++list) {
        e.put<int32_t>(list == 23 ? 1 : 0);
        if (list == 23)
            e.put<int64_t>(3).put(11.001).put(47.0005).put(40.0f).str("Bank");
    }
    // Both crossroads are written; only node 1 holds the forward copy.
    e.put<int32_t>(2);
    e.put<int64_t>(1).put<int16_t>(1);
    // The link starts with its first point index, length, ascent, far crossroad, way and point
    // count. As only the forward copy is stored, the flags of both directions follow side by side,
    // so the backward copy can be restored from this one record.
    e.put<int32_t>(0).put(f->length).put(f->ascent).put<int64_t>(2).put<int64_t>(7).put<int32_t>(2);
    e.put<uint8_t>(kBicycleAllowed).put<uint8_t>(kBicycleAllowed | kOneWayAgainst).put<int32_t>(0).put<int32_t>(2);
    for (int i = 0; i < 2; ++i)
        e.put(f->samples[i].height).put(f->samples[i].dist);
    e.put<int64_t>(2).put<int16_t>(0);
    // One restriction: the via node, the kind as a single byte, then the number of members and
    // their way ids.
    e.put<int32_t>(1).put<int64_t>(2).put<int8_t>(2).put<int32_t>(2).put<int64_t>(7).put<int64_t>(7);
    EXPECT_EQ(read_all(p).toStdString(), e.s);

    EXPECT_EQ(db.find_node(1)->state(), 2) << "crossroads are reset after the save";
    // A save into a database without an earlier window leaves its own window behind, and later
    // saves depend on it, as LaterSavesKeepTheFirstSaveWindowForCrossroads shows.
    EXPECT_EQ(db.saveLatMin, 46);
    EXPECT_EQ(db.saveLonMax, 12);
}

TEST_F(MvoFile, RoundTripKeepsEveryRecord) {
    OSM original;
    build_grid3x4(original);
    const QString first = saveWorld(original, "first.mvo");
    EXPECT_EQ(original.saveLatMin, -90) << "a world save of a fresh database cuts nothing";
    EXPECT_EQ(original.saveLonMax, 180);

    OSM loaded;
    const MvoLoadResult r = load_mvo_file(loaded, first);
    EXPECT_TRUE(r.opened);
    EXPECT_TRUE(r.complete) << r.error.toStdString();
    EXPECT_EQ(loaded.loadState, 3);
    EXPECT_EQ(network_violation(loaded), "");
    EXPECT_EQ(dump(loaded), dump(original));
    EXPECT_FALSE(loaded.grid.empty());

    const QString second = saveWorld(loaded, "second.mvo");
    // Only the sizes are compared, because the records may come in another order after a load; the
    // dumps below compare the content.
    EXPECT_EQ(read_all(second).size(), read_all(first).size());
    OSM again;
    load_mvo_file(again, second);
    EXPECT_EQ(dump(again), dump(original));
}

TEST_F(MvoFile, LaterSavesKeepTheFirstSaveWindowForCrossroads) {
    OSM db;
    build_grid3x4(db);
    // The eastern edge 11.015 lies between column 1 at 11.01 and column 2 at 11.02, so only
    // crossroads of the first two columns belong to this first window.
    const double west[4] = {46.9, 47.1, 10.9, 11.015};
    ASSERT_TRUE(save_mvo_file(db, path("west.mvo"), west[0], west[1], west[2], west[3]));
    const QString all = saveWorld(db, "all.mvo");
    OSM loaded;
    load_mvo_file(loaded, all);
    EXPECT_EQ(loaded.wayCount(), db.wayCount()) << "ways follow the window of each save";
    loaded.forEachLink([&](KOO *from, Neighbour *n) {
        EXPECT_LT(from->lon, 11.015);
        EXPECT_LT(n->to->lon, 11.015);
    });
    // Without any link the loop above would have nothing to check and would pass.
    EXPECT_GT(link_copies(loaded), 0u);
}

TEST_F(MvoFile, NeighbouringTilesMergeInEitherOrder) {
    OSM source;
    build_grid3x4(source);
    // Like a batch extract: the save window is the region, the tiles split it at 11.015.
    source.saveLatMin = 46.9, source.saveLatMax = 47.1, source.saveLonMin = 10.9, source.saveLonMax = 11.1;
    const QString west = path("west.mvo"), east = path("east.mvo");
    ASSERT_TRUE(save_mvo_file(source, west, 46.9, 47.1, 10.9, 11.015));
    ASSERT_TRUE(save_mvo_file(source, east, 46.9, 47.1, 11.015, 11.1));

    // The row ways and their links between columns 1 and 2 cross the border at 11.015. Equal dumps
    // mean that the merge joined the two halves without losing or doubling them, whichever tile
    // came first.
    for (const auto &order : {std::vector<QString>{west, east}, std::vector<QString>{east, west}}) {
        OSM merged;
        for (const QString &p : order)
            EXPECT_TRUE(load_mvo_file(merged, p).complete);
        EXPECT_EQ(network_violation(merged), "");
        EXPECT_EQ(dump(merged), dump(source));
    }
}

// A way of seven points A p B q C r D as one file has it, and a copy cut to five points
// (B q C r D or A p B q C) with slightly shorter links as another file has it.
struct CutCase {
    const char *what;
    std::vector<int> kept; // indices of the full way kept in the short copy
};

void build_way_copy(OSM &db, const std::vector<int> &kept, float scale) {
    Builder b{db};
    const int64_t ids[7] = {1, 11, 2, 12, 3, 13, 4};
    std::vector<int64_t> chosen;
    for (int i : kept) {
        // Position depends on the index in the full way, so a point has the same coordinates in
        // both copies. The squared term spaces the points unevenly.
        b.node(ids[i], 47 + 0.001 * i, 11 + 0.0005 * i * i);
        chosen.push_back(ids[i]);
    }
    Way *w = b.way(5, 4, chosen, "Strasse");
    // Links join every second point: five kept points give the links 0-2 and 2-4, seven give
    // three. Adding 2 on the left avoids subtracting from an unsigned size.
    for (size_t i = 0; i + 2 < kept.size(); i += 2)
        b.link(w, int(i), int(i) + 2, 0, 0, scale);
}

TEST_F(MvoFile, LongerPointListWinsWithLinksAnchoredToIt) {
    const CutCase cases[] = {{"cut at the start", {2, 3, 4, 5, 6}}, {"cut at the end", {0, 1, 2, 3, 4}}};
    for (const CutCase &c : cases) {
        OSM full, cut;
        build_way_copy(full, {0, 1, 2, 3, 4, 5, 6}, 1.0f);
        build_way_copy(cut, c.kept, 0.99f);
        const QString longFile = saveWorld(full, "long.mvo"), shortFile = saveWorld(cut, "short.mvo");
        for (bool longFirst : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (longFirst ? ", long file first" : ", short file first"));
            OSM db;
            load_mvo_file(db, longFirst ? longFile : shortFile);
            load_mvo_file(db, longFirst ? shortFile : longFile);
            // This catches stale anchors: in the copy cut at the start, B-C begins at index 0, but
            // in the seven-point way it must begin at 2, or the link's ends no longer match its
            // points.
            EXPECT_EQ(network_violation(db), "");
            const Way *w = db.find_way(5);
            ASSERT_TRUE(w);
            // The longer list must win even when the short way is already loaded and has links
            // attached to it.
            EXPECT_EQ(w->pointCount(), 7);
            // A-B, B-C, C-D each once per direction: the shorter links of the cut copy win.
            EXPECT_EQ(link_copies(db), 6u);
            db.forEachLink([&](KOO *, Neighbour *n) { EXPECT_EQ(n->pointCount, 3); });
            EXPECT_EQ(db.wayList(4).size(), 1u);
        }
    }
}

TEST_F(MvoFile, LoadingTheSameFileTwiceAddsNothing) {
    OSM source;
    build_grid3x4(source);
    const QString p = saveWorld(source, "grid.mvo");
    OSM db;
    load_mvo_file(db, p);
    const auto once = dump(db);
    const size_t nodes = db.nodeCount(), ways = db.wayCount();
    EXPECT_TRUE(load_mvo_file(db, p).complete);
    EXPECT_EQ(dump(db), once);
    EXPECT_EQ(db.nodeCount(), nodes);
    EXPECT_EQ(db.wayCount(), ways);
    // dump does not look at the grid, so double registration there has to be counted separately.
    // The 20 by 20 cells around 47, 11 have to cover the whole network for the sum to match.
    size_t inGrid = 0;
    for (int r = -10; r < 10; ++r)
        for (int c = -10; c < 10; ++c)
            if (auto *cell = db.grid.cell(db.grid.rowOf(47) + r, db.grid.columnOf(11) + c))
                inGrid += cell->size();
    EXPECT_EQ(inGrid, size_t(db.count_crossroads())) << "each crossroad is in the grid once";
}

// A crossroad V with a horizontal way W-V-E (id 1) and a vertical way N-V-S (id 2).
struct TurnCase {
    const char *what;
    int8_t kind;
    int64_t toWay;
    std::vector<int64_t> bannedTargets; // far ends of V's links that ban arriving from W
};

TEST_F(MvoFile, TurnRestrictionsBanLinksAfterTheArrival) {
    // Arriving from W, no_ onto way 2 bans its two links, to nodes 3 and 5. only_ bans the links
    // of every way but the named one: for way 2 these are the links to 1, back where one came
    // from, and to 4.
    const TurnCase cases[] = {
        {"no_ turn onto the vertical way", Relation::TurnNo, 2, {3, 5}},
        {"only_ straight on", Relation::TurnOnly, 1, {3, 5}},
        {"only_ onto the vertical way", Relation::TurnOnly, 2, {1, 4}},
    };
    for (const TurnCase &c : cases) {
        SCOPED_TRACE(c.what);
        OSM source;
        Builder b{source};
        // The ids are W = 1, V = 2, E = 4, N = 3 and S = 5, all placed around V so that each way
        // has V as its middle point.
        b.node(1, 47, 10.99), b.node(2, 47, 11), b.node(4, 47, 11.01), b.node(3, 47.01, 11), b.node(5, 46.99, 11);
        b.link(b.way(1, 3, {1, 2, 4}), 0, 1);
        b.link(source.find_way(1), 1, 2);
        b.link(b.way(2, 4, {3, 2, 5}), 0, 1);
        b.link(source.find_way(2), 1, 2);
        b.restriction(c.kind, 2, {1, c.toWay});
        const QString p = saveWorld(source, "turn.mvo");

        OSM db;
        load_mvo_file(db, p);
        load_mvo_file(db, p); // applying again must not repeat bans
        std::vector<int64_t> banned;
        for (Neighbour *l = db.find_node(2)->neighbours->head; l; l = l->next)
            if (l->bans) {
                // Way 1 reaches V from E as well, yet the list must hold the arrival from W alone,
                // and only once although the file was loaded twice.
                ASSERT_EQ(l->bans->size(), 1u);
                const Neighbour *arrival = l->bans->front();
                EXPECT_EQ(arrival->to->id(), 2);
                EXPECT_EQ(arrival->reverse->to->id(), 1) << "the ban is the arrival from W";
                banned.push_back(l->to->id());
            }
        // The order in which links hang on a crossroad is not part of the expectation, so the ids
        // are sorted first.
        std::sort(banned.begin(), banned.end());
        EXPECT_EQ(banned, c.bannedTargets);
        EXPECT_EQ(db.relationList(kListTurnRestriction).size(), 1u);
    }
}

TEST(MvoHeights, LinksMeetAtTheMeanHeightAndKeepTheirFarEnds) {
    OSM db;
    Builder b{db};
    b.node(1, 47, 11), b.node(2, 47, 11.01), b.node(3, 47.01, 11), b.node(4, 47, 10.99);
    Way *east = b.way(1, 4, {1, 2}), *north = b.way(2, 4, {1, 3}), *west = b.way(3, 4, {4, 1});
    // Hand-made profiles: heights at crossroad 1 are 100 (east), 110 (north), 120 (west).
    auto make = [&](Way *w, KOO *a, KOO *z, std::vector<HeightSample> s) {
        Neighbour *f = db.add_neighbour(a, 0, z, w, s.back().dist, 2, 0);
        Neighbour *r = db.add_neighbour(z, 0, a, w, s.back().dist, 2, 1);
        auto *arr = new HeightSample[s.size()];
        std::copy(s.begin(), s.end(), arr);
        OSM::set_samples(f, arr, int32_t(s.size()));
        OSM::set_samples(r, arr, int32_t(s.size()));
        f->reverse = r, r->reverse = f;
        return arr;
    };
    // The mean at crossroad 1 is (100 + 110 + 120) / 3 = 110, so this profile needs +10 at its
    // start. The correction fades evenly to 0 at the far end, which therefore stays at 50.
    HeightSample *e = make(east, db.find_node(1), db.find_node(2), {{100, 0}, {80, 0.5f}, {50, 1}});
    HeightSample *n = make(north, db.find_node(1), db.find_node(3), {{110, 0}, {200, 2}});
    // This way runs towards crossroad 1, so the correction of -10 belongs to its last sample and
    // fades towards the first.
    HeightSample *w = make(west, db.find_node(4), db.find_node(1), {{300, 0}, {120, 1}}); // ends at 1
    make_heights_continuous(db);
    EXPECT_FLOAT_EQ(e[0].height, 110);
    EXPECT_FLOAT_EQ(e[1].height, 85); // half the correction of +10 at mid-length
    EXPECT_FLOAT_EQ(e[2].height, 50);
    EXPECT_FLOAT_EQ(n[0].height, 110);
    EXPECT_FLOAT_EQ(n[1].height, 200);
    EXPECT_FLOAT_EQ(w[0].height, 300);
    EXPECT_FLOAT_EQ(w[1].height, 110);
}

// Every prefix and every single-byte corruption of a small valid file: the reader stops at
// the fault and the database keeps its invariants, also when merged onto loaded content.
TEST_F(MvoFile, TruncatedAndCorruptFilesKeepTheDatabaseConsistent) {
    OSM source;
    build_grid3x4(source);
    const QByteArray image = read_all(saveWorld(source, "grid.mvo"));
    ASSERT_GT(image.size(), 1000);
    OSM base;
    // The whole image must load completely, otherwise the failures of its prefixes below would
    // prove nothing.
    ASSERT_TRUE(load_mvo_bytes(base, image.constData(), size_t(image.size())).complete);

    for (int len = 0; len < image.size(); ++len) {
        OSM fresh;
        const MvoLoadResult r = load_mvo_bytes(fresh, image.constData(), size_t(len));
        ASSERT_FALSE(r.complete) << len;
        ASSERT_FALSE(r.error.isEmpty());
        // The window of four doubles takes 32 bytes. A shorter prefix leaves the load state at 0;
        // from there on the state is 3 even though the load is incomplete.
        ASSERT_EQ(fresh.loadState, len >= 32 ? 3 : 0) << len;
        ASSERT_EQ(network_violation(fresh), "") << "prefix of " << len << " bytes";
    }
    for (int at = 0; at < image.size(); ++at)
        for (char bits : {char(0x80), char(0xff)}) {
            // 0x80 flips the top bit, which turns a count negative when it hits its highest byte,
            // and 0xff flips all bits. Completeness is not checked, because a changed coordinate
            // or name can still form a readable file.
            QByteArray broken = image;
            broken[at] = char(broken[at] ^ bits);
            OSM fresh;
            load_mvo_bytes(fresh, broken.constData(), size_t(broken.size()));
            ASSERT_EQ(network_violation(fresh), "") << "byte " << at << " changed";
            // Here the damaged records meet ways, nodes and links that already exist, so the
            // merging code has to cope with contradictions as well.
            OSM merged;
            load_mvo_bytes(merged, image.constData(), size_t(image.size()));
            load_mvo_bytes(merged, broken.constData(), size_t(broken.size()));
            ASSERT_EQ(network_violation(merged), "") << "byte " << at << " changed, merged";
        }
    // The file path takes the same route through the buffered reader.
    for (int len : {0, 31, 33, int(image.size()) / 2, int(image.size()) - 1}) {
        // The lengths cover an empty file, one byte less and one more than the 32-byte window,
        // half of the file, and all but the last byte. Truncate matters as the same name is used
        // again each round.
        QFile f(path("cut.mvo"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(image.left(len));
        f.close();
        OSM db;
        const MvoLoadResult r = load_mvo_file(db, path("cut.mvo"));
        EXPECT_TRUE(r.opened);
        EXPECT_FALSE(r.complete);
        EXPECT_EQ(network_violation(db), "");
    }
}

// The crossroads read on a second thread while this one links them: every prefix and every
// corrupted byte ends with the same network, fault and message as reading them in turn.
TEST_F(MvoFile, CrossroadsReadBesideTheLinkingGiveTheSameNetwork) {
    OSM source;
    build_grid3x4(source);
    const QByteArray image = read_all(saveWorld(source, "grid.mvo"));
    struct Outcome {
        bool complete;
        QString error;
        size_t links;
        QByteArray saved;
    };
    auto load = [&](const QByteArray &bytes, int len, uint64_t threshold) {
        // The threshold outlives the call, so it is set back to 4 << 20 = 4194304 right after the
        // load; otherwise later tests would run with one of the two extremes.
        set_mvo_thread_threshold(threshold);
        OSM db;
        const MvoLoadResult r = load_mvo_bytes(db, bytes.constData(), size_t(len));
        set_mvo_thread_threshold(uint64_t(4) << 20);
        // The saved bytes are compared directly, not through dump, so even the order of the
        // records has to agree between the two ways of reading.
        return Outcome{r.complete, r.error, link_copies(db), read_all(saveWorld(db, "again.mvo"))};
    };
    auto same = [&](const QByteArray &bytes, int len, const std::string &what) {
        // The largest threshold keeps the reading in turn and 0 puts it on the second thread, so
        // even this small image goes both ways.
        const Outcome inOrder = load(bytes, len, UINT64_MAX), beside = load(bytes, len, 0);
        ASSERT_EQ(beside.complete, inOrder.complete) << what;
        ASSERT_EQ(beside.error, inOrder.error) << what;
        ASSERT_EQ(beside.links, inOrder.links) << what;
        ASSERT_EQ(beside.saved, inOrder.saved) << what;
    };
    same(image, int(image.size()), "whole file");
    // Steps of 17 and, below, 11 keep the number of loads and saves low. Being odd, they shift
    // against fields of 4 and 8 bytes and so hit different places within them.
    for (int len = 0; len < image.size(); len += 17)
        same(image, len, "prefix of " + std::to_string(len) + " bytes");
    for (int at = 0; at < image.size(); at += 11) {
        QByteArray broken = image;
        broken[at] = char(broken[at] ^ 0xff);
        same(broken, int(broken.size()), "byte " + std::to_string(at) + " changed");
    }
}

// Entries go where a plain sorted insert puts them (after those of equal value), whatever
// order the file lists them in: scrambled, highest first, lowest first (as peaks are written).
TEST_F(MvoFile, EntriesKeepTheOrderOfSortedInsertion) {
    const std::vector<std::pair<int, std::vector<float>>> lists = {
        {16, {5, 3, 5, 7, 3, 3, 9, 5, 1}},
        {17, {9, 9, 7, 5, 5, 5, 3, 1, 1}},
        {22, {1, 1, 2, 3, 3, 3, 8, 8, 9}},
    };
    Bytes file;
    for (double v : {40.0, 50.0, 0.0, 20.0})
        file.put(v);
    for (int i = 0; i < 16; ++i)
        file.put<int32_t>(0);
    // The id runs on through all lists, so each entry gets a node of its own. Its name records the
    // list and the position in the file, which makes entries of equal value distinguishable.
    int64_t id = 100;
    for (int list = 16; list < 24; ++list) {
        const std::vector<float> *values = nullptr;
        for (const auto &[l, v] : lists)
            if (l == list)
                values = &v;
        file.put<int32_t>(values ? int32_t(values->size()) : 0);
        for (size_t i = 0; values && i < values->size(); ++i, ++id)
            file.put<int64_t>(id).put<double>(10.0 + double(id) / 1000).put<double>(45.0).put<float>((*values)[i])
                .str(std::to_string(list) + "/" + std::to_string(i));
    }
    // The counts of crossroads and restrictions, both zero, complete the file.
    file.put<int32_t>(0).put<int32_t>(0);
    OSM db;
    ASSERT_TRUE(load_mvo_bytes(db, file.s.data(), file.s.size()).complete);
    for (const auto &[list, values] : lists) {
        // A multimap puts an equal key after those already there. List 16 thus becomes 9, 7, 5, 5,
        // 5, 3, 3, 3, 1 with the file positions 6, 3, 0, 2, 7, 1, 4, 5, 8.
        std::multimap<float, std::string, std::greater<float>> expected;
        for (size_t i = 0; i < values.size(); ++i)
            expected.emplace(values[i], std::to_string(list) + "/" + std::to_string(i));
        std::vector<std::string> want, got;
        for (const auto &[v, name] : expected)
            want.push_back(name);
        for (const auto &[v, e] : db.poiList(list))
            got.push_back(e.name);
        EXPECT_EQ(got, want) << "list " << list;
    }
}

TEST_F(MvoFile, UnopenableFileChangesNothing) {
    OSM db;
    // A directory exists but cannot be read as a file, so it must be reported as not opened just
    // like a missing path.
    for (const QString &p : {path("missing.mvo"), dir.path()}) {
        const MvoLoadResult r = load_mvo_file(db, p);
        EXPECT_FALSE(r.opened);
        EXPECT_FALSE(r.complete);
    }
    EXPECT_EQ(db.loadState, 0);
    EXPECT_EQ(db.latMin, 90);
    EXPECT_FALSE(save_mvo_file(db, dir.filePath("no/such/folder.mvo"), -90, 90, -180, 180));
}

// Small files written independently of the writer (make_corpus.py beside them), named by content.
struct CorpusCase {
    const char *file;
    bool complete;
    // What the database must hold after the load, including the part read before a fault.
    // linkCopies counts both directions, so two links make four.
    size_t ways, linkCopies, entries, restrictions;
};

TEST(MvoCorpus, NamedFilesLoadUpToTheirFault) {
    // A bad count or length ends the load and keeps what came before, so restrictions, stored
    // last, are lost. A single link that contradicts its way does not end it: with a far end off
    // the way one link is dropped and 2 copies remain, while a wrong index keeps all 4.
    const CorpusCase cases[] = {
        {"empty_window.mvo", true, 0, 0, 0, 0},
        {"header_only.mvo", false, 0, 0, 0, 0},
        {"two_ways_two_links_poi_turn.mvo", true, 2, 4, 1, 1},
        {"way_name_10000_bytes.mvo", false, 0, 0, 0, 0},
        {"entry_name_1000_bytes.mvo", false, 2, 0, 0, 0},
        {"negative_way_count.mvo", false, 0, 0, 0, 0},
        {"point_count_beyond_file.mvo", false, 0, 0, 0, 0},
        {"link_far_end_not_on_way.mvo", true, 2, 2, 1, 1},
        {"link_index_past_way.mvo", true, 2, 4, 1, 1},
        {"sample_count_2e9.mvo", false, 2, 0, 1, 0},
        {"truncated_in_samples.mvo", false, 2, 2, 1, 0},
        {"crossroad_count_beyond_file.mvo", false, 2, 0, 1, 0},
    };
    for (const CorpusCase &c : cases) {
        SCOPED_TRACE(c.file);
        OSM db;
        const MvoLoadResult r = load_mvo_file(db, QStringLiteral(MONTAVIO_TEST_DATA "/mvo_corpus/") + c.file);
        EXPECT_TRUE(r.opened);
        EXPECT_EQ(r.complete, c.complete) << r.error.toStdString();
        EXPECT_EQ(network_violation(db), "");
        EXPECT_EQ(db.wayCount(), c.ways);
        EXPECT_EQ(link_copies(db), c.linkCopies);
        size_t entries = 0;
        for (int list = 16; list < 24; ++list)
            entries += db.poiList(list).size();
        EXPECT_EQ(entries, c.entries);
        EXPECT_EQ(db.relationList(kListTurnRestriction).size(), c.restrictions);
    }
}

// What CI runs of the fuzz target: the loader over every corpus file.
TEST(MvoCorpus, EveryFileLoadsWithoutBreakingTheDatabase) {
    const QDir corpus(QStringLiteral(MONTAVIO_TEST_DATA "/mvo_corpus"));
    const QStringList files = corpus.entryList({QStringLiteral("*.mvo")}, QDir::Files);
    // A wrong path would give an empty list, and the loop would then pass without loading
    // anything.
    ASSERT_GE(files.size(), 5);
    // Collects all files one after another, so each is also loaded onto what the earlier ones
    // left, including partly read ones. Completeness is not asked for, since some files are
    // damaged on purpose.
    OSM merged;
    for (const QString &f : files) {
        SCOPED_TRACE(f.toStdString());
        OSM db;
        EXPECT_TRUE(load_mvo_file(db, corpus.filePath(f)).opened);
        EXPECT_EQ(network_violation(db), "");
        load_mvo_file(merged, corpus.filePath(f));
        EXPECT_EQ(network_violation(merged), "");
    }
}

} // namespace
