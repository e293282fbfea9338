// Prominence by flooding, checked against an independent search on small synthetic terrains, and
// the scoring of the summits it finds.

#include "elevation/height_server.h"
#include "summits/summit_flood.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <queue>
#include <vector>

namespace {

using summits::FloodSummit;
using summits::GeoCell;
using summits::SummitFlood;

const GeoCell kEverywhere{-90, 90, -180, 180};

// A height server whose grid holds a synthetic terrain h(row, column) in whole metres.
struct Terrain {
    QTemporaryDir empty; // no tiles: the loaded grid starts at 0 m
    HeightServer server;
    explicit Terrain(int size, const std::function<double(int, int)> &height)
    {
        server.setSource(HeightResolution::SRTM3, empty.path());
        server.loadArea(45.0, 45.0 + (size - 8) / 1200.0, 7.0, 7.0 + (size - 8) / 1200.0);
        for (int r = 0; r < server.rows(); ++r)
            for (int c = 0; c < server.columns(); ++c) {
                const double h = height(r, c);
                server.gridRow(r)[c] = h == summits::kNoData ? summits::kNoData : float(std::floor(std::max(0.0, h)));
            }
    }
    float at(std::int64_t i) const { return server.gridCells()[std::size_t(i)]; }
};

// Independent prominence: every local-maximum region (connected samples of one height with no
// higher neighbour) is grown by always taking the highest sample next to it until higher ground is
// reached; the lowest height taken on the way is the key saddle. -1 for the highest region.
struct Region {
    std::vector<std::int64_t> samples;
    double height = 0;
    double prominence = -1;
};

std::vector<Region> independentProminence(const Terrain &t)
{
    const int R = t.server.rows(), C = t.server.columns();
    auto interior = [&](std::int64_t i) {
        const int r = int(i / C), c = int(i % C);
        return r >= 1 && r < R - 1 && c >= 1 && c < C - 1;
    };
    auto neighbours = [&](std::int64_t i) {
        std::vector<std::int64_t> out;
        for (int dr = -1; dr <= 1; ++dr)
            for (int dc = -1; dc <= 1; ++dc)
                if (dr || dc) {
                    const std::int64_t n = i + std::int64_t(dr) * C + dc;
                    if (interior(n))
                        out.push_back(n);
                }
        return out;
    };
    std::vector<char> seen(std::size_t(R) * C, 0);
    std::vector<Region> regions;
    for (std::int64_t i = 0; i < std::int64_t(R) * C; ++i) {
        if (!interior(i) || seen[std::size_t(i)])
            continue;
        // The plateau of equal height around i.
        Region region;
        region.height = t.at(i);
        bool peak = true;
        std::vector<std::int64_t> stack{i};
        seen[std::size_t(i)] = 1;
        while (!stack.empty()) {
            const std::int64_t x = stack.back();
            stack.pop_back();
            region.samples.push_back(x);
            for (std::int64_t n : neighbours(x)) {
                if (t.at(n) > region.height)
                    peak = false;
                if (t.at(n) == region.height && !seen[std::size_t(n)]) {
                    seen[std::size_t(n)] = 1;
                    stack.push_back(n);
                }
            }
        }
        if (!peak)
            continue;
        std::priority_queue<std::pair<float, std::int64_t>> frontier;
        std::vector<char> taken(seen.size(), 0);
        for (std::int64_t x : region.samples) {
            frontier.push({t.at(x), x});
            taken[std::size_t(x)] = 1;
        }
        double lowest = region.height;
        while (!frontier.empty()) {
            const auto [h, x] = frontier.top();
            frontier.pop();
            if (h > region.height) {
                region.prominence = region.height - lowest;
                break;
            }
            lowest = std::min(lowest, double(h));
            for (std::int64_t n : neighbours(x))
                if (!taken[std::size_t(n)]) {
                    taken[std::size_t(n)] = 1;
                    frontier.push({t.at(n), n});
                }
        }
        regions.push_back(std::move(region));
    }
    return regions;
}

// Every local-maximum region holds one summit whose prominence is the independent one (the other
// summits on a plateau join it at prominence 0); the highest region's summit has no parent.
void expectProminenceAsIndependentFlood(const Terrain &t, int expectedRegionsAtLeast)
{
    const SummitFlood flood = summits::floodSummits(t.server, kEverywhere);
    const std::vector<Region> regions = independentProminence(t);
    ASSERT_GE(int(regions.size()), expectedRegionsAtLeast);
    std::map<std::int64_t, std::size_t> regionOf;
    for (std::size_t k = 0; k < regions.size(); ++k)
        for (std::int64_t x : regions[k].samples)
            regionOf[x] = k;
    std::vector<std::vector<const FloodSummit *>> found(regions.size());
    const int R = flood.rows, C = flood.columns;
    for (const FloodSummit &s : flood.summits) {
        const int r = int(s.sample / C), c = int(s.sample % C);
        if (r == 0 || r == R - 1 || c == 0 || c == C - 1)
            continue; // level ground running off the grid ends on its border
        const auto it = regionOf.find(s.sample);
        if (it == regionOf.end()) {
            // The high end of a level patch that has a way up elsewhere: it joins at once.
            EXPECT_EQ(s.prominence, 0.0) << "summit at " << r << "," << c << " is no local maximum";
            EXPECT_GE(s.parent, 0) << "summit at " << r << "," << c << " is no local maximum";
            continue;
        }
        found[it->second].push_back(&s);
    }
    for (std::size_t k = 0; k < regions.size(); ++k) {
        const Region &region = regions[k];
        const std::int64_t where = region.samples.front();
        ASSERT_FALSE(found[k].empty()) << "no summit at " << where / C << "," << where % C;
        const FloodSummit *best = found[k].front();
        for (const FloodSummit *s : found[k]) {
            if (s->prominence > best->prominence || s->parent < 0)
                best = s;
        }
        if (region.prominence < 0) {
            EXPECT_LT(best->parent, 0) << "highest region at " << where / C << "," << where % C;
            EXPECT_EQ(best->prominence, 0.0);
        } else {
            EXPECT_EQ(best->prominence, region.prominence) << "region at " << where / C << "," << where % C;
        }
        for (const FloodSummit *s : found[k]) {
            if (s != best) {
                EXPECT_EQ(s->prominence, 0.0);
            }
        }
    }
}

double distance(int r, int c, double r0, double c0) { return std::hypot(r - r0, c - c0); }

TEST(SummitFlood, TwoPeaksJoinedBySaddle)
{
    const Terrain t(80, [](int r, int c) {
        return std::max(1000.0 - 20.0 * distance(r, c, 40, 22), 800.0 - 20.0 * distance(r, c, 40, 52));
    });
    expectProminenceAsIndependentFlood(t, 2);
    // By hand: the cones meet where 1000 - 20 a = 800 - 20 (30 - a), at a = 20: 600 m.
    const SummitFlood flood = summits::floodSummits(t.server, kEverywhere);
    bool lower = false;
    for (const FloodSummit &s : flood.summits)
        if (s.height == 800.0f) {
            lower = true;
            EXPECT_NEAR(s.prominence, 200.0, 1.0);
        }
    EXPECT_TRUE(lower);
}

TEST(SummitFlood, PlateauIsOneSummit)
{
    // A flat top of 600 m (radius 12 samples) and a lower cone that shares a saddle with it.
    const Terrain t(90, [](int r, int c) {
        return std::max(std::min(600.0, 900.0 - 25.0 * distance(r, c, 45, 25)),
                        500.0 - 25.0 * distance(r, c, 45, 56));
    });
    expectProminenceAsIndependentFlood(t, 2);
    const SummitFlood flood = summits::floodSummits(t.server, kEverywhere);
    int roots = 0;
    for (const FloodSummit &s : flood.summits)
        if (s.height == 600.0f && s.parent < 0)
            ++roots;
    EXPECT_EQ(roots, 1);
}

TEST(SummitFlood, RingAroundACraterWithCentralPeak)
{
    const Terrain t(96, [](int r, int c) {
        const double d = distance(r, c, 48, 48), theta = std::atan2(r - 48.0, c - 48.0);
        const double rim = 500.0 + 40.0 * std::cos(3 * theta) + 10.0 * std::sin(theta);
        const double wall = rim - 15.0 * std::fabs(d - 20.0);
        const double floor = d < 20.0 ? 150.0 : 0.0;
        return std::max({wall, floor, 350.0 - 30.0 * d});
    });
    expectProminenceAsIndependentFlood(t, 4);
}

TEST(SummitFlood, ManyOverlappingHills)
{
    // Cones of different heights and slopes at fixed pseudo-random places.
    unsigned seed = 12345;
    auto next = [&] { return (seed = seed * 1103515245u + 12345u) >> 8; };
    struct Hill {
        double r, c, top, slope;
    };
    std::vector<Hill> hills;
    for (int i = 0; i < 25; ++i)
        hills.push_back({10.0 + next() % 100, 10.0 + next() % 100, 200.0 + next() % 800, 5.0 + next() % 20});
    const Terrain t(128, [&](int r, int c) {
        double h = 0;
        for (const Hill &hill : hills)
            h = std::max(h, hill.top - hill.slope * distance(r, c, hill.r, hill.c));
        return h;
    });
    expectProminenceAsIndependentFlood(t, 5);
}

TEST(SummitFlood, OnlySummitsInsideTheCellAreRanked)
{
    const Terrain t(80, [](int r, int c) {
        return std::max(1000.0 - 20.0 * distance(r, c, 40, 22), 800.0 - 20.0 * distance(r, c, 40, 52));
    });
    // The cell holds the lower summit only (columns from 37 on).
    const SampleBounds b = t.server.sampleBounds();
    const GeoCell cell{-90, 90, (b.colFirst + 37) / 1200.0, 180};
    const SummitFlood flood = summits::floodSummits(t.server, cell);
    const std::vector<summits::PeakRecord> peaks = summits::scoreSummits(flood);
    ASSERT_EQ(peaks.size(), 1u);
    EXPECT_EQ(peaks[0].height, 800.0);
    EXPECT_NEAR(peaks[0].prominence, 200.0, 1.0);
    EXPECT_GT(peaks[0].dominance, 0.0);
    // Its basin surrounds it, so every direction has a value, and the score is their mean less
    // their spread.
    double mean = 0, spread = 0;
    for (double v : peaks[0].sector) {
        EXPECT_GT(v, 0.0);
        mean += v / summits::kSectors;
    }
    for (double v : peaks[0].sector)
        spread += (v - mean) * (v - mean) / summits::kSectors;
    EXPECT_NEAR(peaks[0].sectorMean, mean, 1e-9 * mean);
    EXPECT_NEAR(peaks[0].score, mean - std::sqrt(spread), 1e-9 * mean);
}

TEST(SummitFlood, HighestSummitKeepsItsRawDominanceAndNoProminence)
{
    const Terrain t(80, [](int r, int c) {
        return std::max(1000.0 - 20.0 * distance(r, c, 40, 22), 800.0 - 20.0 * distance(r, c, 40, 52));
    });
    const SummitFlood flood = summits::floodSummits(t.server, kEverywhere);
    const std::vector<summits::PeakRecord> peaks = summits::scoreSummits(flood);
    ASSERT_EQ(peaks.size(), 2u);
    const summits::PeakRecord &top = peaks[0].height > peaks[1].height ? peaks[0] : peaks[1];
    const summits::PeakRecord &lower = &top == &peaks[0] ? peaks[1] : peaks[0];
    EXPECT_EQ(top.prominence, 0.0);
    // The raw sum: far larger than the lower summit's, which is the geometric mean of its sum and
    // of its sum when it joined.
    EXPECT_GT(top.dominance, lower.dominance);
    for (std::size_t i = 1; i < peaks.size(); ++i)
        EXPECT_GE(peaks[i - 1].score, peaks[i].score);
}

TEST(SummitFlood, SamplesWithoutDataTakeNoPart)
{
    // A cone cut by a strip without data: the strip neither joins the two halves nor adds values.
    const Terrain t(80, [](int r, int c) {
        if (c >= 38 && c <= 41)
            return double(summits::kNoData);
        return 900.0 - 15.0 * distance(r, c, 40, 40);
    });
    const SummitFlood flood = summits::floodSummits(t.server, kEverywhere);
    int roots = 0;
    for (const FloodSummit &s : flood.summits) {
        const int c = int(s.sample % flood.columns);
        EXPECT_FALSE(c >= 38 && c <= 41);
        roots += s.parent < 0 && s.height > 800.0f;
    }
    EXPECT_EQ(roots, 2); // the halves are two summits now
    for (int r = 0; r < flood.rows; ++r)
        for (int c = 38; c <= 41; ++c)
            EXPECT_EQ(flood.owner[std::size_t(r) * flood.columns + c], -1);
}

} // namespace
