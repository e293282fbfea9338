#pragma once
// A compact copy of the routable network for the route search. Crossroads are numbered
// 0..n-1; each crossroad's links, in list order, are a run of arcs in flat arrays (target,
// arrival slot at the target, the three costs, way type, flags). For the edge-based search
// every crossroad also carries the give-way counts of every turn through it, so a penalty
// is a table lookup instead of geometry. The pointer-linked network stays the model of
// record: the copy follows it through the network's change log (OSM::changes()), patching
// the crossroads an edit touched, rebuilding when a load or import started a new epoch.
#include "routing/route_search.h"

#include <array>
#include <cstdint>
#include <vector>

class OSM;

class SearchGraph {
public:
    static constexpr uint32_t kNone = 0xffffffffu;
    static constexpr uint16_t kIrregular = 0xffff; // arrival whose reverse is not in the target's list

    struct Node {
        uint32_t firstArc = 0;
        uint32_t labelBase = 0;      // first label; arrival slot s is labelBase + s
        uint32_t turnOffset = kNone; // degree x degree give-way counts per tree direction
        uint32_t irregularIn = 0;    // arcs arriving irregularly (they share the slot after the links)
        uint16_t degree = 0;
        uint16_t slotCount = 1; // labels per half: one per arrival link with edge slots, else one
        uint16_t arcRoom = 0;  // arcs reserved at firstArc
        uint16_t slotRoom = 0; // labels reserved at labelBase
        uint16_t turnRoom = 0; // the degree the turn tables at turnOffset were laid out for
    };
    struct MovedLabels {
        uint32_t node, oldBase, oldRoom;
    };

    // The arc costs one search reads, with the filters of its type window and route marks
    // applied: arcs a search may not use have target kNone.
    struct CostKey {
        CostSelector selector = CostSelector::Length;
        bool backward = false;
        int8_t typeMin = 0, typeMax = 0;
        bool markedOnly = false;
        bool edgeBased = false;
        std::array<float, 7> row{}; // penalty row, edge-based only
        bool operator==(const CostKey &) const = default;
    };
    // Node-based: a crossroad's search runs on its first label; the usable arcs leaving label
    // l are arcs[offset[l] .. offset[l + 1]) (empty for the other labels of a crossroad). An
    // arc also tells where its target's arcs are, so a search carries that in its queue.
    struct NodeArc {
        uint32_t target; // first label of the far crossroad
        float cost;
        uint32_t first, count; // the far crossroad's usable arcs
        Neighbour *link;
    };
    // Edge-based: one block per crossroad, at block(v) (in units of 16 bytes): a header, the
    // crossroad's arcs in list order, then the give-way counts of its turns for the search's
    // direction (degree x degree, by arrival slot), so a settled label reads one region.
    static constexpr uint32_t kBansBit = 0x80000000u, kBlockMask = 0x7fffffffu;
    struct EdgeBlock {
        uint32_t node;
        uint32_t labelBase;
        uint16_t degree;
        uint8_t hasCounts;
        uint8_t spare[5];
    };
    struct EdgeArc {
        uint32_t target; // label, or kNone when the search may not use the arc
        float cost;
        float sign;         // the sign and restriction penalty of the travelled link
        uint32_t headBlock; // the far crossroad's block; kBansBit: the link carries turn bans
        Neighbour *link;
    };
    struct alignas(16) Chunk {
        unsigned char bytes[16];
    };
    struct Costs {
        CostKey key;
        uint64_t version = 0;
        bool monotone = true; // no negative or undefined cost: keys never fall below the minimum
        std::vector<uint32_t> offset;
        std::vector<NodeArc> nodeArcs;
        std::vector<uint32_t> block; // per crossroad
        std::vector<Chunk> blocks;
        uint64_t lastUse = 0;

        const EdgeBlock *edgeBlock(uint32_t b) const {
            return reinterpret_cast<const EdgeBlock *>(blocks.data() + b);
        }
        static const EdgeArc *arcs(const EdgeBlock *h) { return reinterpret_cast<const EdgeArc *>(h + 1); }
        static const uint8_t *counts(const EdgeBlock *h) {
            return reinterpret_cast<const uint8_t *>(arcs(h) + h->degree);
        }
    };

    explicit SearchGraph(OSM *network);

    // Brings the copy up to date; cheap when nothing changed.
    void sync();
    // Forces a full rebuild at the next sync (the network was changed behind the change log).
    void invalidate() { valid_ = false; }
    // The first arc whose copied costs differ from its link's length, ascent or weight, or
    // kNone. After a sync a difference means a cost was written behind the change log.
    uint32_t firstStaleArc() const;

