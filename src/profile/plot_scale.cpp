/*
 * Turns series of x and y values into what a diagram needs to draw them: axis ranges, a drawing
 * priority for the points, tick positions and fill colours. display_ranks orders the points by how
 * much they shape the curve, and thinning_rank_limit picks the rank below which they are drawn in
 * a given view. The functions keep no state, and where two series differ in length the shorter one
 * counts.
 */
#include "profile/plot_scale.h"

#include "profile/plot_settings.h"

#include <algorithm>
#include <cmath>
#include <queue>

PlotRanges autoscale_ranges(std::span<const double> x, std::span<const double> y) {
    PlotRanges r;
    const std::size_t n = std::min(x.size(), y.size());
    if (n > 0) {
        const auto [xlo, xhi] = std::minmax_element(x.begin(), x.begin() + std::ptrdiff_t(n));
        const auto [ylo, yhi] = std::minmax_element(y.begin(), y.begin() + std::ptrdiff_t(n));
        r = {*xlo, *xhi, *ylo, *yhi};
    }
    // A single point or a constant series has no span, so it gets one unit on both sides.
    if (r.xmax == r.xmin) {
        r.xmin -= 1;
        r.xmax += 1;
    }
    if (r.ymax == r.ymin) {
        r.ymin -= 1;
        r.ymax += 1;
    }
    // The order matters: the bottom margin is a twentieth of the span that the top margin has
    // already enlarged. For y from 0 to 100 the top becomes 110 and the bottom -110 / 20 = -5.5.
    r.ymax += (r.ymax - r.ymin) / 10;
    r.ymin -= (r.ymax - r.ymin) / 20;
    return r;
}

namespace {

struct Segment {
    double dist;   // of its farthest interior point, -1 when it has none
    std::int32_t index;
    std::int32_t left, right;
};
// std::priority_queue keeps the greatest element on top, so "less" here means "to be split later".
struct SegmentOrder {
    bool operator()(const Segment &a, const Segment &b) const {
        // the farthest point first, ties to the lowest index
        return a.dist < b.dist || (a.dist == b.dist && a.index > b.index);
    }
};

// Measures by the cross product over the chord's length, which is the perpendicular distance. A
// chord shorter than 1e-7 has no direction, so the distance to its start counts instead. Starting
// from -1 lets points lying on the chord be chosen, and the strict comparison keeps the lowest
// index among equals.
Segment farthest(std::span<const double> x, std::span<const double> y, std::int32_t l, std::int32_t r) {
    Segment s{-1, -1, l, r};
    const double ax = 1000 * x[std::size_t(l)], ay = y[std::size_t(l)];
    const double dx = 1000 * x[std::size_t(r)] - ax, dy = y[std::size_t(r)] - ay;
    const double len = std::sqrt(dx * dx + dy * dy);
    for (std::int32_t i = l + 1; i < r; ++i) {
        const double px = 1000 * x[std::size_t(i)] - ax, py = y[std::size_t(i)] - ay;
        const double d = len < 1e-7 ? std::sqrt(px * px + py * py) : std::fabs(dx * py - dy * px) / len;
        if (d > s.dist) {
            s.dist = d;
            s.index = i;
        }
    }
    return s;
}

// The children of a segment. Those of a flat one (every point at the height of its ends, as
// over water or where height tiles are missing) are flat too, and the scan would find their
// first interior point: it is taken without the scan, which on a long flat profile would cost
// time quadratic in its length.
Segment child(std::span<const double> x, std::span<const double> y, const Segment &parent, std::int32_t l,
              std::int32_t r) {
    const bool flat = parent.dist == 0 && y[std::size_t(parent.left)] == y[std::size_t(parent.right)];
    // (a chord of no length measures to its end point instead, which the scan must see)
    if (flat && 1000 * std::fabs(x[std::size_t(r)] - x[std::size_t(l)]) >= 1e-7)
        return Segment{0, l + 1, l, r};
    return farthest(x, y, l, r);
}

} // namespace

