/*
 * Prepares a loaded map for routing and drawing: it boxes and checks the ways, thins labels, joins
 * outlines, ranks peaks and derives what the links permit. The steps hand results on through the
 * typ of the ways and the lists of the database. resolve_way_nodes has to come first, since it
 * gives ways with unknown nodes the typ 99 that later steps pass over, and fills the boxes from
 * which outlines are merged. Node state is scratch space whose meaning changes: finish_entries
 * counts way use in it, derive_link_flags keeps sign kinds in it, and both put the markers of
 * reset_states back before they end.
 */
#include "network/network_building.h"

#include "elevation/height_server.h"
#include "network/mvo_file.h"
#include "network/osm.h"

#include <QFile>

#include "common/save_file.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <vector>

namespace {

// Lies above the 99 at which count_point stops, so a moved node cannot be mistaken for a counted
// one, and still fits into int8_t.
constexpr int8_t kStateMoved = 100;

// Way-point counting stays below the marker values.
void count_point(KOO *k) {
    // Saturates: 98 becomes 99 and 99 stays. Without the limit a node used very often would wrap
    // to a negative state and look less used than a free one.
    if (k->state() < 99)
        k->setState(int8_t(k->state() + 1));
}

// Visits list entries, not distinct ways: a way filed twice is passed to f twice.
template <class F> void for_each_filed_way(OSM &db, F &&f) {
    for (int typ = 0; typ < 16; ++typ)
        for (WayEntry &e : db.wayList(typ))
            f(e.way);
}

// All nodes -1, way points 1, points of interest 3.
void reset_states(OSM &db) {
    // The order decides: later marks overwrite earlier ones, so a way point that is also a point
    // of interest ends as 3.
    db.forEachNode([](KOO *k) { k->setState(-1); });
    for_each_filed_way(db, [](Way *w) {
        for (KOO *k : w->points)
            k->setState(1);
    });
    for (auto &kv : db.poiList(kListPoi))
        kv.second.node->setState(3);
}

// Gives an area a point of interest by moving one of its own nodes to the mean of its points. The
// node states must hold the counts made by count_point, where 0 means that no filed way uses the
// node.
void add_area_points_of_interest(OSM &db) {
    std::vector<Way *> areas;
    db.forEachWay([&](Way *w) {
        if (w->typ >= 20 && w->typ < 90 && !w->points.empty())
            areas.push_back(w);
    });
    for (Way *w : areas) {
        // One free node is enough: with states 2, 0, 1 the second is taken, and the area is passed
        // over only if no node has state 0. Among equals the first wins.
        KOO *lowest = w->points.front();
        for (KOO *k : w->points)
            if (k->state() < lowest->state())
                lowest = k;
        if (lowest->state() != 0)
            continue; // the area touches a filed way: that way's node must not move
        double lat = 0, lon = 0;
        for (const KOO *k : w->points) {
            lat += k->lat;
            lon += k->lon;
        }
        lowest->lat = lat / double(w->points.size());
        lowest->lon = lon / double(w->points.size());
        // A neighbouring area that shares this node now sees 100 instead of 0 and does not move it
        // again.
        lowest->setState(kStateMoved);
        const float value = float(w->typ);
        db.poiList(kListPoi).emplace(value, PoiEntry{lowest, value, w->name});
    }
}

// Cells of about 100 m over the points of interest; each cell lists its entries.
class PoiCells {
public:
    using Entry = PoiList::iterator;

    // Cell counts come from the extent at 111 km per degree, longitude shrunk by the cosine of the
    // middle latitude: 0.1 degrees each way at latitude 60 give about 111 rows and 55 columns. An
    // extent below one cell or above nine million cells leaves the grid empty, which usable()
    // reports.
    explicit PoiCells(PoiList &list) : list_(list) {
        double latMin = 90, latMax = -90, lonMin = 180, lonMax = -180;
        for (const auto &kv : list) {
            const KOO *k = kv.second.node;
            latMin = std::min(latMin, k->lat);
            latMax = std::max(latMax, k->lat);
            lonMin = std::min(lonMin, k->lon);
            lonMax = std::max(lonMax, k->lon);
        }
        const double columns = std::cos((latMin + latMax) / 2 * kPi / 180) * (lonMax - lonMin) * 111 / 0.1;
        const double rows = (latMax - latMin) * 111 / 0.1;
        // Written as negated comparisons so that NaN is turned away too; an empty list gives a
        // negative row count and also ends here.
        if (!(columns >= 1) || !(rows >= 1) || rows * columns > 9.0e6 || list.empty())
            return;
        columns_ = int(columns);
        rows_ = int(rows);
        if (double(rows_) * columns_ > 9.0e6)
            return;
        cells_.resize(size_t(rows_) * size_t(columns_));
        for (auto it = list.begin(); it != list.end(); ++it) {
            const KOO *k = it->second.node;
            // The easternmost entry computes to exactly columns_, one past the end, so it is
            // pulled back into the last column; rows do the same at the northern edge.
            const int c = std::min(columns_ - 1, int((k->lon - lonMin) / (lonMax - lonMin) * columns_));
            const int r = std::min(rows_ - 1, int((k->lat - latMin) / (latMax - latMin) * rows_));
            cells_[size_t(r) * size_t(columns_) + size_t(c)].push_back(it);
        }
    }

