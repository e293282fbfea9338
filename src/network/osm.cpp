/*
 * Holds the editable road graph over the OSM data. A node becomes a crossroad by getting a
 * neighbour list, and its links name the next crossroad, the way and the slice of way points they
 * run along. The two directions of a stretch are joined through `reverse` and share one height
 * profile, so a new pair goes through add_neighbour, set_samples and pair_links in that order.
 * Changed crossroads are logged in changes_, and a full log is replaced by a new epoch. Further
 * down are the nearest-point searches, the passes that rewrite ascent and length, and the
 * compaction of ways and nodes.
 */
#include "network/osm.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <unordered_set>

// The pointer leads into the way's own vector, so it is good only until points are inserted there.
// `firstIndex` is the lower index on the way for backward links too, so the slice reads in way
// order in both directions.
KOO *const *Neighbour::firstPoint() const { return way->points.data() + firstIndex; }

// Samples are stored in way order, so a backward link starts at the last one: with heights 100 to
// 150 the forward copy starts at 100, the backward copy at 150. Without a profile the result is 0.
float Neighbour::startHeight() const {
    if (!samples || sampleCount == 0)
        return 0.0f;
    return backward ? samples[sampleCount - 1].height : samples[0].height;
}

float Neighbour::endHeight() const {
    if (!samples || sampleCount == 0)
        return 0.0f;
    return backward ? samples[0].height : samples[sampleCount - 1].height;
}

// The bans sit on the link about to be entered and list the links one may not come from. They are
// compared by address, which is why remove_neighbour strikes a link from these lists before
// freeing it. With no arriving link nothing is banned.
bool Neighbour::isBanned(const Neighbour *arrival) const {
    if (!bans || !arrival)
        return false;
    return std::find(bans->begin(), bans->end(), arrival) != bans->end();
}

void Way::computeBox() {
    // The box starts inside out so the first known point sets all four sides. A way without a
    // known position keeps this inverted box.
    latMin = 90, lonMin = 180, latMax = -90, lonMax = -180;
    for (const KOO *k : points) {
        if (!k->positionKnown())
            continue;
        latMin = std::min(latMin, float(k->lat));
        latMax = std::max(latMax, float(k->lat));
        lonMin = std::min(lonMin, float(k->lon));
        lonMax = std::max(lonMax, float(k->lon));
    }
}

OSM::OSM() = default;

OSM::~OSM() {
    // the pools free the records; only the shared profiles are separate allocations
    nodes_.forEach([this](KOO *k) {
        if (!k->neighbours)
            return;
        // The links are still allocated during this walk, which release_samples needs because it
        // also reads and writes the other copy of a pair.
        for (Neighbour *n = k->neighbours->head; n; n = n->next)
            release_samples(n);
        k->neighbours = nullptr;
    });
}

NeighbourList *OSM::ensure_neighbour_list(KOO *k) {
    if (!k->neighbours) {
        k->neighbours = listPool_.create();
        // A copy of the network has to learn of a new crossroad even before it has a link.
        note_crossroad_changed(k);
    }
    return k->neighbours;
}

void OSM::network_changed() {
    // A new epoch stands for a change of everything, so the crossroads logged so far are no longer
    // needed. The log then holds only what changed after this epoch.
    ++changes_.epoch;
    changes_.crossroads.clear();
    if (changes_.crossroads.capacity() > 4096)
        changes_.crossroads.shrink_to_fit();
}

void OSM::note_crossroad_changed(KOO *crossroad) {
    // Beyond this many a copy is rebuilt faster than patched.
    constexpr size_t kMaxLogged = size_t(1) << 16;
    // At 65536 entries the epoch moves on and this crossroad is not logged, since the epoch
    // already covers it. A crossroad changed twice is logged twice.
    if (changes_.crossroads.size() >= kMaxLogged)
        network_changed();
    else
        changes_.crossroads.push_back(crossroad);
}

// Gives a power of two, which the masks rely on. 12 entries fit 16 slots (48 is not above 48), 13
// need 32.
size_t OSM::WayIndex::sizeFor(size_t count) {
    size_t size = 16; // at most three quarters full
    while (count * 4 > size * 3)
        size *= 2;
    return size;
}

// Linear probing without a look for an equal id: callers check for duplicates first. It ends only
// because the load limit leaves empty slots.
void OSM::WayIndex::place(int64_t id, Way *way) {
    size_t s = slotFor(id);
    while (slots_[s].way)
        s = (s + 1) & mask_;
    slots_[s] = Slot{id, way};
}

void OSM::WayIndex::resize(size_t size) {
    if (size == slots_.size())
        return;
    // The old slots are moved out first, and mask and shift are set before place() runs, because
    // both decide where an entry lands. For 16 slots the shift is 60.
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(size, Slot{0, nullptr});
    mask_ = size - 1;
    shift_ = 64 - std::countr_zero(size);
    for (const Slot &slot : old)
        if (slot.way)
            place(slot.id, slot.way);
}

void OSM::WayIndex::reserve(size_t count) {
    const size_t size = sizeFor(std::max(count, count_));
    if (size > slots_.size())
        resize(size);
}

