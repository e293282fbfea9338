#include "summits/summit_flood.h"

#include "elevation/height_server.h"
#include "elevation/void_fill.h"
#include "network/geometry.h"
#include "summits/summit_files.h"

#include <algorithm>
#include <bit>
#include <functional>
#include <cmath>
#include <limits>
#include <numbers>
#include <unordered_map>

namespace summits {
namespace {

constexpr double kMetresPerDegree = 111194.926644559;
constexpr double kDominanceScale = 1366.5564769531;
// The rounded pi of the latitude factor in the dominance sums.
constexpr double kPiRounded = 3.1415926;

// Samples are taken in descending order one band of heights at a time, so that the order list
// stays small; a band holds at most this many samples unless one height alone has more.
constexpr std::int64_t kBandSamples = std::int64_t(4) << 20;
// Heights are sorted into whole-metre buckets over this range.
constexpr int kKeyMin = -1000;
constexpr int kKeyMax = 10000;
constexpr int kKeys = kKeyMax - kKeyMin + 1;
// Columns per block of the bucket ranges kept for skipping.
constexpr int kBlock = 64;

// One 32-bit word per sample: the neighbour its steepest ascent leads to (kSelf on a summit, kSkip
// for the border and for samples without data) in the low 4 bits, kFlat where all neighbours are
// level, and above them the summit the sample belongs to, plus one (0: none yet). Keeping both in
// one word halves the memory the flood touches at random.
constexpr std::uint32_t kSelf = 8;
constexpr std::uint32_t kSkip = 15;
constexpr std::uint32_t kDirection = 15;
constexpr std::uint32_t kFlat = 16;
constexpr int kOwnerShift = 5;
constexpr std::int64_t kMaxSamples = std::int64_t(1) << (32 - kOwnerShift);

// The whole-metre height of bucket k.
float bucketHeight(int k) { return float(k + kKeyMin); }

// Float bits as an unsigned number in the order of the values.
std::uint32_t orderedBits(float v)
{
    const std::uint32_t u = std::bit_cast<std::uint32_t>(v);
    return (u & 0x80000000u) ? ~u : (u | 0x80000000u);
}

float heightOfBits(std::uint32_t o)
{
    return std::bit_cast<float>((o & 0x80000000u) ? (o & 0x7fffffffu) : ~o);
}

int keyOf(float v)
{
    if (!(v >= float(kKeyMin)))
        return 0;
    if (v >= float(kKeyMax))
        return kKeys - 1;
    // Truncation is floor here, and exact in double; the library floor is no inline instruction.
    return int(double(v) - kKeyMin);
}

int sectorOf(double dy, double dx)
{
    int k = int((std::atan2(dy, dx) + std::numbers::pi) / (2.0 * std::numbers::pi) * kSectors);
    if (k >= kSectors)
        k = 0;
    if (k < 0)
        k = kSectors - 1;
    return k;
}

class Flooder {
  public:
    Flooder(const HeightServer &area, const GeoCell &cell, SummitFlood &out)
        : out_(out), cell_(cell), h_(area.gridCells().data()), R_(area.rows()), C_(area.columns())
    {
        const SampleBounds b = area.sampleBounds();
        out.rows = R_;
        out.columns = C_;
        out.rowFirst = b.rowFirst;
        out.colFirst = b.colFirst;
        out.samplesPerDegree = area.samplesPerDegree();
        spd_ = area.samplesPerDegree();
        // Neighbours in the order that decides between equal ascents: the four diagonals, then
        // west, east, north, south (rows grow northwards).
        static constexpr int dr[8] = {-1, -1, +1, +1, 0, 0, +1, -1};
        static constexpr int dc[8] = {-1, +1, -1, +1, -1, +1, 0, 0};
        for (int k = 0; k < 8; ++k)
            offset_[k] = std::int64_t(dr[k]) * C_ + dc[k];
        rowCos_.resize(std::size_t(std::max(R_, 0)));
        diagWeight_.resize(rowCos_.size());
        eastWestWeight_.resize(rowCos_.size());
        for (int r = 0; r < R_; ++r) {
            const double lat = (b.rowFirst + r) / spd_;
            // East-west steps shrink with the cosine of the whole degree of latitude.
            const double m = std::max(1e-6, std::cos(std::trunc(lat) / 180.0 * std::numbers::pi));
            diagWeight_[std::size_t(r)] = 1.0 / std::sqrt(m * m + 1.0);
            eastWestWeight_[std::size_t(r)] = 1.0 / m;
            rowCos_[std::size_t(r)] = std::cos(lat / 180.0 * kPiRounded);
        }
    }

