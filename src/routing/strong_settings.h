#pragma once
// The settings of the climb-seeking STRONG modes: one 48-byte record per mode, stored in the
// settings image in the order m, s, c. GUI-free.
#include <cstddef>
#include <cstdint>

// Field offsets match the stored record, so the settings dialogs can bind rows with offsetof.
struct STRONGsettings {
    double radiusFactor = 1.5;  // search ellipse: factor on the start-to-end distance
    double radiusAbsolut = 5.0; // search ellipse: km added
    uint32_t step = 40;         // width of one result step (Hm or points)
    uint32_t maxTotal = 1500;   // largest amount computed
    double maxhmperkm = 35.0;   // largest amount per km of search radius
    uint16_t dhmin = 200;       // a climb counts only with more ascent than this (m)
    float downtoupmax = 0.1f;   // a climb ends when descent/ascent exceeds this
    float minP = 5.0f;          // a climb's points count only above this
    bool noRestrictions = true; // true: plain amounts; false: only counted climbs

    enum Mode { M = 0, S = 1, C = 2 };
    static constexpr std::size_t kRecordSize = 48;
    static STRONGsettings defaults(Mode mode);
    // Little-endian record of kRecordSize bytes.
    static STRONGsettings fromBytes(const uint8_t *record);
    void toBytes(uint8_t *record) const;
};
static_assert(offsetof(STRONGsettings, step) == 16 && offsetof(STRONGsettings, maxhmperkm) == 24 &&
              offsetof(STRONGsettings, dhmin) == 32 && offsetof(STRONGsettings, downtoupmax) == 36 &&
              offsetof(STRONGsettings, minP) == 40 && offsetof(STRONGsettings, noRestrictions) == 44 &&
              sizeof(STRONGsettings) == STRONGsettings::kRecordSize);

// What a calculation computes, from its ends: the search radius (km), the largest amount and
// the number of result steps N = maximum / step + 1.
struct StrongExtent {
    double radius = 0;
    uint32_t maximum = 0;
    int32_t stepCount = 0;
};
// distanceKm: between start and end, used when both exist. A step of 0 counts as 1.
StrongExtent strong_extent(const STRONGsettings &s, bool haveStart, bool haveEnd, double distanceKm);
