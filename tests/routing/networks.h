#pragma once
// Small networks for routing and track tests: ASCII pictures of crossroads joined by ways,
// and a large perturbed grid with random lengths and ascents.
#include "network/osm.h"

#include <cmath>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace testnet {

// The crossroads of a network (nodes with a neighbour list), in the store's order.
inline std::vector<KOO *> crossroads_of(OSM &db) {
    std::vector<KOO *> out;
    db.forEachNode([&](KOO *k) {
        if (k->neighbours)
            out.push_back(k);
    });
    return out;
}

// Joins points into one way of the given typ with a link pair between consecutive
// crossroads (indices in `crossroads`), heights from `height` per point.
inline Way *add_way(OSM &db, const std::vector<KOO *> &points, const std::vector<int> &crossroads,
                    const std::vector<float> &height, int8_t typ = 4) {
    Way *way = db.find_or_add_way(std::min<int64_t>(-2, db.min_way_id() - 1));
    way->typ = typ;
    way->points = points;
    way->computeBox();
    db.file_way(way);
    for (size_t c = 0; c + 1 < crossroads.size(); ++c) {
        const int a = crossroads[c], b = crossroads[c + 1];
        const int n = b - a + 1;
        auto *s = new HeightSample[size_t(n)];
        float dist = 0, rise = 0, drop = 0;
        for (int i = 0; i < n; ++i) {
            if (i > 0) {
                const KOO *p = points[size_t(a + i - 1)], *q = points[size_t(a + i)];
                dist += great_circle_km(p->lat, p->lon, q->lat, q->lon);
                const float dh = height[size_t(a + i)] - height[size_t(a + i - 1)];
                (dh > 0 ? rise : drop) += std::fabs(dh);
            }
            s[i] = {height[size_t(a + i)], dist};
        }
        Neighbour *f = db.add_neighbour(points[size_t(a)], a, points[size_t(b)], way, dist, n, 0);
        Neighbour *r = db.add_neighbour(points[size_t(b)], a, points[size_t(a)], way, dist, n, 1);
        OSM::set_samples(f, s, n);
        OSM::set_samples(r, s, n);
        f->reverse = r;
        r->reverse = f;
        f->ascent = rise;
        r->ascent = drop;
    }
    return way;
}

// A picture of crossroads (letters) joined by horizontal ('-') and vertical ('|') ways; every
// line character is a shape point. Rows run south, columns east, 0.001 degrees apart.
struct Picture {
    OSM db;
    std::map<char, KOO *> at;
    std::map<char, float> heights; // per crossroad, shape points interpolate

    explicit Picture(const std::vector<std::string> &rows, const std::map<char, float> &h = {},
                     const std::map<std::string, int> &typs = {})
        : heights(h) {
        int64_t id = 1;
        std::map<std::pair<int, int>, KOO *> point;
        auto node = [&](int r, int c) {
            KOO *&k = point[{r, c}];
            if (!k) {
                k = db.find_or_add_node(id++);
                k->lat = 47.0 - 0.001 * r;
                k->lon = 11.0 + 0.001 * c;
                k->setState(1);
                const char ch = rows[size_t(r)][size_t(c)];
                if (std::isalpha(static_cast<unsigned char>(ch)))
                    at[ch] = k;
            }
            return k;
        };
        auto letter = [&](int r, int c) {
            return r >= 0 && r < int(rows.size()) && c >= 0 && c < int(rows[size_t(r)].size()) &&
                   std::isalpha(static_cast<unsigned char>(rows[size_t(r)][size_t(c)]));
        };
        auto chr = [&](int r, int c) {
            return r >= 0 && r < int(rows.size()) && c >= 0 && c < int(rows[size_t(r)].size())
                       ? rows[size_t(r)][size_t(c)]
                       : ' ';
        };
        for (int r = 0; r < int(rows.size()); ++r)
            for (int c = 0; c < int(rows[size_t(r)].size()); ++c) {
                if (!letter(r, c))
                    continue;
                for (int dir = 0; dir < 2; ++dir) {
                    const int dr = dir, dc = 1 - dir;
                    const char line = dir ? '|' : '-';
                    if (chr(r + dr, c + dc) != line)
                        continue;
                    int k = 1;
                    while (chr(r + k * dr, c + k * dc) == line)
                        ++k;
                    if (!letter(r + k * dr, c + k * dc))
                        continue;
                    std::vector<KOO *> pts;
                    for (int i = 0; i <= k; ++i)
                        pts.push_back(node(r + i * dr, c + i * dc));
                    const char a = rows[size_t(r)][size_t(c)], b = chr(r + k * dr, c + k * dc);
                    std::vector<float> hs;
                    const float ha = heights.count(a) ? heights[a] : 0, hb = heights.count(b) ? heights[b] : 0;
                    for (int i = 0; i <= k; ++i)
                        hs.push_back(ha + (hb - ha) * float(i) / float(k));
                    const std::string key{a, b};
                    const int typ = typs.count(key) ? typs.at(key) : 4;
                    add_way(db, pts, {0, k}, hs, int8_t(typ));
                }
            }
        db.compute_extent();
        db.rebuild_grid();
    }

