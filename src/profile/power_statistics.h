#pragma once
// Range statistics of a ride given as per-point series: seconds from the start, power and
// heart rate at each point. Indices ia < ib name the range; every function returns 0 unless
// both are valid and the range takes time. GUI-free, plain C++.
#include <cstdint>
#include <span>

// Σ (seconds[k] - seconds[k-1]) · bpm[k] over k = ia+1 .. ib, divided by the range's time.
double mean_bpm_between(std::span<const double> seconds, std::span<const double> bpm, int ia, int ib);

// Normalized power: the fourth-power mean of the 30-second rolling mean power, each window
// weighted by its length.
double normalized_power_between(std::span<const double> seconds, std::span<const double> power, int ia, int ib);

// The heart-rate limit for a record date (seconds since 1970): 169 bpm in 2018, falling by
// 0.8 bpm per year.
double heart_rate_limit(std::int64_t recordDate);
// Training load per second at a heart rate (weight per minute / 60); 0 below 0.575 of the
// limit, 5/60 above 1.2 of it.
double trimp_weight(int bpm, double limit);
// TRIMP: Σ over k = ia+1 .. ib-1 of (seconds[k+1] - seconds[k]) · weight(bpm[k]).
double trimp_between(std::span<const double> seconds, std::span<const double> bpm, int ia, int ib,
                     std::int64_t recordDate);
