#include "network/mvo_file.h"

#include "network/osm.h"

#include <QFile>
#include <QIODevice>

#include "common/save_file.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>
#include <sys/stat.h>
#include <tuple>
#include <unordered_set>
#include <vector>

namespace {

constexpr int32_t kMaxWayName = 9999;
constexpr int32_t kMaxEntryName = 999;
constexpr size_t kBufferSize = size_t(1) << 20;
// Smallest encoded sizes, to refuse counts that cannot fit in the rest of the file.
constexpr uint64_t kMinWayRecord = 10 + 8 + 1 + 4 + 4;
constexpr uint64_t kMinEntryRecord = 8 + 8 + 8 + 4 + 4;
constexpr uint64_t kMinCrossroadRecord = 8 + 2;
constexpr uint64_t kLinkFixed = 4 + 4 + 4 + 8 + 8 + 4 + 1 + 1 + 4 + 4;
constexpr uint64_t kMinRestriction = 8 + 1 + 4;
// Node ids share a word with the state and must fit in 56 bits.
constexpr int64_t kMaxNodeId = (int64_t(1) << 55) - 1;

static_assert(sizeof(HeightSample) == 8, "samples are two floats");

template <class T> T decode(const unsigned char *p) {
    T v;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(&v, p, sizeof(T));
    } else {
        unsigned char b[sizeof(T)];
        for (size_t i = 0; i < sizeof(T); ++i)
            b[i] = p[sizeof(T) - 1 - i];
        std::memcpy(&v, b, sizeof(T));
    }
    return v;
}

template <class T> void encode(unsigned char *p, T v) {
    std::memcpy(p, &v, sizeof(T));
    if constexpr (std::endian::native != std::endian::little)
        std::reverse(p, p + sizeof(T));
}

// Bounded reader over a file or a memory image. After the first fault every read fails, so
// callers test once per record.
class Reader {
public:
    Reader(std::FILE *file, uint64_t size) : file_(file), size_(size), buffer_(kBufferSize) {}
    Reader(const unsigned char *data, uint64_t size)
        : size_(size), cur_(data), end_(data + size), consumed_(size) {}

    uint64_t position() const { return consumed_ - uint64_t(end_ - cur_); }
    uint64_t remaining() const { return size_ - position(); }
    bool ok() const { return error_ == nullptr; }
    const char *error() const { return error_; }
    uint64_t errorPosition() const { return errorPos_; }

    void fail(const char *what) {
        if (!error_) {
            error_ = what;
            errorPos_ = position();
        }
        cur_ = end_;
        size_ = consumed_; // nothing more can be read
    }

    bool read(void *dst, uint64_t n) {
        if (n == 0) // an empty name: no bytes, and possibly no buffer either
            return !error_;
        if (!error_ && uint64_t(end_ - cur_) >= n) {
            std::memcpy(dst, cur_, n);
            cur_ += n;
            return true;
        }
        return slowRead(static_cast<unsigned char *>(dst), n);
    }
    bool skip(uint64_t n) {
        if (n > remaining()) {
            fail("file ends inside a record");
            return false;
        }
        if (uint64_t(end_ - cur_) >= n) {
            cur_ += n;
            return true;
        }
        n -= uint64_t(end_ - cur_);
        cur_ = end_;
        if (!file_ || fseeko(file_, off_t(n), SEEK_CUR) != 0) {
            fail("read error");
            return false;
        }
        consumed_ += n;
        return true;
    }
    template <class T> bool get(T &v) {
        unsigned char b[sizeof(T)];
        if (!read(b, sizeof(T)))
            return false;
        v = decode<T>(b);
        return true;
    }

private:
    bool slowRead(unsigned char *dst, uint64_t n) {
        if (error_)
            return false;
        if (n > remaining()) {
            fail("file ends inside a record");
            return false;
        }
        while (n > 0) {
            if (cur_ == end_ && !refill()) {
                fail("read error");
                return false;
            }
            const uint64_t take = std::min<uint64_t>(n, uint64_t(end_ - cur_));
            std::memcpy(dst, cur_, take);
            cur_ += take;
            dst += take;
            n -= take;
        }
        return true;
    }
    bool refill() {
        if (!file_)
            return false;
        const size_t got = std::fread(buffer_.data(), 1, buffer_.size(), file_);
        if (got == 0)
            return false;
        cur_ = buffer_.data();
        end_ = cur_ + got;
        consumed_ += got;
        return true;
    }

