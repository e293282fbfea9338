/*
 * Answers height, slope, curvature and terrain queries at a longitude and latitude from .hgt
 * tiles. The source, bounds and margin are set first; load then either reads the whole box into
 * one float grid or, when the cache applies, just records the box, and cachedBlock reads blocks as
 * queries touch them. Both ways set bounds_, rows_ and columns_ alike, with row 0 in the south and
 * column 0 in the west, so that locate and rowSpan can hide which store is in use. Queries with
 * nothing loaded, or too near the edge, give 0. PointHeights works differently: it loads a small
 * box per point and remembers which tiles were missing.
 */
#include "elevation/height_server.h"

#include "elevation/cubic_kernel.h"
#include "elevation/void_fill.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <climits>
#include <limits>
#include <numbers>
#include <unordered_map>

namespace {

// samplesPerDegree counts intervals, so a tile has one sample more along each side. A stored
// number divided by heightDivisor gives metres: 3200 with a divisor of 32 is 100 m.
struct SourceFormat {
    int samplesPerDegree;
    float heightDivisor;
};

SourceFormat formatOf(HeightResolution resolution)
{
    switch (resolution) {
    case HeightResolution::SRTM3:
        return {1200, 1.0f};
    case HeightResolution::SRTM1:
        return {3600, 1.0f};
    case HeightResolution::SRTM066:
        return {5500, 32.0f};
    case HeightResolution::SRTM018:
        return {20000, 32.0f};
    }
    // A value matching none of the cases is read like SRTM1.
    return {3600, 1.0f};
}

// Rounds towards minus infinity, where plain division rounds towards zero. Sample -1 at 3600 per
// degree must fall in tile -1, not in tile 0, and the same holds for blocks south of the equator
// or west of Greenwich.
std::int64_t floorDiv(std::int64_t a, std::int64_t b)
{
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

// Sample indices must stay well inside int32 so that every derived index is exact.
constexpr double kIndexLimit = 2.0e9;

// Degrees to radians as the slope direction has always used it.
double radiansOf(double degrees) { return degrees / 180.0 * 3.14159265; }

// Bytes per read when whole tile rows are contiguous in the file.
constexpr std::int64_t kChunkBytes = std::int64_t(1) << 20;

} // namespace

int samplesPerDegreeOf(HeightResolution resolution) { return formatOf(resolution).samplesPerDegree; }

float heightDivisorOf(HeightResolution resolution) { return formatOf(resolution).heightDivisor; }

// The name carries the tile's southwest corner, with zero counted as north and east: (-5, 7) gives
// S05E007.hgt.
QString tileName(int la, int lo)
{
    // Widened before the sign is dropped, so that INT_MIN has an absolute value too.
    const long long absLa = std::llabs(la), absLo = std::llabs(lo);
    return QStringLiteral("%1%2%3%4.hgt")
        .arg(la >= 0 ? QLatin1Char('N') : QLatin1Char('S'))
        .arg(absLa, 2, 10, QLatin1Char('0'))
        .arg(lo >= 0 ? QLatin1Char('E') : QLatin1Char('W'))
        .arg(absLo, 3, 10, QLatin1Char('0'));
}

QString tilePath(const QString &folder, int la, int lo)
{
    return QDir::toNativeSeparators(folder + QLatin1Char('/') + tileName(la, lo));
}

// Blocks of kBlock x kBlock samples; a block lies within one tile (kBlock divides the
// samples per degree of the formats the cache serves).
struct HeightServer::Cache {
    // One block takes 600 * 600 * 4 = 1,440,000 bytes.
    static constexpr std::int64_t kBlock = 600;
    // A slot keeps its place in the arena for as long as it exists; id and lastUse change when the
    // slot is given to another block.
    struct Entry {
        std::int64_t id;
        float *cells; // in the arena
        std::uint64_t lastUse;
    };
    // All blocks in one allocation backed by huge pages: random queries over many blocks
    // would miss the TLB on small pages. Pages are touched only as blocks are read.
    GridCells arena;
    // Blocks the arena has room for. This falls behind maxEntries when the limit is raised after
    // the arena was allocated, and cachedBlock then allocates anew.
    std::size_t arenaBlocks = 0;
    // What the blocks were read for: another folder, resolution, box or sample kind drops them.
    QString folder;
    int spd = 0;
    SampleBounds bounds;
    bool repaired = false;

    // Entry k owns the k-th block of the arena, and table and index store positions in this
    // vector, so entries must not be reordered or erased singly.
    std::vector<Entry> entries;
    // Entry of each block of the box (-1: not held), or, for boxes of very many blocks, a map.
    static constexpr std::int64_t kMaxTable = std::int64_t(1) << 22;
    // The box in blocks: its southwest block and its extent. The table is laid out row by row
    // relative to that corner.
    std::int64_t blockRow0 = 0, blockCol0 = 0, blockRows = 0, blockCols = 0;
    std::vector<std::int32_t> table;
    std::unordered_map<std::int64_t, std::size_t> index;
    std::size_t maxEntries = 4;
    // Goes up with each lookup that gets past the lastId shortcut. The entry with the smallest
    // stamp is the one to be reused.
    std::uint64_t clock = 0;
    // Shortcut for repeated queries in one block. The start value cannot be a real id, because the
    // index limit keeps block rows far from the 32-bit minimum.
    std::int64_t lastId = std::numeric_limits<std::int64_t>::min();
    const float *lastCells = nullptr;
    // Blocks filled from tiles; clear() leaves the count alone.
    std::int64_t reads = 0;
    // void filling around a block
    std::vector<float> window;
    std::vector<std::uint8_t> seen;
    std::vector<std::int64_t> stack;
    VoidFillScratch fill;
    // The filled values of a block's voids, so that reading the block again needs no fill:
    // sample offset in the block and value. Dropped all at once beyond maxPatched entries
    // (half the memory of the blocks at most).
    std::size_t maxPatched = std::size_t(1) << 20;
    // Keyed by block id. A block that is present with an empty list is known to have no voids,
    // which differs from a block that is absent.
    std::unordered_map<std::int64_t, std::vector<std::pair<std::uint32_t, float>>> patches;
    std::size_t patched = 0;