void OSM::WayIndex::insert(int64_t id, Way *way) {
    // Grows before the entry goes in, so a probe for a missing id still meets an empty slot.
    if (slots_.empty() || (count_ + 1) * 4 > slots_.size() * 3)
        resize(slots_.empty() ? sizeFor(1) : slots_.size() * 2);
    place(id, way);
    ++count_;
}

void OSM::WayIndex::erase(int64_t id, const Way *way) {
    // An empty index may have no slots at all, so probing has to be avoided.
    if (!count_)
        return;
    size_t s = slotFor(id);
    // Id and pointer must both match, so another way under the same id is left alone.
    while (slots_[s].way && !(slots_[s].id == id && slots_[s].way == way))
        s = (s + 1) & mask_;
    if (!slots_[s].way)
        return;
    // Backward-shift deletion: entries after the gap that may move into it do.
    for (size_t next = (s + 1) & mask_; slots_[next].way; next = (next + 1) & mask_) {
        const size_t home = slotFor(slots_[next].id);
        // `next` may fill the gap at `s` when its home is not within (s, next].
        if (((next - home) & mask_) >= ((next - s) & mask_)) {
            // Moving the entry keeps its probe path free of gaps. With the gap at 5 and `next` at
            // 7, an entry with home 4 moves (3 >= 2), while one with home 6 stays (1 < 2), as slot
            // 5 lies before its home and would never be probed for it.
            slots_[s] = slots_[next];
            s = next;
        }
    }
    slots_[s] = Slot{0, nullptr};
    --count_;
}

Way *OSM::find_or_add_way(int64_t id) {
    if (Way *w = find_way(id))
        return w;
    // Each way is a separate allocation, so Way pointers stay good while the container grows. The
    // new way is in no way list until it is filed.
    ways_.push_back(std::make_unique<Way>());
    Way *w = ways_.back().get();
    w->id = id;
    wayIndex_.insert(id, w);
    // The smallest id is kept up to date because ways made by the program take ids below it.
    if (ways_.size() == 1 || id < minWayId_)
        minWayId_ = id;
    return w;
}

Way *OSM::add_outline_way() {
    // Outlines stay out of ways_ and the id index, so find_way and nearest_way do not see them.
    outlines_.push_back(std::make_unique<Way>());
    return outlines_.back().get();
}

// A copy frees the shared profile only when no live other copy still refers to it.
void OSM::release_samples(Neighbour *link) {
    // For a pair, the first call leaves the profile alone, clears its own pointer and cuts the
    // partner's `reverse`. The second call then sees no other holder and frees the array, so it is
    // freed exactly once.
    Neighbour *rev = link->reverse;
    const bool shared = rev && rev != link && rev->samples == link->samples;
    if (link->samples && !shared)
        free_samples(link->samples, link->sampleCount);
    link->samples = nullptr;
    if (rev && rev != link && rev->reverse == link)
        rev->reverse = nullptr;
}

// Hands out consecutive pieces of large blocks. A request above a quarter block gets its own array
// instead, and a count of 0 still takes one sample, so the result is a distinct address.
HeightSample *OSM::alloc_samples(int32_t count) {
    const size_t n = size_t(std::max(count, 1));
    if (n > kSampleBlock / 4)
        return new HeightSample[n]; // long profiles would waste block tails
    if (sampleBlocks_.empty() || sampleTop_ + n > kSampleBlock) {
        sampleBlocks_.push_back(make_record_block<HeightSample>(kSampleBlock));
        const HeightSample *start = sampleBlocks_.back().get();
        // The block starts are kept sorted by address so free_samples can tell by binary search
        // whether a pointer lies in a block.
        sampleBlockStarts_.insert(std::upper_bound(sampleBlockStarts_.begin(), sampleBlockStarts_.end(), start,
                                                   std::less<const HeightSample *>()),
                                  start);
        sampleTop_ = 0;
    }
    HeightSample *p = sampleBlocks_.back().get() + sampleTop_;
    sampleTop_ += n;
    return p;
}

// Takes both block pieces and arrays from new[], telling them apart by address. `count` has to be
// the allocated one, as it decides whether the piece is the last of its block.
void OSM::free_samples(HeightSample *samples, int32_t count) {
    if (!samples)
        return;
    auto it = std::upper_bound(sampleBlockStarts_.begin(), sampleBlockStarts_.end(),
                               static_cast<const HeightSample *>(samples), std::less<const HeightSample *>());
    const bool inArena = it != sampleBlockStarts_.begin() &&
                         std::less<const HeightSample *>()(samples, *std::prev(it) + kSampleBlock);
    if (!inArena) {
        delete[] samples;
        return;
    }
    HeightSample *last = sampleBlocks_.back().get();
    // Only the piece handed out last can be given back, by lowering the top. Other pieces stay
    // occupied within their block.
    if (!std::less<const HeightSample *>()(samples, last) && samples + std::max(count, 1) == last + sampleTop_)
        sampleTop_ = size_t(samples - last);
}

void OSM::free_link(Neighbour *link) {
    release_samples(link);
    linkPool_.release(link);
}

