// The diagram widget: its arithmetic (ranges, display ranks, tick steps) and the widget
// itself drawn offscreen on a real profile, zoomed with the mouse and exported as PNG.
#include "common/save_file.h"
#include "profile/plot2d.h"
#include "profile/plot_scale.h"

#include "demo_region.h"
#include "qt_app.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QImage>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>

TEST(PlotScale, AutoscaleRanges) {
    struct Case {
        const char *name;
        std::vector<double> x, y;
        PlotRanges expect;
    };
    const Case cases[] = {
        {"empty", {}, {}, {-1, 1, -1.11, 1.2}},
        {"flat", {0, 2, 5}, {300, 300, 300}, {0, 5, 299 - 2.2 / 20, 301.2}},
        {"one point", {3}, {10}, {2, 4, 9 - 2.2 / 20, 11.2}},
        {"profile", {0, 1, 2}, {100, 400, 200}, {0, 2, 100 - 330.0 / 20, 430}},
    };
    for (const Case &c : cases) {
        const PlotRanges r = autoscale_ranges(c.x, c.y);
        EXPECT_DOUBLE_EQ(r.xmin, c.expect.xmin) << c.name;
        EXPECT_DOUBLE_EQ(r.xmax, c.expect.xmax) << c.name;
        EXPECT_NEAR(r.ymin, c.expect.ymin, 1e-9) << c.name;
        EXPECT_NEAR(r.ymax, c.expect.ymax, 1e-9) << c.name;
    }
}

TEST(PlotScale, DisplayRanksFollowTheGreedyRefinement) {
    // the peak first, then the point farthest from the new chord
    EXPECT_EQ(display_ranks(std::vector<double>{0, 1, 2, 3, 4}, std::vector<double>{0, 10, 0, 5, 0}),
              (std::vector<std::int32_t>{1, 2, 3, 4, 1}));
    // ties go to the lowest index (idx 2 and 3 are equally far from the chord 1..4)
    EXPECT_EQ(display_ranks(std::vector<double>{0, 1, 2, 3, 4}, std::vector<double>{0, 5, 0, 5, 0}),
              (std::vector<std::int32_t>{1, 2, 3, 4, 1}));
    // only distances to the current chords count: 3 is farthest from 0..4 but ranks after 1
    EXPECT_EQ(display_ranks(std::vector<double>{0, 1, 2, 3, 4}, std::vector<double>{0, 9, 9, 8, 0}),
              (std::vector<std::int32_t>{1, 2, 4, 3, 1}));
    EXPECT_EQ(display_ranks(std::vector<double>{0, 1, 2, 3}, std::vector<double>{0, 0, 0, 0}),
              (std::vector<std::int32_t>{1, 2, 3, 1}));
    // a chord of no length: distances to its start
    EXPECT_EQ(display_ranks(std::vector<double>{0, 0, 0, 0}, std::vector<double>{0, 3, 7, 0}),
              (std::vector<std::int32_t>{1, 3, 2, 1}));
    EXPECT_EQ(display_ranks(std::vector<double>{1}, std::vector<double>{2}), (std::vector<std::int32_t>{1}));
    EXPECT_TRUE(display_ranks({}, {}).empty());
    // every rank from 2 to n-1 is used once
    const Track &t = demo::long_track();
    const Track::Series s = t.profileXY();
    std::vector<std::int32_t> r = display_ranks(s.first, s.second);
    std::sort(r.begin(), r.end());
    ASSERT_GT(r.size(), 50u);
    for (std::size_t i = 2; i < r.size(); ++i)
        EXPECT_EQ(r[i], std::int32_t(i));
}