    std::FILE *file_ = nullptr;
    uint64_t size_ = 0;
    std::vector<unsigned char> buffer_;
    const unsigned char *cur_ = nullptr;
    const unsigned char *end_ = nullptr;
    uint64_t consumed_ = 0; // bytes taken from the source into the buffer so far
    const char *error_ = nullptr;
    uint64_t errorPos_ = 0;
};

struct PointRecord {
    int64_t id;
    double lon, lat;
};

bool valid_position(double lat, double lon) {
    if (lat == 200.0)
        return true; // position unknown when written
    return lat >= -90.0 && lat <= 90.0 && lon >= -180.0 && lon <= 180.0;
}

bool valid_node_id(int64_t id) { return id >= -kMaxNodeId - 1 && id <= kMaxNodeId; }

// The first position of `a` or `b` in pts, then the next position of the other one.
bool locate_ends(const std::vector<KOO *> &pts, const KOO *a, const KOO *b, int32_t &first, int32_t &count,
                 bool &aFirst) {
    const size_t n = pts.size();
    for (size_t i = 0; i < n; ++i) {
        if (pts[i] != a && pts[i] != b)
            continue;
        aFirst = pts[i] == a;
        const KOO *other = aFirst ? b : a;
        for (size_t j = i + 1; j < n; ++j)
            if (pts[j] == other) {
                first = int32_t(i);
                count = int32_t(j - i + 1);
                return true;
            }
        return false;
    }
    return false;
}

// Where the old run of points lies in the new array; keeps closed ways and repeated nodes
// on the same stretch they were on.
bool locate_run(const std::vector<KOO *> &pts, KOO *const *run, int32_t count, int32_t &first) {
    if (count <= 0 || size_t(count) > pts.size())
        return false;
    for (size_t p = 0; p + size_t(count) <= pts.size(); ++p)
        if (pts[p] == run[0] && std::equal(run, run + count, pts.begin() + std::ptrdiff_t(p))) {
            first = int32_t(p);
            return true;
        }
    return false;
}

// A way received a longer point array: move its links onto it, dropping those whose ends
// are not both there.
void reanchor_way(OSM &db, Way *way, std::vector<KOO *> newPoints) {
    std::vector<KOO *> old = std::move(way->points);
    way->points = std::move(newPoints);
    std::vector<KOO *> crossroads;
    for (KOO *k : old)
        if (k->neighbours)
            crossroads.push_back(k);
    std::sort(crossroads.begin(), crossroads.end());
    crossroads.erase(std::unique(crossroads.begin(), crossroads.end()), crossroads.end());

    std::vector<std::pair<KOO *, Neighbour *>> links;
    for (KOO *k : crossroads)
        for (Neighbour *n = k->neighbours->head; n; n = n->next)
            if (n->way == way)
                links.emplace_back(k, n);
    std::unordered_set<Neighbour *> done;
    for (auto [from, n] : links) {
        if (done.count(n))
            continue;
        Neighbour *rev = (n->reverse && n->reverse != n && n->reverse->reverse == n) ? n->reverse : nullptr;
        done.insert(n);
        if (rev)
            done.insert(rev);
        int32_t first = 0, count = n->pointCount;
        bool found = false;
        const int64_t oldEnd = int64_t(n->firstIndex) + n->pointCount;
        if (n->firstIndex >= 0 && n->pointCount > 0 && oldEnd <= int64_t(old.size()))
            found = locate_run(way->points, old.data() + n->firstIndex, n->pointCount, first);
        if (found) {
            n->firstIndex = first;
            if (rev)
                rev->firstIndex = first;
            continue;
        }
        bool fromFirst = true;
        if (locate_ends(way->points, from, n->to, first, count, fromFirst)) {
            for (Neighbour *c : {n, rev}) {
                if (!c)
                    continue;
                c->firstIndex = first;
                c->pointCount = count;
            }
            n->backward = fromFirst ? 0 : 1;
            if (rev)
                rev->backward = fromFirst ? 1 : 0;
            continue;
        }
        KOO *far = n->to;
        db.remove_neighbour(from, n);
        if (rev)
            db.remove_neighbour(far, rev);
    }
}

