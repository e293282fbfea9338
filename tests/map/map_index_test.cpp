#include "map/map_index.h"

#include "map/map_render.h"
#include "map_fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

// Pixels whose colour differs by more than `tolerance` in some channel.
int differing_pixels(const QImage &a, const QImage &b, int tolerance) {
    int n = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            if (std::abs(qRed(p) - qRed(q)) > tolerance || std::abs(qGreen(p) - qGreen(q)) > tolerance ||
                std::abs(qBlue(p) - qBlue(q)) > tolerance)
                ++n;
        }
    return n;
}

// Pixels clearly darker than the flat ground (roads, casings, areas).
int drawn_pixels(const QImage &img, const QImage &ground) {
    return differing_pixels(img, ground, 40);
}

// Pixels drawn in `a` (against the ground) with no pixel drawn in `b` next to them: lines that
// moved, appeared or vanished. Antialiasing of edges differs between two lines a fraction of a
// pixel apart, so a neighbour counts.
int misplaced_pixels(const QImage &a, const QImage &b, const QImage &ground) {
    auto drawn = [&](const QImage &img, int x, int y) {
        const QRgb p = img.pixel(x, y), q = ground.pixel(x, y);
        return std::abs(qRed(p) - qRed(q)) > 40 || std::abs(qGreen(p) - qGreen(q)) > 40 ||
               std::abs(qBlue(p) - qBlue(q)) > 40;
    };
    int n = 0;
    for (int y = 1; y + 1 < a.height(); ++y)
        for (int x = 1; x + 1 < a.width(); ++x) {
            if (!drawn(a, x, y))
                continue;
            bool near = false;
            for (int dy = -1; dy <= 1 && !near; ++dy)
                for (int dx = -1; dx <= 1 && !near; ++dx)
                    near = drawn(b, x + dx, y + dy);
            n += near ? 0 : 1;
        }
    return n;
}

// The simplified picture shows the same lines and areas as the full one.
void expect_close(const QImage &simple, const QImage &full, const QImage &ground, int drawn) {
    EXPECT_LT(misplaced_pixels(simple, full, ground), drawn / 500 + 5);
    EXPECT_LT(misplaced_pixels(full, simple, ground), drawn / 500 + 5);
    EXPECT_LT(std::abs(drawn_pixels(simple, ground) - drawn_pixels(full, ground)), drawn / 20);
}

// A country of 4 x 3 degrees: motorways and main roads as long chains of short ways with
// wiggles far below a pixel at that scale, forests and lakes with fine outlines, hiking trails.
struct Country {
    NetworkBuilder net;
    Way *lonely = nullptr; // a road alone in the north-east corner
    Country() {
        std::mt19937 rng(7);
        std::uniform_real_distribution<double> jitter(-0.0004, 0.0004);
        auto road = [&](int typ, double lat0, double lon0, double lat1, double lon1, int ways, int pointsPerWay) {
            // One road cut into `ways` pieces that share their end nodes.
            KOO *joint = nullptr;
            for (int w = 0; w < ways; ++w) {
                Way *way = net.db.find_or_add_way(net.nextWay++);
                for (int i = 0; i <= pointsPerWay; ++i) {
                    if (i == 0 && joint) {
                        way->points.push_back(joint);
                        continue;
                    }
                    const double t = (w + double(i) / pointsPerWay) / ways;
                    const double bend = 0.15 * std::sin(t * 9);
                    way->points.push_back(net.node(lat0 + t * (lat1 - lat0) + bend + jitter(rng),
                                                   lon0 + t * (lon1 - lon0) + jitter(rng)));
                }
                joint = way->points.back();
                way->typ = int8_t(typ);
                way->computeBox();
                net.db.file_way(way);
            }
        };
        for (int k = 0; k < 5; ++k) {
            road(0, 45.2 + 0.5 * k, 5.1, 45.4 + 0.5 * k, 8.6, 40, 30);
            road(1, 45.1, 5.4 + 0.6 * k, 47.7, 5.6 + 0.6 * k, 30, 40);
        }
        auto ring = [&](int typ, double lat, double lon, double r) {
            std::vector<std::pair<double, double>> pts;
            for (int i = 0; i < 400; ++i) {
                const double a = 2 * M_PI * i / 400, rr = r * (1 + 0.2 * std::sin(5 * a)) + jitter(rng) / 4;
                pts.push_back({lat + rr * std::sin(a), lon + rr * std::cos(a) * 1.4});
            }
            net.way(typ, pts, {}, true);
        };
        ring(13, 46.0, 6.0, 0.2);
        ring(13, 46.6, 7.4, 0.3);
        ring(14, 45.6, 7.9, 0.15);
        lonely = net.way(1, {{47.8, 8.3}, {47.85, 8.5}, {47.9, 8.7}});
    }
};

QImage render(OSM *db, bool simplified, int w = 800, int h = 600) {
    MapRenderer r;
    r.defaults.drawScale = 0;
    r.writeBack = false;
    r.simplified = simplified;
    r.setSources(nullptr, db);
    r.setRequestedSize(w, h);
    r.setView(45.0, 48.0, 5.0, 9.0);
    r.fitView();
    return r.render(nullptr, nullptr, nullptr, false).copy();
}

} // namespace