// Returns a link for the caller to complete with profile, flags and partner, or null when `from`
// already reaches `to` over this way by a link that is no longer than this one. A shorter stretch
// takes over the existing record, keeping its place in the list.
Neighbour *OSM::add_neighbour(KOO *from, int32_t firstIndex, KOO *to, Way *way, float lengthKm, int32_t pointCount,
                              int32_t backward) {
    ensure_neighbour_list(from);
    ensure_neighbour_list(to);
    from->setState(2);
    to->setState(2);
    note_crossroad_changed(from);
    note_crossroad_changed(to);

    Neighbour *link = nullptr;
    Neighbour *last = nullptr;
    for (Neighbour *n = from->neighbours->head; n; n = n->next) {
        last = n;
        if (n->to == to && n->way == way) {
            if (!(lengthKm < n->length))
                return nullptr;
            link = n;
            break;
        }
    }
    if (link) {
        // The profile may be shared with the other direction, so that copy's pointer and count are
        // cleared before the array is freed.
        if (link->samples) {
            Neighbour *rev = link->reverse;
            if (rev && rev != link && rev->samples == link->samples) {
                rev->samples = nullptr;
                rev->sampleCount = 0;
            }
            free_samples(link->samples, link->sampleCount);
        }
        link->bans.reset();
    } else {
        link = linkPool_.create();
        // New links go to the end, so the order of the existing ones does not change.
        if (last)
            last->next = link;
        else
            from->neighbours->head = link;
    }
    // The weight equals the length until set_weights replaces it.
    link->length = link->weight = lengthKm;
    link->ascent = 0;
    link->to = to;
    link->reverse = nullptr;
    link->way = way;
    link->pointCount = pointCount;
    link->firstIndex = firstIndex;
    link->backward = backward;
    link->samples = nullptr;
    link->sampleCount = 0;
    link->flags = 0;
    return link;
}

void OSM::remove_neighbour(KOO *crossroad, Neighbour *link) {
    if (!crossroad->neighbours || !link)
        return;
    // Walking over the addresses of the next pointers lets the head be removed like any other
    // link. A link that is not in this list is left untouched.
    Neighbour **pp = &crossroad->neighbours->head;
    while (*pp && *pp != link)
        pp = &(*pp)->next;
    if (!*pp)
        return;
    *pp = link->next;
    note_crossroad_changed(crossroad);
    if (link->to)
        note_crossroad_changed(link->to);
    // No turn restriction may keep pointing at a freed link.
    if (link->to && link->to->neighbours)
        for (Neighbour *n = link->to->neighbours->head; n; n = n->next)
            if (n->bans)
                std::erase(*n->bans, link);
    // Freed last, because the scan above still reads `to` from it.
    free_link(link);
}

void OSM::remove_way_links(KOO *crossroad, Way *way) {
    if (!crossroad->neighbours)
        return;
    for (Neighbour *n = crossroad->neighbours->head; n;) {
        // Read before the removal, which frees `n`.
        Neighbour *next = n->next;
        if (n->way == way)
            remove_neighbour(crossroad, n);
        n = next;
    }
}

void OSM::set_samples(Neighbour *link, HeightSample *samples, int32_t count) {
    // Nothing is freed here, so a profile the link already had must be released beforehand. Both
    // copies of a pair are given the same array and own it together.
    link->samples = samples;
    link->sampleCount = count;
}

void OSM::pair_links(Neighbour *fwd, Neighbour *bwd) {
    if (fwd && bwd) {
        fwd->reverse = bwd;
        bwd->reverse = fwd;
    } else if (fwd) {
        // A stretch with one direction only is its own reverse. Code that looks for a partner
        // therefore tests for `reverse != link` as well as for null.
        fwd->reverse = fwd;
    } else if (bwd) {
        bwd->reverse = bwd;
    }
}

void OSM::file_way(Way *way) {
    // Types outside 0 to 15, such as the 99 of a deleted way, have no list.
    if (way->typ < 0 || way->typ > 15)
        return;
    wayList(way->typ).push_front(WayEntry{way, way->name});
    way_list_changed(way->typ);
}

// Finds the list through the way's current type, so it has to run before that type is changed. It
// removes the first matching entry only.
void OSM::unfile_way(Way *way) {
    auto drop = [way](std::list<WayEntry> &list) {
        for (auto it = list.begin(); it != list.end(); ++it)
            if (it->way == way) {
                list.erase(it);
                return true;
            }
        return false;
    };
    if (way->typ < 0 || way->typ > 15)
        return;
    way_list_changed(way->typ);
    if (way->typ == 4)
        way_list_changed(10);
    // ways drawn by the user are filed in list 10 while their typ is 4
    if (!drop(wayList(way->typ)) && way->typ == 4)
        drop(wayList(10));
}

void OSM::change_way_type(Way *way, int8_t newTyp) {
    if (newTyp < 0 || newTyp > 14)
        return;
    const int8_t old = way->typ;
    // The new entry goes in while `typ` still names the old list, which unfile_way needs. If both
    // types are the same, one of the two entries is dropped and one remains.
    wayList(newTyp).push_front(WayEntry{way, way->name});
    way_list_changed(newTyp);
    if (old >= 0 && old < 15)
        unfile_way(way);
    way->typ = newTyp;
    for (KOO *k : way->points)
        if (k->neighbours)
            note_crossroad_changed(k);
}