    static std::int64_t idOf(std::int64_t blockRow, std::int64_t blockCol)
    {
        // Row in the upper half, column in the lower. The unsigned cast stops a negative column
        // from spilling into the row: row 1, column -1 gives 0x1FFFFFFFF.
        return std::int64_t((std::uint64_t(blockRow) << 32) | std::uint32_t(blockCol));
    }
    // Null means that the block must be looked up in the map, either because the box has no table
    // or because the block lies outside it.
    std::int32_t *tableSlot(std::int64_t blockRow, std::int64_t blockCol)
    {
        const std::int64_t r = blockRow - blockRow0, q = blockCol - blockCol0;
        if (table.empty() || r < 0 || r >= blockRows || q < 0 || q >= blockCols)
            return nullptr;
        return &table[std::size_t(r * blockCols + q)];
    }
    void forget(std::int64_t id)
    {
        // Takes idOf apart again: the shift gives the signed row, the narrowing casts the signed
        // column.
        if (std::int32_t *t = tableSlot(id >> 32, std::int32_t(std::uint32_t(id))))
            *t = -1;
        else
            index.erase(id);
    }
    // Forgets blocks and patches but keeps the arena and the size of the table. The shortcut has
    // to go as well, or it would answer with cells that another block may since have overwritten.
    void clear()
    {
        entries.clear();
        std::fill(table.begin(), table.end(), -1);
        index.clear();
        patches.clear();
        patched = 0;
        lastId = std::numeric_limits<std::int64_t>::min();
        lastCells = nullptr;
    }
};

HeightServer::HeightServer() = default;
HeightServer::~HeightServer() = default;

// Works on a cache in use as well as on later loads. A lower limit gives up no blocks already
// held; new ones then take over existing slots.
void HeightServer::setCacheLimit(std::size_t bytes, bool always)
{
    cacheLimit_ = bytes;
    cacheAlways_ = always;
    if (cache_) {
        // A limit of 100,000,000 bytes gives 69 blocks. With at least two, the block used last is
        // not the one to be evicted.
        cache_->maxEntries =
            std::max<std::size_t>(2, bytes / (sizeof(float) * Cache::kBlock * Cache::kBlock));
        // A patch entry takes 8 bytes, so bytes / 16 entries come to half the limit. The lower
        // bound of 2^20 entries is 8 MiB.
        cache_->maxPatched = std::max<std::size_t>(std::size_t(1) << 20, bytes / 16);
    }
}

std::int64_t HeightServer::cacheReads() const { return cache_ ? cache_->reads : 0; }

// Counts the blocks held, not the arena, which is allocated for the full limit at the first miss.
std::size_t HeightServer::cacheBytes() const
{
    return cache_ ? cache_->entries.size() * sizeof(float) * Cache::kBlock * Cache::kBlock : 0;
}

// Call load afterwards: queries use the new spd_ at once, while bounds_ still describes the box
// loaded before. spd_ and samplesPerDegree_ must agree, since locate places points with the one
// and tiles are addressed with the other.
void HeightServer::setSource(HeightResolution resolution, const QString &folder)
{
    const SourceFormat format = formatOf(resolution);
    resolution_ = resolution;
    folder_ = folder;
    samplesPerDegree_ = format.samplesPerDegree;
    spd_ = format.samplesPerDegree;
    heightDivisor_ = format.heightDivisor;
}

// An inverted range collapses to 0 on its own axis, leaving the other as given. NaN passes these
// comparisons and is turned away by load.
void HeightServer::setBounds(double latMin, double latMax, double lonMin, double lonMax)
{
    if (latMin > latMax)
        latMin = latMax = 0.0;
    if (lonMin > lonMax)
        lonMin = lonMax = 0.0;
    latMin_ = latMin;
    latMax_ = latMax;
    lonMin_ = lonMin;
    lonMax_ = lonMax;
}

// Counted in samples. A query needs two samples before its cell and three after, and load adds one
// more on the far side, so a margin of 2 is enough for points on the edge of the box.
void HeightServer::setMargin(int margin) { margin_ = std::clamp(margin, 0, kMaxMargin); }

// Replaces any margin set earlier, and the new one stays in force for later loads.
bool HeightServer::loadArea(double latMin, double latMax, double lonMin, double lonMax, TileSamples samples)
{
    margin_ = 3;
    setBounds(latMin, latMax, lonMin, lonMax);
    return load(samples);
}

// Source, bounds, margin and cache limit survive, so load can be called again directly.
// missingTiles_ survives too: PointHeights reads it after pointHeight has released the grid.
void HeightServer::release()
{
    grid_.reset();
    cached_ = false;
    cache_.reset();
    rows_ = -1;
    columns_ = -1;
    bounds_ = SampleBounds{};
}

// Drops the previous data first, so after a failure nothing is loaded and queries give 0. Fails
// for indices that are not finite or too large, for too many cells and when memory is refused. A
// missing tile is no failure: it reads as 0 and is listed in missingTiles_.
bool HeightServer::load(TileSamples samples)
{
    release();
    missingTiles_.clear();
    // At 3600 samples per degree, a single longitude of 10.5 and a margin of 3 give columns 37797
    // to 37804, eight in all.
    const double colFirst = std::floor(spd_ * lonMin_) - margin_;
    const double colLast = std::floor(spd_ * lonMax_) + margin_ + 1;
    const double rowFirst = std::floor(spd_ * latMin_) - margin_;
    const double rowLast = std::floor(spd_ * latMax_) + margin_ + 1;
    for (double index : {colFirst, colLast, rowFirst, rowLast})
        if (!(std::fabs(index) < kIndexLimit)) // also rejects NaN
            return false;
    // Computed in double, because two sides of up to 4e9 samples would overflow a 64-bit product.
    const double cells = (colLast - colFirst + 1) * (rowLast - rowFirst + 1);
    // Voids are recognised by heights in whole metres, so tiles in 1/32 m are not filled.
    const bool repaired = samples == TileSamples::Repaired && heightDivisor_ == 1.0f;
    // Only formats whose tiles divide into whole blocks and need no repairWrap may take this path,
    // as that repair works on a complete grid. The box may exceed maxGridCells_ here, but its
    // sides must still fit an int.
    if (cacheLimit_ > 0 && heightDivisor_ == 1.0f && samplesPerDegree_ % Cache::kBlock == 0 &&
        (cacheAlways_ || cells * sizeof(float) > double(cacheLimit_)) && colLast - colFirst < INT_MAX &&
        rowLast - rowFirst < INT_MAX) {
        // No grid: blocks come from the tiles as queries need them.
        const SampleBounds bounds{int(rowFirst), int(rowLast), int(colFirst), int(colLast)};
        if (!cache_)
            cache_ = std::make_unique<Cache>();
        Cache &c = *cache_;
        c.clear(); // blocks near the box edges depend on the box (void filling stops there)
        // Columns 37797 to 37804 touch blocks 62 and 63, so blockCol0 is 62 and blockCols is 2.
        c.blockRow0 = floorDiv(bounds.rowFirst, Cache::kBlock);
        c.blockCol0 = floorDiv(bounds.colFirst, Cache::kBlock);
        c.blockRows = floorDiv(bounds.rowLast, Cache::kBlock) - c.blockRow0 + 1;
        c.blockCols = floorDiv(bounds.colLast, Cache::kBlock) - c.blockCol0 + 1;
        // At the limit of 2^22 blocks the table takes 16 MiB. Above it the empty table makes
        // tableSlot return null, which sends lookups to the map.
        if (c.blockRows * c.blockCols <= Cache::kMaxTable)
            c.table.assign(std::size_t(c.blockRows * c.blockCols), -1);
        else
            c.table = {};
        c.folder = folder_;
        c.spd = samplesPerDegree_;
        c.bounds = bounds;
        c.repaired = repaired;
        // A new cache starts with default limits; this turns the stored byte limit into block and
        // patch counts for it.
        setCacheLimit(cacheLimit_, cacheAlways_);
        rows_ = int(rowLast - rowFirst + 1);
        columns_ = int(colLast - colFirst + 1);
        bounds_ = bounds;
        cached_ = true;
        // Block reads do not report missing tiles, so they are listed here in advance, by the
        // existence of the file alone.
        const std::int64_t spd = samplesPerDegree_;
        for (std::int64_t lo = floorDiv(bounds_.colFirst, spd); lo <= floorDiv(bounds_.colLast, spd); ++lo)
            for (std::int64_t la = floorDiv(bounds_.rowFirst, spd); la <= floorDiv(bounds_.rowLast, spd); ++la)
                if (!QFileInfo(tilePath(folder_, int(la), int(lo))).isFile())
                    missingTiles_ << tileName(int(la), int(lo));
        return true;
    }
    // Tested after the cache branch, so this limit applies to full grids only.
    if (cells > double(maxGridCells_))
        return false;

    const int columns = int(colLast - colFirst + 1);
    const int rows = int(rowLast - rowFirst + 1);
    // Every cell is written below: by a tile, or with 0 where a tile is missing.
    grid_.reset(grid_memory::allocate(std::size_t(rows) * std::size_t(columns)));
    if (!grid_)
        return false;
    rows_ = rows;
    columns_ = columns;
    bounds_ = {int(rowFirst), int(rowLast), int(colFirst), int(colLast)};

    const bool fill = repaired;
    // A member, so that repeated small loads reuse its memory.
    std::vector<std::int64_t> &voids = voids_;
    voids.clear();
    const std::int64_t spd = samplesPerDegree_;
    // East-then-north order: a shared edge takes the northern and the eastern tile's samples.
    for (std::int64_t lo = floorDiv(bounds_.colFirst, spd); lo <= floorDiv(bounds_.colLast, spd); ++lo) {
        const int colLo = int(std::max<std::int64_t>(lo * spd, bounds_.colFirst));
        // Both ends are included: at 3600 per degree tile 10 covers columns 36000 to 39600, and
        // column 39600 is written again by tile 11 when the box reaches it. That later write
        // decides the shared edge.
        const int colHi = int(std::min<std::int64_t>((lo + 1) * spd, bounds_.colLast));
        for (std::int64_t la = floorDiv(bounds_.rowFirst, spd); la <= floorDiv(bounds_.rowLast, spd); ++la) {
            const int rowLo = int(std::max<std::int64_t>(la * spd, bounds_.rowFirst));
            const int rowHi = int(std::min<std::int64_t>((la + 1) * spd, bounds_.rowLast));
            // Position of the segment's southwest sample in the grid. It also serves as voidBase,
            // so the void list holds positions in the whole grid.
            const std::int64_t at = std::int64_t(rowLo - bounds_.rowFirst) * columns_ + (colLo - bounds_.colFirst);
            // A shared edge can put a sample in the void list twice, or list one that the next
            // tile then overwrites with a valid height.
            if (!readTile(int(la), int(lo), rowLo, rowHi, colLo, colHi, grid_.get() + at, columns_,
                          fill ? &voids : nullptr, at, false))
                missingTiles_ << tileName(int(la), int(lo));
        }
    }
    // True for the two formats in 1/32 m, whose void list stays empty.
    if (samplesPerDegree_ > 4000)
        repairWrap();
    if (!voids.empty())
        fillVoids(gridCells(), rows_, columns_, voids, &fillScratch_);
    // Lists as long as a whole SRTM3 tile's voids are worth keeping; larger ones are let go.
    constexpr std::size_t kKeptEntries = std::size_t(1) << 20;
    if (voids.capacity() > kKeptEntries)
        voids = {};
    fillScratch_.trim(kKeptEntries);
    return true;
}

// Copies the samples rowLo..rowHi and colLo..colHi, both ends included and numbered globally, to
// dst. dst is the southwest sample and rows go north by stride. The rectangle must lie within the
// tile, its edges included. Gives false when the file cannot be opened; a file that is too short
// gives zeros for what it lacks and still counts as read.
bool HeightServer::readTile(int la, int lo, int rowLo, int rowHi, int colLo, int colHi, float *dst,
                            std::int64_t stride, std::vector<std::int64_t> *voids, std::int64_t voidBase,
                            bool wholeRows) const
{
    const std::int64_t spd = samplesPerDegree_;
    const std::int64_t width = colHi - colLo + 1;
    const std::int64_t rowBytes = 2 * width;
    // Two bytes per sample and one sample more than the intervals: 7202 bytes at 3600 per degree.
    const std::int64_t fileRowBytes = 2 * (spd + 1);
    const std::int64_t firstColumnByte = 2 * (colLo - std::int64_t(lo) * spd);
    // File rows run southwards from the tile's northern edge.
    auto fileRowOf = [&](std::int64_t g) { return (std::int64_t(la) + 1) * spd - g; };
    // The target runs the other way from the file. For tile 50 at 3600 per degree, row 180000 is
    // the first target row but file row 3600, the last one.
    auto rowOf = [&](std::int64_t g) { return dst + (g - rowLo) * stride; };

    // Store one row segment; samples the file did not deliver become 0.
    const float scale = 1.0f / heightDivisor_;
    // got is the number of bytes that were read from this row's first wanted sample on. It may be
    // negative or longer than the row, so it is clamped, and an odd last byte is dropped.
    auto store = [&](std::int64_t g, const unsigned char *bytes, std::int64_t got) {
        float *out = rowOf(g);
        const std::int64_t n = std::clamp<std::int64_t>(got, 0, rowBytes) / 2;
        int invalid = 0;
        for (std::int64_t k = 0; k < n; ++k) {
            // Big-endian and taken as unsigned, so a stored -1 becomes 65535 and counts as a void.
            const unsigned raw = unsigned(bytes[2 * k]) << 8 | bytes[2 * k + 1];
            out[k] = float(raw) * scale;
            // Tests the raw number, which equals the height only with a divisor of 1; load asks
            // for voids only then. Counting first spares rows without voids the second pass.
            invalid += raw >= 9000;
        }
        std::fill(out + n, out + width, 0.0f);
        if (voids && invalid > 0) {
            const std::int64_t base = voidBase + (g - rowLo) * stride;
            for (std::int64_t k = 0; k < n; ++k)
                if (!isValidHeight(out[k]))
                    voids->push_back(base + k);
        }
    };

    QFile file(tilePath(folder_, la, lo));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        // The zeros must be written out, because the memory comes uninitialised.
        for (std::int64_t g = rowLo; g <= rowHi; ++g)
            std::fill(rowOf(g), rowOf(g) + width, 0.0f);
        return false;
    }
    const std::int64_t fileSize = file.size();
    // Gives the number of bytes delivered, 0 when the offset lies past the end or when the seek or
    // the read fails, so that store needs no separate error path.
    auto readAt = [&](std::int64_t offset, char *into, std::int64_t bytes) -> std::int64_t {
        if (offset >= fileSize || !file.seek(offset))
            return 0;
        return std::max<qint64>(file.read(into, bytes), 0);
    };