class Loader {
public:
    Loader(OSM &db, Reader &in) : db_(db), in_(in) {}

    // True when the header was read (something may have been added).
    bool run() {
        if (!readHeader())
            return false;
        // Every new node takes at least one 24-byte point record: sizing the index for that
        // many up front spares the rehashes while it fills.
        db_.reserve_nodes(db_.nodeCount() + size_t(in_.remaining() / 24));
        for (int list = 0; list < 16 && in_.ok(); ++list)
            readWays(list);
        for (int list = 16; list < 24 && in_.ok(); ++list)
            readEntries(list);
        if (in_.ok())
            readCrossroads();
        for (KOO *k : newCrossroads_)
            db_.grid.add(k);
        if (in_.ok())
            readRestrictions();
        return true;
    }

private:
    bool count(uint64_t minRecord, int32_t &n) {
        if (!in_.get(n))
            return false;
        if (n < 0) {
            in_.fail("negative count");
            return false;
        }
        if (uint64_t(n) * minRecord > in_.remaining()) {
            in_.fail("count beyond the end of the file");
            return false;
        }
        return true;
    }

    bool readString(std::string &s, int32_t limit, const char *tooLong) {
        int32_t len = 0;
        if (!in_.get(len))
            return false;
        if (len < 0 || len > limit) {
            in_.fail(tooLong);
            return false;
        }
        s.resize(size_t(len));
        return in_.read(s.data(), uint64_t(len));
    }

    bool readHeader() {
        double h[4];
        for (double &v : h)
            if (!in_.get(v))
                return false;
        for (double v : h)
            if (!std::isfinite(v)) {
                in_.fail("bad window in header");
                return false;
            }
        db_.latMin = std::min(db_.latMin, h[0]);
        db_.latMax = std::max(db_.latMax, h[1]);
        db_.lonMin = std::min(db_.lonMin, h[2]);
        db_.lonMax = std::max(db_.lonMax, h[3]);
        db_.grid.announce(db_.latMin, db_.latMax, db_.lonMin, db_.lonMax);
        return true;
    }

    KOO *placeNode(const PointRecord &p) {
        KOO *k = db_.find_or_add_node(p.id);
        if (!k->positionKnown()) {
            k->lon = p.lon;
            k->lat = p.lat;
            k->setState(0);
        }
        return k;
    }

    void readWays(int list) {
        int32_t n = 0;
        if (!count(kMinWayRecord, n))
            return;
        unsigned char attrs[10];
        for (int32_t r = 0; r < n; ++r) {
            int64_t id = 0;
            int8_t typ = 0;
            int32_t pointCount = 0;
            if (!in_.read(attrs, sizeof attrs) || !in_.get(id) || !in_.get(typ) || !in_.get(pointCount))
                return;
            if (typ < 0 || typ > 15)
                return in_.fail("bad way type");
            if (pointCount < 0 || uint64_t(pointCount) * 24 + 4 > in_.remaining())
                return in_.fail("point count beyond the end of the file");
            raw_.resize(size_t(pointCount) * 24);
            if (!in_.read(raw_.data(), raw_.size()))
                return;
            points_.resize(size_t(pointCount));
            for (int32_t i = 0; i < pointCount; ++i) {
                const unsigned char *p = raw_.data() + size_t(i) * 24;
                PointRecord &pr = points_[size_t(i)];
                pr.id = decode<int64_t>(p);
                pr.lon = decode<double>(p + 8);
                pr.lat = decode<double>(p + 16);
                if (!valid_node_id(pr.id))
                    return in_.fail("node id out of range");
                if (!valid_position(pr.lat, pr.lon))
                    return in_.fail("bad node position");
            }
            if (!readString(name_, kMaxWayName, "way name longer than 9999 bytes"))
                return;

            // The record is complete: apply it.
            Way *way = db_.find_or_add_way(id);
            const bool existed = way->typ != -1;
            if (existed && way->pointCount() >= pointCount)
                continue;
            std::vector<KOO *> pts(static_cast<size_t>(pointCount));
            constexpr int32_t kAhead = 8; // index slots fetched ahead of their lookup
            for (int32_t i = 0; i < std::min(pointCount, kAhead); ++i)
                db_.prefetch_node(points_[size_t(i)].id);
            for (int32_t i = 0; i < pointCount; ++i) {
                if (i + kAhead < pointCount)
                    db_.prefetch_node(points_[size_t(i + kAhead)].id);
                pts[size_t(i)] = placeNode(points_[size_t(i)]);
            }
            if (existed) {
                reanchor_way(db_, way, std::move(pts));
                way->computeBox();
                continue;
            }
            way->bridge = attrs[0];
            way->tunnel = attrs[1];
            way->steps = attrs[2];
            way->wayFlags = attrs[3];
            way->routeYellow = attrs[4];
            way->routeBicycle = attrs[5];
            way->routeRed = attrs[6];
            way->routeGreen = attrs[7];
            way->routeBlue = attrs[8];
            way->routeBlack = attrs[9];
            way->typ = typ;
            way->points = std::move(pts);
            way->computeBox();
            way->name = name_;
            db_.wayList(list).push_front(WayEntry{way, name_});
        }
    }

