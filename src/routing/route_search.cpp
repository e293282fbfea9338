/*
 * Finds cheapest routes with Dijkstra searches over a SearchGraph copy of the network, with one
 * label per crossroad or, when turn penalties are given, one per arrival. A search passes through
 * prepare (sync the copy, size and publish the labels), plan (choose half, costs and queue) and
 * execute (clear, search, publish the best costs); traceback then follows the labels to a list of
 * links. Labels come in two halves, one for forward and one for backward trees, so that both can
 * be computed at once. The network's neighbour lists point into these arrays, and labelOwner names
 * the RouteSearch they currently belong to.
 */
#include "routing/route_search.h"

#include "network/osm.h"
#include "routing/routing_modes.h"
#include "routing/search_graph.h"
#include "routing/search_queue.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <limits>
#include <system_error>
#include <thread>

namespace {

#ifdef MONTAVIO_CHECK_SEARCH_GRAPH
// Checked builds: a link cost written behind the network's change log would make every later
// search route on stale costs without a sign. Stop at once and name the link.
void check_copied_costs(const SearchGraph &g) {
    const uint32_t e = g.firstStaleArc();
    if (e == SearchGraph::kNone)
        return;
    const Neighbour *l = g.link(e);
    std::fprintf(stderr,
                 "montavio: route search: the copied costs of the link to crossroad %lld (way %lld) differ from the "
                 "network (length %g, ascent %g, weight %g now): a link cost was written without OSM's cost "
                 "setters, so searches would use stale costs\n",
                 l->to ? (long long)l->to->id() : -1LL, l->way ? (long long)l->way->id : -1LL, double(l->length),
                 double(l->ascent), double(l->weight));
    std::abort();
}
#endif
constexpr uint32_t kNone = SearchGraph::kNone;

// A queue item is current when it carries the very float stored in its label. An improved label
// leaves its older item in the queue, and this comparison tells the two apart.
bool same_key(float a, float b) { return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b); }
} // namespace

// The queues keep their memory between searches.
struct RouteSearch::Queues {
    // execute picks one member per run, and the search template is instantiated for its type. Node
    // items carry the range of arcs to relax next, edge items the block of the crossroad they
    // arrive at.
    RadixHeap<NodeQueueItem> nodeRadix;
    DaryHeap<NodeQueueItem, 4> node4;
    DaryHeap<NodeQueueItem, 2> node2;
    RadixHeap<EdgeQueueItem> edgeRadix;
    DaryHeap<EdgeQueueItem, 4> edge4;
    DaryHeap<EdgeQueueItem, 2> edge2;
};

// What one search writes besides its labels; one per half, so that a forward and a backward
// search can run at the same time.
struct RouteSearch::Scratch {
    std::vector<uint32_t> reached; // settled labels
    // Has to be kEmpty throughout when a search begins: a leftover kDone would make the search
    // skip that label. execute restores this from the list of written labels.
    std::vector<uint8_t> mark;     // per label, this search: Mark
    std::vector<LabelState> ls;    // per label
    Queues queues;                 // keep their memory between searches
    std::vector<float> penaltyVector;
    int64_t settled = 0;
};

// The plan of one search. Its pointers borrow from the label arrays, the cost tables and the
// scratch, so it must be executed before another prepare can move them. row is null for a
// node-based search.
struct RouteSearch::Run {
    uint32_t start = kNone, target = kNone;
    int h = 0;
    int32_t slotBase = 0;
    const SearchGraph::Costs *costs = nullptr; // null: no search (start unknown to the copy)
    const float *row = nullptr;
    bool backward = false;
    SearchQueue queue = SearchQueue::Radix;
    Label *pub = nullptr;
    Scratch *s = nullptr;
};

RouteSearch::RouteSearch(OSM *network) : network_(network) {}

// The lists point into arrays that die with this object, so they are unhooked here. If another
// search has taken the lists over, its pointers must stay. The network has to outlive this object.
RouteSearch::~RouteSearch() {
    if (network_->labelOwner != this || !graph_)
        return;
    for (uint32_t v = 0; v < graph_->nodeCount(); ++v) {
        NeighbourList *nl = graph_->list(v);
        nl->search = nl->searchBackward = nullptr;
        nl->searchSlots = 0;
    }
    network_->labelOwner = nullptr;
}