    uint32_t nodeCount() const { return uint32_t(nodes_.size()); }
    uint32_t arcCount() const { return uint32_t(link_.size()); }
    // Labels per half, holes included.
    uint32_t labelCount() const { return labelCount_; }
    uint16_t maxSlots() const { return maxSlots_; }
    uint64_t version() const { return version_; }
    // Bumped when labels moved (rebuild or relocation): label pointers must be set again.
    uint64_t labelLayoutVersion() const { return labelLayout_; }
    // Crossroads whose labels moved in the last sync without a new layout (pointers to set;
    // oldRoom 0 for a crossroad new to the copy).
    const std::vector<MovedLabels> &movedLabels() const { return movedLabels_; }
    // Crossroads whose links the last sync read again (their labels may name freed links).
    const std::vector<uint32_t> &changedNodes() const { return changed_; }
    // Full builds so far (the first one included); edits are patched in without one.
    int64_t rebuildCount() const { return rebuilds_; }
    // One label per arrival link (edge-based search) or one per crossroad.
    void setEdgeSlots(bool on);
    bool edgeSlots() const { return edgeSlots_; }
    // Points every crossroad's search index at this copy again (another copy may have used them).
    void claimIndices();

    const Node &node(uint32_t v) const { return nodes_[v]; }
    // The crossroad a label belongs to (kNone for room left by moves).
    uint32_t labelNode(uint32_t l) const { return labelNode_[l]; }
    KOO *crossroad(uint32_t v) const { return koo_[v]; }
    NeighbourList *list(uint32_t v) const { return list_[v]; }
    Neighbour *link(uint32_t arc) const { return link_[arc]; }
    uint32_t head(uint32_t arc) const { return head_[arc]; }
    // The crossroad's number, or kNone when the copy does not know it.
    uint32_t indexOf(const KOO *k) const;
    bool hasBans(uint32_t arc) const { return bits_[arc] & kBans; }

    // Give-way counts of the turns through v arriving in slot s (s < degree): one per exit.
    const uint8_t *turnCounts(uint32_t v, uint32_t s, bool backward) const {
        const Node &n = nodes_[v];
        return (backward ? turnBwd_ : turnFwd_).data() + n.turnOffset + size_t(s) * n.degree;
    }
    bool hasTurnCounts(uint32_t v) const { return nodes_[v].turnOffset != kNone; }
    // Builds the turn tables (once; edits keep them current).
    void ensureTurns();

    // The costs for a key, built on first use and cached (a few at a time). A table stays in
    // place until a sync or another key replaces it; the two last used are never replaced.
    const Costs &costs(const CostKey &key);

private:
    enum Bits : uint8_t {
        kUsable = 1,  // has a way and a target crossroad
        kMarked = 2,  // its way belongs to a marked route
        kBans = 4,    // carries turn bans
        kRevSelf = 8, // its reverse is itself
        kRevNone = 16 // no reverse
    };

    void rebuild();
    void patch(const std::vector<KOO *> &changed);
    uint32_t addNode(KOO *k);
    void readArc(uint32_t arc, Neighbour *l);
    void readCosts(uint32_t arc);
    void buildArcs(uint32_t v);
    void buildTurns(uint32_t v);
    uint16_t arrivalSlot(const Neighbour *l) const;
    void setSlots(uint32_t v);
    void layoutLabels();
    void buildCosts(Costs &c) const;
    float travelledCost(uint32_t arc, CostSelector sel, bool backward, uint8_t &flags, bool &hasFlags) const;

    OSM *network_;
    bool valid_ = false;
    uint64_t epoch_ = 0, costVersion_ = 0;
    size_t logPosition_ = 0;
    uint64_t version_ = 1, labelLayout_ = 1;

    std::vector<Node> nodes_;
    std::vector<KOO *> koo_;
    std::vector<NeighbourList *> list_;
    std::vector<Neighbour *> link_;
    std::vector<uint32_t> head_;
    std::vector<uint16_t> arrSlot_;
    std::vector<float> cost_[3];
    std::vector<int8_t> typ_;
    std::vector<uint8_t> flags_;
    std::vector<uint8_t> bits_;
    uint32_t arcHoles_ = 0, labelHoles_ = 0, labelCount_ = 0;
    uint16_t maxSlots_ = 1;
    std::vector<MovedLabels> movedLabels_;
    std::vector<uint32_t> labelNode_;
    std::vector<uint32_t> changed_;
    int64_t rebuilds_ = 0;
    bool edgeSlots_ = false;

    bool turnsBuilt_ = false;
    std::vector<uint8_t> turnFwd_, turnBwd_;
    size_t turnHoles_ = 0;

    std::vector<Costs> costs_;
    uint64_t useClock_ = 0;
};
