/*
 * Checks the geometry behind map lettering: where labels go, how the scale bar is divided, how
 * large summit names get, and how curved text is fitted. The placement tests fill an occupancy
 * grid from a predicate and pass it to placeLabel, which returns the moved box or nothing. Success
 * also marks the box in the grid, so each call affects the next; cases therefore start from a
 * fresh grid, and a copy of the cells shows that a refused label left no trace.
 */
#include "map/map_labels.h"
#include "map_fixtures.h"

#include <gtest/gtest.h>

#include <functional>

namespace {
OccupancyGrid grid_with(int w, int h, const std::function<bool(int, int)> &taken) {
    OccupancyGrid g;
    g.resize(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            g.at(x, y) = taken(x, y) ? 1 : 0;
    return g;
}
} // namespace

TEST(PlaceLabel, RuleCasesOnASmallGrid) {
    enum Move { Stays, Left, Right, Up, Down, Dropped };
    // A box at 20, 10 of 20 x 10 covers x 20 to 40: with x >= 30 taken its free half is on the
    // left, so it has to move there. The pattern (x + y) % 4 != 0 leaves one cell in four free
    // everywhere, so no shift helps; three quarters taken exceed the limit 0.5 but not 1.0. In the
    // last row 15 of the box's 20 columns are taken, and only the expansion lets the search look
    // beyond them.
    struct Case {
        const char *what;
        std::function<bool(int, int)> taken;
        QRectF box;
        double expansion, maxIntersection;
        Move expect;
    } cases[] = {
        {"free grid", [](int, int) { return false; }, {20, 10, 20, 10}, 0, 0.5, Stays},
        {"free grid, strict", [](int, int) { return false; }, {20, 10, 20, 10}, 0, 0.0, Stays},
        {"right half taken", [](int x, int) { return x >= 30; }, {20, 10, 20, 10}, 0, 0.5, Left},
        {"left half taken", [](int x, int) { return x < 30; }, {20, 10, 20, 10}, 0, 0.5, Right},
        {"bottom half taken", [](int, int y) { return y >= 15; }, {20, 10, 20, 10}, 0, 0.5, Up},
        {"top half taken", [](int, int y) { return y < 15; }, {20, 10, 20, 10}, 0, 0.5, Down},
        {"everything taken", [](int, int) { return true; }, {20, 10, 20, 10}, 0, 0.5, Dropped},
        {"three quarters of every window taken", [](int x, int y) { return (x + y) % 4 != 0; },
         {20, 10, 20, 10}, 0, 0.5, Dropped},
        {"half of every window taken, lenient", [](int x, int y) { return (x + y) % 4 != 0; },
         {20, 10, 20, 10}, 0, 1.0, Stays},
        {"zero width", [](int, int) { return false; }, {20, 10, 0, 10}, 0, 0.5, Dropped},
        {"zero height", [](int, int) { return false; }, {20, 10, 20, 0}, 0, 0.5, Dropped},
        {"outside the raster", [](int, int) { return false; }, {200, 10, 20, 10}, 0, 0.5, Dropped},
        {"expansion finds room beside a blocked centre", [](int x, int) { return x >= 30 && x < 45; },
         {25, 10, 20, 10}, 0.5, 0.5, Left},
    };
    for (const Case &c : cases) {
        OccupancyGrid g = grid_with(60, 30, c.taken);
        const auto before = g.cells;
        const auto placed = placeLabel(g, c.box, c.expansion, c.maxIntersection);
        SCOPED_TRACE(c.what);
        if (c.expect == Dropped) {
            EXPECT_FALSE(placed);
            EXPECT_EQ(g.cells, before) << "a dropped label marks nothing";
            continue;
        }
        ASSERT_TRUE(placed);
        EXPECT_DOUBLE_EQ(placed->width(), c.box.width());
        EXPECT_DOUBLE_EQ(placed->height(), c.box.height());
        const QPointF d = placed->center() - c.box.center();
        switch (c.expect) {
        case Stays: EXPECT_LT(std::abs(d.x()) + std::abs(d.y()), 1.01); break;
        case Left: EXPECT_LT(d.x(), -2); break;
        case Right: EXPECT_GT(d.x(), 2); break;
        case Up: EXPECT_LT(d.y(), -1); break;
        case Down: EXPECT_GT(d.y(), 1); break;
        case Dropped: break;
        }
        // The moved box is now taken, so the same label does not fit a second time.
        EXPECT_FALSE(area_free(g, *placed));
        EXPECT_FALSE(placeLabel(g, *placed, 0, 0.5));
    }
}

TEST(PlaceLabel, AcceptedLabelsDoNotCoverEachOther) {
    OccupancyGrid g;
    g.resize(200, 120);
    std::vector<QRectF> accepted;
    // A crowd of labels around one spot, as places in a valley would be.
    for (int i = 0; i < 60; ++i) {
        const QRectF box(80 + (i * 7) % 30, 50 + (i * 5) % 20, 30 + i % 10, 10);
        if (const auto p = placeLabel(g, box, 0, 0.5))
            accepted.push_back(*p);
    }
    // At least four must fit and at least one must be refused, otherwise the overlap check below
    // would prove little.
    ASSERT_GE(accepted.size(), 4u);
    ASSERT_LT(accepted.size(), 60u);
    for (size_t i = 0; i < accepted.size(); ++i)
        for (size_t j = i + 1; j < accepted.size(); ++j) {
            // Disjoint boxes give an empty rectangle of area 0. The limit is the 0.5 passed to
            // placeLabel, applied to the smaller box: of 300 pixels, at most 150 may be covered.
            const QRectF o = accepted[i].intersected(accepted[j]);
            const double smaller = std::min(accepted[i].width() * accepted[i].height(),
                                            accepted[j].width() * accepted[j].height());
            EXPECT_LE(o.width() * o.height(), 0.5 * smaller) << i << " " << j;
        }
}

TEST(ScaleBar, NiceSteps) {
    struct Case {
        // The expected steps are 1, 2, 2.5 or 5 times a power of ten and not below x: 2.2 goes to
        // 2.5, 7 to 10, 0.024 to 0.025. Zero has no such step and gives 1.
        double x, step;
    } cases[] = {{1, 1},       {1.2, 2},      {0.15, 0.2},   {2.2, 2.5},  {3, 5},
                 {7, 10},      {0.07, 0.1},   {12, 20},      {0.024, 0.025}, {4.99, 5}, {0, 1}};
    for (const Case &c : cases)
        EXPECT_NEAR(niceStep(c.x), c.step, 1e-12) << c.x;
}

TEST(ScaleBar, LabelsNeverOverlapAtAnyWidth) {
    ensure_app();
    QFont font("Arial");
    font.setPixelSize(10);
    font.setBold(true);
    const QFontMetricsF fm(font);
    for (int w : {320, 600, 789, 1000, 1200, 1920, 3840})
        for (double mpp : {0.5, 3.0, 17.0, 120.0, 2400.0, 40000.0}) {
            const std::vector<ScaleLabel> labels = scale_bar_labels(w, 600, mpp, fm);
            ASSERT_FALSE(labels.empty()) << w << " " << mpp;
            EXPECT_EQ(labels.front().text, "0.0 km");
            for (size_t i = 1; i < labels.size(); ++i)
                EXPECT_LT(labels[i - 1].box.right(), labels[i].box.left()) << w << " px, " << mpp << " m/px";
        }
    // on a wide map every step keeps its label
    EXPECT_EQ(scale_bar_labels(1920, 1080, 17.0, fm).size(), 6u); // 0 to 10 km in steps of 2
}

TEST(SummitLabels, SizesKeepTheScoreOrderAndStayBounded) {
    const double base = 18;
    // below the reference score the square-root growth is unchanged
    EXPECT_DOUBLE_EQ(summit_label_size(1500 * 0.25, base, 0), 0.5 * base);
    EXPECT_DOUBLE_EQ(summit_label_size(0, base, 0), 0.2 * base);
    EXPECT_DOUBLE_EQ(summit_label_size(1500, base, 0), base);
    // real peaks score 1 000 to 21 000 (Andorra): their sizes still differ and grow with the score
    double last = 0;
    // The scores must stay in ascending order, as each size is compared with the one before. At
    // 21195 the plain square root would give about 3.76 * 18 = 68, while the limit is 36, so
    // growth has to slow down above the reference score.
    for (double score : {1265.0, 4012.0, 5533.0, 8338.0, 15047.0, 21195.0}) {
        const double g = summit_label_size(score, base, 0);
        EXPECT_GT(g, last) << score;
        EXPECT_LE(g, 2 * base);
        last = g;
    }
    // and never above the bound from the place names in view
    for (double score : {100.0, 1500.0, 5000.0, 1e6})
        EXPECT_LE(summit_label_size(score, base, 20), 20.0);
}

TEST(Halo, HasTwentyEightDistinctOffsets) {
    const auto &o = haloOffsets();
    ASSERT_EQ(o.size(), 28u);
    for (size_t i = 0; i < o.size(); ++i) {
        EXPECT_FALSE(o[i].isNull());
        EXPECT_LE(std::max(std::abs(o[i].x()), std::abs(o[i].y())), 3);
        for (size_t j = i + 1; j < o.size(); ++j)
            EXPECT_NE(o[i], o[j]);
    }
}

TEST(CurvedText, PolynomialFitRecoversAParabola) {
    std::vector<QPointF> pts;
    for (int x = -50; x <= 50; x += 10)
        pts.emplace_back(x + 300, 0.01 * x * x - 0.5 * x + 7);
    // The third argument is the origin of the fit: the coefficients belong to powers of x - 300,
    // lowest first. Around 0 the constant would be 900 + 150 + 7 = 1057 instead of 7.
    const auto c = fit_polynomial(pts, 2, 300);
    ASSERT_EQ(c.size(), 3u);
    EXPECT_NEAR(c[0], 7, 1e-6);
    EXPECT_NEAR(c[1], -0.5, 1e-6);
    EXPECT_NEAR(c[2], 0.01, 1e-8);
    // Points on one vertical cannot be fitted.
    EXPECT_TRUE(fit_polynomial({{5, 1}, {5, 2}, {5, 3}}, 1, 5).empty());
}

TEST(PlaceLabel, MarkingBoxesOffTheRasterTouchesNothing) {
    OccupancyGrid g;
    g.resize(20, 10);
    for (const QRectF &box : {QRectF(-50, 2, 10, 3), QRectF(40, 2, 10, 3), QRectF(5, -30, 4, 4), QRectF(5, 30, 4, 4),
                              QRectF(-5, -5, 1, 1)})
        mark_taken(g, box);
    EXPECT_EQ(std::count(g.cells.begin(), g.cells.end(), 1), 0);
    // This box ends at 3 in both directions, so it marks cells from 0 on but does not get as far
    // as (5, 5).
    mark_taken(g, QRectF(-5, -5, 8, 8)); // partly inside
    EXPECT_EQ(g.at(0, 0), 1);
    EXPECT_EQ(g.at(5, 5), 0);
}

// Within the margins the first tile spans x 15 to 105 and the next starts at 115. The box from 95
// to 125 has its centre at 110, where the next tile begins, so it goes to 115. With columns 126 to
// 144 taken, the pushed box from 115 to 145 would have 19 of its 30 columns covered, more than
// 0.5, and is dropped. A width of 95 exceeds the 90 between the margins.
TEST(PlaceLabel, WithATileGridLabelsKeepInsideTheTileOfTheirAnchor) {
    // Tiles of 100 pixels with a corner at (10, 0); labels keep 5 pixels from their borders.
    struct Case {
        const char *what;
        QRectF box;
        std::function<bool(int, int)> taken;
        bool placed;
        QRectF tile; // where the placed label must lie
    } cases[] = {
        {"inside a tile: as without a grid", {40, 40, 30, 10}, [](int, int) { return false; }, true, {15, 5, 90, 90}},
        {"across a vertical border: pushed into the tile of its centre", {95, 40, 30, 10},
         [](int, int) { return false; }, true, {115, 5, 90, 90}},
        {"centre left of the border", {80, 40, 30, 10}, [](int, int) { return false; }, true, {15, 5, 90, 90}},
        {"across a horizontal border", {40, 93, 30, 10}, [](int, int) { return false; }, true, {15, 5, 90, 90}},
        {"the push would cover a taken label", {95, 40, 30, 10}, [](int x, int) { return x >= 126 && x < 145; },
         false, {}},
        {"wider than a tile", {20, 40, 95, 10}, [](int, int) { return false; }, false, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        OccupancyGrid g = grid_with(300, 200, c.taken);
        g.tileSize = 100;
        g.tileX0 = 10;
        const auto before = g.cells;
        const auto placed = placeLabel(g, c.box, 0, 0.5);
        ASSERT_EQ(bool(placed), c.placed);
        if (!placed) {
            EXPECT_EQ(g.cells, before);
            continue;
        }
        EXPECT_TRUE(c.tile.contains(*placed)) << placed->x() << " " << placed->y();
        EXPECT_FALSE(crosses_tile_border(g, *placed));
        EXPECT_EQ(placed->size(), c.box.size());
        EXPECT_FALSE(area_free(g, *placed));
    }
    // A free area that crosses a border is not free for a label; without a grid it is.
    OccupancyGrid g = grid_with(300, 200, [](int, int) { return false; });
    EXPECT_TRUE(area_free(g, QRectF(100, 40, 30, 10)));
    // tileX0 is not set here, so the borders lie at multiples of 100. The area from 95 to 105
    // crosses one; the one from 60 to 98 ends less than 5 pixels before it.
    g.tileSize = 100;
    EXPECT_FALSE(area_free(g, QRectF(95, 40, 10, 10)));
    EXPECT_FALSE(area_free(g, QRectF(60, 40, 38, 10))); // within the margin
    EXPECT_TRUE(area_free(g, QRectF(60, 40, 30, 10)));
    // The anchor decides the tile, not the box.
    const auto moved = placeLabel(g, QRectF(90, 40, 30, 10), 0, 0.5, QPointF(50, 45));
    ASSERT_TRUE(moved);
    EXPECT_LE(moved->right(), 105);
}
