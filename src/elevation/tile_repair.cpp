/*
 * Fills void samples of SRTM3 height tiles in place and merges two height files sample by sample
 * into a new one. The repair goes through a folder one tile at a time: it checks and reads the
 * file, lays its samples into a grid that also holds a strip of the neighbours, fills the voids
 * there and copies only the filled samples back. Each tile is saved before the next is loaded, so
 * a later tile is filled from neighbours already repaired. The merge shares nothing with this
 * path; it streams both files in chunks and leaves its inputs unchanged.
 */
#include "elevation/tile_repair.h"

#include "common/save_file.h"
#include "elevation/height_server.h"
#include "elevation/void_fill.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>

#include <algorithm>
#include <array>

namespace {

constexpr int kSpd = 1200;
// Both edge rows and columns belong to the tile, so adjacent tiles repeat the samples on their
// common border.
constexpr int kSide = kSpd + 1;
constexpr qint64 kTileBytes = 2 * qint64(kSide) * kSide;
constexpr std::uint16_t kVoid = 0x8000;
// Samples of the neighbours read around the tile.
constexpr int kMargin = 100;

int digits(const QString &s, int from, int count)
{
    int v = 0;
    for (int i = from; i < from + count; ++i) {
        const QChar c = s[i];
        // isDigit also accepts digits of other scripts; their codes lie above '9' and would give a
        // wrong value in the subtraction below.
        if (!c.isDigit() || c.unicode() > '9')
            return -1;
        v = v * 10 + (c.unicode() - '0');
    }
    return v;
}

// The tile's own samples, north row first; empty when the file is not an SRTM3 tile.
std::vector<std::uint16_t> readTileSamples(const QString &path, QString &error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = file.errorString();
        return {};
    }
    // The exact size is what lets the code below index 1201 x 1201 samples without further checks.
    if (file.size() != kTileBytes) {
        error = QStringLiteral("not an SRTM3 tile (%1 bytes)").arg(file.size());
        return {};
    }
    const QByteArray bytes = file.read(kTileBytes);
    if (bytes.size() != kTileBytes) {
        error = QStringLiteral("file ends early");
        return {};
    }
    std::vector<std::uint16_t> samples(std::size_t(kSide) * kSide);
    const auto *b = reinterpret_cast<const unsigned char *>(bytes.constData());
    // Samples are stored high byte first: the bytes 0x01 0x2C give 300.
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = std::uint16_t(b[2 * i] << 8 | b[2 * i + 1]);
    return samples;
}

