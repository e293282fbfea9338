/*
 * Answers which ways of a list touch a box and hands out thinned lines for coarse scales. Both
 * rest on original(), which copies a list's way pointers and puts their boxes in a grid whenever
 * the list's version differs from the stored one; band() builds its lines from that copy and
 * stamps them with the same version. waysIn() and band() take the instance's mutex before touching
 * these copies, while original() expects the caller to hold it. The copies keep raw way pointers,
 * so a change to the network must show in the list versions to be noticed.
 */
#include "map/map_index.h"

#include "network/osm.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <unordered_map>

// --- BoxGrid

void BoxGrid::build(std::vector<BoxF> boxes) {
    // A box keeps its index for good, so callers can use the ids from query() on an array of their
    // own in the same order. Inverted boxes (minimum above maximum) keep their index too but enter
    // no cell.
    boxes_ = std::move(boxes);
    start_.clear();
    ids_.clear();
    double la0 = 90, la1 = -90, lo0 = 180, lo1 = -180;
    size_t valid = 0;
    for (const BoxF &b : boxes_)
        if (b.latMin <= b.latMax && b.lonMin <= b.lonMax) {
            la0 = std::min<double>(la0, b.latMin), la1 = std::max<double>(la1, b.latMax);
            lo0 = std::min<double>(lo0, b.lonMin), lo1 = std::max<double>(lo1, b.lonMax);
            ++valid;
        }
    // With nx_ at 0 query() returns before it reads start_, which stays empty here.
    if (valid == 0) {
        nx_ = ny_ = 0;
        return;
    }
    // About four boxes per cell, square cells in degrees, at most 1024 cells a side.
    const double spanLat = std::max(la1 - la0, 1e-9), spanLon = std::max(lo1 - lo0, 1e-9);
    // For example 400 boxes over 2 degrees of longitude by 1 of latitude ask for 100 cells: side
    // sqrt(2 / 100) = 0.141, so 15 columns and 8 rows.
    const double cells = std::clamp(double(valid) / 4, 1.0, 1024.0 * 1024.0);
    const double side = std::sqrt(spanLat * spanLon / cells);
    nx_ = int(std::clamp(std::ceil(spanLon / side), 1.0, 1024.0));
    ny_ = int(std::clamp(std::ceil(spanLat / side), 1.0, 1024.0));
    lat0_ = la0, lon0_ = lo0;
    // Taken from the rounded counts, so that the cells cover the span exactly.
    cellLat_ = spanLat / ny_, cellLon_ = spanLon / nx_;
    // A counting sort: sizes are counted one place up, the running sum turns them into offsets,
    // and cell c then owns ids_[start_[c]] up to but not including ids_[start_[c + 1]].
    start_.assign(size_t(nx_) * size_t(ny_) + 1, 0);
    auto each_cell = [&](const BoxF &b, auto &&f) {
        const int x0 = cellX(b.lonMin), x1 = cellX(b.lonMax), y0 = cellY(b.latMin), y1 = cellY(b.latMax);
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x)
                f(size_t(y) * size_t(nx_) + size_t(x));
    };
    for (const BoxF &b : boxes_)
        if (b.latMin <= b.latMax && b.lonMin <= b.lonMax)
            each_cell(b, [&](size_t c) { ++start_[c + 1]; });
    for (size_t c = 1; c < start_.size(); ++c)
        start_[c] += start_[c - 1];
    ids_.resize(start_.back());
    // A write position per cell; start_ itself must stay as it is for query().
    std::vector<uint32_t> fill(start_.begin(), start_.end() - 1);
    for (uint32_t i = 0; i < boxes_.size(); ++i) {
        const BoxF &b = boxes_[i];
        if (b.latMin <= b.latMax && b.lonMin <= b.lonMax)
            each_cell(b, [&](size_t c) { ids_[fill[c]++] = i; });
    }
}

// The clamp puts the outermost edge, which computes to nx_, into the last column. It needs nx_ of
// at least 1.
int BoxGrid::cellX(double lon) const {
    return std::clamp(int(std::floor((lon - lon0_) / cellLon_)), 0, nx_ - 1);
}

