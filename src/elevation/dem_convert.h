#pragma once

// Conversion of gridded terrain-model text files ("x y z" per line: UTM zone 33 easting and
// northing in metres, height in metres, on a regular grid) into .hgt tiles, by 6 x 6 cubic
// convolution at every tile sample.

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>

struct DgmLine {
    double x = 0.0, y = 0.0, z = 0.0;
};

// One input line: three numbers separated by blanks or tabs. Lines with fewer than three numbers,
// or with values outside any UTM grid, give nothing.
std::optional<DgmLine> parseDgmLine(const char *text, std::size_t length);

struct DgmConversionResult {
    int filesRead = 0;
    QStringList unreadable;       // input files that could not be opened
    std::int64_t points = 0;      // lines stored in the grid
    std::int64_t skippedLines = 0; // lines without three usable numbers
    int gridRows = 0, gridColumns = 0;
    QStringList tilesWritten; // paths
    QStringList errors;       // one line per failure (grid too large, tile not written, ...)
};

// Cells of the input grid above this many are refused (4 bytes each).
constexpr std::int64_t kMaxDgmGridCells = std::int64_t(1) << 28;

// Reads every file ending in "xyz" in `folder` and writes the tiles covering it into the same
// folder: samples per degree above 3999 store heights in 1/32 m, others in metres.
// `progress` (optional) receives short status texts.
DgmConversionResult convertDgm(const QString &folder, int spacing, int samplesPerDegree,
                               const std::function<void(const QString &)> &progress = {});

// A one-line summary for the status line.
QString dgmConversionSummary(const DgmConversionResult &result);
