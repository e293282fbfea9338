/*
 * Converts a settings record to and from its stored bytes, supplies each mode's starting values,
 * and derives from a record how far a calculation reaches. The byte helpers at the top carry both
 * conversions, so fromBytes and toBytes must use the same offset and width for every field.
 * strong_extent works on a finished record and leaves it unchanged.
 */
#include "routing/strong_settings.h"

#include <QtEndian>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace {
// A floating-point value is read as an integer of the same width and then reinterpreted bit by
// bit, so the byte order is settled before the bits count as a number.
template <class T> T get(const uint8_t *p) {
    if constexpr (std::is_floating_point_v<T>) {
        using U = std::conditional_t<sizeof(T) == 8, uint64_t, uint32_t>;
        return std::bit_cast<T>(qFromLittleEndian<U>(p));
    } else {
        return qFromLittleEndian<T>(p);
    }
}
template <class T> void put(uint8_t *p, T v) {
    if constexpr (std::is_floating_point_v<T>) {
        using U = std::conditional_t<sizeof(T) == 8, uint64_t, uint32_t>;
        qToLittleEndian<U>(std::bit_cast<U>(v), p);
    } else {
        qToLittleEndian<T>(v, p);
    }
}
} // namespace

STRONGsettings STRONGsettings::defaults(Mode mode) {
    STRONGsettings s;
    switch (mode) {
    // Mode M is the member initialisers unchanged; the other cases override only what differs, so
    // changing an initialiser also changes them wherever they don't set that field.
    case M:
        break;
    case S:
        s.radiusFactor = 3.0;
        s.radiusAbsolut = 200.0;
        s.step = 15;
        s.maxTotal = 10000;
        break;
    case C:
        s.step = 2;
        s.maxTotal = 200;
        s.maxhmperkm = 15.0;
        s.noRestrictions = false;
        break;
    }
    return s;
}

STRONGsettings STRONGsettings::fromBytes(const uint8_t *p) {
    STRONGsettings s;
    s.radiusFactor = get<double>(p + 0);
    s.radiusAbsolut = get<double>(p + 8);
    s.step = get<uint32_t>(p + 16);
    s.maxTotal = get<uint32_t>(p + 20);
    s.maxhmperkm = get<double>(p + 24);
    s.dhmin = get<uint16_t>(p + 32);
    s.downtoupmax = get<float>(p + 36);
    s.minP = get<float>(p + 40);
    // Any non-zero byte reads as true, while toBytes writes exactly 1.
    s.noRestrictions = p[44] != 0;
    return s;
}

void STRONGsettings::toBytes(uint8_t *p) const {
    // Bytes 34-35 and 45-47 belong to no field; clearing them first makes equal settings give
    // equal records.
    std::memset(p, 0, kRecordSize);
    put<double>(p + 0, radiusFactor);
    put<double>(p + 8, radiusAbsolut);
    put<uint32_t>(p + 16, step);
    put<uint32_t>(p + 20, maxTotal);
    put<double>(p + 24, maxhmperkm);
    put<uint16_t>(p + 32, dhmin);
    put<float>(p + 36, downtoupmax);
    put<float>(p + 40, minP);
    p[44] = noRestrictions ? 1 : 0;
}

StrongExtent strong_extent(const STRONGsettings &s, bool haveStart, bool haveEnd, double distanceKm) {
    StrongExtent e;
    const uint32_t step = std::max<uint32_t>(s.step, 1);
    if (!haveStart && !haveEnd) {
        e.radius = 1e10;
        e.maximum = s.maxTotal;
    } else {
        e.radius = haveStart && haveEnd ? distanceKm * s.radiusFactor + s.radiusAbsolut : s.radiusAbsolut;
        // truncation towards zero; a negative or absurd product stays within the stored maximum
        const double perKm = std::trunc(e.radius * s.maxhmperkm);
        // Written as a negated comparison so that NaN also gives 0. Example for mode S with ends
        // 100 km apart: radius 100 * 3 + 200 = 500, times 35 is 17500, capped at 10000; with step
        // 15 that makes 666 + 1 = 667 steps.
        e.maximum = !(perKm > 0) ? 0 : uint32_t(std::min<double>(perKm, s.maxTotal));
    }
    e.stepCount = int32_t(std::min<uint32_t>(e.maximum / step + 1, uint32_t(INT32_MAX)));
    return e;
}