    std::vector<unsigned char> buffer;
    // With wholeRows, full file rows are read even for a narrow rectangle, and store picks the
    // wanted columns out of each.
    if (wholeRows || width == spd + 1) {
        // Rows lie back to back in the file: read them in large pieces, north to south.
        const std::int64_t rowsPerChunk = std::max<std::int64_t>(1, kChunkBytes / fileRowBytes);
        buffer.resize(std::size_t(rowsPerChunk * fileRowBytes));
        // The northernmost row of each piece comes first in the file, so pieces start at top and
        // row k of the buffer is grid row top - k.
        for (std::int64_t top = rowHi; top >= rowLo; top -= rowsPerChunk) {
            const std::int64_t count = std::min(rowsPerChunk, top - rowLo + 1);
            const std::int64_t got = readAt(fileRowOf(top) * fileRowBytes, reinterpret_cast<char *>(buffer.data()),
                                            count * fileRowBytes);
            // The last argument is what remains of the read from this row's first wanted column
            // on. It is negative for rows that a short read did not reach, and store then writes
            // zeros.
            for (std::int64_t k = 0; k < count; ++k)
                store(top - k, buffer.data() + k * fileRowBytes + firstColumnByte,
                      got - k * fileRowBytes - firstColumnByte);
        }
    } else {
        buffer.resize(std::size_t(rowBytes));
        // A narrow rectangle costs one seek and one read per row.
        for (std::int64_t g = rowLo; g <= rowHi; ++g) {
            const std::int64_t got = readAt(fileRowOf(g) * fileRowBytes + firstColumnByte,
                                            reinterpret_cast<char *>(buffer.data()), rowBytes);
            store(g, buffer.data(), got);
        }
    }
    return true;
}