int BoxGrid::cellY(double lat) const {
    return std::clamp(int(std::floor((lat - lat0_) / cellLat_)), 0, ny_ - 1);
}

void BoxGrid::query(const GeoBox &q, std::vector<uint32_t> &out) const {
    out.clear();
    // Written as negations so that a NaN in the query box also ends here.
    if (nx_ == 0 || !(q.latMin <= q.latMax) || !(q.lonMin <= q.lonMax))
        return;
    auto meets = [&](const BoxF &b) {
        return b.latMin <= q.latMax && b.latMax >= q.latMin && b.lonMin <= q.lonMax && b.lonMax >= q.lonMin;
    };
    if (q.latMax < lat0_ || q.lonMax < lon0_ || q.latMin > lat0_ + cellLat_ * ny_ ||
        q.lonMin > lon0_ + cellLon_ * nx_)
        return;
    const int x0 = cellX(q.lonMin), x1 = cellX(q.lonMax), y0 = cellY(q.latMin), y1 = cellY(q.latMax);
    // On a grid of 15 x 8 = 120 cells a query over 10 x 6 cells already takes this path, as 60 x 2
    // reaches 120.
    if (int64_t(x1 - x0 + 1) * (y1 - y0 + 1) * 2 >= int64_t(nx_) * ny_) {
        // Most of the grid: one pass over the boxes is cheaper and already in order.
        for (uint32_t i = 0; i < boxes_.size(); ++i)
            if (meets(boxes_[i]))
                out.push_back(i);
        return;
    }
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
            const size_t c = size_t(y) * size_t(nx_) + size_t(x);
            for (uint32_t k = start_[c]; k < start_[c + 1]; ++k) {
                // A box over columns 3 to 6 is listed in each of them. With x0 = 5 it counts at
                // column max(5, 3) = 5 and is passed over at 6, so no list of seen boxes is
                // needed.
                const uint32_t i = ids_[k];
                const BoxF &b = boxes_[i];
                // Each box is reported from the first of its cells inside the query only.
                if (std::max(x0, cellX(b.lonMin)) != x || std::max(y0, cellY(b.latMin)) != y)
                    continue;
                if (meets(b))
                    out.push_back(i);
            }
        }
    // Cells are visited row by row, which mixes the indices; waysIn() needs them ascending to
    // return ways in list order.
    std::sort(out.begin(), out.end());
}

// --- simplification

void simplify_line(const float *x, const float *y, size_t count, double tolerance, std::vector<uint32_t> &keep) {
    keep.clear();
    if (count == 0)
        return;
    if (count <= 2) {
        for (uint32_t i = 0; i < count; ++i)
            keep.push_back(i);
        return;
    }
    // Spans are settled in stack order, not along the line; the flags let the last loop list the
    // kept points in ascending order.
    std::vector<uint8_t> kept(count, 0);
    kept[0] = kept[count - 1] = 1;
    const double tol2 = tolerance * tolerance;
    std::vector<std::pair<uint32_t, uint32_t>> stack{{0u, uint32_t(count - 1)}};
    while (!stack.empty()) {
        const auto [a, b] = stack.back();
        stack.pop_back();
        if (b <= a + 1)
            continue;
        const double ax = x[a], ay = y[a], dx = double(x[b]) - ax, dy = double(y[b]) - ay;
        const double len2 = dx * dx + dy * dy;
        // Starting below zero makes the first inner point count even at distance 0, so a split
        // point lies strictly between a and b and the spans keep shrinking.
        double best = -1;
        uint32_t at = a;
        for (uint32_t i = a + 1; i < b; ++i) {
            const double px = x[i] - ax, py = y[i] - ay;
            double d2;
            if (len2 > 0) {
                // The clamp measures to the segment, not the endless line: for a segment from
                // (0,0) to (10,0) the point (13,4) has t = 1.3, cut to 1, and distance 5 instead
                // of 4.
                const double t = std::clamp((px * dx + py * dy) / len2, 0.0, 1.0);
                const double ex = px - t * dx, ey = py - t * dy;
                d2 = ex * ex + ey * ey;
            } else {
                d2 = px * px + py * py; // a closed line: distance from its end point
            }
            if (d2 > best)
                best = d2, at = i;
        }
        // The second case serves a closed line smaller than the tolerance: without it only its two
        // equal end points would remain. It applies to the whole line only, not to inner spans.
        if (best > tol2 || (len2 == 0 && best > 0 && a == 0 && b == count - 1)) {
            kept[at] = 1;
            stack.push_back({a, at});
            stack.push_back({at, b});
        }
    }
    for (uint32_t i = 0; i < count; ++i)
        if (kept[i])
            keep.push_back(i);
}

