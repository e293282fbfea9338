#include "network/mvo_file.h"

#include "network/osm.h"

#include <QFile>
#include <QIODevice>

#include "common/save_file.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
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
// Smaller crossroad sections are read and linked on one thread.
std::atomic<uint64_t> threadThreshold{uint64_t(4) << 20};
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

// Bounded reader over a file image in memory. After the first fault every read fails, so
// callers test once per record.
class Reader {
public:
    Reader(const unsigned char *data, uint64_t size) : data_(data), size_(size), cur_(data), end_(data + size) {}

    uint64_t position() const { return uint64_t(cur_ - data_); }
    const unsigned char *data() const { return data_; }
    uint64_t remaining() const { return uint64_t(end_ - cur_); }
    bool ok() const { return error_ == nullptr; }
    const char *error() const { return error_; }
    uint64_t errorPosition() const { return errorPos_; }

    void fail(const char *what) { failAt(what, position()); }
    // Takes over a fault another reader of the same image met.
    void failAt(const char *what, uint64_t pos) {
        if (!error_) {
            error_ = what;
            errorPos_ = pos;
        }
        cur_ = end_ = data_ + size_; // nothing more can be read
    }
    // Continues at `pos` (within the image).
    void seek(uint64_t pos) {
        if (!error_)
            cur_ = data_ + std::min(pos, size_);
    }

    bool read(void *dst, uint64_t n) {
        if (n == 0) // an empty name: no bytes
            return !error_;
        if (error_)
            return false;
        if (remaining() < n) {
            fail("file ends inside a record");
            return false;
        }
        std::memcpy(dst, cur_, n);
        cur_ += n;
        return true;
    }
    bool skip(uint64_t n) {
        if (n > remaining()) {
            fail("file ends inside a record");
            return false;
        }
        cur_ += n;
        return true;
    }
    // Where the next `n` bytes lie, skipping them; null when they are not there.
    const unsigned char *take(uint64_t n) {
        const unsigned char *p = cur_;
        return skip(n) ? p : nullptr;
    }
    template <class T> bool get(T &v) {
        unsigned char b[sizeof(T)];
        if (!read(b, sizeof(T)))
            return false;
        v = decode<T>(b);
        return true;
    }

private:
    const unsigned char *data_;
    uint64_t size_;
    const unsigned char *cur_;
    const unsigned char *end_;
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

// Hands chunks of records from a reading thread to the applying one; three chunks let both
// run without waiting for each other.
template <class T> class ChunkQueue {
public:
    ChunkQueue() {
        for (auto &c : chunks_)
            free_.push_back(&c);
    }
    std::vector<T> *takeFree() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !free_.empty(); });
        std::vector<T> *c = free_.front();
        free_.pop_front();
        return c;
    }
    void pushFull(std::vector<T> *c, bool last) {
        {
            std::lock_guard lock(mutex_);
            full_.push_back(c);
            last_ = last;
        }
        changed_.notify_all();
    }
    std::vector<T> *takeFull(bool &last) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !full_.empty(); });
        std::vector<T> *c = full_.front();
        full_.pop_front();
        last = last_ && full_.empty();
        return c;
    }
    void pushFree(std::vector<T> *c) {
        {
            std::lock_guard lock(mutex_);
            free_.push_back(c);
        }
        changed_.notify_all();
    }

private:
    std::array<std::vector<T>, 3> chunks_;
    std::deque<std::vector<T> *> free_, full_;
    bool last_ = false;
    std::mutex mutex_;
    std::condition_variable changed_;
};

// fill(chunk) reads the next records into chunk (false when there are no more); apply(chunk)
// takes them over in order. Where a second thread helps, it runs fill one chunk ahead
// (Beside::Fill) or applies what this thread filled (Beside::Apply).
enum class Beside { None, Fill, Apply };
template <class T, class Fill, class Apply> void read_and_apply(Beside beside, Fill &&fill, Apply &&apply) {
    if (beside == Beside::None) {
        std::vector<T> chunk;
        bool more = true;
        while (more) {
            chunk.clear();
            more = fill(chunk);
            apply(chunk);
        }
        return;
    }
    ChunkQueue<T> queue;
    auto filling = [&] {
        bool more = true;
        while (more) {
            std::vector<T> *chunk = queue.takeFree();
            chunk->clear();
            more = fill(*chunk);
            queue.pushFull(chunk, !more);
        }
    };
    auto applying = [&] {
        bool last = false;
        while (!last) {
            std::vector<T> *chunk = queue.takeFull(last);
            apply(*chunk);
            queue.pushFree(chunk);
        }
    };
    std::thread helper(beside == Beside::Fill ? std::function<void()>(filling) : std::function<void()>(applying));
    if (beside == Beside::Fill)
        applying();
    else
        filling();
    helper.join();
}

