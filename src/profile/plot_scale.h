#pragma once
// The arithmetic of the diagram widget: ranges, display ranks, tick steps and fill colours.
// GUI-free, plain C++.
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

struct PlotRanges {
    double xmin = 0, xmax = 0, ymin = 0, ymax = 0;
};

// Ranges of a series with room above the curve and a little below it; an empty series
// gives x from -1 to 1 and y from -1.11 to 1.2.
PlotRanges autoscale_ranges(std::span<const double> x, std::span<const double> y);

// The order in which a greedy Douglas-Peucker refinement inserts the points, in the plane
// (1000 x, y): both ends rank 1, then 2, 3, ... Drawing the points below a rank keeps the
// shape with a bounded number of points.
std::vector<std::int32_t> display_ranks(std::span<const double> x, std::span<const double> y);

// Ticks for a span over k intervals: a step of 1, 2, 2.5 or 5 times a power of ten.
struct TickSteps {
    double step = 1;
    double first = 0; // first tick at or above the minimum
    int exponent = 0; // decimal exponent of the raw interval
    int decimals() const { return exponent < 0 ? -exponent : 0; }
};
TickSteps nice_steps(double min, double max, int intervals);

// Fill colour of a gradient (a fraction; metres per metre), ARGB with alpha 150.
std::uint32_t gradient_colour(double gradient);

// Points with a rank below the result are drawn; all of them when the visible range holds
// no more than shownPoints points.
inline constexpr std::int32_t kAllRanks = std::numeric_limits<std::int32_t>::max();
std::int32_t thinning_rank_limit(double firstX, double lastX, std::size_t n, double xmin, double xmax,
                                 double shownPoints);

// The y range of a zoomed x range: the points inside plus one neighbour on each side,
// widened by a tenth of their spread on both ends. False when the series is empty.
bool zoom_y_range(std::span<const double> x, std::span<const double> y, double xmin, double xmax, double &ymin,
                  double &ymax);