// Slots below half of searchSize are forward labels, the rest backward ones: with searchSize 8,
// slot 5 is backward label 1. searchSize is the common numbering, while searchSlots is what this
// crossroad really has, so a slot within the numbering can still yield null.
Label *RouteSearch::label(const KOO *k, int32_t slot) {
    if (!k || !k->neighbours || slot < 0 || slot >= k->neighbours->searchSize)
        return nullptr;
    const NeighbourList *nl = k->neighbours;
    const int32_t half = nl->searchSize / 2;
    if (slot < half)
        return nl->search && slot < nl->searchSlots ? &nl->search[slot] : nullptr;
    const int32_t s = slot - half;
    return nl->searchBackward && s < nl->searchSlots ? &nl->searchBackward[s] : nullptr;
}

// Without a copy there is nothing to invalidate, as prepare makes one for the first search.
void RouteSearch::networkChanged() {
    if (graph_)
        graph_->invalidate();
}

// Both halves share one layout, so the same offset serves both arrays. Reallocating labels_ leaves
// these pointers dangling until this has run again for the crossroads concerned.
void RouteSearch::pointLabels(uint32_t v) {
    NeighbourList *nl = graph_->list(v);
    const SearchGraph::Node &node = graph_->node(v);
    nl->search = labels_[0].data() + node.labelBase;
    nl->searchBackward = labels_[1].data() + node.labelBase;
    nl->searchSlots = node.slotCount;
    nl->searchSize = uint16_t(slotCount_);
}

// Brings the copy, the label arrays and the lists into agreement, and must run before plan takes
// pointers into them. Full rebuilding is needed after a change of owner, slot numbering or layout,
// or when the arrays are too small; other edits are patched crossroad by crossroad.
void RouteSearch::prepare(bool edgeSlots) {
    if (!graph_)
        graph_ = std::make_unique<SearchGraph>(network_);
    bool repoint = false;
    if (network_->labelOwner != this) {
        // another search used the lists meanwhile: take them back
        graph_->claimIndices();
        network_->labelOwner = this;
        repoint = true;
    }
    // Once per-arrival slots are on they stay on: a node-based search passes false here but does
    // not switch the layout back.
    graph_->setEdgeSlots(edgeSlots || graph_->edgeSlots());
    graph_->sync();
#ifdef MONTAVIO_CHECK_SEARCH_GRAPH
    check_copied_costs(*graph_);
#endif
    const SearchGraph &g = *graph_;
    const uint32_t n = g.nodeCount();
    if (g.edgeSlots()) {
        // Two halves of maxSlots each: 5 gives 10, with forward slots 0 to 4 and backward slots 5
        // to 9. The cap is even and fits searchSize, which has 16 bits.
        const int32_t want = std::min<int32_t>(2 * std::max<int32_t>(1, g.maxSlots()), 0xfffe);
        if (slotCount_ < want) {
            slotCount_ = want;
            repoint = true;
        }
    }
    const size_t labels = g.labelCount();
    if (repoint || g.labelLayoutVersion() != layoutSeen_ || labels_[0].size() < labels) {
        // Fresh arrays (with room to grow) and pointers for every crossroad.
        const size_t room = std::max(labels, labels_[0].size() < labels ? labels + labels / 4 + 64 : labels_[0].size());
        // The extra room saves reallocating after small edits: 1000 labels that no longer fit get
        // 1000 + 250 + 64 = 1314 places. The index lists are emptied too, because they refer to
        // the old layout.
        for (int h = 0; h < 2; ++h) {
            labels_[h].assign(room, Label{});
            written_[h].clear();
            bestShown_[h].clear();
        }
        for (uint32_t v = 0; v < n; ++v) {
            pointLabels(v);
            NeighbourList *nl = g.list(v);
            nl->bestSlotFwd = 0;
            nl->bestSlotBwd = uint8_t(slotCount_ / 2);
            nl->bestCostFwd = nl->bestCostBwd = kUnreached;
        }
        layoutSeen_ = g.labelLayoutVersion();
    } else if (g.version() != versionSeen_) {
        // labels that may name links an edit freed, and those of crossroads that moved
        for (uint32_t v : g.changedNodes())
            for (int h = 0; h < 2; ++h)
                std::fill_n(labels_[h].begin() + g.node(v).labelBase, g.node(v).slotRoom, Label{});
        // The old room is blanked in both halves before the list is pointed at its new place.
        for (const SearchGraph::MovedLabels &m : g.movedLabels()) {
            for (int h = 0; h < 2; ++h) // nothing may lead into the room left behind
                std::fill_n(labels_[h].begin() + m.oldBase, m.oldRoom, Label{});
            pointLabels(m.node);
            // No earlier room means that no best values were set for this crossroad yet, so it
            // starts as unreached.
            if (m.oldRoom == 0) {
                NeighbourList *nl = g.list(m.node);
                nl->bestSlotFwd = 0;
                nl->bestSlotBwd = uint8_t(slotCount_ / 2);
                nl->bestCostFwd = nl->bestCostBwd = kUnreached;
            }
        }
    }
    // Noted last, so that the next prepare patches nothing unless the copy has changed again.
    versionSeen_ = g.version();
}