class Loader {
public:
    Loader(OSM &db, Reader &in, bool mapped) : db_(db), in_(in), mapped_(mapped) {}
    Loader(const Loader &) = delete;
    Loader &operator=(const Loader &) = delete;

    // True when the header was read (something may have been added).
    bool run() {
        if (!readHeader())
            return false;
        // Sizing the indices for every way record and every record that may make a node up
        // front spares the rehashes while they fill.
        uint64_t ways = 0, nodes = 0;
        countRecords(in_, ways, nodes);
        db_.reserve_nodes(db_.nodeCount() + size_t(nodes));
        db_.reserve_ways(db_.wayCount() + size_t(ways));
        readWays();
        if (in_.ok())
            readEntries();
        if (in_.ok())
            readCrossroads();
        fileNewCrossroads();
        if (in_.ok())
            readRestrictions();
        return true;
    }

    // Waits for the crossroad grid to hold every new crossroad.
    void finish() {
        if (gridWorker_.joinable())
            gridWorker_.join();
    }
    ~Loader() { finish(); }

private:
    // A second thread pays off for the rest of a large file only.
    Beside helped(Beside how) const {
        return in_.remaining() >= threadThreshold.load(std::memory_order_relaxed) ? how : Beside::None;
    }

    static bool count(Reader &in, uint64_t minRecord, int32_t &n) {
        if (!in.get(n))
            return false;
        if (n < 0) {
            in.fail("negative count");
            return false;
        }
        if (uint64_t(n) * minRecord > in.remaining()) {
            in.fail("count beyond the end of the file");
            return false;
        }
        return true;
    }
    bool count(uint64_t minRecord, int32_t &n) { return count(in_, minRecord, n); }

    // The way records and the point and entry records (each may make a node) of the file, as
    // far as they are well-formed: a quick walk over a copy of the reader that skips the points.
    static void countRecords(Reader r, uint64_t &ways, uint64_t &nodes) {
        ways = nodes = 0;
        for (int list = 0; list < 16; ++list) {
            int32_t n = 0;
            if (!r.get(n) || n < 0)
                return;
            for (int32_t i = 0; i < n; ++i) {
                int32_t count = 0, nameLength = 0;
                if (!r.skip(10 + 8 + 1) || !r.get(count) || count < 0 || !r.skip(uint64_t(count) * 24) ||
                    !r.get(nameLength) || nameLength < 0 || !r.skip(uint64_t(nameLength)))
                    return;
                ++ways;
                nodes += uint64_t(count);
            }
        }
        for (int list = 16; list < 24; ++list) {
            int32_t n = 0;
            if (!r.get(n) || n < 0)
                return;
            for (int32_t i = 0; i < n; ++i) {
                int32_t nameLength = 0;
                if (!r.skip(8 + 8 + 8 + 4) || !r.get(nameLength) || nameLength < 0 || !r.skip(uint64_t(nameLength)))
                    return;
                ++nodes;
            }
        }
    }

    static bool readString(Reader &in, std::string &s, int32_t limit, const char *tooLong) {
        int32_t len = 0;
        if (!in.get(len))
            return false;
        if (len < 0 || len > limit) {
            in.fail(tooLong);
            return false;
        }
        s.resize(size_t(len));
        return in.read(s.data(), uint64_t(len));
    }
    bool readString(std::string &s, int32_t limit, const char *tooLong) { return readString(in_, s, limit, tooLong); }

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

    static PointRecord pointAt(const unsigned char *raw, int32_t i) {
        const unsigned char *p = raw + size_t(i) * 24;
        return {decode<int64_t>(p), decode<double>(p + 8), decode<double>(p + 16)};
    }

    // The way lists. One thread reads the records, checks them and makes or finds their
    // ways (attributes, names, list entries); this one places their points, which makes the
    // nodes in file order. Nothing of the one's work is touched by the other.
    void readWays() {
        WayReader ways(db_, in_);
        read_and_apply<WayJob>(
            helped(Beside::Fill), [&](std::vector<WayJob> &chunk) { return ways.fill(chunk); },
            [&](const std::vector<WayJob> &chunk) {
                placePoints(chunk);
                if (!chunk.empty())
                    releaseBefore(chunk.back().points);
            });
        const Reader &r = ways.reader();
        if (r.ok())
            in_.seek(r.position());
        else
            in_.failAt(r.error(), r.errorPosition());
    }