// Fills a rectangle that may span several tiles, leaving zeros where a tile is missing. Both ends
// of each range are included.
void HeightServer::readRect(std::int64_t r0, std::int64_t r1, std::int64_t c0, std::int64_t c1, float *dst,
                            std::int64_t stride) const
{
    // Each sample from the tile that owns it: the northern and the eastern one on shared edges,
    // as a grid load leaves it.
    const std::int64_t spd = samplesPerDegree_;
    for (std::int64_t lo = floorDiv(c0, spd); lo <= floorDiv(c1, spd); ++lo) {
        // Ends one sample before the shared edge: at 3600 per degree column 39600 comes from tile
        // 11, not from tile 10. That matches load, where tile 11 overwrites it.
        const std::int64_t colLo = std::max(c0, lo * spd), colHi = std::min(c1, lo * spd + spd - 1);
        for (std::int64_t la = floorDiv(r0, spd); la <= floorDiv(r1, spd); ++la) {
            const std::int64_t rowLo = std::max(r0, la * spd), rowHi = std::min(r1, la * spd + spd - 1);
            // whole file rows in large reads: fewer calls than one read per row
            readTile(int(la), int(lo), int(rowLo), int(rowHi), int(colLo), int(colHi),
                     dst + (rowLo - r0) * stride + (colLo - c0), stride, nullptr, 0, true);
        }
    }
}

// Returns the 600 x 600 samples of a block, southern row first, reading them if they are not held.
// Needs a cached load. The pointer is good until a later call gives the slot to another block, so
// copy or use the samples before asking for the next one.
const float *HeightServer::cachedBlock(std::int64_t blockRow, std::int64_t blockCol) const
{
    Cache &c = *cache_;
    const std::int64_t id = Cache::idOf(blockRow, blockCol);
    // No new stamp is needed, as the block used last already has the highest.
    if (id == c.lastId)
        return c.lastCells;
    std::size_t slot;
    std::int32_t *fast = c.tableSlot(blockRow, blockCol);
    std::unordered_map<std::int64_t, std::size_t>::iterator it;
    if (fast && *fast >= 0) {
        slot = std::size_t(*fast);
    } else if (!fast && (it = c.index.find(id)) != c.index.end()) {
        slot = it->second;
    } else {
        if (c.entries.size() < c.maxEntries) {
            // clear() refills the table without moving it, so `fast` still points to the right
            // place afterwards.
            if (c.arenaBlocks < c.maxEntries) {
                c.clear(); // a larger limit since the last load: start the arena afresh
                c.arena.reset(grid_memory::allocate(c.maxEntries * std::size_t(Cache::kBlock * Cache::kBlock)));
                c.arenaBlocks = c.arena ? c.maxEntries : 0;
            }
            // Read after the possible clear(), since the slot number also decides the place in the
            // arena.
            slot = c.entries.size();
            c.entries.push_back({id, c.arena.get() + slot * std::size_t(Cache::kBlock * Cache::kBlock), 0});
        } else {
            // A linear search for the oldest stamp, run only when a block has to be read anyway.
            slot = std::size_t(std::min_element(c.entries.begin(), c.entries.end(),
                                                [](const Cache::Entry &a, const Cache::Entry &b) {
                                                    return a.lastUse < b.lastUse;
                                                }) -
                               c.entries.begin());
            // Has to happen before the id is replaced, or the old block's table entry would go on
            // pointing to cells that now belong to another.
            c.forget(c.entries[slot].id);
        }
        Cache::Entry &e = c.entries[slot];
        e.id = id;
        // The block is entered in the table or map only after its cells are complete.
        fillBlock(blockRow, blockCol, e.cells);
        if (fast)
            *fast = std::int32_t(slot);
        else
            c.index.emplace(id, slot);
        ++c.reads;
    }
    Cache::Entry &e = c.entries[slot];
    e.lastUse = ++c.clock;
    c.lastId = id;
    c.lastCells = e.cells;
    return c.lastCells;
}

