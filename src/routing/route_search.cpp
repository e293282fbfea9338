#include "routing/route_search.h"

#include "network/osm.h"
#include "routing/routing_modes.h"
#include "routing/search_graph.h"
#include "routing/search_queue.h"

#include <algorithm>
#include <bit>
#include <limits>

namespace {
constexpr uint32_t kNone = SearchGraph::kNone;
constexpr float kSettled = -std::numeric_limits<float>::infinity();

bool same_key(float a, float b) { return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b); }
} // namespace

// The queues keep their memory between searches.
struct RouteSearch::Queues {
    RadixHeap<NodeQueueItem> nodeRadix;
    DaryHeap<NodeQueueItem, 4> node4;
    DaryHeap<NodeQueueItem, 2> node2;
    RadixHeap<EdgeQueueItem> edgeRadix;
    DaryHeap<EdgeQueueItem, 4> edge4;
    DaryHeap<EdgeQueueItem, 2> edge2;
};

struct RouteSearch::Run {
    uint32_t start = kNone, target = kNone;
    int h = 0;
    int32_t slotBase = 0;
    const SearchGraph::Costs *costs = nullptr;
    const float *row = nullptr;
    bool backward = false;
    Label *pub = nullptr;
};

RouteSearch::RouteSearch(OSM *network) : network_(network) {}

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

void RouteSearch::networkChanged() {
    if (graph_)
        graph_->invalidate();
}

void RouteSearch::pointLabels(uint32_t v) {
    NeighbourList *nl = graph_->list(v);
    const SearchGraph::Node &node = graph_->node(v);
    nl->search = labels_[0].data() + node.labelBase;
    nl->searchBackward = labels_[1].data() + node.labelBase;
    nl->searchSlots = node.slots;
    nl->searchSize = uint16_t(slotCount_);
}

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
    graph_->setEdgeSlots(edgeSlots || graph_->edgeSlots());
    graph_->sync();
    const SearchGraph &g = *graph_;
    const uint32_t n = g.nodeCount();
    if (g.edgeSlots()) {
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
        for (const SearchGraph::MovedLabels &m : g.movedLabels()) {
            for (int h = 0; h < 2; ++h) // nothing may lead into the room left behind
                std::fill_n(labels_[h].begin() + m.oldBase, m.oldRoom, Label{});
            pointLabels(m.node);
            if (m.oldRoom == 0) {
                NeighbourList *nl = g.list(m.node);
                nl->bestSlotFwd = 0;
                nl->bestSlotBwd = uint8_t(slotCount_ / 2);
                nl->bestCostFwd = nl->bestCostBwd = kUnreached;
            }
        }
    }
    versionSeen_ = g.version();
    // entries added here carry stamp 0, which no search uses: they read as empty
    const size_t states = std::max<size_t>(n, labels_[0].size());
    if (state_.size() < states) {
        state_.resize(states, State{0.0f, 0});
        parent_.resize(states);
    }
    if (best_.size() < n)
        best_.resize(n, Best{0.0f, 0, 0});
}

void RouteSearch::ensureSlots(bool trafficHintsOn) { prepare(slotCount_ > 2 || trafficHintsOn); }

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

void RouteSearch::clearHalf(int h) {
    std::vector<Label> &labels = labels_[h];
    if (written_[h].size() > labels.size() / 8)
        std::fill(labels.begin(), labels.end(), Label{});
    else
        for (uint32_t i : written_[h])
            labels[i] = Label{};
    written_[h].clear();
}

void RouteSearch::syncBest(int h, int32_t slotBase) {
    const SearchGraph &g = *graph_;
    const uint8_t defaultSlot = uint8_t(h ? slotBase : 0);
    auto show = [&](uint32_t v) {
        NeighbourList *nl = g.list(v);
        const Best &b = best_[v];
        const bool now = b.stamp == stamp_;
        const float cost = now ? b.cost : kUnreached;
        const uint8_t slot = now ? uint8_t(b.slot) : defaultSlot;
        if (h == 0) {
            nl->bestCostFwd = cost;
            nl->bestSlotFwd = slot;
        } else {
            nl->bestCostBwd = cost;
            nl->bestSlotBwd = slot;
        }
    };
    // A large tree: one sweep in list order (the copy numbers the lists by address).
    if (bestShown_[h].size() + reached_.size() > g.nodeCount() / 4) {
        for (uint32_t v = 0; v < g.nodeCount(); ++v)
            show(v);
    } else {
        for (uint32_t v : bestShown_[h])
            show(v);
        for (uint32_t v : reached_)
            show(v);
    }
    bestShown_[h].swap(reached_);
    reached_.clear();
}