    // One complete way record: its way (made and filed when new) and where its points lie.
    struct WayJob {
        Way *way;
        const unsigned char *points;
        int32_t pointCount;
        bool isNew; // false: the way was there before; the placing thread decides
    };

    class WayReader {
    public:
        WayReader(OSM &db, const Reader &at) : db_(db), in_(at) {}
        const Reader &reader() const { return in_; }

        // Appends the next records' jobs; false when the lists are done (or a fault stopped them).
        bool fill(std::vector<WayJob> &out) {
            constexpr size_t kChunk = 2048;
            unsigned char attrs[10];
            while (out.size() < kChunk) {
                if (left_ == 0) {
                    if (list_ == 16)
                        return false;
                    if (!count(in_, kMinWayRecord, left_))
                        return false;
                    ++list_;
                    continue;
                }
                --left_;
                int64_t id = 0;
                int8_t typ = 0;
                int32_t pointCount = 0;
                if (!in_.read(attrs, sizeof attrs) || !in_.get(id) || !in_.get(typ) || !in_.get(pointCount))
                    return false;
                if (typ < 0 || typ > 15) {
                    in_.fail("bad way type");
                    return false;
                }
                if (pointCount < 0 || uint64_t(pointCount) * 24 + 4 > in_.remaining()) {
                    in_.fail("point count beyond the end of the file");
                    return false;
                }
                const unsigned char *raw = in_.take(uint64_t(pointCount) * 24);
                if (!raw)
                    return false;
                for (int32_t i = 0; i < pointCount; ++i) {
                    const PointRecord p = pointAt(raw, i);
                    if (!valid_node_id(p.id)) {
                        in_.fail("node id out of range");
                        return false;
                    }
                    if (!valid_position(p.lat, p.lon)) {
                        in_.fail("bad node position");
                        return false;
                    }
                }
                if (!readString(in_, name_, kMaxWayName, "way name longer than 9999 bytes"))
                    return false;

                // The record is complete: apply it.
                Way *way = db_.find_or_add_way(id);
                if (way->typ != -1) {
                    out.push_back(WayJob{way, raw, pointCount, false});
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
                way->name = name_;
                db_.wayList(list_ - 1).push_front(WayEntry{way, name_});
                out.push_back(WayJob{way, raw, pointCount, true});
            }
            return true;
        }

    private:
        OSM &db_;
        Reader in_;
        int list_ = 0;     // lists begun
        int32_t left_ = 0; // records left in the current list
        std::string name_;
    };

    void placePoints(const std::vector<WayJob> &jobs) {
        // The index slot of the point some way ahead (across way ends) is fetched while this
        // one is placed: the lookups are cache misses otherwise.
        constexpr int32_t kAhead = 16;
        size_t aheadJob = 0;
        int32_t aheadPoint = 0;
        auto fetchAhead = [&] {
            while (aheadJob < jobs.size() && aheadPoint >= jobs[aheadJob].pointCount) {
                ++aheadJob;
                aheadPoint = 0;
            }
            if (aheadJob < jobs.size())
                db_.prefetch_node(pointAt(jobs[aheadJob].points, aheadPoint++).id);
        };
        for (int32_t i = 0; i < kAhead; ++i)
            fetchAhead();
        for (const WayJob &job : jobs) {
            Way *way = job.way;
            const int32_t pointCount = job.pointCount;
            if (!job.isNew && way->pointCount() >= pointCount) {
                for (int32_t i = 0; i < pointCount; ++i)
                    fetchAhead();
                continue;
            }
            std::vector<KOO *> pts(static_cast<size_t>(pointCount));
            for (int32_t i = 0; i < pointCount; ++i) {
                fetchAhead();
                pts[size_t(i)] = placeNode(pointAt(job.points, i));
            }
            if (!job.isNew)
                reanchor_way(db_, way, std::move(pts));
            else
                way->points = std::move(pts);
            way->computeBox();
        }
    }