// Two slots are one label per half, enough for node-based searches. More slots show that the
// per-arrival layout was set up before, and it is kept.
void RouteSearch::ensureSlots(bool trafficHintsOn) { prepare(slotCount_ > 2 || trafficHintsOn); }

// prepare goes first, because it may reallocate the arrays and take the lists back from another
// search.
void RouteSearch::resetLabels() {
    prepare(slotCount_ > 2);
    for (int h = 0; h < 2; ++h) {
        std::fill(labels_[h].begin(), labels_[h].end(), Label{});
        written_[h].clear();
        bestShown_[h].clear();
    }
    for (uint32_t v = 0; v < graph_->nodeCount(); ++v) {
        NeighbourList *nl = graph_->list(v);
        nl->bestSlotFwd = 0;
        nl->bestSlotBwd = uint8_t(slotCount_ / 2);
        nl->bestCostFwd = nl->bestCostBwd = kUnreached;
    }
}

// Blanks the labels the last search of this half wrote, which relies on written_ listing them all.
// Above an eighth of the array a plain fill is used: with 80000 labels, from 10001 written ones
// on.
void RouteSearch::clearHalf(int h) {
    std::vector<Label> &labels = labels_[h];
    if (written_[h].size() > labels.size() / 8)
        std::fill(labels.begin(), labels.end(), Label{});
    else
        for (uint32_t i : written_[h])
            labels[i] = Label{};
    written_[h].clear();
}

// Publishes a finished run's best cost and slot in the lists of its crossroads. It reads the run's
// marks and so must come before execute resets them. Just the Fwd or the Bwd fields are written,
// depending on the half.
void RouteSearch::syncBest(const Run &r) {
    const SearchGraph &g = *graph_;
    const int h = r.h;
    const bool edge = r.row != nullptr;
    const std::vector<uint8_t> &mark = r.s->mark;
    const std::vector<LabelState> &ls = r.s->ls;
    std::vector<uint32_t> &reached = r.s->reached;
    const uint8_t defaultSlot = uint8_t(h ? r.slotBase : 0);
    // Best label of a crossroad: the lowest cost below kUnreached, the first settled among equals.
    auto bestOf = [&](uint32_t v, float &cost, uint8_t &slot) {
        cost = kUnreached;
        slot = defaultSlot;
        const SearchGraph::Node &node = g.node(v);
        if (!edge) {
            const uint32_t l = node.labelBase;
            if (mark[l] == kDone && kUnreached > ls[l].dist) {
                cost = ls[l].dist;
                slot = uint8_t(r.slotBase);
            }
            return;
        }
        // 0 stands for no label yet, as settling numbers start at 1. If slots 0 and 2 both cost
        // 12.5 and were settled as numbers 40 and 17, slot 2 wins.
        uint32_t seq = 0;
        for (uint32_t s = 0; s < node.slotCount; ++s) {
            const uint32_t l = node.labelBase + s;
            if (mark[l] != kDone)
                continue;
            const LabelState &x = ls[l];
            if (cost > x.dist || (cost == x.dist && seq && x.seq < seq)) {
                cost = x.dist;
                seq = x.seq;
                slot = uint8_t(r.slotBase + int32_t(s));
            }
        }
    };
    auto show = [&](uint32_t v) {
        NeighbourList *nl = g.list(v);
        float cost;
        uint8_t slot;
        bestOf(v, cost, slot);
        if (h == 0) {
            nl->bestCostFwd = cost;
            nl->bestSlotFwd = slot;
        } else {
            nl->bestCostBwd = cost;
            nl->bestSlotBwd = slot;
        }
    };
    for (uint32_t &x : reached) // settled labels to their crossroads
        x = g.labelNode(x);
    // A large tree: one sweep in list order (the copy numbers the lists by address).
    if (bestShown_[h].size() + reached.size() > g.nodeCount() / 4) {
        for (uint32_t v = 0; v < g.nodeCount(); ++v)
            show(v);
        // The sweep wrote every list, so every crossroad is recorded as shown and will be
        // refreshed by the next run.
        reached.clear();
        for (uint32_t v = 0; v < g.nodeCount(); ++v)
            reached.push_back(v);
    } else {
        // Crossroads of the previous tree are recomputed as well: where this run settled nothing,
        // bestOf yields kUnreached, which removes the stale cost.
        for (uint32_t v : bestShown_[h])
            show(v);
        for (uint32_t v : reached)
            show(v);
    }
    // Swapping keeps the memory of both vectors for later runs.
    bestShown_[h].swap(reached);
    reached.clear();
}