    void run()
    {
        if (R_ < 3 || C_ < 3 || !h_)
            return;
        if (std::int64_t(R_) * C_ >= kMaxSamples)
            return; // far beyond any area a cell floods
        out_.owner.assign(std::size_t(R_) * std::size_t(C_), 0);
        word_ = reinterpret_cast<std::uint32_t *>(out_.owner.data());
        computeAscents();
        floodInOrder();
        // From here on the words hold only the summit of each sample, -1 for none.
        for (std::int32_t &o : out_.owner)
            o = std::int32_t(std::uint32_t(o) >> kOwnerShift) - 1;
    }

    // Every sample that takes part, highest first.
    void floodInOrder()
    {
        // Whole-metre buckets of the samples taking part. Whole-metre heights (nearly all) are
        // ordered by index within their bucket; the others (filled voids) are sorted by value.
        // The lowest and highest bucket of each block of kBlock samples of a row, so that the
        // passes over the grid for one band of heights skip the blocks outside it.
        const int blocks = (C_ + kBlock - 1) / kBlock;
        std::vector<std::pair<std::int16_t, std::int16_t>> range(std::size_t(R_) * std::size_t(blocks),
                                                                 {std::int16_t(kKeys), std::int16_t(-1)});
        std::vector<std::int64_t> whole(kKeys, 0), fractional(kKeys, 0);
        for (int r = 1; r < R_ - 1; ++r) {
            const std::int64_t base = std::int64_t(r) * C_;
            for (int c = 1; c < C_ - 1; ++c) {
                if (skipped(base + c))
                    continue;
                const float v = h_[base + c];
                const int k = keyOf(v);
                ++(v == bucketHeight(k) ? whole : fractional)[std::size_t(k)];
                auto &[low, high] = range[std::size_t(r) * std::size_t(blocks) + std::size_t(c / kBlock)];
                low = std::min(low, std::int16_t(k));
                high = std::max(high, std::int16_t(k));
            }
        }
        // Calls `visit` for the columns of row r whose blocks hold buckets in lo..hi.
        auto spans = [&](int r, int lo, int hi, auto &&visit) {
            for (int block = 0; block < blocks; ++block) {
                const auto [low, high] = range[std::size_t(r) * std::size_t(blocks) + std::size_t(block)];
                if (high >= lo && low <= hi)
                    visit(std::max(1, block * kBlock), std::min(C_ - 2, block * kBlock + kBlock - 1));
            }
        };

        std::vector<std::uint32_t> order;
        std::vector<std::uint64_t> sorted; // fractional heights: value bits above the index
        std::vector<std::int64_t> next(kKeys, 0);
        int b = kKeys - 1;
        while (b >= 0) {
            const std::int64_t n = whole[std::size_t(b)] + fractional[std::size_t(b)];
            if (n == 0) {
                --b;
                continue;
            }
            if (n > kBandSamples && fractional[std::size_t(b)] == 0) {
                // One height over a wide area (sea, a lake): index order backwards is its order.
                const float g = bucketHeight(b);
                for (int r = R_ - 2; r >= 1; --r) {
                    const std::int64_t base = std::int64_t(r) * C_;
                    for (int block = blocks - 1; block >= 0; --block) {
                        const auto [low, high] = range[std::size_t(r) * std::size_t(blocks) + std::size_t(block)];
                        if (high < b || low > b)
                            continue;
                        for (int c = std::min(C_ - 2, block * kBlock + kBlock - 1); c >= std::max(1, block * kBlock); --c)
                            if (h_[base + c] == g && !skipped(base + c))
                                process(base + c, g);
                    }
                }
                --b;
                continue;
            }
            int lo = b;
            std::int64_t sum = n, sumFractional = fractional[std::size_t(b)];
            while (lo > 0) {
                const std::int64_t m = whole[std::size_t(lo - 1)] + fractional[std::size_t(lo - 1)];
                if (m > 0 && (sum + m > kBandSamples || (m > kBandSamples && fractional[std::size_t(lo - 1)] == 0)))
                    break;
                --lo;
                sum += m;
                sumFractional += fractional[std::size_t(lo)];
            }
            std::int64_t at = 0;
            for (int k = lo; k <= b; ++k) {
                next[std::size_t(k)] = at;
                at += whole[std::size_t(k)];
            }
            order.resize(std::size_t(at));
            sorted.clear();
            sorted.reserve(std::size_t(sumFractional));
            for (int r = 1; r < R_ - 1; ++r) {
                const std::int64_t base = std::int64_t(r) * C_;
                spans(r, lo, b, [&](int first, int last) {
                    for (int c = first; c <= last; ++c) {
                        const std::int64_t i = base + c;
                        if (skipped(i))
                            continue;
                        const float v = h_[i];
                        const int k = keyOf(v);
                        if (k < lo || k > b)
                            continue;
                        if (v == bucketHeight(k))
                            order[std::size_t(next[std::size_t(k)]++)] = std::uint32_t(i);
                        else
                            sorted.push_back(std::uint64_t(orderedBits(v)) << 32 | std::uint32_t(i));
                    }
                });
            }
            // Highest first; among equal heights the larger index first.
            std::sort(sorted.begin(), sorted.end(), std::greater<>());
            std::size_t f = 0;
            for (int k = b; k >= lo; --k) {
                // The fractional heights of a bucket lie above its whole-metre height.
                std::size_t fEnd = f;
                while (fEnd < sorted.size() && keyOf(heightOfBits(std::uint32_t(sorted[fEnd] >> 32))) == k)
                    ++fEnd;
                processAll(
                    sorted.data() + f, fEnd - f, [](std::uint64_t e) { return std::int64_t(std::uint32_t(e)); },
                    [](std::uint64_t e) { return heightOfBits(std::uint32_t(e >> 32)); });
                f = fEnd;
                const std::size_t end = std::size_t(next[std::size_t(k)]);
                const std::size_t begin = end - std::size_t(whole[std::size_t(k)]);
                std::reverse(order.begin() + std::ptrdiff_t(begin), order.begin() + std::ptrdiff_t(end));
                const float g = bucketHeight(k);
                processAll(
                    order.data() + begin, end - begin, [](std::uint32_t e) { return std::int64_t(e); },
                    [g](std::uint32_t) { return g; });
            }
            b = lo - 1;
        }
    }

