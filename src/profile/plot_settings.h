#pragma once
// The look and the ranges of one diagram: 200 bytes, the main window's copy stored in the
// settings record and viewed in place. Fields sit at their file offsets on a little-endian
// host. GUI-free.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>

struct PlotSettings {
    std::uint32_t backgroundColor; // ARGB
    std::uint32_t fontColor;       // also axes and ticks
    std::uint32_t latticeColor;    // grid lines
    std::uint8_t drawYLabel, drawXLabel, drawTitle, drawXGrid, drawYGrid, pad17[3];
    std::int32_t normalFontSize; // points; ticks and axis labels
    std::int32_t titleFontSize;
    char fontName[100]; // zero-terminated
    double xmax, xmin, ymax, ymin;
    std::int32_t margin; // pixels
    std::int32_t width, height; // size of the exported PNG
    std::uint8_t autoscale, fillSingleColor, pad174[2];
    std::uint32_t fillColor;
    std::uint8_t drawLine, pad181[3];
    std::uint32_t lineColor;
    std::uint8_t pad188[4];
    double shownPoints; // points drawn per view
};
static_assert(std::endian::native == std::endian::little, "the record is viewed in place");
static_assert(std::is_standard_layout_v<PlotSettings> && std::is_trivially_copyable_v<PlotSettings>);
static_assert(sizeof(PlotSettings) == 200);
static_assert(offsetof(PlotSettings, drawYLabel) == 12 && offsetof(PlotSettings, drawYGrid) == 16);
static_assert(offsetof(PlotSettings, normalFontSize) == 20 && offsetof(PlotSettings, fontName) == 28);
static_assert(offsetof(PlotSettings, xmax) == 128 && offsetof(PlotSettings, ymin) == 152);
static_assert(offsetof(PlotSettings, margin) == 160 && offsetof(PlotSettings, height) == 168);
static_assert(offsetof(PlotSettings, autoscale) == 172 && offsetof(PlotSettings, fillColor) == 176);
static_assert(offsetof(PlotSettings, drawLine) == 180 && offsetof(PlotSettings, lineColor) == 184);
static_assert(offsetof(PlotSettings, shownPoints) == 192);

constexpr std::uint32_t plot_argb(int a, int r, int g, int b) {
    return (std::uint32_t(a) << 24) | (std::uint32_t(r) << 16) | (std::uint32_t(g) << 8) | std::uint32_t(b);
}

// The values of the "Default" button; the background is the palette's window colour.
void set_plot_defaults(PlotSettings &s, std::uint32_t windowColour);

// The record viewed over its bytes (the settings image is 8-byte aligned).
PlotSettings &plot_settings_of(std::span<std::uint8_t, sizeof(PlotSettings)> bytes);