// The record itself stays in ways_ with typ 99, so pointers to it remain good. It is destroyed
// later by drop_unused_records, once no list names it.
void OSM::delete_way(Way *way) {
    if (way->typ >= 0 && way->typ < 15)
        unfile_way(way);
    for (KOO *k : way->points)
        if (k->neighbours)
            remove_way_links(k, way);
    way->typ = 99;
}

KOO *OSM::add_program_node(double lat, double lon) {
    // Program nodes get ids below all existing ones and never above -2, as -1 marks a node still
    // waiting for its id. With a smallest id of 5 the first becomes -2, the next -3.
    const int64_t id = std::min<int64_t>(-2, nodes_.minId() - 1);
    KOO *k = nodes_.findOrAdd(id);
    k->lat = lat;
    k->lon = lon;
    k->setState(0);
    return k;
}

// Makes a way from `chain` with one link pair from end to end; crossroads inside the chain get no
// link to it. The samples are copied, so the caller keeps its array. Fewer than two points give
// null.
Way *OSM::add_user_defined_way(const std::vector<KOO *> &chain, const HeightSample *samples, int32_t count) {
    if (chain.size() < 2)
        return nullptr;
    Way *way = find_or_add_way(std::min<int64_t>(-2, min_way_id() - 1));
    way->typ = 4;
    for (KOO *k : chain)
        if (k->id() == -1)
            nodes_.reindex(k, std::min<int64_t>(-2, nodes_.minId() - 1));
    way->points = chain;
    way->name = "user defined";
    wayList(10).push_front(WayEntry{way, way->name});
    way_list_changed(10);
    way->computeBox();

    float ascent = 0;
    for (int32_t i = 1; i < count; ++i)
        ascent += std::max(0.0f, samples[i].height - samples[i - 1].height);
    const float length = count > 0 ? samples[count - 1].dist : 0.0f;
    const int32_t n = way->pointCount();
    KOO *first = chain.front(), *last = chain.back();
    // If the chain ends where it starts, the second call returns null, since that crossroad
    // already has a link to itself over this way. pair_links then makes the forward link its own
    // reverse.
    Neighbour *fwd = add_neighbour(first, 0, last, way, length, n, 0);
    Neighbour *bwd = add_neighbour(last, 0, first, way, length, n, 1);
    HeightSample *copy = nullptr;
    if (count > 0) {
        copy = new HeightSample[size_t(count)];
        std::copy(samples, samples + count, copy);
    }
    if (fwd) {
        set_samples(fwd, copy, count);
        fwd->ascent = ascent;
    }
    if (bwd) {
        set_samples(bwd, copy, count);
        // The climb back is the climb there less the net gain. Heights 100, 130, 110 give 30 there
        // and a gain of 10, so 20 back. The max catches float rounding below 0.
        bwd->ascent = count > 0 ? std::max(0.0f, ascent - (samples[count - 1].height - samples[0].height)) : 0;
    }
    pair_links(fwd, bwd);
    // With no link to own it, the copy has to be freed here.
    if (!fwd && !bwd) {
        delete[] copy;
    }
    if (first->neighbours)
        grid.add(first);
    if (last->neighbours)
        grid.add(last);
    return way;
}

// Sums the rises in the chosen direction: 100, 130, 110 gives 30 forward and 20 backward.
static float rise_sum(const HeightSample *s, int32_t count, bool forward) {
    float sum = 0;
    for (int32_t i = 1; i < count; ++i) {
        const float d = s[i].height - s[i - 1].height;
        sum += forward ? std::max(0.0f, d) : std::max(0.0f, -d);
    }
    return sum;
}