// A popped segment gives its farthest point the next rank and is split there. Parts without an
// interior point are not queued, so s.index refers to a real point. Interior ranks are distinct:
// with n of at least 2, a limit R from 2 to n selects R points, the two ends and ranks 2 to R - 1.
std::vector<std::int32_t> display_ranks(std::span<const double> x, std::span<const double> y) {
    const std::size_t n = std::min(x.size(), y.size());
    std::vector<std::int32_t> rank(n, 0);
    if (n == 0)
        return rank;
    rank.front() = rank.back() = 1;
    std::priority_queue<Segment, std::vector<Segment>, SegmentOrder> queue;
    if (n > 2)
        queue.push(farthest(x, y, 0, std::int32_t(n) - 1));
    std::int32_t next = 2;
    while (!queue.empty()) {
        const Segment s = queue.top();
        queue.pop();
        rank[std::size_t(s.index)] = next++;
        if (s.index - s.left >= 2)
            queue.push(child(x, y, s, s.left, s.index));
        if (s.right - s.index >= 2)
            queue.push(child(x, y, s, s.index, s.right));
    }
    return rank;
}

// The step is the raw interval rounded up, so the span holds no more than the wanted number of
// steps. From 12 to 47 with 10 intervals, w = 3.5, unit = 10 and r = 0.35, which picks factor 0.5:
// step 5, first tick 15.
TickSteps nice_steps(double min, double max, int intervals) {
    TickSteps t;
    const double span = max - min;
    // Written as a negation so that NaN also ends here, with the default step of 1.
    if (!(span > 0) || !std::isfinite(span) || intervals < 1) {
        t.first = std::isfinite(min) ? std::ceil(min) : 0;
        return t;
    }
    const double w = span / intervals;
    t.exponent = int(std::floor(std::log10(w)));
    const double unit = std::pow(10.0, t.exponent + 1);
    const double r = w / unit;
    double factor = 0.1;
    if (r > 0.1)
        factor = 0.2;
    if (r > 0.2)
        factor = 0.25;
    if (r > 0.25)
        factor = 0.5;
    if (r > 0.5)
        factor = 1;
    t.step = factor * unit;
    t.first = std::ceil(min / t.step) * t.step;
    return t;
}

// The bounds are exclusive: 0.03 already belongs to the second band. Descents of any steepness
// fall into the first.
std::uint32_t gradient_colour(double g) {
    if (g < 0.03)
        return plot_argb(150, 255, 255, 255);
    if (g < 0.05)
        return plot_argb(150, 150, 255, 150);
    if (g < 0.07)
        return plot_argb(150, 0, 255, 0);
    if (g < 0.09)
        return plot_argb(150, 255, 255, 0);
    if (g < 0.12)
        return plot_argb(150, 255, 0, 0);
    return plot_argb(150, 0, 0, 0);
}

std::int32_t thinning_rank_limit(double firstX, double lastX, std::size_t n, double xmin, double xmax,
                                 double shownPoints) {
    const double total = lastX - firstX, view = xmax - xmin;
    if (!(total > 0) || !(view > 0))
        return kAllRanks;
    const double expected = view / total * double(n);
    if (!(expected > shownPoints))
        return kAllRanks;
    // Assumes points spread evenly over the track. With 100 km in total, 10 km in view and 100
    // points wanted, the limit is 1000, of which about a tenth lie in view. The comparison
    // precedes the cast because a double too large for int32 must not be converted.
    const double limit = std::floor(total / view * shownPoints);
    return limit >= double(kAllRanks) ? kAllRanks : std::int32_t(limit);
}

bool zoom_y_range(std::span<const double> x, std::span<const double> y, double xmin, double xmax, double &ymin,
                  double &ymax) {
    const std::size_t n = std::min(x.size(), y.size());
    if (n == 0)
        return false;
    // lo = n marks that no point has been found yet.
    std::size_t lo = n, hi = 0;
    for (std::size_t i = 0; i < n; ++i)
        if (x[i] >= xmin && x[i] <= xmax) {
            lo = std::min(lo, i);
            hi = std::max(hi, i);
        }
    if (lo == n) {
        // no point inside: the two around the range
        lo = std::size_t(std::lower_bound(x.begin(), x.begin() + std::ptrdiff_t(n), xmin) - x.begin());
        // With k the first point at or above xmin, the widening below covers k - 1 to k + 1.
        // Beyond the last point k is n, which leaves just the last one. The binary search needs x
        // in ascending order.
        hi = lo;
    }
    lo = lo > 0 ? lo - 1 : 0;
    hi = std::min(hi + 1, n - 1);
    const auto [a, b] = std::minmax_element(y.begin() + std::ptrdiff_t(lo), y.begin() + std::ptrdiff_t(hi) + 1);
    const double d = *b - *a;
    ymin = *a - d / 10;
    ymax = *b + d / 10;
    // Equal heights give no spread to widen by, so one unit is added on both sides.
    if (!(ymax > ymin)) {
        ymin -= 1;
        ymax += 1;
    }
    return true;
}