namespace {
// What a pending label's link shows when a search stopped before settling it.
const SearchGraph *const kPendingMark = nullptr;
// Just the address matters: it marks the label and is no Label itself. traceback does not follow
// it, because it stops at the null via that goes with it.
void *pending_link() { return const_cast<SearchGraph **>(&kPendingMark); }
} // namespace

// A search that stopped early leaves labels pending: they show no arrival.
void RouteSearch::showPending(const Run &r) {
    const std::vector<uint8_t> &mark = r.s->mark;
    // written_ holds each label this search touched, so the pending ones are found without
    // scanning the whole array.
    for (uint32_t l : written_[r.h])
        if (mark[l] == kPending)
            r.pub[l] = Label{pending_link(), nullptr};
}

// Dijkstra with one label per crossroad. Outdated queue items are not removed but skipped when
// popped. The result is true only if the target gets settled; without a target the search settles
// whatever is reachable and returns false.
template <class Queue> bool RouteSearch::nodeSearch(Run &r, Queue &q) {
    const SearchGraph &g = *graph_;
    const uint32_t *offset = r.costs->offset.data();
    const SearchGraph::NodeArc *arcs = r.costs->nodeArcs.data();
    uint8_t *mark = r.s->mark.data();
    LabelState *ls = r.s->ls.data();
    std::vector<uint32_t> &reached = r.s->reached;
    int64_t &settled = r.s->settled;
    Label *pub = r.pub;
    std::vector<uint32_t> &written = written_[r.h];

    // The label of a crossroad is written when it gets a better cost: the link is at hand
    // then, and a settled label needs no further write.
    float least = 0; // the lowest key pushed by the last relax
    auto relax = [&](uint32_t u, uint32_t first, uint32_t count, float d) {
        Label *from = &pub[u];
        // Infinity if nothing gets pushed, so that the item fetched ahead then stands.
        least = std::numeric_limits<float>::infinity();
        for (const SearchGraph::NodeArc *a = arcs + first, *end = a + count; a != end; ++a) {
            const uint32_t t = a->target;
            const float c = d + a->cost;
            const uint8_t m = mark[t];
            // A settled label is final. On a tie the link found first stays, and no second item is
            // queued.
            if (m == kDone || (m == kPending && !(c < ls[t].dist)))
                continue;
            if (m == kEmpty)
                written.push_back(t);
            mark[t] = kPending;
            ls[t].dist = c;
            pub[t] = Label{from, a->link};
            // The item takes the target's arc range along, which saves a lookup in the offset
            // table when it is settled.
            q.push({c, t, a->first, a->count});
            least = std::min(least, c);
        }
    };

    const uint32_t s = g.node(r.start).labelBase;
    const uint32_t target = r.target == kNone ? kNone : g.node(r.target).labelBase;
    mark[s] = kDone;
    ls[s].dist = 0.0f;
    // The root has no via, which is where a traceback ends at the latest.
    pub[s] = Label{};
    written.push_back(s);
    reached.push_back(s);
    ++settled;
    if (s == target)
        return true;
    relax(s, offset[s], offset[s + 1] - offset[s], 0.0f);
    // One item ahead: its arcs are fetched while the current one is relaxed. Should the relax
    // push a lower key, the item goes back and the queue decides again.
    using Item = typename Queue::Item;
    auto next = [&](Item &it) {
        while (!q.empty()) {
            it = q.pop();
            if (mark[it.label] == kPending && same_key(ls[it.label].dist, it.key)) {
                __builtin_prefetch(arcs + it.first);
                __builtin_prefetch(&pub[it.label]);
                return true;
            }
        }
        return false; // superseded or settled items are dropped
    };
    Item cur{}, ahead{};
    bool have = next(cur);
    while (have) {
        const uint32_t l = cur.label;
        mark[l] = kDone;
        reached.push_back(l);
        ++settled;
        // Tested on settling, not on first reaching the target: a pending label may still get a
        // cheaper link.
        if (l == target) {
            showPending(r);
            return true;
        }
        const bool haveAhead = next(ahead);
        relax(l, cur.first, cur.count, cur.key);
        if (!haveAhead) {
            // The queue had run dry, but the relax may have filled it again.
            have = next(cur);
        } else if (least < ahead.key) {
            // Suppose cur has key 5 and ahead key 8, and the relax offers ahead's crossroad for 7.
            // Then ahead goes back, the item with 7 comes first, and the one with 8 is later
            // dropped because its label no longer holds 8.
            q.push(ahead);
            have = next(cur);
        } else {
            cur = ahead;
        }
    }
    return false;
}