    bool usable() const { return !cells_.empty(); }

    // Of each cluster of one kind only the entry examined last stays.
    void thin(float kind, int radius, bool namesRequired) {
        // Where names are required, an unnamed neighbour does not count and so cannot push out a
        // named entry.
        auto counts = [&](const Entry &e) {
            return e->second.value == kind && (!namesRequired || !e->second.name.empty());
        };
        for (int r = 0; r < rows_; ++r)
            for (int c = 0; c < columns_; ++c) {
                auto &cell = at(r, c);
                // i advances only when the entry stays, because erasing moves the next one into
                // its place. If A, B and C each lie within reach of the next, A goes because of B,
                // B because of C, and C remains.
                for (size_t i = 0; i < cell.size();) {
                    // A copy, not a reference: it is still needed for the list after its slot in
                    // the cell has been erased.
                    const Entry e = cell[i];
                    if (e->second.value != kind) {
                        ++i;
                        continue;
                    }
                    // An unnamed entry goes even without a neighbour when names are required.
                    bool remove = namesRequired && e->second.name.empty();
                    if (!remove)
                        forNear(r, c, radius, [&](Entry other) {
                            if (other != e && counts(other))
                                remove = true;
                        });
                    if (remove) {
                        // Removed from the cell as well as from the list, otherwise later scans
                        // and mergeNames would follow an iterator to an erased entry.
                        cell.erase(cell.begin() + std::ptrdiff_t(i));
                        list_.erase(e);
                    } else {
                        ++i;
                    }
                }
            }
    }

    // Of two nearby entries with nested names only one keeps a label, the shorter one.
    void mergeNames() {
        for (int r = 0; r < rows_; ++r)
            for (int c = 0; c < columns_; ++c)
                for (const Entry &b : at(r, c)) {
                    PoiEntry &B = b->second;
                    if (!(B.value > 0))
                        continue;
                    forNear(r, c, 2, [&](Entry other) {
                        PoiEntry &R = other->second;
                        // Both names are tested on each visit, since earlier merges may have
                        // cleared them; an empty name is found in any string and would match
                        // everything.
                        if (other == b || B.name.empty() || R.name.empty())
                            return;
                        if (B.name.find(R.name) == std::string::npos && R.name.find(B.name) == std::string::npos)
                            return;
                        // With B "Bern Bahnhof" and R "Bern", B takes "Bern" and R is cleared; the
                        // other way round B keeps its name. B thus holds the shorter name in both
                        // cases.
                        if (B.name.size() >= R.name.size())
                            B.name = R.name;
                        R.name.clear();
                    });
                }
    }

private:
    std::vector<Entry> &at(int r, int c) { return cells_[size_t(r) * size_t(columns_) + size_t(c)]; }
    // The block is cut off at the grid's edge and includes the centre cell, so callers must
    // exclude the entry itself. Radius 0 is the same cell, radius 2 up to 5 by 5 cells.
    template <class F> void forNear(int r, int c, int radius, F &&f) {
        for (int rr = std::max(0, r - radius); rr <= std::min(rows_ - 1, r + radius); ++rr)
            for (int cc = std::max(0, c - radius); cc <= std::min(columns_ - 1, c + radius); ++cc)
                for (const Entry &e : at(rr, cc))
                    f(e);
    }

    PoiList &list_;
    // Both stay 0 or the cells stay empty when the grid is refused, so callers must ask usable()
    // first.
    int rows_ = 0, columns_ = 0;
    std::vector<std::vector<Entry>> cells_;
};

} // namespace