  private:
    // Height first, then sample index: a strict order, so that equal summits still join.
    bool higher(std::int32_t a, std::int32_t b) const { return key_[std::size_t(a)] > key_[std::size_t(b)]; }

    std::int32_t newSummit(std::int64_t t)
    {
        const std::int32_t id = std::int32_t(out_.summits.size());
        FloodSummit s;
        s.sample = t;
        s.height = h_[t];
        const double lon = out_.lonOf(t), lat = out_.latOf(t);
        if (cell_.contains(lat, lon)) {
            s.slot = std::int32_t(out_.ranked.size());
            RankedSlot slot;
            slot.summit = id;
            slot.lon = lon;
            slot.lat = lat;
            slot.height = h_[t];
            out_.ranked.push_back(slot);
        }
        out_.summits.push_back(s);
        link_.push_back(id);
        jump_.push_back(-1);
        slot_.push_back(s.slot);
        key_.push_back(std::uint64_t(orderedBits(s.height)) << 32 | std::uint32_t(t));
        return id;
    }

    std::int32_t find(std::int32_t x)
    {
        while (link_[std::size_t(x)] != x) {
            const std::int32_t up = link_[std::size_t(link_[std::size_t(x)])];
            link_[std::size_t(x)] = up;
            x = up;
        }
        return x;
    }

    void join(std::int32_t lower, std::int32_t higher, float saddle)
    {
        FloodSummit &s = out_.summits[std::size_t(lower)];
        s.parent = higher;
        s.prominence = double(s.height) - double(saddle);
        link_[std::size_t(lower)] = higher;
        jump_[std::size_t(lower)] = higher;
        if (s.slot >= 0) {
            RankedSlot &slot = out_.ranked[std::size_t(s.slot)];
            if (slot.dominanceAtMerge == 0.0)
                slot.dominanceAtMerge = slot.dominance;
        }
    }

    bool inCell(std::int32_t x) const { return slot_[std::size_t(x)] >= 0; }

