#pragma once
// The in-memory network database: nodes and ways by id, the 28 entry lists, the crossroad
// grid and the operations several subsystems share.
#include "network/crossroad_grid.h"
#include "network/geometry.h"
#include "network/node_store.h"
#include "network/record_pool.h"
#include "network/records.h"

#include <QString>

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

// Sorted by value, highest first; equal values stay next to each other in insertion order.
using PoiList = std::multimap<float, PoiEntry, std::greater<float>>;

// Indices of the entry lists.
enum EntryList : int {
    kListMetropolis = 16,
    kListCity = 17,
    kListTown = 18,
    kListVillage = 19,
    kListLocality = 20,
    kListSaddle = 21,
    kListPeak = 22,
    kListPoi = 23,
    kListWater = 24,
    kListForest = 25,
    kListRoute = 26,
    kListTurnRestriction = 27,
};

class OSM {
public:
    OSM();
    ~OSM();
    OSM(const OSM &) = delete;
    OSM &operator=(const OSM &) = delete;

    // --- entry lists (0..15 ways, 16..23 places and points of interest, 24..27 relations)
    std::array<std::list<WayEntry>, 16> wayLists;
    std::array<PoiList, 8> poiLists;
    std::array<std::list<Relation>, 4> relationLists;
    std::list<WayEntry> &wayList(int typ) { return wayLists[size_t(typ)]; }
    PoiList &poiList(int index) { return poiLists[size_t(index - 16)]; }
    const PoiList &poiList(int index) const { return poiLists[size_t(index - 16)]; }
    std::list<Relation> &relationList(int index) { return relationLists[size_t(index - 24)]; }

    int32_t loadState = 0; // 0 no file, 1 OSM name accepted, 2 OSM read, 3 network usable
    QString fileName;
    CrossroadGrid grid;
    double latMin = 90, latMax = -90, lonMin = 180, lonMax = -180;
    double saveLatMin = 90, saveLatMax = -90, saveLonMin = 180, saveLonMax = -180;

    // --- lookups
    KOO *find_node(int64_t id) const { return nodes_.find(id); }
    KOO *find_or_add_node(int64_t id, bool *added = nullptr) { return nodes_.findOrAdd(id, added); }
    void reserve_nodes(size_t count) { nodes_.reserve(count); }
    void reserve_ways(size_t count) { wayIndex_.reserve(count); }
    void prefetch_node(int64_t id) const { nodes_.prefetch(id); }
    // Starts fetching the index slot of way `id` (for a lookup a little later).
    void prefetch_way(int64_t id) const { wayIndex_.prefetch(id); }
    Way *find_way(int64_t id) const { return wayIndex_.find(id); }
    Way *find_or_add_way(int64_t id);
    // A way owned by the database but kept out of the way tree (joined area outlines).
    Way *add_outline_way();
    size_t nodeCount() const { return nodes_.size(); }
    size_t wayCount() const { return ways_.size(); }
    const NodeStore &nodes() const { return nodes_; }
    template <class F> void forEachNode(F &&f) const { nodes_.forEach(std::forward<F>(f)); }
    template <class F> void forEachWay(F &&f) const {
        for (const auto &w : ways_)
            f(w.get());
    }
    // Visits each crossroad's links; f(crossroad, link).
    template <class F> void forEachLink(F &&f) const {
        nodes_.forEach([&](KOO *k) {
            if (k->neighbours)
                for (Neighbour *n = k->neighbours->head; n; n = n->next)
                    f(k, n);
        });
    }

    // --- links
    Neighbour *add_neighbour(KOO *from, int32_t firstIndex, KOO *to, Way *way, float lengthKm, int32_t pointCount,
                             int32_t backward);
    void remove_neighbour(KOO *crossroad, Neighbour *link);
    void remove_way_links(KOO *crossroad, Way *way);
    // The crossroad's neighbour list, made (empty) when it has none.
    NeighbourList *ensure_neighbour_list(KOO *crossroad);
    // Room for a height profile that lives as long as the database (used by the loader).
    HeightSample *alloc_samples(int32_t count);
    // Frees a profile from alloc_samples or new[]. Arena room is reused only when it is the
    // latest allocation (a profile the loader dropped); otherwise it waits for destruction.
    void free_samples(HeightSample *samples, int32_t count);
    // Makes `link` and `other` each other's reverse sharing `samples` (owned by the forward copy).
    static void set_samples(Neighbour *link, HeightSample *samples, int32_t count);
    // Makes the two copies each other's reverse; a copy made alone is its own reverse.
    static void pair_links(Neighbour *fwd, Neighbour *bwd);

    // --- editing
    void change_way_type(Way *way, int8_t newTyp);
    void delete_way(Way *way);
    Way *add_user_defined_way(const std::vector<KOO *> &chain, const HeightSample *samples, int32_t sampleCount);
    // Creates a program-made node (id below every existing id) at a position.
    KOO *add_program_node(double lat, double lon);
    bool split_link_at(Way *way, double lat, double lon);

    // Drops the nodes and ways nothing uses any more, once an import has turned relations into
    // outlines and markings: ways outside the lists 0..15, and nodes that are no point of a
    // listed way, carry no entry and are no turn restriction's via node. Only for a database
    // that holds nothing else (no links yet, no node known outside it). Returns the nodes dropped.
    size_t drop_unused_records();

    // --- queries
    int32_t max_links_per_crossroad() const;
    KOO *nearest_crossroad(double lat, double lon, int32_t typMin, int32_t typMax, float &bestKm) const;
    Way *nearest_way(double lat, double lon) const;
    static double distance_to_way(const Way *way, double lat, double lon, int32_t *segmentIndex,
                                  double *offsetKm);
    void compute_extent();
    void rebuild_grid();
    int32_t count_crossroads() const;