// Dijkstra with one label per arrival, since the cost of leaving a crossroad depends on the link
// it was entered by. Slot s means an arrival by the reverse of the crossroad's arc s. A crossroad
// can therefore be settled several times, and the first settled arrival at the target ends the
// search.
template <class Queue> bool RouteSearch::edgeSearch(Run &r, Queue &q) {
    const SearchGraph &g = *graph_;
    const SearchGraph::Costs &costs = *r.costs;
    uint8_t *mark = r.s->mark.data();
    LabelState *ls = r.s->ls.data();
    std::vector<uint32_t> &reached = r.s->reached;
    int64_t &settled = r.s->settled;
    std::vector<float> &penaltyVector = r.s->penaltyVector;
    Label *pub = r.pub;
    std::vector<uint32_t> &written = written_[r.h];
    const float *row = r.row;
    const float giveWay = row[TrafficPenalties::GiveWay], turnForbidden = row[TrafficPenalties::TurnForbidden];
    const bool backward = r.backward;
    uint32_t seq = 0;
    using Arc = SearchGraph::EdgeArc;
    constexpr uint32_t kBans = SearchGraph::kBansBit;

    float least = 0; // the lowest key pushed by the last relax
    auto offer = [&](const Arc &a, float c, Label *from) {
        const uint32_t t = a.target;
        const uint8_t m = mark[t];
        if (m == kDone || (m == kPending && !(c < ls[t].dist)))
            return;
        if (m == kEmpty)
            written.push_back(t);
        mark[t] = kPending;
        ls[t].dist = c;
        pub[t] = Label{from, a.link};
        // headBlock holds the ban flag beside the block number, so the flag is masked off for the
        // queue.
        q.push({c, t, a.headBlock & SearchGraph::kBlockMask});
        least = std::min(least, c);
    };
    // Leaves the crossroad of block h, settled in label l (local slot s, kNone at the root).
    auto relax = [&](const SearchGraph::EdgeBlock *h, uint32_t s, uint32_t l, float d) {
        const uint32_t n = h->degree;
        const Arc *A = SearchGraph::Costs::arcs(h);
        Label *from = &pub[l];
        least = std::numeric_limits<float>::infinity();
        if (s == kNone) { // the root: signs of the travelled links only
            for (uint32_t j = 0; j < n; ++j)
                if (A[j].target != kNone)
                    offer(A[j], d + A[j].cost + A[j].sign, from);
        } else if (s < n && h->hasCounts) {
            // counts is an n by n table with a row per arrival and a column per departure: at
            // degree 4, arrival 2 and departure 1 use entry 9.
            const uint8_t *counts = SearchGraph::Costs::counts(h) + size_t(s) * n;
            // the arrival's reverse A[s]: never taken (no U-turn); its bans matter to a backward tree
            const bool arrivalBans = backward && (A[s].headBlock & kBans);
            for (uint32_t j = 0; j < n; ++j) {
                const Arc &a = A[j];
                if (j == s || a.target == kNone)
                    continue;
                float pen = float(counts[j]) * giveWay;
                pen += a.sign;
                if (!backward) {
                    // A forbidden turn is not removed but made dearer by turnForbidden, so it
                    // remains possible where nothing cheaper exists.
                    if ((a.headBlock & kBans) && a.link->isBanned(from->via))
                        pen += turnForbidden;
                } else if (arrivalBans) {
                    // A backward tree grows against the direction of travel. The real turn enters
                    // by the reverse of a and leaves by A[s], so the two links swap roles in the
                    // ban test.
                    const Neighbour *rj = a.link->reverse;
                    if (rj && A[s].link->isBanned(rj))
                        pen += turnForbidden;
                }
                offer(a, d + a.cost + pen, from);
            }
        } else {
            // arrivals the tables do not cover: the rule from the links themselves
            const Neighbour *via = from->via;
            traffic_penalty_vector(g.crossroad(h->node), via, row, backward, penaltyVector);
            const Neighbour *uturn = via ? via->reverse : nullptr;
            // Bounded by both sizes, as the vector is filled from the crossroad itself and not
            // from the block.
            for (uint32_t j = 0; j < n && j < penaltyVector.size(); ++j) {
                const Arc &a = A[j];
                if (a.target == kNone || (uturn && a.link == uturn))
                    continue;
                offer(a, d + a.cost + penaltyVector[j], from);
            }
        }
    };

    const SearchGraph::EdgeBlock *h0 = costs.edgeBlock(costs.block[r.start]);
    const uint32_t l0 = h0->labelBase;
    // The root is no arrival by a link; it takes the start's base slot and is settled without
    // passing through the queue.
    mark[l0] = kDone;
    ls[l0] = LabelState{0.0f, ++seq};
    pub[l0] = Label{};
    written.push_back(l0);
    reached.push_back(l0);
    ++settled;
    if (r.start == r.target)
        return true;
    relax(h0, kNone, l0, 0.0f);
    // One item ahead, as in the node-based search.
    using Item = typename Queue::Item;
    auto next = [&](Item &it) {
        while (!q.empty()) {
            it = q.pop();
            if (mark[it.label] == kPending && same_key(ls[it.label].dist, it.key)) {
                const auto *b = reinterpret_cast<const char *>(costs.edgeBlock(it.block));
                __builtin_prefetch(b);
                __builtin_prefetch(b + 64);
                __builtin_prefetch(&pub[it.label]);
                return true;
            }
        }
        return false;
    };
    Item cur{}, ahead{};
    bool have = next(cur);
    while (have) {
        const uint32_t l = cur.label;
        mark[l] = kDone;
        // The settling order decides between equal costs in syncBest.
        ls[l].seq = ++seq;
        reached.push_back(l);
        ++settled;
        const SearchGraph::EdgeBlock *h = costs.edgeBlock(cur.block);
        if (h->node == r.target) {
            // Has to precede the copy into the base slot: that slot may itself be pending, and
            // blanking it afterwards would wipe out the arrival just copied.
            showPending(r);
            // the traceback starts from the base slot, whatever slot the target was reached in
            pub[h->labelBase] = pub[l];
            // The base slot may not have been touched before, so it is listed for the next
            // clearHalf. Being listed twice does no harm.
            written.push_back(h->labelBase);
            return true;
        }
        const bool haveAhead = next(ahead);
        relax(h, l - h->labelBase, l, cur.key);
        if (!haveAhead) {
            have = next(cur);
        } else if (least < ahead.key) {
            q.push(ahead);
            have = next(cur);
        } else {
            cur = ahead;
        }
    }
    return false;
}