namespace {
// The greedy refinement as it reads: every chord scanned for its farthest point.
std::vector<std::int32_t> scanned_ranks(const std::vector<double> &x, const std::vector<double> &y) {
    const auto n = std::int32_t(x.size());
    std::vector<std::int32_t> rank(x.size(), 0);
    if (n == 0)
        return rank;
    rank.front() = rank.back() = 1;
    struct Chord {
        std::int32_t l, r;
    };
    std::vector<Chord> chords{{0, n - 1}};
    for (std::int32_t next = 2; next < n; ++next) {
        double best = -1;
        std::int32_t at = -1;
        size_t which = 0;
        for (size_t c = 0; c < chords.size(); ++c) {
            const auto [l, r] = chords[c];
            const double ax = 1000 * x[size_t(l)], ay = y[size_t(l)];
            const double dx = 1000 * x[size_t(r)] - ax, dy = y[size_t(r)] - ay, len = std::sqrt(dx * dx + dy * dy);
            for (std::int32_t i = l + 1; i < r; ++i) {
                const double px = 1000 * x[size_t(i)] - ax, py = y[size_t(i)] - ay;
                const double d = len < 1e-7 ? std::sqrt(px * px + py * py) : std::fabs(dx * py - dy * px) / len;
                if (d > best || (d == best && i < at)) {
                    best = d;
                    at = i;
                    which = c;
                }
            }
        }
        rank[size_t(at)] = next;
        const Chord c = chords[which];
        chords[which] = {c.l, at};
        chords.push_back({at, c.r});
    }
    return rank;
}
} // namespace

// Long flat stretches (water, missing height tiles, a straight line drawn across the sea)
// take a shortcut: the ranks stay those of the plain refinement.
TEST(PlotScale, DisplayRanksOfFlatStretchesAreThoseOfTheScan) {
    std::vector<double> x, y;
    for (int i = 0; i < 400; ++i) {
        x.push_back(i * 0.05);
        // flat, a hill, flat at another height, a ramp, flat again
        y.push_back(i < 100 ? 0 : i < 150 ? 40 * std::sin((i - 100) / 50.0 * 3.14159) : i < 250 ? 12 : i < 300 ? i - 238 : 62);
    }
    EXPECT_EQ(display_ranks(x, y), scanned_ranks(x, y));
    // a track up and down one meridian in the plane of the node ranks, with a chord of no length
    const std::vector<double> lat{42.5, 42.51, 42.52, 42.51, 42.5, 42.5, 42.53}, lon(7, 1.5);
    EXPECT_EQ(display_ranks(lat, lon), scanned_ranks(lat, lon));
    const std::vector<double> flat(300, 7.0);
    std::vector<double> d(300);
    for (size_t i = 0; i < d.size(); ++i)
        d[i] = double(i) * 0.02;
    EXPECT_EQ(display_ranks(d, flat), scanned_ranks(d, flat));
}

TEST(PlotScale, NiceStepsAndFirstTicks) {
    struct Case {
        double min, max;
        int k;
        double step, first;
        int decimals;
    };
    const Case cases[] = {
        {0, 10, 5, 2, 0, 0},       {0, 1, 4, 0.25, 0, 1},      {-3, 7, 10, 1, -3, 0},
        {0, 1000, 3, 500, 0, 0},   {0.5, 7.3, 4, 2, 2, 0},     {100, 1300, 7, 200, 200, 0},
        {-0.03, 0.04, 5, 0.02, -0.02, 2}, {1234, 1235, 2, 0.5, 1234, 1}, {0, 1, 0, 1, 0, 0},
    };
    for (const Case &c : cases) {
        const TickSteps t = nice_steps(c.min, c.max, c.k);
        EXPECT_NEAR(t.step, c.step, 1e-12) << c.min << ".." << c.max << " / " << c.k;
        EXPECT_NEAR(t.first, c.first, 1e-9) << c.min << ".." << c.max << " / " << c.k;
        EXPECT_EQ(t.decimals(), c.decimals) << c.min << ".." << c.max << " / " << c.k;
    }
    EXPECT_EQ(gradient_colour(0.01), plot_argb(150, 255, 255, 255));
    EXPECT_EQ(gradient_colour(0.06), plot_argb(150, 0, 255, 0));
    EXPECT_EQ(gradient_colour(0.09), plot_argb(150, 255, 0, 0));
    EXPECT_EQ(gradient_colour(0.5), plot_argb(150, 0, 0, 0));
    // thinning: every point when the view holds no more than asked for
    EXPECT_EQ(thinning_rank_limit(0, 10, 100, 0, 10, 150), kAllRanks);
    EXPECT_EQ(thinning_rank_limit(0, 10, 1000, 0, 10, 100), 100);
    EXPECT_EQ(thinning_rank_limit(0, 10, 1000, 0, 5, 100), 200);
    EXPECT_EQ(thinning_rank_limit(0, 10, 1000, 0, 10, 1e9), kAllRanks);
}

