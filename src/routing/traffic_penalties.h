/*
 * Keeps the penalty table in memory as plain floats and converts it to and from its stored form,
 * assembling each float from its bytes by shifts so the result doesn't depend on the machine's
 * byte order. The two conversions walk the table in the same row-by-row order and undo each other
 * exactly. The enums, the default values and the captions all rely on that one order.
 */
#pragma once
// Traffic-restriction penalties: three rows (short in km, flat in height metres, fast in
// seconds) of seven columns, stored as 84 little-endian bytes in the settings record.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>

struct TrafficPenalties {
    enum Row { Short = 0, Flat = 1, Fast = 2, RowCount = 3 };
    enum Column { GiveWay = 0, Stop, TrafficLights, Forbidden, BicycleNo, TurnForbidden, OneWay, ColumnCount };
    static constexpr std::size_t kBytes = 84;
    static constexpr int kCount = 21;

    float rows[RowCount][ColumnCount] = {{0.02f, 0.04f, 0.2f, 0.6f, 2, 10, 20},
                                         {5, 10, 50, 150, 500, 1000, 2000},
                                         {5, 10, 50, 150, 500, 1000, 2000}};

    // r must be 0 to 2; the pointer leads to ColumnCount floats and is valid only as long as this
    // object.
    const float *row(int r) const { return rows[r]; }

    static TrafficPenalties fromBytes(std::span<const std::uint8_t, kBytes> bytes) {
        TrafficPenalties p;
        for (int i = 0; i < kCount; ++i) {
            std::uint32_t v = 0;
            for (int b = 0; b < 4; ++b)
                v |= std::uint32_t(bytes[std::size_t(4 * i + b)]) << (8 * b);
            // Example: i = 9 is row 1, column 2, the flat penalty for traffic lights, read from
            // bytes 36 to 39.
            p.rows[i / 7][i % 7] = std::bit_cast<float>(v);
        }
        return p;
    }
    void toBytes(std::span<std::uint8_t, kBytes> bytes) const {
        for (int i = 0; i < kCount; ++i) {
            const auto v = std::bit_cast<std::uint32_t>(rows[i / 7][i % 7]);
            for (int b = 0; b < 4; ++b)
                bytes[std::size_t(4 * i + b)] = std::uint8_t(v >> (8 * b));
        }
    }
};
// The loops rely on 21 four-byte floats without padding; a new row or column must also change
// kBytes, kCount and the 7 in the index arithmetic.
static_assert(sizeof(TrafficPenalties) == TrafficPenalties::kBytes);

// Captions of the penalty dialog.
inline constexpr const char *kPenaltyRowCaptions[TrafficPenalties::RowCount] = {"short-Mode (km)", "flat-Mode (Hm)",
                                                                               "fast-Mode (s)"};
// Same order as the Column enum, since the caption is found by index.
inline constexpr const char *kPenaltyColumnCaptions[TrafficPenalties::ColumnCount] = {
    "give way", "stop", "traffic lights", "forbidden", "bicycle No", "turn forbidden", "one Way"};
