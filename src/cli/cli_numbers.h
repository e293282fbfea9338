#pragma once
// Figures in the JSON output as far as the data holds them: lengths in km to the metre,
// heights and ascents to the decimetre, times and powers to a tenth. Ids and counts stay exact.
#include <cmath>

inline double json_rounded(double v, int decimals) {
    const double f = std::pow(10.0, decimals);
    return std::isfinite(v) ? std::round(v * f) / f : v;
}
inline double json_km(double v) {
    return json_rounded(v, 3);
}
inline double json_m(double v) {
    return json_rounded(v, 1);
}
inline double json_s(double v) {
    return json_rounded(v, 1);
}
inline double json_w(double v) {
    return json_rounded(v, 1);
}