// Turns the arguments into a Run: picks the half, makes room in its scratch and looks up the cost
// table. It needs a preceding prepare, and it runs on the calling thread even for a pair of
// searches.
RouteSearch::Run RouteSearch::plan(KOO *start, KOO *target, int8_t typeMax, int8_t typeMin, int32_t slotBase,
                                   CostSelector selector, bool markedOnly, const float *penalties, bool backward) {
    const SearchGraph &g = *graph_;
    const int32_t half = slotCount_ / 2;
    slotBase = std::clamp(slotBase, 0, half);
    Run run;
    // Any positive base selects the second half, and its base then becomes half: with 10 slots, a
    // base of 3 ends up as 5.
    run.h = slotBase > 0 ? 1 : 0;
    run.slotBase = run.h ? half : 0;
    run.backward = backward;
    run.row = penalties;
    run.pub = labels_[run.h].data();
    if (!scratch_[run.h])
        scratch_[run.h] = std::make_unique<Scratch>();
    run.s = scratch_[run.h].get();
    const size_t states = std::max<size_t>(g.nodeCount(), labels_[run.h].size());
    if (run.s->mark.size() < states) {
        // Only the added entries need kEmpty here; execute has already reset the older ones.
        run.s->mark.resize(states, kEmpty);
        run.s->ls.resize(states, LabelState{0.0f, 0});
    }
    // A start the copy does not know leaves costs null, so execute searches nothing. An unknown
    // target counts as none: the whole tree is built and the search reports false.
    run.start = start ? g.indexOf(start) : kNone;
    run.target = target ? g.indexOf(target) : kNone;
    if (run.start != kNone) {
        SearchGraph::CostKey key;
        key.selector = selector;
        key.backward = backward;
        key.typeMin = typeMin;
        key.typeMax = typeMax;
        key.markedOnly = markedOnly;
        key.edgeBased = penalties != nullptr;
        if (penalties) {
            // penalties must hold at least as many floats as the key's row. The values become part
            // of the key, so another set of penalties asks for another cost table.
            std::copy_n(penalties, key.row.size(), key.row.begin());
            graph_->ensureTurns();
        }
        run.costs = &graph_->costs(key);
        // The radix heap is taken just for cost tables flagged monotone. Otherwise a Radix setting
        // falls back to the four-ary heap, while Binary stays binary.
        const bool radix = queue_ == SearchQueue::Radix && run.costs->monotone;
        run.queue = radix ? SearchQueue::Radix
                    : queue_ == SearchQueue::Binary ? SearchQueue::Binary
                                                    : SearchQueue::Quaternary;
    }
    return run;
}