    // The entry lists. This thread reads the records and places their nodes (in file order);
    // a second one files the entries in their sorted lists.
    void readEntries() {
        int list = 16;
        int32_t left = 0;
        std::array<PoiList::iterator, 8> last;
        for (int l = 16; l < 24; ++l)
            last[size_t(l - 16)] = db_.poiList(l).end();
        read_and_apply<EntryJob>(
            helped(Beside::Apply),
            [&](std::vector<EntryJob> &chunk) {
                const bool more = readEntryRecords(list, left, chunk);
                releaseBefore(in_.data() + in_.position());
                return more;
            },
            [&](std::vector<EntryJob> &chunk) {
                for (EntryJob &e : chunk) {
                    auto &at = last[size_t(e.list - 16)];
                    at = insertEntry(db_.poiList(e.list), at, PoiEntry{e.node, e.value, std::move(e.name)});
                }
            });
    }

    struct EntryJob {
        int list;
        KOO *node;
        float value;
        std::string name;
    };

    // Reads entry records (lists from `list` on, `left` records left in it) and places their
    // nodes; the entries to file go to `out`. False when the lists are done or a fault stopped them.
    bool readEntryRecords(int &list, int32_t &left, std::vector<EntryJob> &out) {
        constexpr size_t kChunk = 4096;
        // Records are read in small batches whose index slots are fetched before their nodes
        // are placed; a fault ends the batch after the records before it.
        constexpr size_t kBatch = 32;
        struct Record {
            PointRecord point;
            float value;
            int list;
        };
        std::array<Record, kBatch> batch;
        std::array<std::string, kBatch> names;
        bool more = true;
        while (more && out.size() < kChunk) {
            size_t n = 0;
            while (n < kBatch) {
                if (left == 0) {
                    if (list == 24 || !count(kMinEntryRecord, left)) {
                        more = false;
                        break;
                    }
                    ++list;
                    continue;
                }
                --left;
                Record &r = batch[n];
                r.list = list - 1;
                if (!in_.get(r.point.id) || !in_.get(r.point.lon) || !in_.get(r.point.lat) || !in_.get(r.value))
                    more = false;
                else if (!valid_node_id(r.point.id))
                    in_.fail("node id out of range");
                else if (!valid_position(r.point.lat, r.point.lon))
                    in_.fail("bad node position");
                else if (std::isnan(r.value))
                    in_.fail("bad entry value");
                else if (readString(names[n], kMaxEntryName, "entry name longer than 999 bytes")) {
                    db_.prefetch_node(r.point.id);
                    ++n;
                    continue;
                }
                more = false;
                break;
            }
            for (size_t i = 0; i < n; ++i) {
                KOO *k = placeNode(batch[i].point);
                if (k->state() != 0)
                    continue;
                k->setState(3);
                out.push_back(EntryJob{batch[i].list, k, batch[i].value, std::move(names[i])});
            }
        }
        return more;
    }