    void readEntries(int list) {
        int32_t n = 0;
        if (!count(kMinEntryRecord, n))
            return;
        for (int32_t r = 0; r < n; ++r) {
            PointRecord p{};
            float value = 0;
            if (!in_.get(p.id) || !in_.get(p.lon) || !in_.get(p.lat) || !in_.get(value))
                return;
            if (!valid_node_id(p.id))
                return in_.fail("node id out of range");
            if (!valid_position(p.lat, p.lon))
                return in_.fail("bad node position");
            if (std::isnan(value))
                return in_.fail("bad entry value");
            if (!readString(name_, kMaxEntryName, "entry name longer than 999 bytes"))
                return;
            KOO *k = placeNode(p);
            if (k->state() != 0)
                continue;
            db_.poiList(list).emplace(value, PoiEntry{k, value, name_});
            k->setState(3);
        }
    }

    // Where the forward copy from -> to lies in the way's points, or false.
    static bool anchor(const Way *way, const KOO *from, const KOO *to, int32_t &first, int32_t &count) {
        const int64_t end = int64_t(first) + count;
        if (first >= 0 && count > 0 && end <= way->pointCount() && way->points[size_t(first)] == from &&
            way->points[size_t(end - 1)] == to)
            return true;
        // Indices from a file whose copy of the way is cut differently: find the ends.
        bool fromFirst = false;
        return locate_ends(way->points, from, to, first, count, fromFirst) && fromFirst;
    }

    Neighbour *findLink(KOO *at, KOO *to, Way *way) {
        if (!at->neighbours)
            return nullptr;
        for (Neighbour *n = at->neighbours->head; n; n = n->next)
            if (n->to == to && n->way == way)
                return n;
        return nullptr;
    }

    void noteCrossroad(KOO *k) {
        if (!k->neighbours) {
            db_.ensure_neighbour_list(k);
            newCrossroads_.push_back(k);
        }
    }

    void readCrossroads() {
        int32_t n = 0;
        if (!count(kMinCrossroadRecord, n))
            return;
        unsigned char fixed[kLinkFixed];
        for (int32_t r = 0; r < n; ++r) {
            int64_t id = 0;
            int16_t linkCount = 0;
            if (!in_.get(id) || !in_.get(linkCount))
                return;
            if (linkCount < 0)
                return in_.fail("negative link count");
            KOO *from = db_.find_node(id);
            if (from)
                noteCrossroad(from);
            for (int16_t l = 0; l < linkCount; ++l) {
                if (!in_.read(fixed, sizeof fixed))
                    return;
                const float length = decode<float>(fixed + 4);
                const float ascent = decode<float>(fixed + 8);
                const int64_t farId = decode<int64_t>(fixed + 12);
                const int64_t wayId = decode<int64_t>(fixed + 20);
                int32_t pointCount = decode<int32_t>(fixed + 28);
                const uint8_t flags = fixed[32];
                const uint8_t reverseFlags = fixed[33];
                int32_t firstIndex = decode<int32_t>(fixed + 34);
                const int32_t sampleCount = decode<int32_t>(fixed + 38);
                if (sampleCount < 0 || uint64_t(sampleCount) * 8 > in_.remaining())
                    return in_.fail("sample count beyond the end of the file");
                if (!std::isfinite(length) || length < 0)
                    return in_.fail("bad link length");
                const uint64_t sampleBytes = uint64_t(sampleCount) * 8;
                KOO *far = from ? db_.find_node(farId) : nullptr;
                Way *way = far ? db_.find_way(wayId) : nullptr;
                if (!way || !anchor(way, from, far, firstIndex, pointCount)) {
                    if (!in_.skip(sampleBytes))
                        return;
                    continue;
                }
                HeightSample *samples = nullptr;
                if (sampleCount > 0) {
                    samples = db_.alloc_samples(sampleCount);
                    if (!readSamples(samples, sampleCount)) {
                        db_.free_samples(samples, sampleCount);
                        return;
                    }
                }
                addPair(from, far, way, firstIndex, pointCount, length, ascent, flags, reverseFlags, samples,
                        sampleCount);
            }
        }
    }