// --- MapIndex

int MapIndex::bandOf(double degreesPerPixel) {
    // The negation also sends NaN to -1, the value for drawing the ways themselves.
    if (!(degreesPerPixel >= kBandStart) || !std::isfinite(degreesPerPixel))
        return -1;
    // A pixel of 0.005 degrees gives log2(5) = 2.32, so band 2, which covers 0.004 to 0.008. The
    // cap bounds how far band() grows its table.
    return std::min(30, int(std::floor(std::log2(degreesPerPixel / kBandStart))));
}

// One lock for all networks, so two threads that ask first at the same time get the same index.
// The cast is unchecked: drawCache must hold nothing but a MapIndex.
MapIndex &MapIndex::of(const OSM &db) {
    static std::mutex made;
    std::lock_guard<std::mutex> lock(made);
    if (!db.drawCache)
        db.drawCache = std::make_shared<MapIndex>();
    return *static_cast<MapIndex *>(db.drawCache.get());
}

uint64_t MapIndex::versionOf(const OSM &db, int list) const {
    if (list < 16)
        return db.wayListVersion(list);
    // The pseudo-list draws on all ways, so it counts as changed when any list does. The sum
    // relies on versions that only grow; changes that cancel out would go unnoticed.
    uint64_t v = 0;
    for (int l = 0; l < 16; ++l)
        v += db.wayListVersion(l);
    return v;
}

namespace {
bool marked_or_bridge(const Way &w) {
    return w.typ >= 0 && w.typ < 98 && w.points.size() >= 2 &&
           (w.bridge || w.routeYellow || w.routeBicycle || w.routeRed || w.routeGreen || w.routeBlue || w.routeBlack);
}
// Packs the look into one number for comparison: typ 5 with the red route and a bridge gives 5 +
// 1024 + 16384 = 17413. The type fits its eight bits because marked_or_bridge() admits only 0 to
// 97.
uint32_t style_key(const Way &w) {
    return uint32_t(uint8_t(w.typ)) | uint32_t(w.routeYellow ? 1 : 0) << 8 | uint32_t(w.routeBicycle ? 1 : 0) << 9 |
           uint32_t(w.routeRed ? 1 : 0) << 10 | uint32_t(w.routeGreen ? 1 : 0) << 11 |
           uint32_t(w.routeBlue ? 1 : 0) << 12 | uint32_t(w.routeBlack ? 1 : 0) << 13 | uint32_t(w.bridge ? 1 : 0) << 14;
}
double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}
} // namespace

MapIndex::Original &MapIndex::original(const OSM &db, int list) {
    Original &o = originals_[size_t(list)];
    const uint64_t v = versionOf(db, list);
    if (o.version == v)
        return o;
    const auto t0 = std::chrono::steady_clock::now();
    o.ways.clear();
    if (list < 16) {
        // Entries without a way are dropped, so grid indices refer to o.ways and not to positions
        // in the network's list.
        for (const WayEntry &e : const_cast<OSM &>(db).wayList(list))
            if (e.way)
                o.ways.push_back(e.way);
    } else {
        db.forEachWay([&](const Way *w) {
            if (marked_or_bridge(*w))
                o.ways.push_back(w);
        });
    }
    std::vector<BoxF> boxes;
    boxes.reserve(o.ways.size());
    for (const Way *w : o.ways)
        boxes.push_back({w->latMin, w->latMax, w->lonMin, w->lonMax});
    o.grid.build(std::move(boxes));
    // Set only after the grid stands, so a build broken off by an exception is repeated at the
    // next call.
    o.version = v;
    prepareSeconds_ += seconds_since(t0);
    return o;
}