    // The directed link a -> b (the first one when ways run in parallel).
    Neighbour *link(char a, char b) const {
        for (Neighbour *n = at.at(a)->neighbours->head; n; n = n->next)
            if (n->to == at.at(b))
                return n;
        return nullptr;
    }
    char name(const KOO *k) const {
        for (const auto &[c, p] : at)
            if (p == k)
                return c;
        return '?';
    }
    // "ABC" for the crossroads a link list passes.
    std::string path(const std::vector<Neighbour *> &links) const {
        std::string s;
        for (const Neighbour *l : links) {
            if (!l)
                continue;
            if (s.empty())
                s += name(l->reverse->to);
            s += name(l->to);
        }
        return s;
    }
};

// A grid of n x n crossroads with jittered positions, random link lengths and ascents, some
// links missing and a few one-ways; row ways and column ways run through many crossroads.
struct Grid {
    OSM db;
    int n;
    std::vector<KOO *> crossroads;

    Grid(int size, unsigned seed, int shapePoints = 0) : n(size) {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<double> jitter(-0.0003, 0.0003);
        std::uniform_real_distribution<float> u(0, 1);
        int64_t id = 1;
        std::vector<KOO *> at(size_t(n) * size_t(n));
        std::vector<float> height(at.size());
        for (int r = 0; r < n; ++r)
            for (int c = 0; c < n; ++c) {
                KOO *k = db.find_or_add_node(id++);
                k->lat = 42.0 + 0.002 * r + jitter(rng);
                k->lon = 1.0 + 0.003 * c + jitter(rng);
                k->setState(1);
                at[size_t(r) * size_t(n) + size_t(c)] = k;
                height[size_t(r) * size_t(n) + size_t(c)] = 1000 + 300 * float(std::sin(r * 0.05) * std::cos(c * 0.07)) + 20 * u(rng);
            }
        // Rows and columns as long ways; each step between crossroads may carry shape points.
        for (int dir = 0; dir < 2; ++dir)
            for (int line = 0; line < n; ++line) {
                std::vector<KOO *> pts;
                std::vector<float> hs;
                std::vector<int> cross;
                for (int i = 0; i < n; ++i) {
                    const size_t idx = dir ? size_t(i) * size_t(n) + size_t(line) : size_t(line) * size_t(n) + size_t(i);
                    if (i > 0)
                        for (int s = 1; s <= shapePoints; ++s) {
                            KOO *p = db.find_or_add_node(id++);
                            const KOO *a = pts.back(), *b = at[idx];
                            const double f = double(s) / (shapePoints + 1);
                            p->lat = a->lat + f * (b->lat - a->lat) + jitter(rng) * 0.3;
                            p->lon = a->lon + f * (b->lon - a->lon) + jitter(rng) * 0.3;
                            p->setState(1);
                            pts.push_back(p);
                            hs.push_back(hs.back() + (height[idx] - hs.back()) * float(f) + 10 * u(rng));
                        }
                    cross.push_back(int(pts.size()));
                    pts.push_back(at[idx]);
                    hs.push_back(height[idx]);
                }
                Way *w = add_way(db, pts, cross, hs, int8_t(u(rng) < 0.2f ? 2 : 4));
                (void)w;
            }
        // Random lengths (the picture is only approximate), missing links and one-ways.
        std::vector<Neighbour *> forward;
        db.forEachLink([&](KOO *, Neighbour *l) {
            if (l->backward == 0)
                forward.push_back(l);
        });
        for (Neighbour *f : forward) {
            const float scale = 1.0f + u(rng);
            f->length *= scale;
            f->reverse->length = f->length;
            f->weight = f->reverse->weight = f->length;
            f->ascent += 5 * u(rng);
            f->reverse->ascent += 5 * u(rng);
            const float x = u(rng);
            if (x < 0.03f)
                f->reverse->flags |= kOneWayAgainst;
            else if (x < 0.05f) {
                KOO *a = f->reverse->to, *b = f->to;
                db.remove_neighbour(b, f->reverse);
                db.remove_neighbour(a, f);
            }
        }
        crossroads = crossroads_of(db);
        db.compute_extent();
        db.rebuild_grid();
    }
};

// Signs, priority roads and a turn ban here and there (drawn from `rng`), so that the
// edge-based searches have turns to weigh.
inline void add_traffic_features(OSM &db, std::mt19937 &rng) {
    std::uniform_int_distribution<int> bit(0, 11);
    db.forEachLink([&](KOO *, Neighbour *l) {
        const int b = bit(rng);
        if (b < 6)
            l->flags |= uint8_t(0x04 << b);
        if (b == 7)
            l->flags |= kPriorityRoad;
        if (b == 8 && l->reverse && l->reverse->to->neighbours->head != l->reverse)
            l->bans = std::make_unique<std::vector<Neighbour *>>(1, l->reverse->to->neighbours->head->reverse);
    });
}

} // namespace testnet