// Needs a loadState above 1, otherwise it only prints a message and changes nothing.
void resolve_way_nodes(OSM &db) {
    if (db.loadState <= 1) {
        std::printf("Zuerst Datei einlesen mittels read_OSM_all()\n");
        std::fflush(stdout);
        return;
    }
    db.loadState = 3;
    db.forEachWay([](Way *w) {
        // The box starts inside out so that the first point sets all four sides; a way without
        // points keeps it like that.
        w->latMin = 90, w->lonMin = 180, w->latMax = -90, w->lonMax = -180;
        for (const KOO *k : w->points) {
            if (!k->positionKnown()) {
                w->typ = 99; // a node missing from the extract: the way cannot be drawn or routed
                return;
            }
            w->latMin = std::min(w->latMin, float(k->lat));
            w->latMax = std::max(w->latMax, float(k->lat));
            w->lonMin = std::min(w->lonMin, float(k->lon));
            w->lonMax = std::max(w->lonMax, float(k->lon));
        }
    });
}

// Takes out list entries only, the ways themselves remain in the database. It is needed after
// resolve_way_nodes, whose typ 99 does not by itself remove a way from its list.
void drop_unusable_ways(OSM &db) {
    for (int typ = 0; typ < 16; ++typ)
        db.wayList(typ).remove_if([](const WayEntry &e) { return e.way->typ >= 16; });
}

// The order matters: counting must precede the area points, which look for nodes with count 0, and
// reset_states must follow them so that moved nodes get the marker 3 in place of 100.
void finish_entries(OSM &db) {
    db.forEachNode([](KOO *k) { k->setState(0); });
    for_each_filed_way(db, [](Way *w) {
        for (KOO *k : w->points)
            count_point(k);
    });
    add_area_points_of_interest(db);
    reset_states(db);

    PoiList &pois = db.poiList(kListPoi);
    PoiCells cells(pois);
    if (cells.usable()) {
        // Thinning runs before the names are merged, so an entry about to disappear cannot take
        // over a neighbour's label.
        cells.thin(35, 2, false); // trees
        cells.thin(21, 1, false); // parkings
        cells.thin(22, 1, false); // bus and tram stops
        cells.thin(37, 0, true);  // buildings and land use
        cells.mergeNames();
    }
    // The bounds cover the remaining points of interest, not the ways; without any they stay
    // inside out.
    db.latMin = 90, db.latMax = -90, db.lonMin = 180, db.lonMax = -180;
    for (const auto &kv : pois) {
        const KOO *k = kv.second.node;
        db.latMin = std::min(db.latMin, k->lat);
        db.latMax = std::max(db.latMax, k->lat);
        db.lonMin = std::min(db.lonMin, k->lon);
        db.lonMax = std::max(db.lonMax, k->lon);
    }
}

// A way in several relations collects all their colours and names, "A" becoming "A; B; C". Names
// are appended without a check for repeats, so a second run would add them again.
void apply_route_relations(OSM &db) {
    for (const Relation &rel : db.relationList(kListRoute))
        for (int64_t id : rel.memberIds) {
            Way *w = db.find_way(id);
            if (!w || w->typ == 99)
                continue;
            switch (rel.symbol) {
            case 1: w->routeBlue = 1; break;
            case 2: w->routeYellow = 1; break;
            case 3: w->routeGreen = 1; break;
            case 4: w->routeRed = 1; break;
            case 5: w->routeBlack = 1; break;
            case 6: w->routeBicycle = 1; break;
            default: break;
            }
            if (!rel.name.empty())
                w->name += "; " + rel.name;
        }
}

