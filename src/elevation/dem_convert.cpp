/*
 * Turns a folder of xyz text files, one UTM point per line, into one-degree height tiles written
 * to the same folder. The files are read twice: first to find the extent of the points, then to
 * put their heights into a grid of that size. Each tile sample is then projected from latitude and
 * longitude into the grid and interpolated there. A height of 0 means no data throughout, from the
 * empty grid to the finished tiles. Problems are collected in the result, which the summary turns
 * into one line of text.
 */
#include "elevation/dem_convert.h"

#include "common/save_file.h"
#include "elevation/cubic_kernel.h"
#include "elevation/height_server.h"
#include "elevation/utm.h"

#include <QDir>
#include <QFile>
#include <QIODevice>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

namespace {

// Longer lines are not terrain-model data; their rest is skipped.
constexpr qint64 kMaxLineBytes = 512;

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Calls `line` for every line of the file, at most kMaxLineBytes of it.
template <class F> void forEachLine(QFile &file, F &&line)
{
    char buffer[kMaxLineBytes + 1];
    while (true) {
        // readLine keeps one byte of the buffer for the closing zero, so n is at most
        // kMaxLineBytes.
        const qint64 n = file.readLine(buffer, sizeof buffer);
        if (n <= 0)
            return;
        // A last line without a newline is still whole, so reaching the end of the file counts as
        // well.
        const bool complete = buffer[n - 1] == '\n' || file.atEnd();
        if (!complete) {
            // Overlong: drop the rest of it.
            char rest[256];
            qint64 m;
            do {
                m = file.readLine(rest, sizeof rest);
            } while (m > 0 && rest[m - 1] != '\n');
            // The null text makes parseDgmLine refuse the line, so an overlong one is counted as
            // skipped like other unusable lines.
            line(nullptr, 0);
            continue;
        }
        line(buffer, std::size_t(n));
    }
}

// Heights by row, row 0 at yMin and column 0 at xMin, so rows run from south to north. Cells are
// spacing metres apart, and a cell holding 0 has no data.
struct Grid {
    std::int64_t xMin = 0, yMin = 0;
    int spacing = 1;
    int rows = 0, columns = 0;
    std::vector<float> z;
    float at(int r, int c) const { return z[std::size_t(r) * std::size_t(columns) + std::size_t(c)]; }
};

// Height at UTM position (x, y) by 6 x 6 cubic convolution; 0 outside the grid or where the
// kernel touches a cell without data.
double interpolate(const Grid &g, double x, double y)
{
    const double J = (x - double(g.xMin)) / g.spacing;
    const double K = (y - double(g.yMin)) / g.spacing;
    const double fm = std::floor(J), fo = std::floor(K);
    // The kernel reads cells M - 2 to M + 3, and likewise for rows. With 10 columns M may run from
    // 2 to 6, which touches cells 0 to 9. Written as a negation so that a NaN position is refused
    // too, before the conversion to int.
    if (!(fm > 1 && fm < g.columns - 3 && fo > 1 && fo < g.rows - 3))
        return 0.0;
    const int M = int(fm), O = int(fo);
    double wx[6], wy[6];
    // Weight 2 belongs to cell M itself, which is why the window below starts at M - 2 and O - 2.
    cubic_kernel::weights(J - fm, wx);
    cubic_kernel::weights(K - fo, wy);
    double sum = 0.0;
    for (int i = 0; i < 6; ++i) {
        const float *row = g.z.data() + std::size_t(O - 2 + i) * std::size_t(g.columns) + std::size_t(M - 2);
        double rowSum = 0.0;
        for (int j = 0; j < 6; ++j) {
            // One empty cell spoils the whole sample: mixing its 0 into the sum would pull the
            // height down near gaps and borders.
            if (row[j] == 0.0f)
                return 0.0;
            rowSum += row[j] * wx[j];
        }
        sum += rowSum * wy[i];
    }
    return sum;
}

struct GeoBox {
    double latMin, latMax, lonMin, lonMax;
};

// Geographic box of the grid's rectangle: its outline, densely sampled, projected back.
GeoBox outlineBox(const Grid &g)
{
    const double x0 = double(g.xMin), x1 = double(g.xMin) + double(g.columns - 1) * g.spacing;
    const double y0 = double(g.yMin), y1 = double(g.yMin) + double(g.rows - 1) * g.spacing;
    // Starts inside out, so the first point added sets all four limits.
    GeoBox box{1e9, -1e9, 1e9, -1e9};
    auto add = [&](double x, double y) {
        const utm::LatLon p = utm::toLatLon(x, y);
        box.latMin = std::min(box.latMin, p.lat);
        box.latMax = std::max(box.latMax, p.lat);
        box.lonMin = std::min(box.lonMin, p.lon);
        box.lonMax = std::max(box.lonMax, p.lon);
    };
    // The corners alone would not do: parallels and meridians are curved in UTM, so the extreme
    // latitude or longitude can lie in the middle of an edge.
    constexpr int kSteps = 256;
    for (int i = 0; i <= kSteps; ++i) {
        const double fx = x0 + (x1 - x0) * i / kSteps, fy = y0 + (y1 - y0) * i / kSteps;
        add(fx, y0);
        add(fx, y1);
        add(x0, fy);
        add(x1, fy);
    }
    return box;
}

QStringList inputFiles(const QString &folder)
{
    QStringList files;
    const QDir dir(folder);
    // Sorted by name, which fixes the outcome where files overlap: the later file overwrites the
    // height of a shared cell.
    for (const QString &name : dir.entryList(QDir::Files | QDir::Readable, QDir::Name))
        if (name.endsWith(QLatin1String("xyz")))
            files << dir.filePath(name);
    return files;
}

} // namespace