template <class Queue> bool RouteSearch::nodeSearch(Run &r, Queue &q) {
    const SearchGraph &g = *graph_;
    const uint32_t *offset = r.costs->offset.data();
    const SearchGraph::NodeArc *arcs = r.costs->nodeArcs.data();
    State *st = state_.data();
    Parent *par = parent_.data();
    Label *pub = r.pub;
    const uint32_t stamp = stamp_;
    std::vector<uint32_t> &written = written_[r.h];
    const uint32_t slot = uint32_t(r.slotBase);

    auto settle = [&](uint32_t v, float d) {
        Best &b = best_[v];
        if (b.stamp != stamp) {
            b = kUnreached > d ? Best{d, slot, stamp} : Best{kUnreached, uint32_t(r.h ? r.slotBase : 0), stamp};
            reached_.push_back(v);
        }
        ++settled_;
    };
    auto relax = [&](uint32_t u, float d, uint32_t p) {
        for (uint32_t i = offset[u], end = offset[u + 1]; i < end; ++i) {
            const SearchGraph::NodeArc &a = arcs[i];
            const float c = d + a.cost;
            State &t = st[a.head];
            if (t.stamp == stamp && !(c < t.dist))
                continue;
            t = State{c, stamp};
            par[a.head] = Parent{a.arc, p};
            q.push({c, a.head});
        }
    };

    const uint32_t s = r.start;
    st[s] = State{kSettled, stamp};
    const uint32_t ps = g.node(s).labelBase;
    pub[ps] = Label{};
    written.push_back(ps);
    settle(s, 0.0f);
    if (s == r.target)
        return true;
    relax(s, 0.0f, ps);
    while (!q.empty()) {
        const auto it = q.pop();
        const uint32_t v = it.label;
        if (!same_key(st[v].dist, it.key))
            continue; // superseded or settled
        st[v].dist = kSettled;
        const uint32_t p = g.node(v).labelBase;
        const Parent &from = par[v];
        pub[p] = Label{&pub[from.pred], g.link(from.arc)};
        written.push_back(p);
        settle(v, it.key);
        if (v == r.target)
            return true;
        relax(v, it.key, p);
    }
    return false;
}

template <class Queue> bool RouteSearch::edgeSearch(Run &r, Queue &q) {
    const SearchGraph &g = *graph_;
    const SearchGraph::EdgeArc *arcs = r.costs->edgeArcs.data();
    State *st = state_.data();
    Parent *par = parent_.data();
    Label *pub = r.pub;
    const uint32_t stamp = stamp_;
    std::vector<uint32_t> &written = written_[r.h];
    const float *row = r.row;
    const float giveWay = row[TrafficPenalties::GiveWay], turnForbidden = row[TrafficPenalties::TurnForbidden];
    const bool backward = r.backward;

    auto settle = [&](uint32_t v, float d, uint32_t local) {
        Best &b = best_[v];
        if (b.stamp != stamp) {
            b = Best{kUnreached, uint32_t(r.h ? r.slotBase : 0), stamp};
            reached_.push_back(v);
        }
        if (b.cost > d) {
            b.cost = d;
            b.slot = uint32_t(r.slotBase) + local;
        }
        ++settled_;
    };
    auto offer = [&](uint32_t target, float c, uint32_t arc, uint32_t l) {
        State &t = st[target];
        if (t.stamp == stamp && !(c < t.dist))
            return;
        t = State{c, stamp};
        par[target] = Parent{arc, l};
        q.push({c, target, g.head(arc)});
    };
    // Leaves crossroad x, settled in label l (local slot s, kNone at the root) at cost d.
    auto relax = [&](uint32_t x, uint32_t s, uint32_t l, float d, const Neighbour *via) {
        const SearchGraph::Node &node = g.node(x);
        const uint32_t base = node.firstArc, n = node.degree;
        const SearchGraph::EdgeArc *A = arcs + base;
        if (s == kNone) { // the root: signs of the travelled links only
            for (uint32_t j = 0; j < n; ++j)
                if (A[j].target != kNone)
                    offer(A[j].target, d + A[j].cost + A[j].sign, base + j, l);
        } else if (s < n && g.hasTurnCounts(x)) {
            const uint8_t *counts = g.turnCounts(x, s, backward);
            const Neighbour *R = g.link(base + s); // the arrival's reverse: never taken (no U-turn)
            const bool arrivalBans = backward && g.hasBans(base + s);
            for (uint32_t j = 0; j < n; ++j) {
                const SearchGraph::EdgeArc &a = A[j];
                if (j == s || a.target == kNone)
                    continue;
                float pen = float(counts[j]) * giveWay;
                pen += a.sign;
                if (!backward) {
                    if (g.hasBans(base + j) && g.link(base + j)->isBanned(via))
                        pen += turnForbidden;
                } else if (arrivalBans) {
                    const Neighbour *rj = g.link(base + j)->reverse;
                    if (rj && R->isBanned(rj))
                        pen += turnForbidden;
                }
                offer(a.target, d + a.cost + pen, base + j, l);
            }
        } else {
            // arrivals the tables do not cover: the rule from the links themselves
            traffic_penalty_vector(g.crossroad(x), via, row, backward, penaltyVector_);
            const Neighbour *uturn = via ? via->reverse : nullptr;
            for (uint32_t j = 0; j < n && j < penaltyVector_.size(); ++j) {
                const SearchGraph::EdgeArc &a = A[j];
                if (a.target == kNone || (uturn && g.link(base + j) == uturn))
                    continue;
                offer(a.target, d + a.cost + penaltyVector_[j], base + j, l);
            }
        }
    };

    const uint32_t s = r.start;
    const uint32_t l0 = g.node(s).labelBase;
    st[l0] = State{kSettled, stamp};
    pub[l0] = Label{};
    written.push_back(l0);
    settle(s, 0.0f, 0);
    if (s == r.target)
        return true;
    relax(s, kNone, l0, 0.0f, nullptr);
    while (!q.empty()) {
        const auto it = q.pop();
        const uint32_t l = it.label;
        if (!same_key(st[l].dist, it.key))
            continue;
        st[l].dist = kSettled;
        const Parent &from = par[l];
        Neighbour *via = g.link(from.arc);
        pub[l] = Label{&pub[from.pred], via};
        written.push_back(l);
        const uint32_t v = it.node;
        const uint32_t base = g.node(v).labelBase;
        settle(v, it.key, l - base);
        if (v == r.target) {
            // the traceback starts from the base slot, whatever slot the target was reached in
            pub[base] = pub[l];
            written.push_back(base);
            return true;
        }
        relax(v, l - base, l, it.key, via);
    }
    return false;
}