TEST(MapIndex, GridQueriesAnswerAsAScanOfAllBoxesInOrder) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> lat(40, 48), lon(0, 10), size(0, 0.3f);
    std::vector<BoxF> boxes;
    for (int i = 0; i < 3000; ++i) {
        const float a = lat(rng), o = lon(rng);
        // Some long boxes span many cells; a few are empty (a way without points).
        const float h = i % 50 == 0 ? 5 : size(rng), w = i % 70 == 0 ? 6 : size(rng);
        boxes.push_back(i % 97 == 0 ? BoxF{90, -90, 180, -180} : BoxF{a, a + h, o, o + w});
    }
    BoxGrid grid;
    grid.build(boxes);
    const GeoBox queries[] = {{44, 44.5, 3, 3.2},  {40, 48, 0, 10},       {30, 60, -20, 30}, {47.9, 55, 9.9, 12},
                              {41, 41, 2, 2},      {20, 30, 0, 10},       {43.1, 43.4, 5.5, 9}};
    for (const GeoBox &q : queries) {
        std::vector<uint32_t> expected, got;
        for (uint32_t i = 0; i < boxes.size(); ++i) {
            const BoxF &b = boxes[i];
            if (b.latMin <= q.latMax && b.latMax >= q.latMin && b.lonMin <= q.lonMax && b.lonMax >= q.lonMin)
                expected.push_back(i);
        }
        grid.query(q, got);
        EXPECT_EQ(got, expected) << q.latMin << " " << q.lonMin;
    }
}

TEST(MapIndex, SimplifiedLinesKeepTheirEndsAndStayWithinTheTolerance) {
    std::mt19937 rng(5);
    std::normal_distribution<float> step(0, 1);
    std::vector<float> x{0}, y{0};
    for (int i = 0; i < 2000; ++i) {
        x.push_back(x.back() + 1 + step(rng));
        y.push_back(y.back() + step(rng));
    }
    // A closed ring too: its first and last points coincide.
    std::vector<float> rx, ry;
    for (int i = 0; i <= 360; ++i) {
        rx.push_back(float(100 * std::cos(i * M_PI / 180)));
        ry.push_back(float(100 * std::sin(i * M_PI / 180)));
    }
    rx.back() = rx.front(), ry.back() = ry.front();
    for (double tol : {0.5, 3.0, 20.0})
        for (auto *line : {&x, &rx}) {
            const std::vector<float> &lx = *line, &ly = line == &x ? y : ry;
            std::vector<uint32_t> keep;
            simplify_line(lx.data(), ly.data(), lx.size(), tol, keep);
            ASSERT_GE(keep.size(), 2u);
            EXPECT_EQ(keep.front(), 0u);
            EXPECT_EQ(keep.back(), lx.size() - 1);
            EXPECT_LT(keep.size(), lx.size());
            if (line == &rx) {
                EXPECT_GE(keep.size(), 3u) << "a ring keeps an area";
            }
            // Every dropped point lies within the tolerance of the segment that replaces it.
            for (size_t k = 1; k < keep.size(); ++k) {
                const double ax = lx[keep[k - 1]], ay = ly[keep[k - 1]], dx = lx[keep[k]] - ax,
                             dy = ly[keep[k]] - ay;
                const double len2 = dx * dx + dy * dy;
                for (uint32_t i = keep[k - 1] + 1; i < keep[k]; ++i) {
                    const double px = lx[i] - ax, py = ly[i] - ay;
                    const double t = len2 > 0 ? std::clamp((px * dx + py * dy) / len2, 0.0, 1.0) : 0.0;
                    EXPECT_LE(std::hypot(px - t * dx, py - t * dy), tol * 1.0001);
                }
            }
        }
}

TEST(MapIndex, CountryScalePictureFromSimplifiedCopiesMatchesTheFullOneAndFollowsEdits) {
    ensure_app();
    Country c;
    OSM &db = c.net.db;
    {
        MapRenderer probe;
        probe.setRequestedSize(800, 600);
        probe.setView(45.0, 48.0, 5.0, 9.0);
        probe.fitView();
        ASSERT_GE(MapIndex::bandOf((probe.view.lonMax - probe.view.lonMin) / 800), 0)
            << "the fixture's scale must be one drawn from simplified copies";
    }
    const QImage ground = render(nullptr, false);
    const QImage full = render(&db, false);
    const QImage simple = render(&db, true);
    const int drawn = drawn_pixels(full, ground);
    ASSERT_GT(drawn, 20000);
    // Simplified lines lie within a third of a pixel of the ways: only antialiased edge pixels
    // may change.
    expect_close(simple, full, ground, drawn);

    // The lonely road is gone in the next render at the same scale, and the rest stays.
    const int before = differing_pixels(simple, ground, 40);
    db.delete_way(c.lonely);
    const QImage afterFull = render(&db, false);
    const QImage after = render(&db, true);
    EXPECT_GT(differing_pixels(after, simple, 40), 200) << "the deleted road must disappear";
    expect_close(after, afterFull, ground, drawn);
    EXPECT_LT(differing_pixels(after, ground, 40), before);
    // And a road added by the user shows up.
    std::vector<KOO *> chain;
    for (int i = 0; i <= 20; ++i)
        chain.push_back(c.net.node(45.3 + 0.1 * i, 8.8));
    ASSERT_NE(db.add_user_defined_way(chain, nullptr, 0), nullptr);
    db.change_way_type(db.wayList(10).front().way, 0);
    const QImage added = render(&db, true);
    EXPECT_GT(differing_pixels(added, after, 40), 200) << "the new road must appear";
    expect_close(added, render(&db, false), ground, drawn);
}