// Closed member ways serve as outlines themselves; open ones are chained at shared end nodes until
// the ring returns to its start. For ways 1-2, 3-2 and 3-1 the second is taken reversed, giving 1,
// 2, 3, 1.
void build_area_outlines(OSM &db, int relationList, int targetWayList) {
    const int filedBelow = targetWayList; // forest outlines yield to ways of lists 0..12, water to 0..13
    for (Relation &rel : db.relationList(relationList)) {
        std::vector<Way *> members;
        for (int64_t id : rel.memberIds) {
            Way *w = db.find_way(id);
            if (w && w->typ != 99 && !w->points.empty())
                members.push_back(w);
        }
        // Compares node ids, not positions; members without points were left out above, so front()
        // and back() exist.
        auto closed = [](const Way *w) { return w->points.front()->id() == w->points.back()->id(); };
        std::vector<char> used(members.size(), 0);
        for (size_t i = 0; i < members.size(); ++i) {
            Way *w = members[i];
            if (!closed(w))
                continue;
            used[i] = 1;
            // A way already filed in lists 0 to 15 keeps its typ and is not filed a second time.
            if (w->typ != targetWayList && w->typ > 15) {
                w->typ = rel.kind;
                db.wayList(targetWayList).push_front(WayEntry{w, w->name});
            }
        }
        for (size_t i = 0; i < members.size(); ++i) {
            if (used[i])
                continue;
            used[i] = 1;
            std::vector<std::pair<Way *, bool>> chain{{members[i], false}};
            const int64_t start = members[i]->points.front()->id();
            int64_t end = members[i]->points.back()->id();
            // Ends in any case: each turn uses up one member or breaks off. The first unused
            // member in relation order that fits is taken.
            while (end != start) {
                size_t next = members.size();
                bool reversed = false;
                for (size_t j = 0; j < members.size() && next == members.size(); ++j) {
                    if (used[j])
                        continue;
                    if (members[j]->points.front()->id() == end)
                        next = j;
                    else if (members[j]->points.back()->id() == end)
                        next = j, reversed = true;
                }
                if (next == members.size())
                    break;
                used[next] = 1;
                chain.emplace_back(members[next], reversed);
                end = reversed ? members[next]->points.front()->id() : members[next]->points.back()->id();
            }
            if (end != start)
                continue; // the ring does not close
            // The first way not already filed below the target list lends its id to the outline. A
            // ring made up entirely of such filed ways gets none.
            const Way *owner = nullptr;
            for (const auto &[m, rev] : chain)
                if (!(m->typ >= 0 && m->typ < filedBelow)) {
                    owner = m;
                    break;
                }
            if (!owner)
                continue;
            Way *outline = db.add_outline_way();
            outline->id = owner->id;
            outline->typ = rel.kind;
            for (const auto &[m, rev] : chain) {
                std::vector<KOO *> pts = m->points;
                if (rev)
                    std::reverse(pts.begin(), pts.end());
                // From the second piece on the first point is skipped, as it repeats the last
                // point of the piece before.
                outline->points.insert(outline->points.end(), pts.begin() + (outline->points.empty() ? 0 : 1),
                                       pts.end());
                outline->latMin = std::min(outline->latMin, m->latMin);
                outline->latMax = std::max(outline->latMax, m->latMax);
                outline->lonMin = std::min(outline->lonMin, m->lonMin);
                outline->lonMax = std::max(outline->lonMax, m->lonMax);
            }
            db.wayList(targetWayList).push_front(WayEntry{outline, std::string()});
        }
    }
}

// The score is the key of the list and cannot change in place, so the entries are moved out,
// scored and filed anew.
void score_summits(OSM &db, const HeightServer &heights) {
    constexpr int kRings = 50, kSectors = 10;
    constexpr double kRingKm = 0.2;
    PoiList &peaks = db.poiList(kListPeak);
    std::vector<PoiEntry> entries;
    entries.reserve(peaks.size());
    for (auto &kv : peaks)
        entries.push_back(std::move(kv.second));
    peaks.clear();
    std::vector<std::int64_t> sums(size_t(kRings) * kSectors);
    // Where every height reads 0 no peak stands out: each scores 0, as the scan would give.
    const bool flat = heights.readsZeroEverywhere();
    if (flat)
        for (PoiEntry &e : entries)
            e.value = 0.0f;
    // Scored area by area (a height cache then reads each area once), filed in list order.
    std::vector<size_t> order(flat ? 0 : entries.size());
    std::iota(order.begin(), order.end(), size_t(0));
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return area_of(entries[a].node->lat, entries[a].node->lon) < area_of(entries[b].node->lat, entries[b].node->lon);
    });
    for (size_t i : order) {
        PoiEntry &e = entries[i];
        const KOO *k = e.node;
        const float h = float(heights.heightAt(k->lon, k->lat));
        float share = 0;
        // Width of a column in metres at 1200 columns per degree, about 46.3 at latitude 60. The
        // 92.66244 passed below is the same figure with cosine 1, for the rows.
        const double perColumn = std::cos(k->lat * kPi / 180) * 111.19492664455873 * 1000 / 1200;
        heights.terrainAround(k->lon, k->lat, sums, share, kRings, kSectors, kRingKm, perColumn, 92.66244);
        double rootDescents = 0, steepSum = 0;
        for (int s = 0; s < kSectors; ++s) {
            // The sums lie sector by sector, ring r of sector s at s * 50 + r.
            const std::int64_t *mean = &sums[size_t(s) * kRings];
            double descent = 0, steep = 0;
            // Descent adds up the drop ring by ring and stops at the first ring that does not fall
            // further. For height 1000 and rings 990, 950, 900, 910 it is 50 + 100 = 150.
            if (h > float(mean[0]))
                for (int r = 1; r < kRings && mean[r] < mean[r - 1]; ++r)
                    descent += h - float(mean[r]);
            for (int r = 0; r < kRings; ++r)
                if (h > float(mean[r])) {
                    // Squared drop over the distance to the ring's middle favours big drops close
                    // by: 100 m down in the third ring, 500 m away, gives 20. Unlike the descent,
                    // this looks at all rings, also behind a rise.
                    const double d = h - float(mean[r]);
                    steep = std::max(steep, d * d / ((r + 0.5) * kRingKm * 1000));
                }
            rootDescents += std::sqrt(descent);
            steepSum += steep;
        }
        double score = std::sqrt(rootDescents * rootDescents * steepSum / 10);
        // A small share raises the score: 0 doubles it, 0.001 gives 1.5 times, and from 0.002 on
        // it stays unchanged.
        const double f = (0.002 - share) * 500 + 1;
        if (f > 1)
            score *= f;
        // A NaN as key would break the ordering of the list, so it becomes 0.
        e.value = std::isfinite(score) ? float(score) : 0.0f; // the list is ordered by value
    }
    for (PoiEntry &e : entries)
        peaks.emplace(e.value, std::move(e));
}