// Turns the place on the way nearest to the position into a crossroad N and replaces the link pair
// across it by two pairs. It returns false if that place is a crossroad already, or if the way has
// no crossroad on one side or no link in one of the directions.
bool OSM::split_link_at(Way *way, double lat, double lon) {
    if (!way || way->points.size() < 2)
        return false;
    int32_t h = 0;
    double t = 0;
    distance_to_way(way, lat, lon, &h, &t);
    auto &pts = way->points;
    KOO *N = nullptr;
    // An offset of 0 means an existing way point is nearest and serves as N. Otherwise a node is
    // made between points h and h + 1.
    if (t == 0) {
        if (pts[size_t(h)]->neighbours)
            return false;
        N = pts[size_t(h)];
    } else {
        if (h + 1 >= way->pointCount())
            return false;
        KOO *a = pts[size_t(h)], *b = pts[size_t(h) + 1];
        const double d = great_circle_km(a->lat, a->lon, b->lat, b->lon);
        if (!(d > 0))
            return false;
        // Share of the segment before N: 0.3 km into 1.2 km gives 0.25, so N takes a quarter of b
        // and three quarters of a.
        const double f = std::min(1.0, t / d);
        N = add_program_node(f * b->lat + (1 - f) * a->lat, f * b->lon + (1 - f) * a->lon);
        pts.insert(pts.begin() + h + 1, N);
        // From here on `h` is the index of N in both cases.
        ++h;
        // the point array grew: links anchored behind the new point move up by one
        std::vector<KOO *> seen;
        for (KOO *k : pts) {
            // A way can pass the same crossroad twice. Without `seen` its links would be moved up
            // twice.
            if (!k->neighbours || std::find(seen.begin(), seen.end(), k) != seen.end())
                continue;
            seen.push_back(k);
            for (Neighbour *n = k->neighbours->head; n; n = n->next)
                if (n->way == way && n->firstIndex >= h)
                    ++n->firstIndex;
        }
    }
    // Searches outwards from N for the crossroads that bound the link to be split.
    int32_t i = h - 1, j = h + 1;
    while (i >= 0 && !pts[size_t(i)]->neighbours)
        --i;
    while (j < way->pointCount() && !pts[size_t(j)]->neighbours)
        ++j;
    if (i < 0 || j >= way->pointCount())
        return false;
    KOO *ci = pts[size_t(i)], *cj = pts[size_t(j)];
    auto findLink = [&](KOO *k, KOO *to, int32_t backward) -> Neighbour * {
        Neighbour *fallback = nullptr;
        for (Neighbour *n = k->neighbours->head; n; n = n->next)
            if (n->way == way && n->backward == backward) {
                // A way may join the same two crossroads more than once, so the link anchored at
                // `i` is preferred. Both directions use the lower index, hence `i` for the
                // backward link too.
                if (n->to == to && n->firstIndex == i)
                    return n;
                if (!fallback)
                    fallback = n;
            }
        return fallback;
    };
    Neighbour *C = findLink(ci, cj, 0);
    Neighbour *D = findLink(cj, ci, 1);
    if (!C || !D)
        return false;
    float s = 0;
    for (int32_t p = i; p < h; ++p)
        s += great_circle_km(pts[size_t(p)]->lat, pts[size_t(p)]->lon, pts[size_t(p) + 1]->lat,
                             pts[size_t(p) + 1]->lon);
    const float total = D->length;
    // The remainder comes from the old length, not from the points, so both parts add up to it:
    // 2.0 km split at 0.8 leaves 1.2.
    const float rest = total - s;

    // Split the shared profile at s.
    std::vector<HeightSample> partI, partJ;
    if (C->samples && C->sampleCount > 0) {
        int32_t k = 0;
        // `k` ends at the first sample at or beyond N, or at the count if the profile is shorter
        // than `s`.
        while (k < C->sampleCount && C->samples[k].dist < s)
            ++k;
        float hs;
        if (k == 0)
            hs = C->samples[0].height;
        else if (k >= C->sampleCount)
            hs = C->samples[C->sampleCount - 1].height;
        else {
            const HeightSample &a = C->samples[k - 1], &b = C->samples[k];
            const float span = b.dist - a.dist;
            // Interpolates the height at N: 100 at 0.5 km and 120 at 0.7 km give 110 at 0.6 km.
            // Both parts get this value, so they meet without a step.
            hs = span > 0 ? a.height + (b.height - a.height) * (s - a.dist) / span : a.height;
        }
        partI.assign(C->samples, C->samples + k);
        partI.push_back({hs, s});
        partJ.push_back({hs, 0});
        for (int32_t q = k; q < C->sampleCount; ++q)
            partJ.push_back({C->samples[q].height, C->samples[q].dist - s});
    }
    const uint8_t wayBits = C->flags & uint8_t(kBicycleAllowed | kPriorityRoad | kAccessForbidden | kBicycleForbidden);
    // Give-way, stop and signal bits belong to the far end of a link. The forward ones pass to the
    // part that still reaches cj, the backward ones to the part that reaches ci, and the links
    // ending at N get none.
    const uint8_t endBitsFwd = C->flags & uint8_t(kGiveWayAtEnd | kStopAtEnd | kSignalsAtEnd);
    const uint8_t endBitsBwd = D->flags & uint8_t(kGiveWayAtEnd | kStopAtEnd | kSignalsAtEnd);
    const uint8_t oneWay = D->flags & kOneWayAgainst;

    // The point counts include both ends: with i = 2 and h = 4 the part has 3 points.
    Neighbour *nI = add_neighbour(N, i, ci, way, s, h - i + 1, 1);
    Neighbour *nJ = add_neighbour(N, h, cj, way, rest, j - h + 1, 0);
    Neighbour *iN = add_neighbour(ci, i, N, way, s, h - i + 1, 0);
    Neighbour *jN = add_neighbour(cj, h, N, way, rest, j - h + 1, 1);
    auto pair = [](Neighbour *fwd, Neighbour *bwd, const std::vector<HeightSample> &part) {
        if (!fwd || !bwd)
            return;
        fwd->reverse = bwd;
        bwd->reverse = fwd;
        if (!part.empty()) {
            auto *arr = new HeightSample[part.size()];
            std::copy(part.begin(), part.end(), arr);
            set_samples(fwd, arr, int32_t(part.size()));
            set_samples(bwd, arr, int32_t(part.size()));
            fwd->ascent = rise_sum(arr, int32_t(part.size()), true);
            bwd->ascent = rise_sum(arr, int32_t(part.size()), false);
        }
    };
    pair(iN, nI, partI);
    pair(nJ, jN, partJ);
    if (iN && nI && nJ && jN) {
        iN->flags = wayBits;
        nI->flags = wayBits | oneWay | endBitsBwd;
        nJ->flags = wayBits | endBitsFwd;
        jN->flags = wayBits | oneWay;
    }
    // The old links go last because their profile, flags and length were read above. Their shared
    // profile is freed with the second one.
    remove_neighbour(ci, C);
    remove_neighbour(cj, D);
    grid.add(N);
    return true;
}

