/*
 * Fills a diagram's settings with defaults and gives typed access to a settings record held as raw
 * bytes.
 */
#include "profile/plot_settings.h"

#include <cstring>

void set_plot_defaults(PlotSettings &s, std::uint32_t windowColour) {
    // Clears the padding and the unused tail of fontName too, so equal settings have equal bytes.
    s = PlotSettings{};
    s.backgroundColor = windowColour;
    s.fontColor = plot_argb(255, 0, 0, 0);
    s.latticeColor = plot_argb(100, 0, 0, 0);
    s.drawYLabel = s.drawXLabel = s.drawTitle = s.drawXGrid = s.drawYGrid = 1;
    s.normalFontSize = 6;
    s.titleFontSize = 10;
    std::strcpy(s.fontName, "Arial");
    s.xmax = 1;
    s.xmin = -1;
    s.ymax = 1;
    s.ymin = -1;
    s.margin = 5;
    s.width = 450;
    s.height = 300;
    s.autoscale = 1;
    s.fillSingleColor = 0;
    s.fillColor = plot_argb(150, 0, 255, 0);
    s.drawLine = 1;
    s.lineColor = plot_argb(255, 0, 0, 0);
    s.shownPoints = 100;
}

PlotSettings &plot_settings_of(std::span<std::uint8_t, sizeof(PlotSettings)> bytes) {
    // No copy is made: writes through the reference change the caller's bytes.
    return *reinterpret_cast<PlotSettings *>(bytes.data());
}