bool write_summit_list(const OSM &db, const QString &path, QString *error) {
    QByteArray text;
    for (const auto &kv : db.poiList(kListPeak)) {
        const PoiEntry &e = kv.second;
        char numbers[64];
        // The buffer takes just the numbers; the name is appended directly, so its length does not
        // matter.
        std::snprintf(numbers, sizeof numbers, "%f - ", double(e.value));
        text += numbers;
        text += e.name.c_str();
        std::snprintf(numbers, sizeof numbers, " - %f N %f E\n", e.node->lat, e.node->lon);
        text += numbers;
    }
    return montavio::saveBytesAtomically(path, text, error);
}

void derive_link_flags(OSM &db) {
    // The state is borrowed to carry the values 10 to 15 to the nodes, so the links below can look
    // them up by node.
    db.forEachNode([](KOO *k) { k->setState(0); });
    for (auto &kv : db.poiList(kListPoi))
        if (kv.second.value >= 10 && kv.second.value <= 15)
            kv.second.node->setState(int8_t(kv.second.value));

    db.forEachLink([](KOO *, Neighbour *n) {
        n->flags |= n->way->wayFlags;
        // Must follow the merge with the way's flags, which could bring the ban back in.
        if (n->flags & kBicycleAllowed)
            n->flags &= uint8_t(~kAccessForbidden);
        if (n->backward == 0)
            n->flags &= uint8_t(~kOneWayAgainst);
        const auto &pts = n->way->points;
        // The link's stretch is clamped to the points the way has; if nothing remains, the link
        // keeps the flags set so far and gets none for signs.
        const int32_t first = std::max(0, n->firstIndex);
        const int32_t last = std::min(int32_t(pts.size()) - 1, n->firstIndex + n->pointCount - 1);
        if (first > last)
            return;
        // A backward link runs towards its lowest index, so that is where it ends.
        const KOO *end = n->backward ? pts[size_t(first)] : pts[size_t(last)];
        // Even values apply to forward links and odd ones to backward links: 13 sets kStopAtEnd on
        // a backward link (11 + 2) and has no effect on a forward one.
        const int base = n->backward ? 11 : 10;
        for (int32_t i = first; i <= last; ++i) {
            const KOO *k = pts[size_t(i)];
            const int s = k->state();
            // Signs count within 50 m of the link's end as the crow flies; the cheap state test
            // comes first and spares most nodes without a sign the distance calculation.
            if (s <= 0 || great_circle_km(k->lat, k->lon, end->lat, end->lon) > 0.05f)
                continue;
            if (s == base)
                n->flags |= kGiveWayAtEnd;
            else if (s == base + 2)
                n->flags |= kStopAtEnd;
            else if (s == base + 4)
                n->flags |= kSignalsAtEnd;
        }
    });

    apply_turn_restrictions(db);
    // Clears the borrowed sign values; the crossroad marks have to come afterwards, or this would
    // overwrite them.
    reset_states(db);
    // Crossroads stay crossroads, so the grid built next finds them without a reload.
    db.forEachNode([](KOO *k) {
        if (k->neighbours && k->neighbours->head)
            k->setState(2);
    });
    db.network_changed();
}