    bool readSamples(HeightSample *samples, int32_t count) {
        auto *bytes = reinterpret_cast<unsigned char *>(samples);
        if (!in_.read(bytes, uint64_t(count) * 8))
            return false;
        if constexpr (std::endian::native != std::endian::little)
            for (int32_t i = 0; i < count; ++i) {
                samples[i].height = decode<float>(bytes + size_t(i) * 8);
                samples[i].dist = decode<float>(bytes + size_t(i) * 8 + 4);
            }
        return true;
    }

    void addPair(KOO *from, KOO *far, Way *way, int32_t firstIndex, int32_t pointCount, float length, float ascent,
                 uint8_t flags, uint8_t reverseFlags, HeightSample *samples, int32_t sampleCount) {
        if (!far->neighbours)
            noteCrossroad(far);
        Neighbour *fwd = db_.add_neighbour(from, firstIndex, far, way, length, pointCount, 0);
        if (!fwd) { // an at least as short link exists
            db_.free_samples(samples, sampleCount);
            return;
        }
        Neighbour *bwd = nullptr;
        if (far != from) {
            bwd = db_.add_neighbour(far, firstIndex, from, way, length, pointCount, 1);
            if (!bwd) {
                // A shorter stray copy blocks the way back; drop it so the pair stays mutual.
                db_.remove_neighbour(far, findLink(far, from, way));
                bwd = db_.add_neighbour(far, firstIndex, from, way, length, pointCount, 1);
            }
        }
        OSM::set_samples(fwd, samples, sampleCount);
        fwd->ascent = ascent;
        fwd->flags = flags;
        if (bwd) {
            OSM::set_samples(bwd, samples, sampleCount);
            const float rise = sampleCount > 0 ? samples[sampleCount - 1].height - samples[0].height : 0.0f;
            bwd->ascent = std::max(0.0f, ascent - rise);
            bwd->flags = reverseFlags;
            fwd->reverse = bwd;
            bwd->reverse = fwd;
        } else {
            fwd->reverse = fwd;
        }
    }

    void readRestrictions() {
        int32_t n = 0;
        if (!count(kMinRestriction, n))
            return;
        using Key = std::tuple<int64_t, int8_t, std::vector<int64_t>>;
        std::set<Key> known;
        for (const Relation &rel : db_.relationList(kListTurnRestriction))
            known.emplace(rel.via ? rel.via->id() : rel.viaId, rel.kind, rel.memberIds);
        for (int32_t r = 0; r < n; ++r) {
            int64_t via = 0;
            int8_t kind = 0;
            int32_t members = 0;
            if (!in_.get(via) || !in_.get(kind) || !in_.get(members))
                return;
            if (kind != Relation::TurnOnly && kind != Relation::TurnNo)
                return in_.fail("bad turn restriction kind");
            if (members < 0 || uint64_t(members) * 8 > in_.remaining())
                return in_.fail("member count beyond the end of the file");
            std::vector<int64_t> ids(static_cast<size_t>(members));
            for (int64_t &m : ids)
                if (!in_.get(m))
                    return;
            // The same restriction from an earlier file would only repeat its bans.
            if (!known.emplace(via, kind, ids).second)
                continue;
            Relation rel;
            rel.kind = kind;
            rel.viaId = via;
            rel.via = db_.find_node(via);
            rel.memberIds = std::move(ids);
            for (int64_t m : rel.memberIds)
                rel.members.push_back(db_.find_way(m));
            db_.relationList(kListTurnRestriction).push_front(std::move(rel));
        }
    }