bool RouteSearch::runSearch(KOO *start, KOO *target, int8_t typeMax, int8_t typeMin, int32_t slotBase,
                            CostSelector selector, bool markedOnly, const float *penalties, bool backward) {
    prepare(penalties != nullptr);
    const SearchGraph &g = *graph_;
    const int32_t half = slotCount_ / 2;
    slotBase = std::clamp(slotBase, 0, half);
    Run run;
    run.h = slotBase > 0 ? 1 : 0;
    run.slotBase = run.h ? half : 0;
    run.backward = backward;
    run.row = penalties;
    run.pub = labels_[run.h].data();
    // 1. this tree's labels from an earlier search go
    clearHalf(run.h);
    if (++stamp_ == 0) { // wrapped: older stamps would look current
        std::fill(state_.begin(), state_.end(), State{0.0f, 0});
        std::fill(best_.begin(), best_.end(), Best{0.0f, 0, 0});
        stamp_ = 1;
    }
    reached_.clear();
    settled_ = 0;
    run.start = start ? g.indexOf(start) : kNone;
    run.target = target ? g.indexOf(target) : kNone;
    bool found = false;
    if (run.start != kNone) {
        SearchGraph::CostKey key;
        key.selector = selector;
        key.backward = backward;
        key.typeMin = typeMin;
        key.typeMax = typeMax;
        key.markedOnly = markedOnly;
        key.edgeBased = penalties != nullptr;
        if (penalties) {
            std::copy_n(penalties, key.row.size(), key.row.begin());
            graph_->ensureTurns();
        }
        run.costs = &graph_->costs(key);
        const bool radix = queue_ == SearchQueue::Radix && run.costs->monotone;
        const SearchQueue kind = radix ? SearchQueue::Radix
                                 : queue_ == SearchQueue::Binary ? SearchQueue::Binary
                                                                 : SearchQueue::Quaternary;
        if (!queues_)
            queues_ = std::make_unique<Queues>();
        Queues &Q = *queues_;
        if (!penalties) {
            switch (kind) {
            case SearchQueue::Radix:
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
            switch (kind) {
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
    syncBest(run.h, run.slotBase);
    return found;
}

std::vector<Neighbour *> RouteSearch::traceback(const Label *stopLabel, const Label *fromLabel) const {
    std::vector<Neighbour *> out;
    // a corrupted chain must not loop forever
    size_t budget = labels_[0].size() + labels_[1].size() + 16;
    for (const Label *cur = fromLabel; cur && cur != stopLabel && budget--;) {
        out.push_back(cur->via);
        if (!cur->via)
            break; // the root, or a label that is not settled
        cur = static_cast<const Label *>(cur->link);
    }
    std::reverse(out.begin(), out.end());
    return out;
}

std::optional<Track> RouteSearch::pairRoute(KOO *a, KOO *b, int8_t typeMax, int8_t typeMin) {
    if (!a || !b)
        return std::nullopt;
    if (!runSearch(a, b, typeMax, typeMin, 0, CostSelector::Length, false, nullptr, false))
        return std::nullopt;
    const std::vector<Neighbour *> links = traceback(label(a, 0), label(b, 0));
    double sum = 0;
    for (const Neighbour *l : links) {
        if (!l)
            return std::nullopt;
        sum += l->length;
    }
    if (sum >= 1e10)
        return std::nullopt;
    return Track::fromLinks(links);
}