// Runs one planned search on its own half. Without costs it still clears the old tree and
// publishes the result, so that a failed start shows an empty tree and not the previous one.
bool RouteSearch::execute(Run &run) {
    Scratch &S = *run.s;
    // 1. this tree's labels from an earlier search go
    clearHalf(run.h);
    S.reached.clear();
    S.settled = 0;
    bool found = false;
    if (run.costs) {
        Queues &Q = S.queues;
        if (!run.row) {
            switch (run.queue) {
            case SearchQueue::Radix:
                // A search that stopped at its target leaves items behind, and these would leak
                // into the next one.
                Q.nodeRadix.clear();
                found = nodeSearch(run, Q.nodeRadix);
                break;
            case SearchQueue::Quaternary:
                Q.node4.clear();
                found = nodeSearch(run, Q.node4);
                break;
            case SearchQueue::Binary:
                Q.node2.clear();
                found = nodeSearch(run, Q.node2);
                break;
            }
        } else {
            switch (run.queue) {
            case SearchQueue::Radix:
                Q.edgeRadix.clear();
                found = edgeSearch(run, Q.edgeRadix);
                break;
            case SearchQueue::Quaternary:
                Q.edge4.clear();
                found = edgeSearch(run, Q.edge4);
                break;
            case SearchQueue::Binary:
                Q.edge2.clear();
                found = edgeSearch(run, Q.edge2);
                break;
            }
        }
    }
    const std::vector<uint32_t> &written = written_[run.h];
    // Needs the marks of this run, so it comes before they are reset.
    syncBest(run);
    // marks are per search
    if (written.size() > S.mark.size() / 8)
        std::fill(S.mark.begin(), S.mark.end(), kEmpty);
    else
        for (uint32_t l : written)
            S.mark[l] = kEmpty;
    return found;
}