    OSM &db_;
    Reader &in_;
    std::vector<unsigned char> raw_;
    std::vector<PointRecord> points_;
    std::string name_;
    std::vector<KOO *> newCrossroads_;
};

MvoLoadResult load_from(OSM &db, Reader &in) {
    MvoLoadResult result;
    result.opened = true;
    Loader loader(db, in);
    const bool started = loader.run();
    if (started) {
        apply_turn_restrictions(db);
        make_heights_continuous(db);
        db.loadState = 3;
    }
    db.network_changed(); // a load also changes links it merges with
    result.complete = in.ok();
    if (!in.ok())
        result.error = QStringLiteral("%1 at byte %2").arg(QLatin1String(in.error())).arg(in.errorPosition());
    return result;
}

// Buffered little-endian writer that remembers the first failure. Fields go into a flat
// buffer through a fill index: a save writes tens of millions of small fields.
class Writer {
public:
    explicit Writer(QIODevice &device) : device_(device), buffer_(new unsigned char[kBufferSize]) {}
    ~Writer() { flush(); }

    uint64_t position() const { return written_ + fill_; }
    bool ok() const { return ok_; }

    template <class T> void put(T v) {
        if (fill_ + sizeof(T) > kBufferSize)
            flush();
        encode(buffer_.get() + fill_, v);
        fill_ += sizeof(T);
    }
    void bytes(const void *p, size_t n) {
        if (fill_ + n > kBufferSize)
            flush();
        if (n > kBufferSize) {
            ok_ = ok_ && write(p, n);
            written_ += n;
            return;
        }
        if (n > 0)
            std::memcpy(buffer_.get() + fill_, p, n);
        fill_ += n;
    }
    void string(const std::string &s) {
        put<int32_t>(int32_t(s.size()));
        bytes(s.data(), s.size());
    }
    void flush() {
        if (fill_ == 0)
            return;
        ok_ = ok_ && write(buffer_.get(), fill_);
        written_ += fill_;
        fill_ = 0;
    }
    void patch(uint64_t at, int32_t value) {
        flush();
        unsigned char b[4];
        encode(b, value);
        ok_ = ok_ && device_.seek(qint64(at)) && write(b, 4) && device_.seek(qint64(written_));
    }

private:
    bool write(const void *p, size_t n) {
        return device_.write(static_cast<const char *>(p), qint64(n)) == qint64(n);
    }

    QIODevice &device_;
    std::unique_ptr<unsigned char[]> buffer_;
    size_t fill_ = 0;
    uint64_t written_ = 0;
    bool ok_ = true;
};

constexpr int8_t kStateWritten = 10;

bool has_links(const KOO *k) { return k->neighbours && k->neighbours->head; }

} // namespace

MvoLoadResult load_mvo_file(OSM &db, const QString &path) {
    std::FILE *f = std::fopen(QFile::encodeName(path).constData(), "rb");
    if (!f)
        return {false, false, QString::fromLocal8Bit(std::strerror(errno))};
    struct stat st {};
    if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) {
        std::fclose(f);
        return {false, false, "not a regular file"};
    }
    Reader in(f, uint64_t(st.st_size));
    MvoLoadResult result = load_from(db, in);
    std::fclose(f);
    return result;
}

MvoLoadResult load_mvo_bytes(OSM &db, const void *data, size_t size) {
    Reader in(static_cast<const unsigned char *>(data), size);
    return load_from(db, in);
}

namespace {
bool write_mvo(OSM &db, QIODevice &device, double latMin, double latMax, double lonMin, double lonMax,
               std::vector<KOO *> &marked);
} // namespace

bool save_mvo_file(OSM &db, const QString &path, double latMin, double latMax, double lonMin, double lonMax,
                   QString *error) {
    std::vector<KOO *> marked;
    // The written marks come off again whatever happened to the file.
    const bool saved = montavio::saveFileAtomically(
        path,
        [&](QIODevice &device) { return write_mvo(db, device, latMin, latMax, lonMin, lonMax, marked); },
        error);
    for (KOO *k : marked)
        k->setState(2);
    return saved;
}