// Reads a block and, if voids are to be repaired, replaces them by the values kept from an earlier
// fill or by newly computed ones. Voids outside the loaded box stay as read, since queries do not
// reach them.
void HeightServer::fillBlock(std::int64_t blockRow, std::int64_t blockCol, float *cells) const
{
    Cache &c = *cache_;
    constexpr std::int64_t B = Cache::kBlock;
    const std::int64_t r0 = blockRow * B, c0 = blockCol * B;
    readRect(r0, r0 + B - 1, c0, c0 + B - 1, cells, B);
    if (!c.repaired)
        return;
    const std::int64_t id = Cache::idOf(blockRow, blockCol);
    // The tiles were read again, so the voids are back in the cells; writing the kept values gives
    // the same block as before.
    if (auto it = c.patches.find(id); it != c.patches.end()) {
        for (const auto &[at, value] : it->second)
            cells[at] = value;
        return;
    }
    // the part of the block inside the box
    const std::int64_t ir0 = std::max<std::int64_t>(r0, bounds_.rowFirst), ir1 = std::min<std::int64_t>(r0 + B - 1, bounds_.rowLast);
    const std::int64_t ic0 = std::max<std::int64_t>(c0, bounds_.colFirst), ic1 = std::min<std::int64_t>(c0 + B - 1, bounds_.colLast);
    std::vector<std::pair<std::uint32_t, float>> patch;
    // Collects the positions first; the zeros stand in until the window has been filled.
    for (std::int64_t g = ir0; g <= ir1; ++g)
        for (std::int64_t k = ic0; k <= ic1; ++k)
            if (!isValidHeight(cells[(g - r0) * B + (k - c0)]))
                patch.push_back({std::uint32_t((g - r0) * B + (k - c0)), 0.0f});
    if (!patch.empty()) {
        // Voids fill from their surroundings in passes; a void region and the samples around it
        // decide its values. Read a margin around the block, wide enough that every void region
        // touching the block ends inside it (or at the box edge, where the grid ends too).
        std::int64_t wr0 = 0, wr1 = 0, wc0 = 0, wc1 = 0, W = 0, H = 0;
        // At most two rounds: margin 64 gives up to 728 x 728 samples, margin 256 up to 1112 x
        // 1112, and the second is used without the walk below.
        for (std::int64_t margin = 64;; margin *= 4) {
            wr0 = std::max<std::int64_t>(bounds_.rowFirst, r0 - margin);
            wr1 = std::min<std::int64_t>(bounds_.rowLast, r0 + B - 1 + margin);
            wc0 = std::max<std::int64_t>(bounds_.colFirst, c0 - margin);
            wc1 = std::min<std::int64_t>(bounds_.colLast, c0 + B - 1 + margin);
            W = wc1 - wc0 + 1;
            H = wr1 - wr0 + 1;
            c.window.resize(std::size_t(W * H));
            readRect(wr0, wr1, wc0, wc1, c.window.data(), W);
            if (margin >= 256)
                break; // the region is wider than this (open sea): filled, perhaps not quite as the grid would
            // Walk the void regions that reach into the block (neighbours within two samples).
            const float *w = c.window.data();
            c.seen.assign(std::size_t(W * H), 0);
            bool inside = true;
            for (const auto &[at, value] : patch) {
                // From an offset in the block to one in the window: offset 1205 is row 2, column 5
                // of the block, and with an uncut margin of 64 that is row 66, column 69 of the
                // window.
                const std::int64_t start = (r0 + at / B - wr0) * W + (c0 + at % B - wc0);
                if (c.seen[std::size_t(start)])
                    continue;
                c.seen[std::size_t(start)] = 1;
                c.stack.assign(1, start);
                while (!c.stack.empty() && inside) {
                    const std::int64_t here = c.stack.back();
                    c.stack.pop_back();
                    const std::int64_t r = here / W, q = here % W;
                    // A void within two samples of a cut edge may have neighbours that the window
                    // lacks, so a larger one is needed. An edge shared with the box does not
                    // count.
                    if ((r < 2 && wr0 != bounds_.rowFirst) || (H - 1 - r < 2 && wr1 != bounds_.rowLast) ||
                        (q < 2 && wc0 != bounds_.colFirst) || (W - 1 - q < 2 && wc1 != bounds_.colLast)) {
                        inside = false;
                        break;
                    }
                    for (std::int64_t dr = -2; dr <= 2; ++dr)
                        for (std::int64_t dq = -2; dq <= 2; ++dq) {
                            const std::int64_t rr = r + dr, qq = q + dq;
                            if (rr < 0 || rr >= H || qq < 0 || qq >= W)
                                continue;
                            const std::int64_t n = rr * W + qq;
                            if (!c.seen[std::size_t(n)] && !isValidHeight(w[n])) {
                                // Marked when pushed, not when popped, so that no sample enters
                                // the stack twice.
                                c.seen[std::size_t(n)] = 1;
                                c.stack.push_back(n);
                            }
                        }
                }
                if (!inside)
                    break;
            }
            if (inside)
                break;
        }
        // Fills all voids in the window, but only those of this block are copied out; a
        // neighbouring block computes its own from its own window.
        fillVoids(std::span<float>(c.window.data(), c.window.size()), int(H), int(W), {}, &c.fill);
        for (auto &[at, value] : patch) {
            value = c.window[std::size_t((r0 + at / B - wr0) * W + (c0 + at % B - wc0))];
            cells[at] = value;
        }
        constexpr std::size_t kKept = std::size_t(1) << 22;
        if (c.window.capacity() > kKept) {
            c.window = {};
            c.seen = {};
        }
        c.fill.trim(kKept);
    }
    // remember the fill (an empty patch too: the block has no voids)
    if (c.patched + patch.size() > c.maxPatched) {
        c.patches.clear();
        c.patched = 0;
    }
    // The extra one stands for the map entry, so that blocks without voids use up the limit as
    // well.
    c.patched += patch.size() + 1;
    c.patches.emplace(id, std::move(patch));
}

// Gives a pointer to be indexed by grid column, counted like r from the edge of the loaded box,
// for columns c0 to c1 only. With a grid it points into the grid and leaves scratch alone; with
// the cache the samples are copied into scratch, so the next call with the same scratch replaces
// them.
const float *HeightServer::rowSpan(int r, int c0, int c1, std::vector<float> &scratch) const
{
    if (grid_)
        return grid_.get() + std::int64_t(r) * columns_;
    constexpr std::int64_t B = Cache::kBlock;
    const std::int64_t g = std::int64_t(bounds_.rowFirst) + r;
    const std::int64_t first = std::int64_t(bounds_.colFirst) + c0, last = std::int64_t(bounds_.colFirst) + c1;
    scratch.resize(std::size_t(c1 - c0 + 1));
    const std::int64_t blockRow = floorDiv(g, B);
    for (std::int64_t k = first; k <= last;) {
        const std::int64_t blockCol = floorDiv(k, B);
        // The longest run within one block: columns 590 to 1210 are copied as 590-599, 600-1199
        // and 1200-1210.
        const std::int64_t end = std::min(last, blockCol * B + B - 1);
        const float *cells = cachedBlock(blockRow, blockCol);
        std::copy_n(cells + (g - blockRow * B) * B + (k - blockCol * B), end - k + 1,
                    scratch.data() + (k - first));
        k = end + 1;
    }
    return scratch.data() - c0;
}