    // --- link costs. Every write of an existing link's length, ascent or weight outside this
    // class goes through these, so that copies of the network (the route search's compact
    // graph) see it at their next sync.
    void set_link_length(Neighbour *link, float km) {
        link->length = km;
        link_costs_changed();
    }
    void set_link_ascent(Neighbour *link, float metres) {
        link->ascent = metres;
        link_costs_changed();
    }
    void set_link_weight(Neighbour *link, float weight) {
        link->weight = weight;
        link_costs_changed();
    }

    // --- metric rewrites over all links
    void set_weights(const std::function<float(const Neighbour *, void *)> &fn, void *context);
    void invert_ascent();
    void normalize_ascent();
    void swap_ascent_length();
    void bend_as_ascent();
    void steepness_as_ascent();
    void recompute_ascent();

    // --- change tracking for copies of the network kept elsewhere (the route search's
    // compact graph). Operations that change a crossroad's link list log the crossroad; bulk
    // work (a load, an import) overflows the log, which starts a new epoch: copies rebuild.
    // Link costs (length, ascent, weight) change only through the methods here (set_link_*,
    // set_weights and the rewrites above); code that rewrites anything else about existing
    // links (flags, bans, ends, way types) directly calls network_changed().
    struct ChangeLog {
        uint64_t epoch = 0;            // bumped when the log is dropped: rebuild
        uint64_t costVersion = 0;      // bumped when link costs were rewritten
        std::vector<KOO *> crossroads; // crossroads whose link lists changed in this epoch
    };
    const ChangeLog &changes() const { return changes_; }
    void link_costs_changed() { ++changes_.costVersion; }
    void network_changed();
    void note_crossroad_changed(KOO *crossroad);
    // The route search whose label arrays the neighbour lists' label pointers refer to.
    const void *labelOwner = nullptr;

    // --- drawing. A version per way list (0..15) that moves on with every change of the list
    // or of the shape of a way in it, and with every load or import (new epoch). The map keeps
    // prepared copies of the lists (spatial index, simplified lines) in drawCache and redoes
    // those of a list whose version moved on.
    uint64_t wayListVersion(int list) const { return changes_.epoch + wayListVersions_[size_t(list) & 15]; }
    void way_list_changed(int list) {
        if (list >= 0 && list < 16)
            ++wayListVersions_[size_t(list)];
    }
    mutable std::shared_ptr<void> drawCache;

    // Files a way in the list of its typ (0..15) with a copy of its name, at the front.
    void file_way(Way *way);
    // Removes the way's entry from the list of its typ (0..15).
    void unfile_way(Way *way);
    int64_t min_way_id() const { return ways_.empty() ? 0 : minWayId_; }
    // Memory held by nodes, ways, links and profiles, for reports.
    size_t memory_bytes() const;

private:
    // Ways by id: open addressing over one flat table (a lookup is one cache miss, where a
    // node-based map takes two or three and a division).
    class WayIndex {
    public:
        Way *find(int64_t id) const {
            if (!count_)
                return nullptr;
            for (size_t s = slotFor(id);; s = (s + 1) & mask_) {
                const Slot &slot = slots_[s];
                if (!slot.way)
                    return nullptr;
                if (slot.id == id)
                    return slot.way;
            }
        }
        void prefetch(int64_t id) const {
            if (!count_)
                return;
            const Slot *slot = &slots_[slotFor(id)];
            __builtin_prefetch(slot);
            asm volatile("" : : "r"(slot)); // kept: the compiler drops a lone prefetch
        }
        // Adds a way whose id is not in the index yet.
        void insert(int64_t id, Way *way);
        // Removes the entry of `id` when it names `way`.
        void erase(int64_t id, const Way *way);
        // Room for `count` ways in all without regrowing.
        void reserve(size_t count);
        // Shrinks the table to what its entries need.
        void shrink() { resize(sizeFor(count_)); }
        size_t size() const { return count_; }
        size_t memoryBytes() const { return slots_.capacity() * sizeof(Slot); }

    private:
        struct Slot {
            int64_t id;
            Way *way; // null: empty
        };
        size_t slotFor(int64_t id) const { return size_t((uint64_t(id) * 0x9E3779B97F4A7C15ull) >> shift_); }
        static size_t sizeFor(size_t count);
        void resize(size_t size);
        void place(int64_t id, Way *way);

        std::vector<Slot> slots_;
        size_t count_ = 0;
        size_t mask_ = 0;
        int shift_ = 64;
    };

    void free_link(Neighbour *link);
    void release_samples(Neighbour *link);
    // Links and neighbour lists come from pools: one allocation per block instead of one per
    // record keeps loading and importing fast; addresses stay stable.
    RecordPool<Neighbour> linkPool_;
    // Profiles read from files: bump-allocated from large blocks, no per-array malloc.
    std::vector<RecordBlock<HeightSample>> sampleBlocks_;
    std::vector<const HeightSample *> sampleBlockStarts_; // sorted, to recognise arena memory
    size_t sampleTop_ = 0;                                  // used samples in the last block
    static constexpr size_t kSampleBlock = kRecordBlockAlign / sizeof(HeightSample);
    RecordPool<NeighbourList> listPool_;
    NodeStore nodes_;
    std::deque<std::unique_ptr<Way>> ways_;
    WayIndex wayIndex_;
    std::deque<std::unique_ptr<Way>> outlines_;
    int64_t minWayId_ = 0;
    ChangeLog changes_;
    std::array<uint64_t, 16> wayListVersions_{};
};