    // Inserts where emplace would (after the entries of equal value), found in constant time
    // when the file lists the entries in order (highest value first, or lowest first as the
    // peaks are written): the place is then next to the previous insertion or at an end.
    static PoiList::iterator insertEntry(PoiList &entries, PoiList::iterator last, PoiEntry &&e) {
        const auto &before = entries.key_comp();
        const float v = e.value;
        auto fits = [&](PoiList::iterator pos) {
            return (pos == entries.end() || before(v, pos->first)) &&
                   (pos == entries.begin() || !before(v, std::prev(pos)->first));
        };
        PoiList::iterator pos = entries.end();
        if (!fits(pos))
            pos = entries.begin();
        if (!fits(pos) && last != entries.end())
            pos = std::next(last);
        return fits(pos) ? entries.emplace_hint(pos, v, std::move(e)) : entries.emplace(v, std::move(e));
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

    // The image's pages count as the process's memory: those every thread has read past are
    // given back (the load never reads them again).
    void releaseBefore(const unsigned char *p) {
        constexpr uintptr_t kPage = 4096;
        constexpr uintptr_t kStep = uintptr_t(8) << 20; // not for every chunk
        if (!mapped_ || !p)
            return;
        if (!released_)
            released_ = in_.data(); // page-aligned: the start of the mapping
        const auto end = reinterpret_cast<uintptr_t>(p) & ~(kPage - 1);
        const auto start = reinterpret_cast<uintptr_t>(released_);
        if (end < start + kStep)
            return;
        madvise(const_cast<unsigned char *>(released_), end - start, MADV_DONTNEED);
        released_ = reinterpret_cast<const unsigned char *>(end);
    }

    // Files the new crossroads in the grid; a large load does it on a second thread while the
    // restrictions and heights are applied (they touch neither the grid nor positions).
    void fileNewCrossroads() {
        if (newCrossroads_.size() * sizeof(CrossroadGrid::Item) < threadThreshold.load(std::memory_order_relaxed)) {
            for (KOO *k : newCrossroads_)
                db_.grid.add(k);
            return;
        }
        gridWorker_ = std::thread([this] {
            for (KOO *k : newCrossroads_)
                db_.grid.add(k);
        });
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
        // A memory image: one thread reads the records and looks their nodes and ways up
        // (nothing else changes those tables now), this one links what it hands over.
        CrossroadResolver resolver(db_, in_, n);
        read_and_apply<LinkEvent>(
            helped(Beside::Fill), [&](std::vector<LinkEvent> &chunk) { return resolver.fill(chunk); },
            [&](const std::vector<LinkEvent> &chunk) {
                applyLinks(chunk);
                for (auto e = chunk.rbegin(); e != chunk.rend(); ++e)
                    if (e->samples) {
                        releaseBefore(e->samples);
                        break;
                    }
            });
        const Reader &r = resolver.reader();
        if (r.ok())
            in_.seek(r.position());
        else
            in_.failAt(r.error(), r.errorPosition());
    }

    // One thing the crossroad section asks of the database, in file order.
    struct LinkEvent {
        KOO *from;
        KOO *far; // null: the record of crossroad `from` begins
        Way *way;
        const unsigned char *samples; // in the image
        float length, ascent;
        int32_t firstIndex, pointCount, sampleCount;
        uint8_t flags, reverseFlags;
    };

    // Reads crossroad records from the image and looks their nodes and ways up without
    // changing the database; what it cannot place (unknown ends, a link off its way) it skips
    // as the in-order reader does, and it stops at the same faults.
    class CrossroadResolver {
    public:
        CrossroadResolver(const OSM &db, const Reader &at, int32_t records)
            : db_(db), in_(at), left_(records), ahead_(at), aheadLeft_(records) {}
        const Reader &reader() const { return in_; }

        // Appends the events of the next whole records, some thousands of links' worth;
        // false when the section is done (or a fault stopped it).
        bool fill(std::vector<LinkEvent> &out) {
            constexpr size_t kChunk = 16384;
            unsigned char fixed[kLinkFixed];
            while (left_ > 0 && out.size() < kChunk) {
                while (lead_ < kLead && aheadLeft_ > 0)
                    fetchAhead();
                --left_;
                lead_ -= lead_ > 0 ? 1 : 0;
                int64_t id = 0;
                int16_t linkCount = 0;
                if (!in_.get(id) || !in_.get(linkCount))
                    return false;
                if (linkCount < 0) {
                    in_.fail("negative link count");
                    return false;
                }
                KOO *from = db_.find_node(id);
                if (from)
                    out.push_back(LinkEvent{from, nullptr, nullptr, nullptr, 0, 0, 0, 0, 0, 0, 0});
                for (int16_t l = 0; l < linkCount; ++l) {
                    if (!in_.read(fixed, sizeof fixed))
                        return false;
                    LinkEvent e{};
                    e.from = from;
                    e.length = decode<float>(fixed + 4);
                    e.ascent = decode<float>(fixed + 8);
                    const int64_t farId = decode<int64_t>(fixed + 12);
                    const int64_t wayId = decode<int64_t>(fixed + 20);
                    e.pointCount = decode<int32_t>(fixed + 28);
                    e.flags = fixed[32];
                    e.reverseFlags = fixed[33];
                    e.firstIndex = decode<int32_t>(fixed + 34);
                    e.sampleCount = decode<int32_t>(fixed + 38);
                    if (e.sampleCount < 0 || uint64_t(e.sampleCount) * 8 > in_.remaining()) {
                        in_.fail("sample count beyond the end of the file");
                        return false;
                    }
                    if (!std::isfinite(e.length) || e.length < 0) {
                        in_.fail("bad link length");
                        return false;
                    }
                    e.far = from ? db_.find_node(farId) : nullptr;
                    e.way = e.far ? db_.find_way(wayId) : nullptr;
                    const bool placed = e.way && anchor(e.way, from, e.far, e.firstIndex, e.pointCount);
                    e.samples = in_.take(uint64_t(e.sampleCount) * 8);
                    if (!e.samples)
                        return false;
                    if (placed)
                        out.push_back(e);
                }
            }
            return left_ > 0;
        }

    private:
        // The records some way ahead are skimmed for their node and way ids, whose index slots
        // are fetched before the lookups need them. The skim checks nothing; where it cannot
        // go on, it stops, and the reading behind it meets the fault.
        static constexpr int32_t kLead = 4;
        void fetchAhead() {
            --aheadLeft_;
            ++lead_;
            int64_t id = 0;
            int16_t linkCount = 0;
            if (!ahead_.get(id) || !ahead_.get(linkCount) || linkCount < 0) {
                aheadLeft_ = 0;
                return;
            }
            db_.prefetch_node(id);
            for (int16_t l = 0; l < linkCount; ++l) {
                const unsigned char *fixed = ahead_.take(kLinkFixed);
                const int32_t samples = fixed ? decode<int32_t>(fixed + 38) : -1;
                if (samples < 0 || !ahead_.skip(uint64_t(samples) * 8)) {
                    aheadLeft_ = 0;
                    return;
                }
                db_.prefetch_node(decode<int64_t>(fixed + 12));
                db_.prefetch_way(decode<int64_t>(fixed + 20));
            }
        }

        const OSM &db_;
        Reader in_;
        int32_t left_;
        Reader ahead_;          // skims ahead of in_
        int32_t aheadLeft_;     // records it has not skimmed
        int32_t lead_ = 0;      // records skimmed and not yet read
    };

    void applyLinks(const std::vector<LinkEvent> &events) {
        for (const LinkEvent &e : events) {
            if (!e.far) {
                noteCrossroad(e.from);
                continue;
            }
            HeightSample *samples = nullptr;
            if (e.sampleCount > 0) {
                samples = db_.alloc_samples(e.sampleCount);
                copySamples(samples, e.samples, e.sampleCount);
            }
            addPair(e.from, e.far, e.way, e.firstIndex, e.pointCount, e.length, e.ascent, e.flags, e.reverseFlags,
                    samples, e.sampleCount);
        }
    }

    static void copySamples(HeightSample *samples, const unsigned char *bytes, int32_t count) {
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(static_cast<void *>(samples), bytes, size_t(count) * 8);
        } else {
            for (int32_t i = 0; i < count; ++i) {
                samples[i].height = decode<float>(bytes + size_t(i) * 8);
                samples[i].dist = decode<float>(bytes + size_t(i) * 8 + 4);
            }
        }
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
    std::string name_;
    std::vector<KOO *> newCrossroads_;
    std::thread gridWorker_;
    bool mapped_;
    const unsigned char *released_ = nullptr; // mapped pages before this are dropped
};

// `mapped`: the image is an anonymous mapping of its own, whose pages may be given back once read.
MvoLoadResult load_from(OSM &db, Reader &in, bool mapped = false) {
    MvoLoadResult result;
    result.opened = true;
    Loader loader(db, in, mapped);
    const bool started = loader.run();
    if (started) {
        apply_turn_restrictions(db);
        make_heights_continuous(db);
        db.loadState = 3;
    }
    loader.finish();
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
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {false, false, QString::fromLocal8Bit(std::strerror(errno))};
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return {false, false, "not a regular file"};
    }
    const uint64_t size = uint64_t(st.st_size);
    // The file is read whole into memory of our own, not mapped: a mapping would stop the
    // program (SIGBUS) if another program shortened the file while it loads. The memory is an
    // anonymous mapping so that the pages the load has read past can be given back.
    void *image = size > 0 && size <= uint64_t(SIZE_MAX)
                      ? mmap(nullptr, size_t(size), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                      : MAP_FAILED;
    std::vector<unsigned char> fallback; // empty files, and systems that cannot map this much
    unsigned char *bytes = nullptr;
    if (image != MAP_FAILED) {
        bytes = static_cast<unsigned char *>(image);
    } else if (size <= uint64_t(SIZE_MAX)) {
        fallback.resize(size_t(size));
        bytes = fallback.data();
    }
    // A file that ends early (shortened meanwhile) is loaded as far as it goes, as a
    // truncated file; a failing read stops the load.
    size_t got = 0;
    bool readable = bytes != nullptr || size == 0;
    while (readable && got < size_t(size)) {
        const ssize_t n = ::read(fd, bytes + got, size_t(size) - got);
        if (n == 0)
            break;
        if (n < 0) {
            if (errno != EINTR)
                readable = false;
            continue;
        }
        got += size_t(n);
    }
    ::close(fd);
    MvoLoadResult result{true, false, "read error"};
    if (readable) {
        Reader in(bytes, got);
        result = load_from(db, in, image != MAP_FAILED);
    }
    if (image != MAP_FAILED)
        munmap(image, size_t(size));
    return result;
}

void set_mvo_thread_threshold(uint64_t bytes) { threadThreshold.store(bytes, std::memory_order_relaxed); }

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