    // The nearest ancestor of x inside the cell, or -1. Skip links jump over the summits outside
    // the cell and are shortened on the way; they only ever point to ancestors.
    std::int32_t nextInCell(std::int32_t x)
    {
        const std::int32_t y = jump_[std::size_t(x)];
        if (y < 0 || inCell(y))
            return y;
        std::int32_t z = y;
        while (true) {
            const std::int32_t nz = jump_[std::size_t(z)];
            if (nz < 0)
                break;
            z = nz;
            if (inCell(z))
                break;
        }
        for (std::int32_t w = x; w != z;) {
            const std::int32_t nw = jump_[std::size_t(w)];
            jump_[std::size_t(w)] = z;
            w = nw;
        }
        return inCell(z) ? z : -1;
    }

    void contribute(RankedSlot &p, double g, double lonS, double latS, double cosS)
    {
        const double dh = p.height - g;
        if (dh == 0.0)
            return;
        const double dx = (p.lon - lonS) * cosS;
        const double dy = p.lat - latS;
        const double d = std::max(1.0, std::sqrt(dx * dx + dy * dy) * kMetresPerDegree);
        const double v = dh * dh / d;
        p.dominance += v / (d * d) * cosS * kDominanceScale;
        if (v <= p.minSector)
            return;
        const int k = sectorOf(dy, dx);
        if (v <= p.sector[std::size_t(k)])
            return;
        const bool wasLowest = p.sector[std::size_t(k)] == p.minSector;
        p.sector[std::size_t(k)] = v;
        if (wasLowest)
            p.minSector = *std::min_element(p.sector.begin(), p.sector.end());
    }

    // The steepest-ascent neighbour of every sample that takes part, in one pass in memory order.
    void computeAscents()
    {
        std::fill(word_, word_ + std::int64_t(R_) * C_, kSkip);
        // Rows without samples lacking data need no test of each neighbour.
        std::vector<char> rowValid(std::size_t(R_), 1);
        for (int r = 0; r < R_; ++r) {
            const float *row = h_ + std::int64_t(r) * C_;
            rowValid[std::size_t(r)] = std::all_of(row, row + C_, isValidHeight);
        }
        for (int r = 1; r < R_ - 1; ++r) {
            const double wDiag = diagWeight_[std::size_t(r)], wEW = eastWestWeight_[std::size_t(r)];
            const double weight[8] = {wDiag, wDiag, wDiag, wDiag, wEW, wEW, 1.0, 1.0};
            const std::int64_t base = std::int64_t(r) * C_;
            const bool allValid = rowValid[std::size_t(r - 1)] && rowValid[std::size_t(r)] && rowValid[std::size_t(r + 1)];
            if (allValid) {
                for (int c = 1; c < C_ - 1; ++c)
                    word_[base + c] = ascentOf(base + c, weight);
                continue;
            }
            for (int c = 1; c < C_ - 1; ++c) {
                const std::int64_t s = base + c;
                const float hs = h_[s];
                if (!isValidHeight(hs))
                    continue;
                int best = -1, tie = -1;
                double bestValue = 0.0;
                bool flat = true;
                for (int k = 0; k < 8; ++k) {
                    const float hn = h_[s + offset_[k]];
                    if (!isValidHeight(hn))
                        continue; // no data there
                    const double d = double(hn) - double(hs);
                    if (d != 0.0)
                        flat = false;
                    const double v = d * weight[k];
                    if (v > bestValue) {
                        bestValue = v;
                        best = k;
                    } else if (d == 0.0 && tie < 0 && offset_[k] > 0) {
                        tie = k;
                    }
                }
                const std::uint32_t to = best >= 0 ? std::uint32_t(best) : tie >= 0 ? std::uint32_t(tie) : kSelf;
                word_[s] = to | (flat ? kFlat : 0);
            }
        }
    }

    // The ascent word of a sample whose neighbours all have data: the steepest ascent (the first of
    // equal ones); on level ground the first level neighbour further on in index order, so that a
    // plateau drains to one summit; else the sample itself, a summit.
    std::uint32_t ascentOf(std::int64_t s, const double weight[8]) const
    {
        const double hs = h_[s];
        double v[8];
        for (int k = 0; k < 8; ++k)
            v[k] = (double(h_[s + offset_[k]]) - hs) * weight[k];
        int best = 0;
        for (int k = 1; k < 8; ++k)
            if (v[k] > v[best])
                best = k;
        if (v[best] > 0.0)
            return std::uint32_t(best);
        const bool flat = *std::min_element(v, v + 8) == 0.0;
        // The neighbours further on in index order: north-west, north-east, east, north.
        for (int k : {2, 3, 5, 6})
            if (v[k] == 0.0)
                return std::uint32_t(k) | (flat ? kFlat : 0);
        return kSelf | (flat ? kFlat : 0);
    }