TileRepair repairTile(const QString &folder, const QString &path, int la, int lo)
{
    TileRepair result;
    result.path = path;
    std::vector<std::uint16_t> samples = readTileSamples(path, result.error);
    if (samples.empty())
        return result;
    result.voids = std::count(samples.begin(), samples.end(), kVoid);
    if (result.voids == 0)
        return result;

    // The tile sits at grid rows and columns kMargin .. kMargin + 1200 amid its neighbours.
    HeightServer server;
    server.setSource(HeightResolution::SRTM3, folder);
    server.setMargin(kMargin);
    server.setBounds(la, la + 1, lo, lo + 1);
    // Raw keeps voids recognisable until missing neighbours are masked below. The cache limit is
    // left at 0, so a successful load holds a real grid that gridRow can write to.
    if (!server.load(TileSamples::Raw)) {
        result.error = QStringLiteral("could not be loaded");
        return result;
    }
    const int rows = server.rows(), columns = server.columns();
    const SampleBounds bounds = server.sampleBounds();
    // A missing neighbour reads as sea level; it must not pull the fill towards 0 m.
    std::array<bool, 9> present{};
    // Index 4 is the tile itself, 0 its south-west and 8 its north-east neighbour.
    for (int i = -1; i <= 1; ++i)
        for (int j = -1; j <= 1; ++j)
            present[std::size_t((i + 1) * 3 + j + 1)] = QFile::exists(tilePath(folder, la + i, lo + j));
    // Global sample indices grow northwards and eastwards: for la = 42, south is 50400 and north
    // 51600.
    const std::int64_t south = std::int64_t(la) * kSpd, north = south + kSpd;
    const std::int64_t west = std::int64_t(lo) * kSpd, east = west + kSpd;
    for (int r = 0; r < rows; ++r) {
        const std::int64_t g = bounds.rowFirst + r;
        // Rows exactly on the south or north edge count as the tile's own, which gives all 1201 of
        // them.
        const int i = g < south ? -1 : g > north ? 1 : 0;
        float *row = server.gridRow(r);
        for (int c = 0; c < columns; ++c) {
            const std::int64_t h = bounds.colFirst + c;
            const int j = h < west ? -1 : h > east ? 1 : 0;
            if (i == 0 && j == 0) {
                // The tile's own samples: on its edges the loader may have taken a neighbour's.
                const std::size_t fileRow = std::size_t(north - g), fileCol = std::size_t(h - west);
                row[c] = float(samples[fileRow * kSide + fileCol]);
            } else if (!present[std::size_t((i + 1) * 3 + j + 1)]) {
                row[c] = float(kVoid);
            }
        }
    }

    // Voids in the neighbours' strip may be filled too, but only the tile's own samples are copied
    // back.
    fillVoids(server.gridCells(), rows, columns, {}, nullptr, float(kVoid));

    for (std::size_t fileRow = 0; fileRow < std::size_t(kSide); ++fileRow) {
        // Inverse of the mapping above: file row 0 is the northern edge, the highest grid row of
        // the tile.
        const float *row = server.gridRow(int(north - std::int64_t(fileRow) - bounds.rowFirst));
        for (std::size_t fileCol = 0; fileCol < std::size_t(kSide); ++fileCol) {
            std::uint16_t &s = samples[fileRow * kSide + fileCol];
            // Measured samples are never touched, so they return to the file bit for bit.
            if (s != kVoid)
                continue;
            const float v = row[west + std::int64_t(fileCol) - bounds.colFirst];
            // A sample without a valid fill stays void and is not counted, so corrected can be
            // less than voids.
            if (isValidHeight(v)) {
                // The fraction is cut off, not rounded: 123.9 is stored as 123.
                s = std::uint16_t(int(v));
                ++result.corrected;
            }
        }
    }
    if (result.corrected == 0)
        return result;

    QByteArray bytes(int(kTileBytes), '\0');
    for (std::size_t i = 0; i < samples.size(); ++i) {
        bytes[int(2 * i)] = char(samples[i] >> 8);
        bytes[int(2 * i + 1)] = char(samples[i] & 0xff);
    }
    QString error;
    result.written = montavio::saveBytesAtomically(path, bytes, &error);
    if (!result.written) {
        result.error = error;
        // The report looks at corrected before error, so a count left here would announce a repair
        // that was not saved.
        result.corrected = 0;
    }
    return result;
}

} // namespace

// Reads the last 11 characters, so a leading folder does not matter, and letter case is ignored:
// "s01w005.HGT" gives la = -1, lo = -5. la and lo may already be set when the range check returns
// false.
bool parseTileName(const QString &path, int &la, int &lo)
{
    if (path.size() < 11)
        return false;
    const QString name = path.right(11);
    if (name.mid(7).compare(QLatin1String(".hgt"), Qt::CaseInsensitive) != 0)
        return false;
    const QChar ns = name[0].toUpper(), ew = name[3].toUpper();
    if ((ns != 'N' && ns != 'S') || (ew != 'E' && ew != 'W'))
        return false;
    const int lat = digits(name, 1, 2), lon = digits(name, 4, 3);
    if (lat < 0 || lon < 0)
        return false;
    la = ns == 'N' ? lat : -lat;
    lo = ew == 'E' ? lon : -lon;
    // The name gives the south-west corner, so 90 and 180 themselves cannot start a tile.
    return la >= -90 && la < 90 && lo >= -180 && lo < 180;
}

