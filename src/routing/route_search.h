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
struct TurnLink;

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

// One queue element: the candidate label of `crossroad` in `slot`.
struct SearchEntry {
    float cost = 0; // -1: superseded
    Label *pred = nullptr;
    KOO *crossroad = nullptr;
    Neighbour *via = nullptr;
    int32_t slot = 0;
};

// Label states (see records.h).
inline bool label_settled(const Label &l) { return l.via != nullptr; }
inline bool label_empty(const Label &l) { return !l.via && !l.link; }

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
    // Arrival links from the label after stopLabel up to fromLabel, in travel order. With
    // stopLabel null the walk ends at the root, whose empty arrival comes first.
    std::vector<Neighbour *> traceback(const Label *stopLabel, const Label *fromLabel) const;
    // Shortest route a -> b by length, or none (unreachable, or over a blocked link).
    std::optional<Track> pairRoute(KOO *a, KOO *b, int8_t typeMax, int8_t typeMin);

    // The label of a crossroad in a slot, null when it has none.
    static Label *label(const KOO *k, int32_t slot);
    // Crossroads settled by the last search.
    int64_t settledCount() const { return settled_; }

private:
    struct HeapItem {
        float cost;
        SearchEntry *entry;
    };
    void refreshCrossroads();
    void giveLabels(NeighbourList *nl, bool fresh);
    SearchEntry *newEntry();
    int32_t arrivalSlot(const Neighbour *l) const;
    const TurnLink *turnLinks(KOO *x, size_t &n);

    OSM *network_;
    int32_t slotCount_ = 2;
    std::vector<NeighbourList *> crossroads_; // lists live as long as the network
    size_t knownNodes_ = size_t(-1);
    int32_t dirtySlots_[2] = {0, 0}; // slots per half that may hold labels of an earlier search
    bool slotOverflow_ = false;      // a crossroad gained more links than slots per half
    std::vector<HeapItem> heap_;
    std::vector<std::unique_ptr<SearchEntry[]>> chunks_;
    size_t entryCount_ = 0;
    std::vector<float> penaltyVector_;
    std::vector<double> angles_;
    std::vector<TurnLink> turns_; // this search's turn geometry, per crossroad in settle order
    uint64_t turnEpoch_ = 0;
    SearchEntry startMarker_;
    int64_t settled_ = 0;
};