namespace {

bool write_mvo(OSM &db, QIODevice &device, double latMin, double latMax, double lonMin, double lonMax,
               std::vector<KOO *> &marked) {
    if (db.saveLatMin == 90 && db.saveLatMax == -90 && db.saveLonMin == 180 && db.saveLonMax == -180) {
        db.saveLatMin = latMin;
        db.saveLatMax = latMax;
        db.saveLonMin = lonMin;
        db.saveLonMax = lonMax;
    }
    auto inSaveWindow = [&db](const KOO *k) {
        return point_inside_window(k->lat, k->lon, db.saveLatMin, db.saveLatMax, db.saveLonMin, db.saveLonMax);
    };
    auto mark = [&marked](KOO *k) {
        if (has_links(k) && k->state() != kStateWritten) {
            k->setState(kStateWritten);
            marked.push_back(k);
        }
    };

    Writer out(device);
    out.put(latMin);
    out.put(latMax);
    out.put(lonMin);
    out.put(lonMax);

    for (int typ = 0; typ < 16; ++typ) {
        const auto &list = db.wayList(typ);
        auto touches = [&](const WayEntry &e) {
            const Way *w = e.way;
            return box_touches_window(w->latMin, w->latMax, w->lonMin, w->lonMax, latMin, latMax, lonMin, lonMax);
        };
        out.put<int32_t>(int32_t(std::count_if(list.begin(), list.end(), touches)));
        for (const WayEntry &e : list) {
            if (!touches(e))
                continue;
            const Way *w = e.way;
            const uint8_t attrs[10] = {w->bridge,      w->tunnel,       w->steps,   w->wayFlags,  w->routeYellow,
                                       w->routeBicycle, w->routeRed,     w->routeGreen, w->routeBlue, w->routeBlack};
            out.bytes(attrs, sizeof attrs);
            out.put<int64_t>(w->id);
            out.put<int8_t>(w->typ);
            out.put<int32_t>(w->pointCount());
            for (KOO *k : w->points) {
                out.put<int64_t>(k->id());
                out.put<double>(k->lon);
                out.put<double>(k->lat);
                mark(k);
            }
            out.string(e.name.empty() ? w->name : e.name);
        }
    }

    auto writeEntry = [&](const PoiEntry &e) {
        out.put<int64_t>(e.node->id());
        out.put<double>(e.node->lon);
        out.put<double>(e.node->lat);
        mark(e.node);
        out.put<float>(e.value);
        out.string(e.name);
    };
    for (int list = 16; list < 24; ++list) {
        const PoiList &entries = db.poiList(list);
        auto inside = [&](const auto &kv) {
            const KOO *k = kv.second.node;
            return point_inside_window(k->lat, k->lon, latMin, latMax, lonMin, lonMax);
        };
        out.put<int32_t>(int32_t(std::count_if(entries.begin(), entries.end(), inside)));
        // Peaks go from the lowest score up, the other lists from the highest value down.
        if (list == kListPeak) {
            for (auto it = entries.rbegin(); it != entries.rend(); ++it)
                if (inside(*it))
                    writeEntry(it->second);
        } else {
            for (const auto &kv : entries)
                if (inside(kv))
                    writeEntry(kv.second);
        }
    }

    const uint64_t crossroadCountAt = out.position();
    out.put<int32_t>(0);
    int32_t crossroads = 0;
    std::vector<const Neighbour *> links;
    for (KOO *k : marked) {
        if (!inSaveWindow(k))
            continue;
        links.clear();
        for (const Neighbour *n = k->neighbours->head; n; n = n->next)
            if (n->backward == 0 && n->to->state() == kStateWritten && inSaveWindow(n->to) && links.size() < 32767)
                links.push_back(n);
        out.put<int64_t>(k->id());
        out.put<int16_t>(int16_t(links.size()));
        for (const Neighbour *n : links) {
            out.put<int32_t>(0);
            out.put<float>(n->length);
            out.put<float>(n->ascent);
            out.put<int64_t>(n->to->id());
            out.put<int64_t>(n->way->id);
            out.put<int32_t>(n->pointCount);
            out.put<uint8_t>(n->flags);
            out.put<uint8_t>(n->reverse ? n->reverse->flags : 0);
            out.put<int32_t>(n->firstIndex);
            const int32_t s = n->samples ? n->sampleCount : 0;
            out.put<int32_t>(s);
            if constexpr (std::endian::native == std::endian::little) {
                out.bytes(n->samples, size_t(s) * sizeof(HeightSample));
            } else {
                for (int32_t i = 0; i < s; ++i) {
                    out.put<float>(n->samples[i].height);
                    out.put<float>(n->samples[i].dist);
                }
            }
        }
        ++crossroads;
    }

    const uint64_t restrictionCountAt = out.position();
    out.put<int32_t>(0);
    int32_t restrictions = 0;
    for (const Relation &rel : db.relationList(kListTurnRestriction)) {
        if (!rel.via || !inSaveWindow(rel.via))
            continue;
        const size_t m = std::max(rel.memberIds.size(), rel.members.size());
        out.put<int64_t>(rel.via->id());
        out.put<int8_t>(rel.kind);
        out.put<int32_t>(int32_t(m));
        for (size_t i = 0; i < m; ++i) {
            int64_t id = -1;
            if (i < rel.memberIds.size())
                id = rel.memberIds[i];
            else if (rel.members[i])
                id = rel.members[i]->id;
            out.put<int64_t>(id);
        }
        ++restrictions;
    }

    out.patch(crossroadCountAt, crossroads);
    out.patch(restrictionCountAt, restrictions);
    out.flush();
    return out.ok();
}

} // namespace