QString TileRepairReport::text() const
{
    QString text;
    bool any = false;
    for (const TileRepair &t : tiles) {
        const QString name = QDir::toNativeSeparators(t.path);
        if (t.corrected > 0) {
            // The name goes in last, so a "%1" inside a path is not taken for a placeholder.
            text += QStringLiteral("%1 corrected points in %2.\n").arg(t.corrected).arg(name);
            any = true;
        } else if (!t.error.isEmpty()) {
            text += QStringLiteral("%1 not corrected: %2.\n").arg(name, t.error);
        }
    }
    // This line can follow error lines; tiles without voids are not mentioned at all.
    if (!any)
        text += QStringLiteral("no hgt files corrected.");
    return text;
}

TileRepairReport correctTiles(const QString &folder)
{
    TileRepairReport report;
    const QDir dir(folder);
    for (const QString &name : dir.entryList({QStringLiteral("*.hgt")}, QDir::Files, QDir::Name)) {
        const QString path = dir.filePath(name);
        int la = 0, lo = 0;
        if (!parseTileName(path, la, lo))
            continue;
        report.tiles.push_back(repairTile(folder, path, la, lo));
    }
    return report;
}

namespace {

// Zero counts as no data, so a sea-level sample gives way to the other file's height.
bool hasData(std::uint16_t v) { return v != 0 && v != kVoid; }

std::uint16_t mergeSample(std::uint16_t a, std::uint16_t b)
{
    if (hasData(a) && hasData(b)) {
        // The difference taken the short way round, halved towards minus infinity.
        const int d = std::int16_t(std::uint16_t(b - a));
        // Rounding down makes the order of the files irrelevant here: 100 and 103 give 100 + 1,
        // 103 and 100 give 103 - 2, both 101. With 0xFFFF (-1) and 3 the difference is 4 and the
        // sum wraps to 1.
        const int half = d >= 0 ? d / 2 : -((-d + 1) / 2);
        return std::uint16_t(a + half);
    }
    if (hasData(a))
        return a;
    if (hasData(b))
        return b;
    // Void wins over zero, so a gap known to either file remains visible as one.
    return (a == kVoid || b == kVoid) ? kVoid : 0;
}

} // namespace

TileMergeResult mergeTiles(const QString &fileA, const QString &fileB)
{
    TileMergeResult result;
    result.outputPath = fileA + QStringLiteral(".merged");
    QFile a(fileA), b(fileB);
    if (!a.open(QIODevice::ReadOnly)) {
        result.error = QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(fileA), a.errorString());
        return result;
    }
    if (!b.open(QIODevice::ReadOnly)) {
        result.error = QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(fileB), b.errorString());
        return result;
    }
    // The first file sets the output length; an odd last byte is dropped and anything beyond it in
    // the second file is ignored.
    const qint64 samples = a.size() / 2;
    constexpr qint64 kChunkSamples = 1 << 19;
    QString error;
    result.ok = montavio::saveFileAtomically(
        result.outputPath,
        [&](QIODevice &out) {
            QByteArray bufA, bufB, merged;
            for (qint64 done = 0; done < samples;) {
                const qint64 n = std::min(kChunkSamples, samples - done);
                bufA = a.read(2 * n);
                if (bufA.size() != 2 * n)
                    return false; // the file shrank while being read
                bufB = b.read(2 * n);
                // Where the second file is shorter, zeros stand in, which mergeSample treats as no
                // data, so the first file's heights pass through.
                bufB.append(QByteArray(int(2 * n - bufB.size()), '\0'));
                merged.resize(int(2 * n));
                const auto *pa = reinterpret_cast<const unsigned char *>(bufA.constData());
                const auto *pb = reinterpret_cast<const unsigned char *>(bufB.constData());
                for (qint64 i = 0; i < n; ++i) {
                    const std::uint16_t va = std::uint16_t(pa[2 * i] << 8 | pa[2 * i + 1]);
                    const std::uint16_t vb = std::uint16_t(pb[2 * i] << 8 | pb[2 * i + 1]);
                    const std::uint16_t m = mergeSample(va, vb);
                    merged[int(2 * i)] = char(m >> 8);
                    merged[int(2 * i + 1)] = char(m & 0xff);
                }
                if (out.write(merged) != merged.size())
                    return false;
                done += n;
            }
            return true;
        },
        &error);
    if (result.ok)
        result.samples = samples;
    else
        result.error = error.isEmpty() ? QStringLiteral("could not be written") : error;
    return result;
}