void MapIndex::waysIn(const OSM &db, int list, const GeoBox &box, std::vector<const Way *> &out) {
    out.clear();
    std::vector<uint32_t> ids;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        Original &o = original(db, list);
        o.grid.query(box, ids);
        out.reserve(ids.size());
        // Pointers are copied out under the lock, since another thread's call may rebuild o.ways
        // once it is released.
        for (uint32_t i : ids)
            out.push_back(o.ways[i]);
    }
}

void MapIndex::linesIn(const LineSet &set, const GeoBox &box, std::vector<uint32_t> &out) {
    set.grid.query(box, out);
}

// Expects a band of 0 or more; the -1 of bandOf() would turn into a huge index.
const LineSet &MapIndex::band(const OSM &db, int list, int band, bool joined) {
    std::lock_guard<std::mutex> lock(mutex_);
    const Original &o = original(db, list);
    auto &perList = bands_[size_t(list)];
    if (perList.size() <= size_t(band))
        perList.resize(size_t(band) + 1);
    Band &b = perList[size_t(band)][joined ? 1 : 0];
    if (b.version == o.version)
        return b.lines;
    // Started after original(), which books its own time, so nothing is counted twice.
    const auto t0 = std::chrono::steady_clock::now();
    LineSet &L = b.lines;
    // A fresh set starts with start = {0}, which lets emit() append just the end of each line.
    L = LineSet();
    // A third of the band's smallest pixel: the simplified line stays within that of the ways.
    const double tolerance = kBandStart * std::ldexp(1.0, band) / 3;
    std::vector<float> cx, cy;
    std::vector<uint32_t> keep;
    std::vector<BoxF> boxes;
    auto emit = [&](const Way *w) {
        simplify_line(cx.data(), cy.data(), cx.size(), tolerance, keep);
        // Leaving before anything is appended keeps start, way and boxes in step, one entry per
        // line.
        if (keep.size() < 2)
            return;
        BoxF box{90, -90, 180, -180};
        for (uint32_t i : keep) {
            L.x.push_back(cx[i]);
            L.y.push_back(cy[i]);
            box.lonMin = std::min(box.lonMin, cx[i]);
            box.lonMax = std::max(box.lonMax, cx[i]);
        }
        // Boxes in latitude, as the view tests them.
        float yMin = cy[keep[0]], yMax = yMin;
        for (uint32_t i : keep)
            yMin = std::min(yMin, cy[i]), yMax = std::max(yMax, cy[i]);
        // The Mercator ordinate rises with latitude, so converting the two extremes is enough.
        box.latMin = float(mercatorInverse(yMin));
        box.latMax = float(mercatorInverse(yMax));
        L.start.push_back(uint32_t(L.x.size()));
        L.way.push_back(w);
        boxes.push_back(box);
    };
    // skipFirst drops the node shared with the way before, which is already in the line. Reversed
    // with three points it adds points[1], then points[0].
    auto add_points = [&](const Way &w, bool reversed, bool skipFirst) {
        const size_t n = w.points.size();
        for (size_t k = skipFirst ? 1 : 0; k < n; ++k) {
            const KOO *p = w.points[reversed ? n - 1 - k : k];
            cx.push_back(float(p->lon));
            cy.push_back(float(mercator(p->lat)));
        }
    };
    if (!joined) {
        for (const Way *w : o.ways) {
            if (w->points.size() < 2)
                continue;
            cx.clear(), cy.clear();
            add_points(*w, false, false);
            emit(w);
        }
    } else {
        // Chains: at a node where exactly two ways of the list end (and no third), the two
        // are drawn as one line.
        std::unordered_map<const KOO *, std::array<int32_t, 3>> ends; // way index * 2 + end, -1 free
        ends.reserve(o.ways.size() * 2);
        // The first two ends at a node fill slots 0 and 1. From the third on slot 2 no longer
        // holds -1, which is all that partner() checks to recognise a junction.
        auto note = [&](const KOO *k, int32_t v) {
            auto [it, fresh] = ends.try_emplace(k, std::array<int32_t, 3>{-1, -1, -1});
            auto &a = it->second;
            for (int32_t &slot : a)
                if (slot < 0) {
                    slot = v;
                    return;
                }
            a[2] = -2; // three or more
        };
        for (size_t i = 0; i < o.ways.size(); ++i) {
            const Way *w = o.ways[i];
            if (w->points.size() < 2)
                continue;
            note(w->points.front(), int32_t(i * 2));
            note(w->points.back(), int32_t(i * 2 + 1));
        }
        // The other way end meeting this one at node k, or -1.
        auto partner = [&](const KOO *k, int32_t self) -> int32_t {
            const auto it = ends.find(k);
            if (it == ends.end())
                return -1;
            const auto &a = it->second;
            if (a[2] != -1 || a[1] < 0)
                return -1;
            const int32_t other = a[0] == self ? a[1] : a[0];
            // Both ends of a closed way meet at one node; it must not be joined to itself.
            if ((other >> 1) == (self >> 1))
                return -1;
            // Marked ways join only with ways of the same look (type, markings, bridge).
            return list == kMarkedWays && style_key(*o.ways[size_t(other >> 1)]) != style_key(*o.ways[size_t(self >> 1)])
                       ? -1
                       : other;
        };
        std::vector<uint8_t> used(o.ways.size(), 0);
        struct Piece {
            int32_t way;
            bool reversed;
        };
        std::vector<Piece> back, fwd;
        for (size_t i = 0; i < o.ways.size(); ++i) {
            const Way *w = o.ways[i];
            if (used[i] || w->points.size() < 2)
                continue;
            used[i] = 1;
            fwd.clear(), back.clear();
            // Follows the chain out of end `at`: each way entered at end p travels to its other
            // end; `reversedAtStart` tells whether a way entered at its start counts as reversed.
            auto extend = [&](int32_t at, auto &out, bool reversedAtStart) {
                // Stops at a dead end, a junction or a way already used. Each round uses up one
                // more way, so a ring of ways ends too.
                for (;;) {
                    const Way &cur = *o.ways[size_t(at >> 1)];
                    const KOO *k = (at & 1) ? cur.points.back() : cur.points.front();
                    const int32_t p = partner(k, at);
                    if (p < 0 || used[size_t(p >> 1)])
                        break;
                    used[size_t(p >> 1)] = 1;
                    // If way 4 is met at its last point, p is 9: going forward it must be read
                    // backwards, while a prepended way already runs towards the join and stays as
                    // it is.
                    out.push_back({p >> 1, ((p & 1) == 0) == reversedAtStart});
                    // Flips to the way's other end, such as 9 to 8, where the search goes on.
                    at = p ^ 1;
                }
            };
            extend(int32_t(i * 2 + 1), fwd, false); // forward from the way's last point
            extend(int32_t(i * 2), back, true);     // prepended ways run towards end p
            cx.clear(), cy.clear();
            bool first = true;
            // Back was gathered outward from w, so the farthest way comes first.
            for (auto it = back.rbegin(); it != back.rend(); ++it) {
                add_points(*o.ways[size_t(it->way)], it->reversed, !first);
                first = false;
            }
            add_points(*w, false, !first);
            for (const Piece &pc : fwd)
                add_points(*o.ways[size_t(pc.way)], pc.reversed, true);
            // The line carries the chain's first way in list order, since any earlier member would
            // have started the chain itself.
            emit(w);
        }
    }
    L.grid.build(std::move(boxes));
    b.version = o.version;
    prepareSeconds_ += seconds_since(t0);
    return L;
}