void apply_turn_restrictions(OSM &db) {
    for (Relation &rel : db.relationList(kListTurnRestriction)) {
        if (!rel.memberIds.empty()) {
            rel.members.resize(rel.memberIds.size());
            for (size_t i = 0; i < rel.memberIds.size(); ++i)
                rel.members[i] = db.find_way(rel.memberIds[i]);
        }
        if (!rel.via)
            rel.via = db.find_node(rel.viaId);
        // Without the to-way an "only_" restriction would ban every turn; wait for its file.
        if (rel.members.size() < 2 || !rel.via || !rel.via->neighbours || !rel.members[0] || !rel.members[1])
            continue;
        const Way *fromWay = rel.members[0], *toWay = rel.members[1];
        Neighbour *arrival = nullptr;
        for (Neighbour *n = rel.via->neighbours->head; n; n = n->next)
            if (n->way == fromWay) {
                arrival = n->reverse;
                break;
            }
        if (!arrival)
            continue;
        for (Neighbour *l = rel.via->neighbours->head; l; l = l->next) {
            const bool banned = rel.kind == Relation::TurnOnly ? l->way != toWay
                                : rel.kind == Relation::TurnNo ? l->way == toWay
                                                               : false;
            if (!banned)
                continue;
            if (!l->bans)
                l->bans = std::make_unique<std::vector<Neighbour *>>();
            // Restrictions are applied again after every load; a ban is kept once.
            if (std::find(l->bans->begin(), l->bans->end(), arrival) == l->bans->end())
                l->bans->insert(l->bans->begin(), arrival);
        }
    }
}

void make_heights_continuous(OSM &db) {
    std::vector<Neighbour *> links;
    db.forEachNode([&](KOO *k) {
        if (!k->neighbours)
            return;
        links.clear();
        int32_t total = 0;
        for (Neighbour *n = k->neighbours->head; n; n = n->next) {
            ++total;
            if (n->samples && n->sampleCount > 0)
                links.push_back(n);
        }
        if (total < 2 || links.empty())
            return;
        auto here = [](const Neighbour *n) -> HeightSample & {
            return n->backward ? n->samples[n->sampleCount - 1] : n->samples[0];
        };
        const float h0 = here(links[0]).height;
        bool equal = true;
        double sum = 0;
        for (const Neighbour *n : links) {
            equal = equal && here(n).height == h0;
            sum += here(n).height;
        }
        if (equal)
            return;
        const float c = float(sum / double(links.size()));
        for (Neighbour *n : links) {
            const float hEnd = here(n).height;
            if (!(n->length > 0)) {
                here(n).height = c;
                continue;
            }
            const float shift = (hEnd - c) / n->length;
            for (int32_t i = 0; i < n->sampleCount; ++i) {
                HeightSample &s = n->samples[i];
                s.height -= (n->backward ? s.dist : n->length - s.dist) * shift;
            }
        }
    });
}
