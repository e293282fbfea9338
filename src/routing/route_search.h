#pragma once
// The label-setting shortest-path search over the network's directed links. The search
// tree stays in the crossroads' labels afterwards, so any reached crossroad can be traced
// back. Forward trees use the first half of the slots, backward trees the second half;
// with traffic penalties a crossroad has one slot per arrival link (edge-based search).
#include "network/records.h"
#include "track/track.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class OSM;

enum class CostSelector { Length, Ascent, Weight };

inline float link_cost(const Neighbour *l, CostSelector s) {
    switch (s) {
    case CostSelector::Length:
        return l->length;
    case CostSelector::Ascent:
        return l->ascent;
    case CostSelector::Weight:
        return l->weight;
    }
    return l->length;
}

// Label states (see records.h).
inline bool label_settled(const Label &l) { return l.via != nullptr; }
inline bool label_empty(const Label &l) { return !l.via && !l.link; }

class SearchGraph;

// Priority queue of the search (chosen by measurement; selectable for benchmarks).
enum class SearchQueue { Binary, Quaternary, Radix };

// The search runs on a compact copy of the network (search_graph.h) that follows the
// network's change log: edits through OSM's own operations (split_link_at, beeline ways,
// change_way_type, delete_way, the metric rewrites, loads and imports) are picked up at the
// next search. Link costs change only through OSM's cost setters (set_link_length,
// set_link_weight, set_weights, ...), which announce the change (least-time weights and the
// salesman's blocking, for example); code that changes anything else about links directly
// calls OSM::network_changed() or networkChanged() here. Builds with
// MONTAVIO_CHECK_SEARCH_GRAPH (the sanitizer build) compare the copy's costs with the links
// before every search and stop on a difference.
//
// Labels: each crossroad's neighbour list points at its labels in this object's arrays
// (NeighbourList::search, searchBackward); bestSlot/bestCost are written into the list after
// every search. Only one RouteSearch at a time owns the labels of a network; a search by
// another one takes them over.
class RouteSearch {
public:
    static constexpr float kUnreached = 1e10f;

    explicit RouteSearch(OSM *network);
    ~RouteSearch();
    RouteSearch(const RouteSearch &) = delete;
    RouteSearch &operator=(const RouteSearch &) = delete;

    OSM *network() const { return network_; }
    int32_t slotCount() const { return slotCount_; }
    int32_t backwardBase() const { return slotCount_ / 2; }

    // After every load (false) and whenever traffic hints are switched on (true).
    void ensureSlots(bool trafficHintsOn);
    // Fresh empty labels for every crossroad.
    void resetLabels();
    // penalties: one row of 7 floats, or null for node-based search without penalties.
    // True when target was reached (always false for an open end, target null).
    bool runSearch(KOO *start, KOO *target, int8_t typeMax, int8_t typeMin, int32_t slotBase,
                   CostSelector selector, bool markedOnly, const float *penalties, bool backward);
    // The two open-end trees of an anchor drag at the same time, on two threads: forward from
    // forwardStart into the first half, backward from backwardStart into the second half, with
    // the same costs. Labels and best values are those of the two searches run one after the
    // other (a null start leaves its tree empty, as there).
    void runSearchPair(KOO *forwardStart, KOO *backwardStart, int8_t typeMax, int8_t typeMin,
                       CostSelector selector, bool markedOnly, const float *penalties);
    // Arrival links from the label after stopLabel up to fromLabel, in travel order. With
    // stopLabel null the walk ends at the root, whose empty arrival comes first.
    std::vector<Neighbour *> traceback(const Label *stopLabel, const Label *fromLabel) const;
    // Shortest route a -> b by length, or none (unreachable, or over a blocked link).
    std::optional<Track> pairRoute(KOO *a, KOO *b, int8_t typeMax, int8_t typeMin);

    // The label of a crossroad in a slot, null when it has none.
    static Label *label(const KOO *k, int32_t slot);
    // Crossroads settled by the last search (labels, with traffic penalties); after a pair,
    // by both trees.
    int64_t settledCount() const { return settled_; }

    // The network changed in a way its change log does not show: the compact copy is rebuilt
    // before the next search.
    void networkChanged();
    void setQueue(SearchQueue q) { queue_ = q; }
    // The compact copy (null before the first search), for reports and tests.
    const SearchGraph *graph() const { return graph_.get(); }
    SearchQueue queue() const { return queue_; }

private:
    enum Mark : uint8_t { kEmpty = 0, kPending = 1, kDone = 2 };
    struct LabelState {
        float dist;   // the cost while pending and once settled
        uint32_t seq; // settling order (edge-based: the first of equal costs is the best)
    };
    struct Run;
    struct Queues;
    struct Scratch;

    void prepare(bool edgeSlots);
    // The part of a search that touches shared state (the compact copy's cost cache, the
    // scratch sizes): on the calling thread, before the search itself.
    Run plan(KOO *start, KOO *target, int8_t typeMax, int8_t typeMin, int32_t slotBase, CostSelector selector,
             bool markedOnly, const float *penalties, bool backward);
    // The search itself: writes only its own half and its own scratch, so the two halves can
    // run on two threads.
    bool execute(Run &run);
    void pointLabels(uint32_t v);
    void clearHalf(int h);
    void syncBest(const Run &run);
    void showPending(const Run &run);
    template <class Queue> bool nodeSearch(Run &run, Queue &queue);
    template <class Queue> bool edgeSearch(Run &run, Queue &queue);

    OSM *network_;
    std::unique_ptr<SearchGraph> graph_;
    int32_t slotCount_ = 2;
    SearchQueue queue_ = SearchQueue::Radix;
    uint64_t layoutSeen_ = 0, versionSeen_ = 0;
    std::vector<Label> labels_[2];       // per half: labels by label number
    std::vector<uint32_t> written_[2];   // labels a search of that half wrote
    std::vector<uint32_t> bestShown_[2]; // crossroads whose lists show best values of that half
    std::unique_ptr<Scratch> scratch_[2]; // per half: what a search works in
    int64_t settled_ = 0;
};