namespace {

struct PlotFixture : ::testing::Test {
    void SetUp() override {
        ensure_app();
        set_plot_defaults(settings, plot_argb(255, 240, 240, 240));
        plot = std::make_unique<plot2D>();
        plot->set_settings(&settings);
        plot->resize(800, 300);
        plot->show();
        QApplication::processEvents();
        const Track &t = demo::long_track();
        profile = t.profileXY();
        plot->set_texts("title", "d [km]", "h [m]");
        plot->set_data(profile.first, profile.second);
    }
    // A mouse move delivered whatever the cursor did before.
    void move(QPoint p, Qt::MouseButtons buttons = Qt::NoButton) {
        QMouseEvent e(QEvent::MouseMove, p, plot->mapToGlobal(p), Qt::NoButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(plot.get(), &e);
    }
    PlotSettings settings{};
    std::unique_ptr<plot2D> plot;
    Track::Series profile;
};

} // namespace

TEST_F(PlotFixture, DrawsAThinnedProfileAndZoomsWithTheRubberBand) {
    ASSERT_GT(profile.first.size(), 60u);
    const auto [lo, hi] = std::minmax_element(profile.second.begin(), profile.second.end());
    EXPECT_DOUBLE_EQ(settings.xmin, profile.first.front());
    EXPECT_DOUBLE_EQ(settings.xmax, profile.first.back());
    EXPECT_NEAR(settings.ymax, *hi + (*hi - *lo) / 10, 1e-9);
    // about "nr. of shown data points" quadrilaterals, however long the track
    settings.shownPoints = 30;
    plot->refresh_pixmap();
    EXPECT_LE(plot->drawnPoints(), 30);
    EXPECT_GE(plot->drawnPoints(), 27);
    settings.shownPoints = 1e9;
    plot->refresh_pixmap();
    EXPECT_EQ(plot->drawnPoints(), int(profile.first.size()) - 1);
    settings.shownPoints = 30;

    // the cursor follows the mouse inside the plot area
    QSignalSpy mousex(plot.get(), &plot2D::mousex), zoom(plot.get(), &plot2D::call_zoom_repaint),
        clicked(plot.get(), &plot2D::clicked), full(plot.get(), &plot2D::call_fullview);
    const QRect area = plot->plotArea();
    const QPoint mid = area.center();
    move(mid);
    ASSERT_EQ(mousex.count(), 1);
    const double x = mousex.takeFirst().at(0).toDouble();
    EXPECT_NEAR(x, settings.xmin + double(mid.x() - area.left()) / (area.width()) * (settings.xmax - settings.xmin),
                1e-9);
    EXPECT_DOUBLE_EQ(plot->cursor(), x);

    // a click without movement, a one-pixel drag (nothing), a real drag (zoom)
    QTest::mousePress(plot.get(), Qt::LeftButton, Qt::NoModifier, mid);
    QTest::mouseRelease(plot.get(), Qt::LeftButton, Qt::NoModifier, mid);
    ASSERT_EQ(clicked.count(), 1);
    EXPECT_NEAR(clicked.takeFirst().at(0).toDouble(), x, 1e-9);
    QTest::mousePress(plot.get(), Qt::LeftButton, Qt::NoModifier, mid);
    QTest::mouseRelease(plot.get(), Qt::LeftButton, Qt::NoModifier, mid + QPoint(1, 0));
    EXPECT_EQ(zoom.count(), 0);
    EXPECT_EQ(clicked.count(), 0);
    const QPoint a(area.left() + area.width() / 4, mid.y()), b(area.left() + area.width() / 2, mid.y() + 20);
    QTest::mousePress(plot.get(), Qt::LeftButton, Qt::NoModifier, a);
    move(b, Qt::LeftButton);
    QTest::mouseRelease(plot.get(), Qt::LeftButton, Qt::NoModifier, b);
    ASSERT_EQ(zoom.count(), 1);
    const double zmin = zoom.at(0).at(0).toDouble(), zmax = zoom.at(0).at(1).toDouble();
    EXPECT_DOUBLE_EQ(settings.xmin, zmin);
    EXPECT_DOUBLE_EQ(settings.xmax, zmax);
    EXPECT_NEAR(zmax - zmin, (profile.first.back() - profile.first.front()) / 4, 0.1);
    double ylo = 1e9, yhi = -1e9;
    for (std::size_t i = 0; i < profile.first.size(); ++i)
        if (profile.first[i] >= zmin && profile.first[i] <= zmax) {
            ylo = std::min(ylo, profile.second[i]);
            yhi = std::max(yhi, profile.second[i]);
        }
    EXPECT_LE(settings.ymin, ylo - (yhi - ylo) / 10 + 1e-9);
    EXPECT_GE(settings.ymax, yhi + (yhi - ylo) / 10 - 1e-9);
    // zoomed: still about the same number of points in view
    plot->refresh_pixmap();
    EXPECT_LE(plot->drawnPoints(), 33);

    // keys: + and - zoom about the centre and empty the title, Escape asks for the full view
    const double span = settings.xmax - settings.xmin;
    QTest::keyClick(plot.get(), Qt::Key_Plus);
    EXPECT_NEAR(settings.xmax - settings.xmin, span / 2, 1e-9);
    EXPECT_TRUE(plot->title().isEmpty());
    QTest::keyClick(plot.get(), Qt::Key_Minus);
    EXPECT_NEAR(settings.xmax - settings.xmin, span * 2 / 2, 1e-9);
    QTest::keyClick(plot.get(), Qt::Key_Escape);
    EXPECT_EQ(full.count(), 1);
}

TEST_F(PlotFixture, NarrowWidgetsDropXLabelsAndEmptyDataDrawsNothing) {
    plot->resize_to(60, 120);
    EXPECT_FALSE(plot->pixmap().isNull());
    plot->set_data({}, {});
    EXPECT_DOUBLE_EQ(settings.xmin, -1);
    EXPECT_NEAR(settings.ymin, -1.11, 1e-12);
    EXPECT_EQ(plot->drawnPoints(), 0);
}

TEST_F(PlotFixture, ExportCopyIsSavedAsAPngOfTheRequestedSize) {
    settings.width = 640;
    settings.height = 320;
    plot->set_cursor(profile.first[10]);
    plot2D copy(*plot, nullptr);
    copy.resize_to(settings.width, settings.height);
    EXPECT_EQ(copy.cursor(), settings.xmin);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(copy.pixmap().save(&buffer, "PNG"));
    QTemporaryDir dir;
    const QString file = dir.filePath("profile.png");
    ASSERT_TRUE(montavio::saveBytesAtomically(file, png));
    QImage image(file);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(640, 320));
    // the fill of the profile is in the picture: not all background
    int coloured = 0;
    for (int y = 0; y < image.height(); y += 4)
        for (int x = 0; x < image.width(); x += 4)
            coloured += image.pixel(x, y) != QColor::fromRgba(settings.backgroundColor).rgb();
    EXPECT_GT(coloured, 500);
}

TEST_F(PlotFixture, DataToClipboardWritesEverySeriesFromTheSecondPoint) {
    const std::vector<double> x = {0, 1, 2}, y = {10, 20, 30}, ox = {0, 500}, oy = {5, 6};
    plot->set_data(x, y, ox, oy);
    plot->data_to_clipboard();
    EXPECT_EQ(QApplication::clipboard()->text(), "1\t20\t500\t6\t\t\t\t\t\n2\t30\t\t\t\t\t\t\t\n");
}