int32_t OSM::max_links_per_crossroad() const {
    int32_t best = 0;
    nodes_.forEach([&](KOO *k) {
        if (!k->neighbours)
            return;
        int32_t c = 0;
        for (Neighbour *n = k->neighbours->head; n; n = n->next)
            ++c;
        best = std::max(best, c);
    });
    return best;
}

// `bestKm` is the search radius on entry and the distance found on return. Only crossroads with a
// link whose way type lies in the given range count; if none is closer than the radius, the result
// is null and `bestKm` stays as it was.
KOO *OSM::nearest_crossroad(double lat, double lon, int32_t typMin, int32_t typMax, float &bestKm) const {
    if (grid.empty())
        return nullptr;
    const int32_t r0 = grid.rowOf(lat), c0 = grid.columnOf(lon);
    KOO *best = nullptr;
    // flat_distance_km with the query's cosine taken once; squared distances filter first
    const double cl = std::cos(lat * kPi / 180.0);
    const double slack = 5e-5; // degrees, above float rounding of a position
    double limit2 = 0;
    auto setLimit = [&](double km) {
        // Turns kilometres into degrees of latitude: 11.113 km become 0.1, plus the slack. The
        // squared values compared with it have their longitude part scaled by the cosine.
        const double l = km / 111.13 + slack;
        limit2 = l * l;
    };
    setLimit(bestKm);
    // Per cell: rank the crossroads by position alone, then test the nearest ones first, so
    // only a handful of records are touched however dense the cell is.
    std::vector<std::pair<double, uint32_t>> ranked;
    auto visit = [&](int32_t row, int32_t col) {
        const std::vector<CrossroadGrid::Item> *cell = grid.cell(row, col);
        if (!cell)
            return;
        ranked.clear();
        for (uint32_t i = 0; i < cell->size(); ++i) {
            const CrossroadGrid::Item &item = (*cell)[i];
            const double dlon = double(item.lon) - lon, dlat = double(item.lat) - lat;
            const double q = cl * cl * dlon * dlon + dlat * dlat;
            if (q <= limit2)
                ranked.emplace_back(q, i);
        }
        // a min-heap: usually the nearest one qualifies and the rest is never ordered
        auto later = [](const std::pair<double, uint32_t> &a, const std::pair<double, uint32_t> &b) {
            return b < a;
        };
        std::make_heap(ranked.begin(), ranked.end(), later);
        while (!ranked.empty()) {
            std::pop_heap(ranked.begin(), ranked.end(), later);
            const auto [q, i] = ranked.back();
            ranked.pop_back();
            // The heap yields rising distances, so the rest of the cell is farther still. The
            // limit shrinks with every hit.
            if (q > limit2)
                break;
            KOO *k = (*cell)[i].node;
            // Removing links does not take a crossroad out of the grid, so an entry may have lost
            // them by now.
            if (k->state() != 2 || !k->neighbours)
                continue;
            const float d = flat_distance_km(lat, lon, k->lat, k->lon);
            // The squared filter is only approximate, so the real distance decides.
            if (!(d < bestKm))
                continue;
            for (Neighbour *n = k->neighbours->head; n; n = n->next)
                if (n->way && n->way->typ >= typMin && n->way->typ <= typMax) {
                    best = k;
                    bestKm = d;
                    setLimit(d);
                    break;
                }
        }
    };
    for (int32_t r = 0; r <= 99; ++r) {
        if (r == 0) {
            visit(r0, c0);
        } else {
            // Top and bottom rows of the ring include the corners, and the side columns below
            // leave them out, so no cell is visited twice. Ring 1 has 6 + 2 = 8 cells.
            for (int32_t c = c0 - r; c <= c0 + r; ++c) {
                visit(r0 - r, c);
                visit(r0 + r, c);
            }
            for (int32_t row = r0 - r + 1; row <= r0 + r - 1; ++row) {
                visit(row, c0 - r);
                visit(row, c0 + r);
            }
        }
        // A hit in one cell can be beaten from the next ring, so the search goes on until the ring
        // bound passes the best distance. A hit at 1.0 km ends it after ring 2 (1.2 > 1.0).
        // Without a hit all rings are tried.
        if (best && 0.4 * (r + 1) > bestKm)
            break;
    }
    return best;
}

