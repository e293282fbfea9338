#pragma once

// The 6-point cubic convolution kernel (Keys, fourth order) and its derivative, evaluated at the
// six sample offsets f + 2 - k (k = 0..5) around a position with fractional part f in [0, 1).
// The pieces are written in factored form so that they are exactly 0 or 1 on sample lines:
// a position on a sample returns that sample unchanged.

namespace cubic_kernel {

// t in [0, 1]
inline double inner(double t) { return (t - 1.0) * ((4.0 / 3.0) * t * t - t - 1.0); }
// t in [1, 2]
inline double middle(double t) { return (t - 1.0) * (t - 2.0) * (-7.0 / 12.0 * t + 5.0 / 4.0); }
// t in [2, 3]
inline double outer(double t) { return (t - 2.0) * (t - 3.0) * (t / 12.0 - 0.25); }

inline double innerSlope(double t) { return 4.0 * t * t - 14.0 / 3.0 * t; }
inline double middleSlope(double t) { return -21.0 / 12.0 * t * t + 6.0 * t - 59.0 / 12.0; }
inline double outerSlope(double t) { return 3.0 / 12.0 * t * t - 4.0 / 3.0 * t + 7.0 / 4.0; }

inline void weights(double f, double w[6])
{
    w[0] = outer(f + 2.0);
    w[1] = middle(f + 1.0);
    w[2] = inner(f);
    w[3] = inner(1.0 - f);
    w[4] = middle(2.0 - f);
    w[5] = outer(3.0 - f);
}

// K'(s) on the signed offsets; the kernel is even, so its slope is odd.
inline void derivatives(double f, double d[6])
{
    d[0] = outerSlope(f + 2.0);
    d[1] = middleSlope(f + 1.0);
    d[2] = innerSlope(f);
    d[3] = -innerSlope(1.0 - f);
    d[4] = -middleSlope(2.0 - f);
    d[5] = -outerSlope(3.0 - f);
}

} // namespace cubic_kernel
