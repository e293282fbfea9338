#include "elevation/void_fill.h"

#include <cmath>

namespace {

// Marks a void already queued for the next pass; invalid, so it never counts as a neighbour.
constexpr float kQueued = -1.0e30f;
constexpr float kVoid = 32768.0f;

struct Neighbourhood {
    int dr[24], dc[24];
    std::int64_t delta[24]; // index offset in the grid
    double w[24];           // distance in samples
};

Neighbourhood neighbourhood(int columns)
{
    Neighbourhood n{};
    int k = 0;
    for (int dr = -2; dr <= 2; ++dr)
        for (int dc = -2; dc <= 2; ++dc)
            if (dr != 0 || dc != 0) {
                n.dr[k] = dr;
                n.dc[k] = dc;
                n.delta[k] = std::int64_t(dr) * columns + dc;
                // inverse distance: the nearest valid samples shape the fill most
                n.w[k] = 1.0 / std::sqrt(double(dr * dr + dc * dc));
                ++k;
            }
    return n;
}

} // namespace

void VoidFillScratch::trim(std::size_t cells)
{
    for (auto *list : {&pending, &next, &stranded})
        if (list->capacity() > cells)
            *list = {};
    if (filled.capacity() > cells)
        filled = {};
}

std::int64_t fillVoids(std::span<float> grid, int rows, int columns, std::span<const std::int64_t> candidates,
                       VoidFillScratch *scratch, float unreachable, float noData)
{
    // Cells holding `noData` are neither filled nor used (NaN, the default, matches no cell).
    auto fillable = [noData](float v) { return !isValidHeight(v) && v != noData && v != kQueued; };
    if (rows <= 0 || columns <= 0 || grid.size() < std::size_t(rows) * std::size_t(columns))
        return 0;
    const std::int64_t cells = std::int64_t(rows) * columns;
    std::vector<std::int64_t> scanned;
    if (candidates.empty()) {
        for (std::int64_t i = 0; i < cells; ++i)
            if (fillable(grid[i]))
                scanned.push_back(i);
        candidates = scanned;
    }
    // Keep each void once; drop listed cells that are not (or no longer) voids. Cells travel as
    // row and column so that no pass divides by the row length.
    using Cell = VoidFillScratch::Cell;
    using Fill = VoidFillScratch::Fill;
    VoidFillScratch local;
    VoidFillScratch &work = scratch ? *scratch : local;
    std::vector<Cell> &pending = work.pending;
    std::vector<Cell> &next = work.next;
    std::vector<Cell> &stranded = work.stranded; // voids left empty by some pass; may be reached later
    std::vector<Fill> &filled = work.filled;
    pending.clear();
    next.clear();
    stranded.clear();
    filled.clear();
    pending.reserve(candidates.size());
    for (std::int64_t i : candidates) {
        if (i >= 0 && i < cells && fillable(grid[i])) {
            grid[i] = kQueued;
            pending.push_back({int(i / columns), int(i % columns)});
        }
    }
    if (pending.empty())
        return 0;

    const Neighbourhood nb = neighbourhood(columns);
    float *g = grid.data();
    // Cells at least two samples from the border need no per-neighbour bounds checks.
    auto interior = [&](Cell x) { return x.r >= 2 && x.r < rows - 2 && x.c >= 2 && x.c < columns - 2; };
    auto indexOf = [&](Cell x) { return std::int64_t(x.r) * columns + x.c; };
    std::int64_t count = 0;

    // A void that stays empty in one pass can only be filled in a later one if a cell within its
    // reach was filled meanwhile, so each pass looks only at voids around the previous pass's fills.
    while (!pending.empty()) {
        filled.clear();
        for (const Cell x : pending) {
            const std::int64_t i = indexOf(x);
            double sum = 0.0, weight = 0.0;
            if (interior(x)) {
                for (int k = 0; k < 24; ++k) {
                    const float v = g[i + nb.delta[k]];
                    const double w = isValidHeight(v) ? nb.w[k] : 0.0;
                    sum += w * (isValidHeight(v) ? v : 0.0f);
                    weight += w;
                }
            } else {
                for (int k = 0; k < 24; ++k) {
                    const int rr = x.r + nb.dr[k], cc = x.c + nb.dc[k];
                    if (rr < 0 || rr >= rows || cc < 0 || cc >= columns)
                        continue;
                    const float v = g[i + nb.delta[k]];
                    if (isValidHeight(v)) {
                        sum += v * nb.w[k];
                        weight += nb.w[k];
                    }
                }
            }
            if (weight > 0.0) {
                filled.push_back({x, float(sum / weight)});
            } else {
                g[i] = kVoid; // no longer queued
                stranded.push_back(x);
            }
        }
        for (const Fill &f : filled)
            g[indexOf(f.cell)] = f.value;
        count += std::int64_t(filled.size());

        next.clear();
        auto enqueue = [&](Cell y) {
            float &v = g[indexOf(y)];
            if (fillable(v)) {
                v = kQueued;
                next.push_back(y);
            }
        };
        for (const Fill &f : filled) {
            const bool inside = interior(f.cell);
            for (int k = 0; k < 24; ++k) {
                const Cell y{f.cell.r + nb.dr[k], f.cell.c + nb.dc[k]};
                if (inside || (y.r >= 0 && y.r < rows && y.c >= 0 && y.c < columns))
                    enqueue(y);
            }
        }
        pending.swap(next);
    }
    // Nothing valid in reach (open sea, an all-void box).
    for (const Cell x : stranded)
        if (!isValidHeight(g[indexOf(x)]))
            g[indexOf(x)] = unreachable;
    return count;
}
