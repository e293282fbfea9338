// Climbs along a height profile and the segment report.
#include "climbs/climb_profile.h"
#include "track/track.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {
// A profile of straight pieces: (length m, height change m) each, sampled every 10 m.
struct Pieces {
    std::vector<double> d{0}, h{0};
    Pieces &add(double lengthM, double rise) {
        const int steps = std::max(1, int(lengthM / 10));
        const double d0 = d.back(), h0 = h.back();
        for (int i = 1; i <= steps; ++i) {
            d.push_back(d0 + lengthM * i / steps / 1000);
            h.push_back(h0 + rise * i / steps);
        }
        return *this;
    }
    std::vector<ProfileClimb> climbs() const { return climbsAlongProfile(d, h); }
};
} // namespace

TEST(ProfileP, CountsOnlyRealClimbs) {
    struct Case {
        double L, net, down, P;
    };
    const Case cases[] = {
        {1000, 100, 0, 10},                 // 100 m at 10 %
        {1000, 70, 0, 0},                   // 70 m is not more than 70 m
        {1183, 71, 0, 0},                   // 71 m at 6 %: P = 4.3 < 5
        {1900, 100, 5, 105 * 105 / 1900.0}, // a little descent counts into the ascent
        {1000, 100, 12, 0},                 // descent of a tenth of the total
        {2500, 100, 0, 0},                  // 4 % is too flat
        {0, 100, 0, 0},                     // no length
    };
    for (const Case &c : cases)
        EXPECT_NEAR(profileP(c.L, c.net, c.down), c.P, 1e-9) << c.L << " " << c.net << " " << c.down;
}

TEST(ClimbsAlongProfile, EdgeCases) {
    EXPECT_TRUE(Pieces().add(1000, 70).climbs().empty());   // 70 m
    EXPECT_TRUE(Pieces().add(1183, 71).climbs().empty());   // 71 m at 6 %
    EXPECT_TRUE(Pieces().add(1000, -300).climbs().empty()); // downhill
    EXPECT_TRUE(climbsAlongProfile(std::vector<double>{0}, std::vector<double>{0}).empty());

    const auto one = Pieces().add(500, 0).add(1000, 100).add(500, 0).climbs();
    ASSERT_EQ(one.size(), 1u);
    EXPECT_NEAR(one[0].P, 10, 1e-6);
    EXPECT_NEAR(one[0].Hm, 100, 1e-6);
    EXPECT_NEAR(one[0].gradient, 10, 1e-6);
    EXPECT_NEAR(one[0].lengthKm, 1, 1e-9);
    EXPECT_NEAR(one[0].startKm, 0.5, 1e-9);
}

TEST(ClimbsAlongProfile, ADescentOfATenthSplitsTwoClimbs) {
    // 150 m up, 30 m down, 150 m up: two climbs.
    const auto two = Pieces().add(1000, 150).add(300, -30).add(1000, 150).climbs();
    ASSERT_EQ(two.size(), 2u);
    EXPECT_NEAR(two[0].startKm, 0, 1e-9);
    EXPECT_NEAR(two[0].Hm, 150, 1e-6);
    EXPECT_NEAR(two[1].startKm, 1.3, 1e-9);
    EXPECT_NEAR(two[1].P, 150.0 * 150.0 / 1000, 1e-6);
    // 10 m down is less than a tenth of 290 m: one climb over the dip.
    const auto one = Pieces().add(1000, 150).add(100, -10).add(1000, 150).climbs();
    ASSERT_EQ(one.size(), 1u);
    EXPECT_NEAR(one[0].Hm, 300, 1e-6); // the ascent: both rises
    EXPECT_NEAR(one[0].lengthKm, 2.1, 1e-9);
}