// Two passes in opposite directions. The first compares each sample with its southern and western
// neighbours, which have been corrected already, so that a correction spreads across a whole high
// area. A sample of 12 m beside one of 2040 m becomes 2059.97 m. Row 0 and column 0 are compared
// against but not changed.
void HeightServer::repairWrap()
{
    // 1/32 m samples wrap above 2047.97 m; a drop of more than 1500 m to a neighbour marks a wrap.
    constexpr float kWrap = 65535.0f / 32.0f;
    constexpr float kJump = 1500.0f;
    float *g = grid_.get();
    const std::int64_t w = columns_;
    for (std::int64_t r = 1; r < rows_; ++r)
        for (std::int64_t c = 1; c < columns_; ++c) {
            const float v = g[r * w + c];
            if (g[(r - 1) * w + c] - v > kJump || g[r * w + c - 1] - v > kJump)
                g[r * w + c] = v + kWrap;
        }
    // The way back catches samples whose high neighbour lies to the north or east, where the first
    // pass had not yet been.
    for (std::int64_t r = rows_ - 2; r >= 1; --r)
        for (std::int64_t c = columns_ - 2; c >= 1; --c) {
            const float v = g[r * w + c];
            if (g[(r + 1) * w + c] - v > kJump || g[r * w + c + 1] - v > kJump)
                g[r * w + c] = v + kWrap;
        }
}

// Null for rows outside the grid and also after a cached load, where rowSpan is the way to a row.
const float *HeightServer::gridRow(int r) const
{
    return grid_ && r >= 0 && r < rows_ ? grid_.get() + std::int64_t(r) * columns_ : nullptr;
}

float *HeightServer::gridRow(int r)
{
    return grid_ && r >= 0 && r < rows_ ? grid_.get() + std::int64_t(r) * columns_ : nullptr;
}

std::span<const float> HeightServer::gridCells() const
{
    if (!grid_)
        return {};
    return {grid_.get(), std::size_t(rows_) * std::size_t(columns_)};
}

// A cached load answers false without looking, since the answer would take reading all its tiles.
// With nothing loaded it is true, in line with heightAt giving 0.
bool HeightServer::readsZeroEverywhere() const
{
    if (cached_)
        return false;
    const std::span<const float> cells = gridCells();
    return std::all_of(cells.begin(), cells.end(), [](float v) { return v == 0.0f; });
}

std::span<float> HeightServer::gridCells()
{
    if (!grid_)
        return {};
    return {grid_.get(), std::size_t(rows_) * std::size_t(columns_)};
}

// Finds the 6 x 6 samples around a point: two before the sample at or below it and three after, on
// each axis. Sets corner to the southwest one, stride to the step between rows, and fx and fy to
// the point's place within its cell, from 0 up to but not including 1. corner may point to w.copy,
// so w has to stay in place while it is used.
bool HeightServer::locate(double lon, double lat, Window &w) const
{
    if (!grid_ && !cached_)
        return false;
    const double x = spd_ * lon;
    const double y = spd_ * lat;
    const double floorX = std::floor(x);
    const double floorY = std::floor(y);
    const double i = floorX - bounds_.colFirst;
    const double j = floorY - bounds_.rowFirst;
    // Written so that NaN and infinities fail too.
    if (!(i >= 2.0 && i + 3.0 < columns_ && j >= 2.0 && j + 3.0 < rows_))
        return false;
    w.fx = x - floorX;
    w.fy = y - floorY;
    if (grid_) {
        w.corner = grid_.get() + (std::int64_t(j) - 2) * columns_ + (std::int64_t(i) - 2);
        w.stride = columns_;
        return true;
    }
    constexpr std::int64_t B = Cache::kBlock;
    const std::int64_t g0 = std::int64_t(floorY) - 2, c0 = std::int64_t(floorX) - 2;
    const std::int64_t blockRow = floorDiv(g0, B), blockCol = floorDiv(c0, B);
    // The usual case: all six rows and columns lie in one block and can be used where they are.
    if (g0 + 5 < (blockRow + 1) * B && c0 + 5 < (blockCol + 1) * B) {
        w.corner = cachedBlock(blockRow, blockCol) + (g0 - blockRow * B) * B + (c0 - blockCol * B);
        w.stride = B;
        return true;
    }
    // across a block edge: copy the 36 samples, block by block (up to four)
    const std::int64_t rowSplit = std::min<std::int64_t>(6, (blockRow + 1) * B - g0);
    // Number of columns that come from the western block: with c0 = 597 three do, 597 to 599, and
    // 600 to 602 come from the next.
    const std::int64_t colSplit = std::min<std::int64_t>(6, (blockCol + 1) * B - c0);
    // Bit 0 picks the southern or northern part, bit 1 the western or eastern. Parts without
    // samples are skipped, so an edge crossed on one axis asks for two blocks.
    for (int part = 0; part < 4; ++part) {
        const std::int64_t m0 = part & 1 ? rowSplit : 0, m1 = part & 1 ? 6 : rowSplit;
        const std::int64_t k0 = part & 2 ? colSplit : 0, k1 = part & 2 ? 6 : colSplit;
        if (m0 >= m1 || k0 >= k1)
            continue;
        const std::int64_t br = blockRow + (part & 1), bc = blockCol + (part & 2 ? 1 : 0);
        // Copied before the next block is asked for, because that request may reuse this block's
        // slot.
        const float *cells = cachedBlock(br, bc);
        for (std::int64_t m = m0; m < m1; ++m)
            for (std::int64_t k = k0; k < k1; ++k)
                w.copy[m * 6 + k] = cells[(g0 + m - br * B) * B + (c0 + k - bc * B)];
    }
    w.corner = w.copy;
    w.stride = 6;
    return true;
}

// Weights each row along x and then the six row results along y. A point without a full window
// gives 0, which cannot be told from a height of 0.
double HeightServer::interpolate(double lon, double lat) const
{
    Window w;
    if (!locate(lon, lat, w))
        return 0.0;
    // the six rows are fetched while the weights are computed
    for (int m = 0; m < 6; ++m) {
        // Both ends of a row are fetched, because six floats may lie across two cache lines.
        __builtin_prefetch(w.corner + m * w.stride);
        __builtin_prefetch(w.corner + m * w.stride + 5);
    }
    double wx[6], wy[6];
    cubic_kernel::weights(w.fx, wx);
    cubic_kernel::weights(w.fy, wy);
    const float *p = w.corner;
    double h = 0.0;
    for (int m = 0; m < 6; ++m, p += w.stride) {
        double row = 0.0;
        for (int k = 0; k < 6; ++k)
            row += p[k] * wx[k];
        h += row * wy[m];
    }
    return h;
}

