/*
 * Computes mean heart rate, normalized power and training load for an index range of a ride. The
 * range functions first pass valid_range, which also rules out a range without duration, and then
 * sum over the steps between neighbouring points. trimp_between derives one limit from the record
 * date and weighs heart rates against it through trimp_weight.
 */
#include "profile/power_statistics.h"

#include <cmath>

namespace {

// The signs are tested before the casts, since a negative int would turn into a huge index.
// seconds may be longer than the series, but not shorter.
bool valid_range(std::size_t n, int ia, int ib, std::span<const double> seconds) {
    return ia >= 0 && ib >= 0 && std::size_t(ia) < n && std::size_t(ib) < n && seconds.size() >= n &&
           seconds[std::size_t(ib)] > seconds[std::size_t(ia)];
}

constexpr double kTrimpDate0 = 1514764800; // 2018-01-01
constexpr double kYear = 31557600;

} // namespace

double mean_bpm_between(std::span<const double> seconds, std::span<const double> bpm, int ia, int ib) {
    if (!valid_range(bpm.size(), ia, ib, seconds))
        return 0;
    double sum = 0;
    // A step carries the value at its end, so bpm[ia] does not count.
    for (int k = ia + 1; k <= ib; ++k)
        sum += (seconds[std::size_t(k)] - seconds[std::size_t(k) - 1]) * bpm[std::size_t(k)];
    return sum / (seconds[std::size_t(ib)] - seconds[std::size_t(ia)]);
}

double normalized_power_between(std::span<const double> seconds, std::span<const double> power, int ia, int ib) {
    if (!valid_range(power.size(), ia, ib, seconds))
        return 0;
    // The window's energy is kept as a running sum: added at its end, removed at its start.
    int i = ia;
    double windowEnergy = 0, sum4 = 0, sumW = 0;
    for (int j = ia + 1; j <= ib; ++j) {
        const std::size_t uj = std::size_t(j);
        windowEnergy += (seconds[uj] - seconds[uj - 1]) * power[uj];
        // With points every 10 s from 0 and j at 40 s, i moves on to 10 s and leaves a 30 s
        // window. After a gap of more than 30 s, i catches up with j and the empty window is
        // skipped below.
        while (seconds[uj] - seconds[std::size_t(i)] > 30) {
            ++i;
            windowEnergy -= (seconds[std::size_t(i)] - seconds[std::size_t(i) - 1]) * power[std::size_t(i)];
        }
        const double w = seconds[uj] - seconds[std::size_t(i)];
        if (w <= 0)
            continue;
        const double p = windowEnergy / w;
        sum4 += p * p * p * p * w;
        sumW += w;
    }
    return sumW > 0 ? std::pow(sum4 / sumW, 0.25) : 0;
}

double heart_rate_limit(std::int64_t recordDate) {
    return 169 - 0.8 * (double(recordDate) - kTrimpDate0) / kYear;
}

double trimp_weight(int bpm, double limit) {
    // (fraction of the limit, weight per minute)
    static constexpr double table[][2] = {{0.575, 0},  {0.66, 0.25}, {0.76, 0.42}, {0.84, 1},
                                          {0.915, 1.5}, {0.985, 2.5}, {1.02, 3.33}, {1.2, 5}};
    if (bpm <= 0)
        return 0;
    const double b = bpm;
    // With limit 169, 120 bpm lies between 111.54 (weight 0.25) and 128.44 (0.42): 0.25 + 0.17 ·
    // 8.46 / 16.9 ≈ 0.335 per minute, about 0.0056 per second.
    double prevX = 0, prevW = 0;
    for (const auto &point : table) {
        const double x = point[0] * limit;
        if (b <= x)
            return (x > prevX ? prevW + (point[1] - prevW) * (b - prevX) / (x - prevX) : point[1]) / 60;
        prevX = x;
        prevW = point[1];
    }
    return 5.0 / 60;
}

double trimp_between(std::span<const double> seconds, std::span<const double> bpm, int ia, int ib,
                     std::int64_t recordDate) {
    if (!valid_range(bpm.size(), ia, ib, seconds))
        return 0;
    const double limit = heart_rate_limit(recordDate);
    double sum = 0;
    for (int k = ia + 1; k <= ib - 1; ++k) {
        const std::size_t uk = std::size_t(k);
        const double b = bpm[uk];
        // Converting NaN or an out-of-range double to int is undefined, hence the finite check and
        // the clamp before the cast.
        const int whole = std::isfinite(b) ? int(std::fmax(-1.0, std::fmin(b, 1e6))) : 0;
        sum += (seconds[uk + 1] - seconds[uk]) * trimp_weight(whole, limit);
    }
    return sum;
}