    // Samples in processing order; the memory each one touches is fetched a few samples ahead.
    template <class Entry, class Index, class Height>
    void processAll(const Entry *entries, std::size_t n, Index index, Height height)
    {
        constexpr std::size_t kAhead = 12;
        for (std::size_t i = 0; i < n; ++i) {
            if (i + kAhead < n) {
                const std::int64_t a = index(entries[i + kAhead]);
                __builtin_prefetch(word_ + a - C_);
                __builtin_prefetch(word_ + a);
                __builtin_prefetch(word_ + a + C_);
            }
            process(index(entries[i]), height(entries[i]));
        }
    }

    bool skipped(std::int64_t s) const { return (word_[s] & kDirection) == kSkip; }
    std::int32_t ownerOf(std::int64_t s) const { return std::int32_t(word_[s] >> kOwnerShift) - 1; }
    void setOwner(std::int64_t s, std::int32_t o)
    {
        word_[s] = (word_[s] & (kDirection | kFlat)) | std::uint32_t(o + 1) << kOwnerShift;
    }

    void process(std::int64_t s, float g)
    {
        const std::uint32_t code = word_[s];
        const std::uint32_t to = code & kDirection;
        const bool flat = (code & kFlat) != 0;
        const std::int64_t t = to == kSelf ? s : s + offset_[to];
        std::int32_t o = ownerOf(t);
        if (o < 0) {
            o = newSummit(t);
            setOwner(t, o);
        }
        setOwner(s, o);

        // Where the sample touches another summit's area, the lower summit joins the higher one.
        // Mostly all neighbours taken so far are in the sample's own area: one test without
        // branches tells.
        const std::uint32_t mine = std::uint32_t(o + 1);
        bool contact = false;
        for (int k = 0; k < 8; ++k) {
            const std::uint32_t on = word_[s + offset_[k]] >> kOwnerShift;
            contact |= (on != 0) & (on != mine);
        }
        std::int32_t root = -1;
        for (int k = 0; contact && k < 8; ++k) {
            const std::int32_t on = ownerOf(s + offset_[k]);
            if (on < 0 || on == o)
                continue;
            if (root < 0)
                root = find(o);
            const std::int32_t rn = find(on);
            if (rn == root)
                continue;
            if (higher(rn, root)) {
                join(root, rn, g);
                root = rn;
            } else {
                join(rn, root, g);
            }
        }

        // Level samples (all neighbours equal) add nothing to the dominance.
        if (flat)
            return;
        std::int32_t x = inCell(o) ? o : nextInCell(o);
        if (x < 0)
            return; // no summit of the cell above it
        const int r = int(s / C_);
        const int c = int(s % C_);
        const double lonS = (out_.colFirst + c) / spd_;
        const double latS = (out_.rowFirst + r) / spd_;
        const double cosS = rowCos_[std::size_t(r)];
        while (x >= 0) {
            contribute(out_.ranked[std::size_t(slot_[std::size_t(x)])], g, lonS, latS, cosS);
            x = nextInCell(x);
        }
    }