// Gives the height, a slope or the aspect, depending on mode. dir matters for CrossCurvature
// alone: y and z are read as the north and east parts of a direction, x receives the curvature,
// and the return value is the height.
double HeightServer::heightAt(double lon, double lat, HeightMode mode, HeightDirection *dir) const
{
    if (mode == HeightMode::Height)
        return interpolate(lon, lat);

    Window w;
    if (!locate(lon, lat, w))
        return 0.0;
    for (int m = 0; m < 6; ++m) {
        __builtin_prefetch(w.corner + m * w.stride);
        __builtin_prefetch(w.corner + m * w.stride + 5);
    }
    double wx[6], wy[6], dx[6], dy[6];
    cubic_kernel::weights(w.fx, wx);
    cubic_kernel::weights(w.fy, wy);
    cubic_kernel::derivatives(w.fx, dx);
    cubic_kernel::derivatives(w.fy, dy);
    // One pass over the 36 cells gives the height and both slopes.
    const float *p = w.corner;
    double h = 0.0, slopeX = 0.0, slopeY = 0.0;
    for (int m = 0; m < 6; ++m, p += w.stride) {
        double row = 0.0, rowSlope = 0.0;
        for (int k = 0; k < 6; ++k) {
            row += p[k] * wx[k];
            rowSlope += p[k] * dx[k];
        }
        h += row * wy[m];
        // The slope along y applies the derivative weights to the row heights; the slope along x
        // applies the plain y weights to the row slopes.
        slopeY += row * dy[m];
        slopeX += rowSlope * wy[m];
    }
    const double cosLat = std::cos(radiansOf(lat));
    switch (mode) {
    case HeightMode::SlopeX:
        return slopeX;
    case HeightMode::SlopeY:
        return slopeY;
    case HeightMode::Aspect:
        // An angle in radians: 0 where the ground rises to the north, pi/2 where it rises to the
        // east. A column is narrower than a row by cosLat, and scaling slopeY instead of dividing
        // slopeX avoids a division.
        return std::atan2(slopeX, cosLat * slopeY);
    case HeightMode::CrossCurvature: {
        // Without a direction there is nowhere to put the curvature, so the height alone is
        // returned.
        if (!dir)
            return h;
        const double n = dir->y, e = dir->z;
        // The longitude step grows with 1 / cosLat, so that steps to the east and to the north
        // have the same length in metres.
        const double t = 7e-5 / cosLat;
        // Points about 8 m and 16 m to either side of the direction.
        const double hm2 = interpolate(lon - 2 * t * n, lat + 1.4e-4 * e);
        const double hm1 = interpolate(lon - t * n, lat + 7e-5 * e);
        const double hp1 = interpolate(lon + t * n, lat - 7e-5 * e);
        const double hp2 = interpolate(lon + 2 * t * n, lat - 1.4e-4 * e);
        // The slope across the direction: the gradient (slopeX / cosLat, slopeY) taken along (-n,
        // e), the line on which the five points lie.
        const double cross = slopeY * e - slopeX * n / cosLat;
        // Quadratic coefficient of the least-squares parabola through the five heights.
        dir->x = (2 * hm2 - hm1 - 2 * h - hp1 + 2 * hp2) / 14.0 * std::fabs(cross);
        return h;
    }
    case HeightMode::Height:
        break;
    }
    return h;
}

// Tests the bounds last set, without the margin. Points exactly on an edge count as outside, so
// bounds that hold a single point give 0 everywhere.
double HeightServer::heightInside(double lon, double lat, HeightMode mode, HeightDirection *dir) const
{
    if (lonMin_ < lon && lon < lonMax_ && latMin_ < lat && lat < latMax_)
        return heightAt(lon, lat, mode, dir);
    return 0.0;
}

// Averages the samples around a point in cells of ring and sector. Each cell of sums receives a
// mean in whole metres, or 13000 where no sample fell, and fractionHigher the share of samples
// above the point's own height, or NaN when there were none. If sums is too short or a count is
// not positive, sums is left untouched.
void HeightServer::terrainAround(double lon, double lat, std::span<std::int64_t> sums, float &fractionHigher,
                                 int rings, int sectors, double ringWidthKm, double metresPerColumn,
                                 double metresPerRow) const
{
    constexpr std::int64_t kNoSample = 13000;
    fractionHigher = std::numeric_limits<float>::quiet_NaN();
    if (rings <= 0 || sectors <= 0)
        return;
    const std::size_t cells = std::size_t(rings) * std::size_t(sectors);
    if (sums.size() < cells)
        return;
    std::fill(sums.begin(), sums.begin() + cells, 0);
    std::vector<std::int64_t> counts(cells, 0);

    // Interpolated, and 0 where the point has no full window.
    const double hp = heightAt(lon, lat);
    const double mx = metresPerColumn / 1000.0;
    const double my = metresPerRow / 1000.0;
    const double radius = rings * ringWidthKm;
    // The point's position in columns and rows of the loaded box, with its fraction, so that c -
    // cx is a sample's true offset.
    const double cx = spd_ * lon - bounds_.colFirst;
    const double cy = spd_ * lat - bounds_.rowFirst;
    std::int64_t total = 0, higher = 0;
    // When this fails, the cells still get the 13000 mark below and fractionHigher stays NaN.
    const bool usable = (grid_ || cached_) && ringWidthKm > 0 && mx > 0 && my > 0 && std::isfinite(radius) &&
                        std::isfinite(mx) && std::isfinite(my) && std::isfinite(cx) && std::isfinite(cy);
    if (usable) {
        const double pi = std::numbers::pi;
        // The defining formulas (atan2, sqrt and a division per sample) decide a sample only when
        // it lies within a hair of a sector or ring boundary; elsewhere cheap comparisons give
        // the same answer, so the results are bit-identical.
        const auto exactSector = [&](double dy, double dx) {
            return std::floor((std::atan2(dy, dx) / pi + 1.0) * 0.5 * sectors);
        };
        constexpr double kMargin = 1e-9; // far above the few-ulp error of either path
        // Squared ring limits (k * width)^2 with a relative guard band on both sides.
        std::vector<double> edge(std::size_t(rings) + 1);
        for (int k = 0; k <= rings; ++k)
            edge[std::size_t(k)] = (k * ringWidthKm) * (k * ringWidthKm);
        // Sector s spans the directions from bound s to bound s + 1 anticlockwise, starting due west.
        std::vector<double> bx(std::size_t(sectors) + 1), by(std::size_t(sectors) + 1);
        for (int s = 0; s <= sectors; ++s) {
            const double a = (2.0 * s / sectors - 1.0) * pi;
            bx[std::size_t(s)] = std::cos(a);
            by[std::size_t(s)] = std::sin(a);
        }
        const double radius2 = radius * radius;
        // Clamped to the box while still in double, so that a huge radius cannot overflow an int.
        const double c0 = std::max(0.0, std::floor(cx - radius / mx));
        const double c1 = std::min(double(columns_ - 1), std::ceil(cx + radius / mx));
        // One row of slack beyond the disc's bounding box: the distance test decides membership.
        const double r0 = std::max(0.0, std::floor(cy - radius / my) - 1);
        const double r1 = std::min(double(rows_ - 1), std::ceil(cy + radius / my) + 1);
        // Carried from sample to sample and row to row as first guesses, since neighbours mostly
        // share ring and sector. They affect speed, not the result.
        int ring = 0, sector = 0;
        std::vector<float> rowScratch;
        for (double rd = r0; rd <= r1; ++rd) {
            const int r = int(rd);
            const double dy = r - cy;
            const double ey = my * dy;
            // Half the width of the disc at this row, in columns. The slack rows lie outside the
            // disc and would otherwise take the root of a negative number.
            const double half = std::sqrt(std::max(0.0, radius2 - ey * ey)) / mx;
            const double ca = std::max(c0, std::floor(cx - half) - 1);
            const double cb = std::min(c1, std::ceil(cx + half) + 1);
            // Happens when the disc misses the loaded columns at this row; rowSpan must not be
            // given an empty range.
            if (ca > cb)
                continue;
            const float *row = rowSpan(r, int(ca), int(cb), rowScratch);
            const double ey2 = ey * ey;
            for (int c = int(ca), cend = int(cb); c <= cend; ++c) {
                const double dx = c - cx;
                const double ex = mx * dx;
                const double d2 = ey2 + ex * ex;
                // Ring: step from the previous sample's ring, then accept only clear of the limits.
                while (ring < rings && d2 >= edge[std::size_t(ring) + 1])
                    ++ring;
                while (ring > 0 && d2 < edge[std::size_t(ring)])
                    --ring;
                int ringHere;
                // Ring 0 has no inner limit to keep clear of, so the sample at the centre passes
                // as well.
                if (ring < rings && (ring == 0 || d2 > edge[std::size_t(ring)] * (1 + kMargin)) &&
                    d2 < edge[std::size_t(ring) + 1] * (1 - kMargin)) {
                    ringHere = ring;
                } else if (ring == rings && d2 > radius2 * (1 + kMargin)) {
                    continue; // clearly outside the disc
                } else {
                    // Too close to a limit for the squares to decide, so the defining formula
                    // does.
                    const double distance = std::sqrt(d2);
                    if (distance >= radius)
                        continue;
                    const double exactRing = std::floor(distance / ringWidthKm);
                    if (!(exactRing < rings))
                        continue;
                    ringHere = int(exactRing);
                }
                // Sector: keep the previous one while the sample is clearly inside its wedge.
                const double guard = kMargin * (std::fabs(dx) + std::fabs(dy));
                const std::size_t s = std::size_t(sector);
                int sectorHere;
                // Two cross products: the sample must lie anticlockwise of the lower bound and
                // clockwise of the upper one. With a single sector both cannot hold, and neither
                // can they at the point itself, so those cases take the exact formula.
                if (bx[s] * dy - by[s] * dx > guard && dx * by[s + 1] - dy * bx[s + 1] > guard) {
                    sectorHere = sector;
                } else {
                    // Due west on the point's own row gives `sectors` and is dropped.
                    const double exact = exactSector(dy, dx);
                    if (!(exact >= 0 && exact < sectors))
                        continue;
                    sectorHere = sector = int(exact);
                }
                const float v = row[c];
                // Unfilled voids are left out of the means and of the share.
                if (v < 9000.0f) {
                    // Sectors are the outer index: with 3 rings, sector 2 and ring 1 share cell 7.
                    const std::size_t cell = std::size_t(sectorHere) * rings + std::size_t(ringHere);
                    // The fraction of a metre is cut off here, while the comparison with hp uses
                    // the full value.
                    sums[cell] += std::int64_t(v);
                    ++counts[cell];
                    ++total;
                    if (v > hp)
                        ++higher;
                }
            }
        }
    }
    for (std::size_t i = 0; i < cells; ++i)
        sums[i] = counts[i] ? sums[i] / counts[i] : kNoSample;
    if (total > 0)
        fractionHigher = float(higher) / float(total);
}