// An offset above 0 means the nearest place lies that far into the segment starting at
// `segmentIndex`; with 0 the index names a way point itself. split_link_at depends on this. An
// empty way gives the largest double.
double OSM::distance_to_way(const Way *way, double lat, double lon, int32_t *segmentIndex, double *offsetKm) {
    int32_t index = 0;
    double offset = 0;
    if (way->points.empty()) {
        if (segmentIndex)
            *segmentIndex = 0;
        if (offsetKm)
            *offsetKm = 0;
        return std::numeric_limits<double>::max();
    }
    const auto &p = way->points;
    double best = great_circle_km(lat, lon, p[0]->lat, p[0]->lon);
    for (size_t i = 0; i + 1 < p.size(); ++i) {
        const double dA = great_circle_km(lat, lon, p[i]->lat, p[i]->lon);
        const double dB = great_circle_km(lat, lon, p[i + 1]->lat, p[i + 1]->lon);
        const double L = great_circle_km(p[i]->lat, p[i]->lon, p[i + 1]->lat, p[i + 1]->lon);
        double cand, t = 0;
        int32_t idx;
        // The foot of the perpendicular lies inside the segment only when the angles at both ends
        // are acute. With L = 10, dA = 5 and dB² = 65, t is (25 - 65 + 100) / 20 = 3 and the
        // distance 4. Testing L > 0 keeps repeated points out of the division.
        if (L > 0 && L * L + dA * dA > dB * dB && dA * dA < dB * dB + L * L) {
            t = (dA * dA - dB * dB + L * L) / (2 * L);
            cand = std::sqrt(std::max(0.0, dA * dA - t * t));
            idx = int32_t(i);
        } else {
            // Only the far end needs testing: the near end was covered by the round before or by
            // the start value.
            cand = dB;
            idx = int32_t(i + 1);
        }
        if (cand < best) {
            best = cand;
            index = idx;
            offset = t;
        }
    }
    if (segmentIndex)
        *segmentIndex = index;
    if (offsetKm)
        *offsetKm = offset;
    return best;
}

// Goes through all ways but measures only those whose box touches a tiny window around the
// position, so the result is null where there is none. The distance itself has no limit: a way
// with a large box can win although its line is far off.
Way *OSM::nearest_way(double lat, double lon) const {
    Way *best = nullptr;
    double bestD = 0;
    for (const auto &w : ways_) {
        if (w->typ < 0 || w->typ > 15)
            continue;
        if (!box_touches_window(w->latMin, w->latMax, w->lonMin, w->lonMax, lat - 0.0001, lat + 0.0001,
                                lon - 0.00015, lon + 0.00015))
            continue;
        const double d = distance_to_way(w.get(), lat, lon, nullptr, nullptr);
        if (!best || d < bestD) {
            best = w.get();
            bestD = d;
        }
    }
    return best;
}

void OSM::compute_extent() {
    // In locals: stores to the members would be reloaded after every point (they might alias it).
    double south = 90, north = -90, west = 180, east = -180;
    auto take = [&](const KOO *k) {
        if (!k->positionKnown())
            return;
        south = std::min(south, k->lat);
        north = std::max(north, k->lat);
        west = std::min(west, k->lon);
        east = std::max(east, k->lon);
    };
    // Only filed ways and entries count. If none has a known position, the extent stays inverted,
    // south at 90 and north at -90.
    for (const auto &list : wayLists)
        for (const WayEntry &e : list)
            for (const KOO *k : e.way->points)
                take(k);
    for (const auto &list : poiLists)
        for (const auto &[value, e] : list)
            take(e.node);
    latMin = south, latMax = north, lonMin = west, lonMax = east;
}

void OSM::rebuild_grid() {
    grid.clear();
    // Uses the stored extent, so compute_extent has to run first when the data changed.
    grid.announce(latMin, latMax, lonMin, lonMax);
    nodes_.forEach([this](KOO *k) {
        if (k->state() == 2 && k->neighbours && k->neighbours->head)
            grid.add(k);
    });
}

int32_t OSM::count_crossroads() const {
    int32_t count = 0;
    // Counts a node whose list has become empty as well, unlike rebuild_grid, which asks for at
    // least one link.
    nodes_.forEach([&](KOO *k) { count += k->neighbours ? 1 : 0; });
    return count;
}

void OSM::set_weights(const std::function<float(const Neighbour *, void *)> &fn, void *context) {
    // `fn` sees the current length and ascent. The passes below write those two and not the
    // weight, so weights have to be set again after them.
    forEachLink([&](KOO *, Neighbour *n) { n->weight = fn(n, context); });
    link_costs_changed();
}

// Each link pair once, through its forward copy (or a one-way-only copy that is its own reverse).
template <class F> static void for_each_pair(const OSM &db, F &&f) {
    db.forEachLink([&](KOO *, Neighbour *n) {
        if (n->backward == 0 || !n->reverse || n->reverse == n)
            f(n, (n->reverse && n->reverse != n) ? n->reverse : nullptr);
    });
}

// Swaps the climbs of the two directions, so 30 and 20 become 20 and 30. A second call restores
// them, and a link without a partner keeps its value.
void OSM::invert_ascent() {
    for_each_pair(*this, [](Neighbour *f, Neighbour *b) {
        if (b)
            std::swap(f->ascent, b->ascent);
    });
    link_costs_changed();
}

void OSM::normalize_ascent() {
    for_each_pair(*this, [](Neighbour *f, Neighbour *b) {
        if (b) {
            // Both directions get the same climb: 30 and 20 become 25 each.
            const float mean = (f->ascent + b->ascent) / 2;
            f->ascent = b->ascent = mean;
        }
    });
    forEachLink([](KOO *, Neighbour *n) {
        if (n->samples && n->sampleCount > 0)
            n->length = n->samples[n->sampleCount - 1].dist;
    });
    link_costs_changed();
}

void OSM::swap_ascent_length() {
    forEachLink([](KOO *, Neighbour *n) {
        const float oldLength = n->length;
        n->length = n->ascent;
        // Kilometres become metres, so 1.2 km with a climb of 30 turns into length 30 and ascent
        // 1200. The small addend keeps the ascent above 0 for a link of no length. Because of the
        // factor a second call does not restore the old values.
        n->ascent = oldLength * 1000.0f + 0.00001f;
    });
    link_costs_changed();
}