bool RouteSearch::runSearch(KOO *start, KOO *target, int8_t typeMax, int8_t typeMin, int32_t slotBase,
                            CostSelector selector, bool markedOnly, const float *penalties, bool backward) {
    // Goes before plan, because it may reallocate the label arrays that the Run points into.
    prepare(penalties != nullptr);
    Run run = plan(start, target, typeMax, typeMin, slotBase, selector, markedOnly, penalties, backward);
    const bool found = execute(run);
    settled_ = run.s->settled;
    return found;
}

void RouteSearch::runSearchPair(KOO *forwardStart, KOO *backwardStart, int8_t typeMax, int8_t typeMin,
                                CostSelector selector, bool markedOnly, const float *penalties) {
    // Everything shared is settled here, before the second thread starts: the copy's sync,
    // the label arrays, both cost tables, the scratch sizes. The runs then write only their
    // own halves (labels, lists' Fwd or Bwd fields) and their own scratch.
    prepare(penalties != nullptr);
    Run forward = plan(forwardStart, nullptr, typeMax, typeMin, 0, selector, markedOnly, penalties, false);
    Run backward =
        plan(backwardStart, nullptr, typeMax, typeMin, backwardBase(), selector, markedOnly, penalties, true);
    // An exception that leaves a thread's function ends the program, so the worker's is stored
    // here and rethrown by the caller's thread.
    std::exception_ptr failed;
    std::thread worker;
    try {
        worker = std::thread([&] {
            try {
                execute(forward);
            } catch (...) {
                failed = std::current_exception();
            }
        });
    } catch (const std::system_error &) {
        execute(forward); // no thread to be had: one after the other
    }
    try {
        execute(backward);
    } catch (...) {
        // The worker uses locals of this function, and destroying a thread that is still joinable
        // would terminate the program, so it is joined before the exception goes on.
        if (worker.joinable())
            worker.join();
        throw;
    }
    if (worker.joinable())
        worker.join();
    // Read after the join, when the worker can no longer write it.
    if (failed)
        std::rethrow_exception(failed);
    settled_ = forward.s->settled + backward.s->settled;
}

// Walks from fromLabel back to stopLabel and reverses the links, so they run from the stop label
// onwards. Equal labels give an empty list.
std::vector<Neighbour *> RouteSearch::traceback(const Label *stopLabel, const Label *fromLabel) const {
    std::vector<Neighbour *> out;
    // a corrupted chain must not loop forever
    size_t budget = labels_[0].size() + labels_[1].size() + 16;
    for (const Label *cur = fromLabel; cur && cur != stopLabel && budget--;) {
        // A null via is pushed too. A null link in the result thus tells the caller that the chain
        // ended without meeting stopLabel.
        out.push_back(cur->via);
        if (!cur->via)
            break; // the root, or a label that is not settled
        cur = static_cast<const Label *>(cur->link);
    }
    std::reverse(out.begin(), out.end());
    return out;
}

// The shortest way by length between two crossroads, without turn penalties. It replaces the
// current forward tree, so label pointers taken from that tree no longer describe it. With a equal
// to b the search succeeds with an empty list of links.
std::optional<Track> RouteSearch::pairRoute(KOO *a, KOO *b, int8_t typeMax, int8_t typeMin) {
    if (!a || !b)
        return std::nullopt;
    if (!runSearch(a, b, typeMax, typeMin, 0, CostSelector::Length, false, nullptr, false))
        return std::nullopt;
    // Slot 0 is the base label of the forward half, the one a node-based search fills.
    const std::vector<Neighbour *> links = traceback(label(a, 0), label(b, 0));
    double sum = 0;
    for (const Neighbour *l : links) {
        if (!l)
            return std::nullopt;
        sum += l->length;
    }
    // A total of 1e10 or more counts as no route, even though the chain of links is complete.
    if (sum >= 1e10)
        return std::nullopt;
    return Track::fromLinks(links);
}