    SummitFlood &out_;
    GeoCell cell_;
    const float *h_;
    int R_, C_;
    double spd_ = 1200.0;
    std::int64_t offset_[8] = {};
    std::vector<double> rowCos_, diagWeight_, eastWestWeight_;
    std::uint32_t *word_ = nullptr; // the flood's words, in the storage of the owner table
    std::vector<std::int32_t> link_; // union-find, with path halving
    std::vector<std::int32_t> jump_; // skip links towards the ancestors inside the cell
    // Compact copies of what the hot loop asks of a summit, so that they stay in the cache.
    std::vector<std::int32_t> slot_;
    std::vector<std::uint64_t> key_;
};

} // namespace

SummitFlood floodSummits(const HeightServer &area, const GeoCell &cell)
{
    SummitFlood flood;
    if (!area.hasGrid())
        return flood;
    Flooder(area, cell, flood).run();
    return flood;
}

std::vector<PeakRecord> scoreSummits(const SummitFlood &flood)
{
    std::vector<PeakRecord> peaks;
    for (const RankedSlot &slot : flood.ranked) {
        const FloodSummit &s = flood.summits[std::size_t(slot.summit)];
        double dominance = slot.dominance;
        if (s.parent >= 0)
            dominance = slot.dominanceAtMerge > 0.0 && dominance > 0.0 ? std::sqrt(dominance * slot.dominanceAtMerge)
                                                                        : 0.0;
        if (!(dominance > 0.0))
            continue;
        PeakRecord p;
        p.summit = slot.summit;
        p.height = slot.height;
        p.prominence = s.prominence;
        p.lon = slot.lon;
        p.lat = slot.lat;
        p.dominance = dominance;
        p.sector = slot.sector;
        double sum = 0.0, squares = 0.0;
        for (double v : slot.sector) {
            sum += v;
            squares += v * v;
        }
        p.sectorMean = sum / kSectors;
        p.sectorRms = std::sqrt(squares / kSectors);
        double spread = 0.0;
        for (double v : slot.sector)
            spread += (v - p.sectorMean) * (v - p.sectorMean);
        p.score = p.sectorMean - std::sqrt(spread / kSectors);
        peaks.push_back(std::move(p));
    }
    std::sort(peaks.begin(), peaks.end(), [](const PeakRecord &a, const PeakRecord &b) {
        if (a.score != b.score)
            return a.score > b.score;
        if (a.height != b.height)
            return a.height > b.height;
        if (a.lat != b.lat)
            return a.lat > b.lat;
        return a.lon < b.lon;
    });
    return peaks;
}

void attachNames(std::vector<PeakRecord> &peaks, const SummitFlood &flood, const HeightServer &grid,
                 const std::vector<GazetteerEntry> &entries, const GeoCell &area)
{
    if (peaks.empty() || flood.owner.empty())
        return;
    std::unordered_map<std::int32_t, std::size_t> bySummit;
    for (std::size_t i = 0; i < peaks.size(); ++i)
        bySummit.emplace(peaks[i].summit, i);
    const double spd = flood.samplesPerDegree;
    auto sampleAt = [&](double lon, double lat) -> std::int64_t {
        const double c = std::round(lon * spd) - flood.colFirst, r = std::round(lat * spd) - flood.rowFirst;
        if (!(c >= 0 && c < flood.columns && r >= 0 && r < flood.rows))
            return -1;
        return std::int64_t(r) * flood.columns + std::int64_t(c);
    };

    for (const GazetteerEntry &e : entries) {
        if (!(e.lat >= area.latMin && e.lat <= area.latMax && e.lon >= area.lonMin && e.lon <= area.lonMax))
            continue;
        double lon = e.lon, lat = e.lat;
        double h = grid.heightAt(lon, lat);
        if (h == 0.0)
            continue;
        std::int64_t sample = sampleAt(lon, lat);
        bool abandoned = false;
        // Uphill along the interpolated gradient until a step stays in its sample cell.
        for (int step = 0; step < 20; ++step) {
            const double cosLat = std::cos(lat / 180.0 * std::numbers::pi);
            const double east = grid.heightAt(lon, lat, HeightMode::SlopeX) / cosLat;
            const double north = grid.heightAt(lon, lat, HeightMode::SlopeY);
            const double magnitude = std::hypot(east, north);
            if (!(magnitude > 0.0))
                break;
            const double first = 1e-4 / magnitude;
            double length = first, nlon = lon, nlat = lat, nh = h;
            bool rose = false;
            while (length >= 0.05 * first) {
                nlat = lat + north / magnitude * length;
                nlon = lon + east / magnitude * length / cosLat;
                nh = grid.heightAt(nlon, nlat);
                if (nh > h) {
                    rose = true;
                    break;
                }
                length /= 2.0;
            }
            if (!rose)
                break;
            if (nh == 0.0) {
                abandoned = true;
                break;
            }
            lon = nlon;
            lat = nlat;
            h = nh;
            const std::int64_t reached = sampleAt(lon, lat);
            if (reached == sample)
                break;
            sample = reached;
        }
        if (abandoned || sample < 0)
            continue;
        const std::int32_t owner = flood.owner[std::size_t(sample)];
        const auto it = bySummit.find(owner);
        if (owner < 0 || it == bySummit.end())
            continue;
        SummitName name;
        name.name = e.name;
        name.lon = e.lon;
        name.lat = e.lat;
        name.distanceKm = great_circle_km(e.lat, e.lon, lat, lon);
        name.height = grid.heightAt(e.lon, e.lat);
        std::vector<SummitName> &names = peaks[it->second].names;
        names.insert(names.begin(), std::move(name));
    }
}

} // namespace summits