TEST(SegmentReport, ListsEveryClimbWithThePowerFigures) {
    const Pieces p = Pieces().add(500, 0).add(1000, 100).add(500, 0);
    std::vector<float> h(p.h.begin(), p.h.end()), d(p.d.begin(), p.d.end());
    std::vector<double> lat, lon;
    for (double x : p.d) {
        lat.push_back(47);
        lon.push_back(11 + x / 76);
    }
    const Track segment = Track::fromCoordinates(lat, lon, h, d);
    double askedFrom = -1, askedTo = -1;
    const QString text = segment_climb_report(segment, 12.0, [&](double from, double to) {
        askedFrom = from;
        askedTo = to;
        return StretchFigures{250.4, 151.6, 330};
    });
    EXPECT_EQ(text.toStdString(),
              "1 climbs found with 10.0 P total\n"
              "km   13:       10.0 P      100.0 Hm       10.0 %       1.00 km      250 W      152 bpm     "
              "5.50 min\n");
    EXPECT_NEAR(askedFrom, 12.5, 1e-9); // offset by the segment's start
    EXPECT_NEAR(askedTo, 13.5, 1e-9);
    // Without a power model the figures are zero; without climbs only the head line remains.
    EXPECT_TRUE(segment_climb_report(segment, 0).contains("       0 W        0 bpm     0.00 min\n"));
    EXPECT_EQ(segment_climb_report(Track(), 0).toStdString(), "0 climbs found with 0.0 P total\n");
}

TEST(CurrentSegmentReport, ListsOnlyTheVisibleRangeCountedFromTheTrackStart) {
    // 1 km flat, 1 km at 10 %, 1 km down 20 m, 1 km flat, 1 km at 10 %, 1 km flat: climbs at
    // km 1 and km 4.
    const Pieces p =
        Pieces().add(1000, 0).add(1000, 100).add(1000, -20).add(1000, 0).add(1000, 100).add(1000, 0);
    std::vector<float> h(p.h.begin(), p.h.end()), d(p.d.begin(), p.d.end());
    std::vector<double> lat, lon;
    for (double x : p.d) {
        lat.push_back(47);
        lon.push_back(11 + x / 76);
    }
    const Track track = Track::fromCoordinates(lat, lon, h, d);
    struct Case {
        double xmin, xmax;
        double segmentStart;
        std::vector<double> climbsAt; // km from the track start
    };
    const Case cases[] = {
        {-1, 7, 0, {1, 4}},   // the profile shows more than the track
        {0, 6, 0, {1, 4}},    // the whole track
        {3.5, 6, 3.5, {4}},   // the second climb only
        {0.5, 2.5, 0.5, {1}}, // the first climb only, the segment starting inside the flat
        {2.5, 3.5, 2.5, {}},  // between the climbs
        {1.2, 1.8, 1.2, {}},  // 60 m of the first climb is no climb
        {6.5, 9, 0, {}},      // beyond the end: nothing is left
    };
    for (const Case &c : cases) {
        const TrackSegment s = cut_segment(track, c.xmin, c.xmax);
        EXPECT_NEAR(s.startKm, c.segmentStart, 1e-5) << c.xmin;
        std::vector<std::pair<double, double>> asked;
        const QString text = current_segment_climb_report(track, c.xmin, c.xmax, [&](double from, double to) {
            asked.emplace_back(from, to);
            return StretchFigures{};
        });
        EXPECT_TRUE(text.startsWith(QString("%1 climbs found with").arg(c.climbsAt.size())))
            << text.toStdString();
        ASSERT_EQ(asked.size(), c.climbsAt.size()) << c.xmin;
        for (std::size_t i = 0; i < asked.size(); ++i) {
            // the power model is asked about the climb where it lies in the whole track
            EXPECT_NEAR(asked[i].first, c.climbsAt[i], 1e-4) << c.xmin;
            EXPECT_NEAR(asked[i].second - asked[i].first, 1, 1e-4) << c.xmin;
            EXPECT_TRUE(text.contains(QString("km %1:").arg(c.climbsAt[i], 4, 'f', 0))) << text.toStdString();
        }
    }
}

TEST(ClimbsAlongProfile, AFlatBetweenTwoClimbsKeepsBoth) {
    // 3 km of flat road between the climbs: no descent ends the search for a start, and the
    // later climb must not take over the points before its own start.
    for (const double second : {100.0, 150.0}) {
        const auto two =
            Pieces().add(1000, 0).add(1000, 100).add(3000, 0).add(1000, second).add(1000, 0).climbs();
        ASSERT_EQ(two.size(), 2u) << second;
        EXPECT_NEAR(two[0].startKm, 1, 1e-9);
        EXPECT_NEAR(two[0].P, 10, 1e-6);
        EXPECT_NEAR(two[1].startKm, 5, 1e-9);
        EXPECT_NEAR(two[1].Hm, second, 1e-6);
    }
}