std::optional<DgmLine> parseDgmLine(const char *text, std::size_t length)
{
    if (!text)
        return std::nullopt;
    const char *p = text, *end = text + length;
    double v[3];
    for (double &value : v) {
        while (p < end && isBlank(*p))
            ++p;
        // from_chars does not accept a leading plus sign, so it is stepped over here.
        if (p < end && *p == '+')
            ++p;
        const auto [next, ec] = std::from_chars(p, end, value);
        if (ec != std::errc() || next == p)
            return std::nullopt;
        // A number must end at a blank or at the end of the line, so "384000,5" is refused rather
        // than read as 384000. Text after the third number is ignored.
        if (next < end && !isBlank(*next))
            return std::nullopt;
        p = next;
    }
    // Eastings and northings of any UTM zone; heights of this planet.
    if (!(std::fabs(v[0]) < 1e7 && std::fabs(v[1]) < 1e7 && std::fabs(v[2]) < 1e5))
        return std::nullopt;
    return DgmLine{v[0], v[1], v[2]};
}

DgmConversionResult convertDgm(const QString &folder, int spacing, int samplesPerDegree,
                               const std::function<void(const QString &)> &progress)
{
    DgmConversionResult result;
    auto say = [&](const QString &text) {
        if (progress)
            progress(text);
    };
    if (spacing <= 0 || samplesPerDegree <= 0 || samplesPerDegree > 100000) {
        result.errors << QStringLiteral("bad grid spacing or tile resolution");
        return result;
    }
    const QStringList files = inputFiles(folder);

    // Pass 1: extent of the integer positions.
    std::int64_t xMin = 0, xMax = 0, yMin = 0, yMax = 0;
    bool any = false;
    QStringList readable;
    for (const QString &path : files) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            result.unreadable << path;
            continue;
        }
        readable << path;
        say(QStringLiteral("Reading %1 ...").arg(QDir::toNativeSeparators(path)));
        forEachLine(file, [&](const char *text, std::size_t n) {
            const std::optional<DgmLine> line = parseDgmLine(text, n);
            if (!line) {
                ++result.skippedLines;
                return;
            }
            // The fraction is cut off, so 384000.5 counts as 384000. Pass 2 must convert in the
            // same way, or points could miss the extent found here.
            const std::int64_t x = std::int64_t(line->x), y = std::int64_t(line->y);
            if (!any) {
                xMin = xMax = x;
                yMin = yMax = y;
                any = true;
            }
            xMin = std::min(xMin, x);
            xMax = std::max(xMax, x);
            yMin = std::min(yMin, y);
            yMax = std::max(yMax, y);
        });
    }
    result.filesRead = int(readable.size());
    if (!any) {
        result.errors << QStringLiteral("no terrain-model data in %1").arg(QDir::toNativeSeparators(folder));
        return result;
    }

    Grid grid;
    grid.xMin = xMin;
    grid.yMin = yMin;
    grid.spacing = spacing;
    // Both ends count: positions 1000 to 1999 at spacing 1 make 1000 columns. Coordinates are
    // below 1e7 in size, so the product cannot overflow 64 bits, and it is checked before the
    // sizes are narrowed to int and the memory is taken.
    const std::int64_t rows = (yMax - yMin) / spacing + 1, columns = (xMax - xMin) / spacing + 1;
    if (rows * columns > kMaxDgmGridCells) {
        result.errors << QStringLiteral("the terrain model spans %1 x %2 grid cells, more than can be held")
                             .arg(columns)
                             .arg(rows);
        return result;
    }
    grid.rows = int(rows);
    grid.columns = int(columns);
    result.gridRows = grid.rows;
    result.gridColumns = grid.columns;
    grid.z.assign(std::size_t(rows * columns), 0.0f);

    // Pass 2: the heights into their cells.
    for (const QString &path : readable) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        forEachLine(file, [&](const char *text, std::size_t n) {
            const std::optional<DgmLine> line = parseDgmLine(text, n);
            if (!line)
                return;
            // Division rounds down to the cell: at spacing 10 an offset of 25 lands in row 2. If
            // several points fall into one cell the last one stays, though each is counted.
            const std::int64_t r = (std::int64_t(line->y) - yMin) / spacing;
            const std::int64_t c = (std::int64_t(line->x) - xMin) / spacing;
            if (r < 0 || r >= rows || c < 0 || c >= columns)
                return; // the file changed between the passes
            grid.z[std::size_t(r * columns + c)] = float(line->z);
            ++result.points;
        });
    }

    // Tiles covering the grid. Samples outside the padded box cannot touch the grid and are 0
    // without being projected.
    const GeoBox box = outlineBox(grid);
    constexpr double kPad = 1e-3;
    // A tile reaches from its whole degree to the next, so a box ending exactly on a degree needs
    // no further tile: 47.2 to 48.0 gives only 47, while 47.2 to 48.3 gives 47 and 48. The max
    // keeps one tile when the box is a single point on a degree.
    const int laFirst = int(std::floor(box.latMin)), laLast = std::max(laFirst, int(std::ceil(box.latMax)) - 1);
    const int loFirst = int(std::floor(box.lonMin)), loLast = std::max(loFirst, int(std::ceil(box.lonMax)) - 1);
    const int spd = samplesPerDegree;
    const double unit = spd > 3999 ? 32.0 : 1.0;
    const QDir out(folder);
    for (int la = std::max(laFirst, -90); la <= std::min(laLast, 89); ++la) {
        for (int lo = std::max(loFirst, -180); lo <= std::min(loLast, 179); ++lo) {
            const QString path = out.filePath(tileName(la, lo));
            say(QStringLiteral("Writing %1 ...").arg(QDir::toNativeSeparators(path)));
            // Columns whose longitude can fall on the grid.
            const int cFirst = std::clamp(int(std::ceil((box.lonMin - kPad - lo) * spd)), 0, spd + 1);
            const int cLast = std::clamp(int(std::floor((box.lonMax + kPad - lo) * spd)), -1, spd);
            QString error;
            const bool ok = montavio::saveFileAtomically(
                path,
                [&](QIODevice &device) {
                    // Each tile has spd + 1 samples per side, two bytes each, so neighbouring
                    // tiles repeat their common edge. At 1200 that is 1201 by 1201 samples.
                    QByteArray row(2 * (spd + 1), '\0');
                    // Rows are written from north to south, against the order of the grid. The
                    // buffer is reused, so it must be cleared before each row.
                    for (int k = spd; k >= 0; --k) {
                        row.fill('\0');
                        const double lat = la + double(k) / spd;
                        if (lat >= box.latMin - kPad && lat <= box.latMax + kPad) {
                            for (int c = cFirst; c <= cLast; ++c) {
                                const double lon = lo + double(c) / spd;
                                const utm::Point p = utm::fromLatLon(lat, lon);
                                const double h = interpolate(grid, p.easting, p.northing);
                                const auto v = std::uint16_t(std::int32_t(h * unit) & 0xffff);
                                // High byte first, whatever the byte order of the machine.
                                row[2 * c] = char(v >> 8);
                                row[2 * c + 1] = char(v & 0xff);
                            }
                        }
                        if (device.write(row) != row.size())
                            return false;
                    }
                    return true;
                },
                &error);
            // A tile that fails is noted and the remaining ones are still tried, so a result can
            // hold both tiles and errors.
            if (ok)
                result.tilesWritten << path;
            else
                result.errors << QStringLiteral("%1 could not be written: %2")
                                     .arg(QDir::toNativeSeparators(path), error);
        }
    }
    return result;
}

QString dgmConversionSummary(const DgmConversionResult &result)
{
    // Without a single tile the counts would say nothing useful, so only the errors are given.
    // Otherwise they follow the counts, as in "2 tiles written from 3 files (900 points), 1 files
    // unreadable".
    if (!result.errors.isEmpty() && result.tilesWritten.isEmpty())
        return result.errors.join(QStringLiteral("; "));
    QString text = QStringLiteral("%1 tiles written from %2 files (%3 points)")
                       .arg(result.tilesWritten.size())
                       .arg(result.filesRead)
                       .arg(result.points);
    if (!result.unreadable.isEmpty())
        text += QStringLiteral(", %1 files unreadable").arg(result.unreadable.size());
    if (!result.errors.isEmpty())
        text += QStringLiteral("; ") + result.errors.join(QStringLiteral("; "));
    return text;
}