void OSM::bend_as_ascent() {
    forEachLink([](KOO *, Neighbour *n) {
        // The slice must lie within the way's points, as bend_measure reads them through a bare
        // pointer.
        if (!n->way || n->firstIndex < 0 || n->firstIndex + n->pointCount > n->way->pointCount()) {
            n->ascent = 0;
            return;
        }
        n->ascent = float(bend_measure(n->firstPoint(), n->pointCount));
    });
    link_costs_changed();
}

void OSM::steepness_as_ascent() {
    for_each_pair(*this, [](Neighbour *f, Neighbour *b) {
        f->ascent = 0;
        if (b)
            b->ascent = 0;
        for (int32_t i = 1; i < f->sampleCount; ++i) {
            const float dd = f->samples[i].dist - f->samples[i - 1].dist;
            if (!(dd > 0))
                continue;
            const float dh = f->samples[i].height - f->samples[i - 1].height;
            // Rise times gradient, so steep stretches weigh more: 10 m over 0.1 km gives 1, over
            // 0.05 km it gives 2. Falls count as rises for the other direction.
            const float v = dh * dh / dd / 1000.0f;
            if (dh > 0)
                f->ascent += v;
            else if (b)
                b->ascent += v;
        }
    });
    link_costs_changed();
}

// Rebuilds the climbs from the height profile after another pass has replaced them. The length is
// not touched, and a pair without samples ends with 0.
void OSM::recompute_ascent() {
    for_each_pair(*this, [](Neighbour *f, Neighbour *b) {
        f->ascent = 0;
        if (b)
            b->ascent = 0;
        for (int32_t i = 1; i < f->sampleCount; ++i) {
            if (!(f->samples[i].dist > f->samples[i - 1].dist))
                continue;
            const float dh = f->samples[i].height - f->samples[i - 1].height;
            if (dh > 0)
                f->ascent += dh;
            else if (b)
                b->ascent -= dh;
        }
    });
    link_costs_changed();
}

size_t OSM::memory_bytes() const {
    size_t bytes = nodes_.memoryBytes() + wayIndex_.memoryBytes();
    for (const auto &w : ways_)
        bytes += sizeof(Way) + w->points.capacity() * sizeof(KOO *) + w->name.capacity();
    forEachLink([&](KOO *, Neighbour *n) {
        bytes += sizeof(Neighbour);
        // The pair shares its profile, so it is counted at the forward copy only.
        if (n->backward == 0)
            bytes += size_t(n->sampleCount) * sizeof(HeightSample);
    });
    nodes_.forEach([&](KOO *k) { bytes += k->neighbours ? sizeof(NeighbourList) : 0; });
    return bytes;
}

// Drops ways in no list and nodes that nothing kept refers to, and returns the number of nodes
// dropped. Pointers in way points, entries and relations are updated, but links and the grid hold
// node pointers too, so this belongs before either is filled.
size_t OSM::drop_unused_records() {
    // ways: those filed in the lists stay (outline ways are filed and kept apart anyway)
    std::unordered_set<const Way *> filed;
    for (const auto &list : wayLists)
        for (const WayEntry &e : list)
            filed.insert(e.way);
    std::deque<std::unique_ptr<Way>> kept;
    for (auto &w : ways_) {
        if (filed.count(w.get())) {
            // Moves the owner and not the Way, so the pointers in the way lists stay good.
            kept.push_back(std::move(w));
            continue;
        }
        wayIndex_.erase(w->id, w.get());
    }
    ways_ = std::move(kept);
    minWayId_ = 0;
    for (size_t i = 0; i < ways_.size(); ++i)
        if (i == 0 || ways_[i]->id < minWayId_)
            minWayId_ = ways_[i]->id;
    wayIndex_.shrink();

    // nodes: points of the kept ways, entries, via nodes
    std::vector<bool> keep(nodes_.size(), false);
    auto mark = [&](const KOO *k) {
        // Null and nodes of no known chunk give the largest index, which the size check below
        // rejects.
        const size_t i = k ? nodes_.indexOf(k) : size_t(-1);
        if (i < keep.size())
            keep[i] = true;
    };
    for (const auto &list : wayLists)
        for (const WayEntry &e : list)
            for (const KOO *k : e.way->points)
                mark(k);
    for (const auto &list : poiLists)
        for (const auto &[value, e] : list)
            mark(e.node);
    for (const auto &list : relationLists)
        for (const Relation &r : list)
            mark(r.via);
    const size_t before = nodes_.size();
    nodes_.retain(keep, [&](const NodeStore::Forward &to) {
        for (const auto &list : wayLists)
            for (const WayEntry &e : list)
                for (KOO *&k : e.way->points)
                    k = to(k);
        for (auto &list : poiLists)
            for (auto &[value, e] : list)
                e.node = to(e.node);
        for (auto &list : relationLists)
            for (Relation &r : list)
                r.via = r.via ? to(r.via) : nullptr;
    });
    // Nodes have moved, so crossroads logged earlier must not be used any more.
    network_changed();
    return before - nodes_.size();
}