// Highest minus lowest height, each cut to whole metres first: 99.9 and 100.1 give 1. Voids that
// were not filled take part. Gives 0 after a cached load or with nothing loaded.
int HeightServer::heightRange() const
{
    const std::span<const float> cells = gridCells();
    if (cells.empty())
        return 0;
    int lowest = INT_MAX, highest = INT_MIN;
    for (float v : cells) {
        const int whole = int(v);
        lowest = std::min(lowest, whole);
        highest = std::max(highest, whole);
    }
    return highest - lowest;
}

namespace {
constexpr int kPointMargin = 3; // samples around a single point
}

// Loads a box of 8 x 8 samples around the point, asks once and releases it. Whatever the server
// held before is lost, and its bounds and margin are replaced. Gives 0 if the load fails.
double pointHeight(HeightServer &server, double lon, double lat)
{
    server.setMargin(kPointMargin);
    server.setBounds(lat, lat, lon, lon);
    server.load();
    const double h = server.heightAt(lon, lat);
    server.release();
    return h;
}

// Avoids opening files for points whose tiles are already known to be missing. The list is kept
// between calls, so it holds only while the server stays with the same folder and resolution, and
// a tile added later goes unnoticed.
double PointHeights::operator()(double lon, double lat)
{
    const std::int64_t spd = server_.samplesPerDegree();
    const double col = std::floor(double(spd) * lon), row = std::floor(double(spd) * lat);
    // Keeps the conversions below within range: 1e12 / 1200 is about 8.3e8, so tile numbers fit an
    // int as well. NaN ends up in pointHeight, where the load refuses it.
    if (!(std::fabs(col) < 1e12 && std::fabs(row) < 1e12))
        return pointHeight(server_, lon, lat);
    // The tiles the load's box touches (the same box and tiles as HeightServer::load).
    const std::int64_t loFirst = floorDiv(std::int64_t(col) - kPointMargin, spd);
    // A box near a tile edge touches two tiles, near a corner four. At 3600 per degree, longitude
    // 10.0005 is column 36001, and columns 35998 to 36005 lie in tiles 9 and 10.
    const std::int64_t loLast = floorDiv(std::int64_t(col) + kPointMargin + 1, spd);
    const std::int64_t laFirst = floorDiv(std::int64_t(row) - kPointMargin, spd);
    const std::int64_t laLast = floorDiv(std::int64_t(row) + kPointMargin + 1, spd);
    // Relies on missing_ being sorted by latitude, then longitude.
    auto known = [&](std::int64_t la, std::int64_t lo) {
        return std::binary_search(missing_.begin(), missing_.end(), std::pair<int, int>(int(la), int(lo)));
    };
    bool allMissing = true;
    for (std::int64_t lo = loFirst; lo <= loLast && allMissing; ++lo)
        for (std::int64_t la = laFirst; la <= laLast && allMissing; ++la)
            allMissing = known(la, lo);
    if (allMissing)
        return 0.0; // a grid of zeros only
    const double h = pointHeight(server_, lon, lat);
    const QStringList &missing = server_.missingTiles(); // of that load
    for (std::int64_t lo = loFirst; lo <= loLast; ++lo)
        for (std::int64_t la = laFirst; la <= laLast; ++la)
            if (!known(la, lo) && missing.contains(tileName(int(la), int(lo)))) {
                const std::pair<int, int> t{int(la), int(lo)};
                // Inserted at its sorted place, which the binary search above depends on.
                missing_.insert(std::lower_bound(missing_.begin(), missing_.end(), t), t);
            }
    return h;
}
