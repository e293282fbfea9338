#include "routing/route_search.h"

#include "network/osm.h"
#include "routing/routing_modes.h"

#include <algorithm>

namespace {
constexpr size_t kChunkBits = 12;
constexpr size_t kChunkSize = size_t(1) << kChunkBits;

bool on_marked_route(const Way *w) {
    return w->routeYellow || w->routeBicycle || w->routeRed || w->routeGreen || w->routeBlue || w->routeBlack;
}

// Min-heap order on cost.
constexpr auto later = [](const auto &a, const auto &b) { return a.cost > b.cost; };
} // namespace

RouteSearch::RouteSearch(OSM *network) : network_(network) { startMarker_.cost = -1; }

RouteSearch::~RouteSearch() = default;

Label *RouteSearch::label(const KOO *k, int32_t slot) {
    if (!k || !k->neighbours || slot < 0 || slot >= k->neighbours->searchSize)
        return nullptr;
    return &k->neighbours->search[size_t(slot)];
}

void RouteSearch::refreshCrossroads() {
    crossroads_.clear();
    network_->forEachNode([this](KOO *k) {
        if (k->neighbours)
            crossroads_.push_back(k->neighbours);
    });
    knownNodes_ = network_->nodeCount();
}

void RouteSearch::giveLabels(NeighbourList *nl, bool fresh) {
    if (!fresh && nl->searchSize >= slotCount_)
        return;
    if (slotCount_ <= 2) {
        nl->searchArray.reset();
        std::fill_n(nl->searchInline, 2, Label{});
        nl->search = nl->searchInline;
    } else {
        // one label more: the per-search turn cache of the crossroad (see turnLinks)
        nl->searchArray = std::make_unique<Label[]>(size_t(slotCount_) + 1);
        nl->search = nl->searchArray.get();
    }
    nl->searchSize = uint16_t(slotCount_);
    nl->bestSlotFwd = 0;
    nl->bestSlotBwd = uint8_t(slotCount_ / 2);
    nl->bestCostFwd = nl->bestCostBwd = kUnreached;
}

void RouteSearch::ensureSlots(bool trafficHintsOn) {
    refreshCrossroads();
    if (slotCount_ > 2 || trafficHintsOn) {
        const int32_t want = std::min(2 * std::max(1, network_->max_links_per_crossroad()), 0xfffe);
        if (slotCount_ < want) {
            slotCount_ = want;
            for (NeighbourList *nl : crossroads_)
                giveLabels(nl, true);
            dirtySlots_[0] = dirtySlots_[1] = 0;
        }
        slotOverflow_ = false;
    }
    for (NeighbourList *nl : crossroads_)
        giveLabels(nl, false);
}

void RouteSearch::resetLabels() {
    refreshCrossroads();
    for (NeighbourList *nl : crossroads_)
        giveLabels(nl, true);
    dirtySlots_[0] = dirtySlots_[1] = 0;
}

SearchEntry *RouteSearch::newEntry() {
    const size_t chunk = entryCount_ >> kChunkBits;
    if (chunk == chunks_.size())
        chunks_.push_back(std::make_unique<SearchEntry[]>(kChunkSize));
    return &chunks_[chunk][entryCount_++ & (kChunkSize - 1)];
}

int32_t RouteSearch::arrivalSlot(const Neighbour *l) const {
    int32_t pos = 0;
    for (const Neighbour *n = l->to->neighbours->head; n; n = n->next, ++pos)
        if (n == l->reverse)
            break;
    if (!l->reverse || pos >= slotCount_ / 2) {
        // A crossroad that gained links after the slots were sized shares its last slot
        // until the next search regrows the storage.
        if (l->reverse)
            const_cast<RouteSearch *>(this)->slotOverflow_ = true;
        return l->reverse ? slotCount_ / 2 - 1 : 0;
    }
    return pos;
}

const TurnLink *RouteSearch::turnLinks(KOO *x, size_t &n) {
    NeighbourList *nl = x->neighbours;
    if (!nl->searchArray || nl->searchSize != slotCount_)
        return nullptr;
    // Past the last slot: link = offset into turns_, via = search number << 16 | link count.
    Label &c = nl->search[size_t(nl->searchSize)];
    const auto tag = reinterpret_cast<uintptr_t>(c.via);
    if (c.via && (tag >> 16) == turnEpoch_) {
        n = tag & 0xffff;
        return turns_.data() + reinterpret_cast<uintptr_t>(c.link);
    }
    const size_t offset = turns_.size();
    turn_links(x, turns_);
    n = turns_.size() - offset;
    if (n > 0xffff) {
        turns_.resize(offset);
        return nullptr;
    }
    c.link = reinterpret_cast<void *>(offset);
    c.via = reinterpret_cast<Neighbour *>((uintptr_t(turnEpoch_) << 16) | n);
    return turns_.data() + offset;
}

bool RouteSearch::runSearch(KOO *start, KOO *target, int8_t typeMax, int8_t typeMin, int32_t slotBase,
                            CostSelector selector, bool markedOnly, const float *penalties, bool backward) {
    if (penalties && (slotOverflow_ || slotCount_ <= 2 || knownNodes_ != network_->nodeCount()))
        ensureSlots(true);
    else if (knownNodes_ != network_->nodeCount())
        refreshCrossroads();
    const int32_t half = slotCount_ / 2;
    slotBase = std::clamp(slotBase, 0, half);
    const int h = slotBase > 0 ? 1 : 0;
    const int32_t clearCount = std::min(dirtySlots_[h], slotCount_ - slotBase);

    // 1. reset this tree's half of every crossroad's labels
    for (NeighbourList *nl : crossroads_) {
        if (nl->searchSize < slotCount_) {
            giveLabels(nl, true);
            continue;
        }
        std::fill_n(nl->search + slotBase, clearCount, Label{});
        if (h == 0) {
            nl->bestSlotFwd = 0;
            nl->bestCostFwd = kUnreached;
        } else {
            nl->bestSlotBwd = uint8_t(slotBase);
            nl->bestCostBwd = kUnreached;
        }
    }
    dirtySlots_[h] = penalties ? half : 1;
    settled_ = 0;
    if (!start || !start->neighbours)
        return false;
    giveLabels(start->neighbours, false);

    // 2. the start is settled from now on; nothing relaxes into its base label
    Label *const startLabel = &start->neighbours->search[size_t(slotBase)];
    *startLabel = Label{&startMarker_, nullptr};
    heap_.clear();
    entryCount_ = 0;
    turns_.clear();
    ++turnEpoch_;
    SearchEntry *first = newEntry();
    *first = SearchEntry{0.0f, nullptr, start, nullptr, slotBase};
    heap_.push_back({0.0f, first});

    while (!heap_.empty()) {
        std::pop_heap(heap_.begin(), heap_.end(), later);
        SearchEntry *E = heap_.back().entry;
        heap_.pop_back();
        if (E->cost < 0)
            continue;
        KOO *X = E->crossroad;
        NeighbourList *nl = X->neighbours;
        const float *P = nullptr;
        TurnLink *turns = nullptr;
        size_t n = 0, r = 0;
        bool lazy = false; // penalties per relaxed link only (P unused)
        int dmin = 0;
        if (penalties) {
            turns = const_cast<TurnLink *>(turnLinks(X, n));
            r = size_t(E->slot - slotBase);
            const Neighbour *R = E->via ? E->via->reverse : nullptr;
            if (turns && R && r < n && turns[r].link == R) {
                lazy = true;
                angles_.resize(n);
                turn_angles(turns, n, r, backward, angles_.data());
                dmin = turn_main_typ(turns, n);
            } else {
                traffic_penalty_vector(X, E->via, penalties, backward, penaltyVector_);
                P = penaltyVector_.data();
            }
        }
        Label *const here = &nl->search[size_t(E->slot)];
        int32_t k = 0;
        for (Neighbour *L = nl->head; L; L = L->next, ++k) {
            const Way *w = L->way;
            if (!w || w->typ < typeMin || w->typ > typeMax)
                continue;
            if (E->via && L == E->via->reverse)
                continue;
            if (markedOnly && !on_marked_route(w))
                continue;
            KOO *T = L->to;
            if (!T || !T->neighbours)
                continue;
            if (T->neighbours->searchSize < slotCount_) {
                giveLabels(T->neighbours, true);
                crossroads_.push_back(T->neighbours);
            }
            int32_t s = slotBase;
            if (turns) {
                if (turns[k].arrivalSlot < 0)
                    turns[k].arrivalSlot = arrivalSlot(L);
                s += turns[k].arrivalSlot;
            } else if (penalties) {
                s += arrivalSlot(L);
            }
            Label *lam = &T->neighbours->search[size_t(s)];
            if (lam == startLabel || label_settled(*lam))
                continue;
            // A backward tree is travelled towards its root: cost of the opposite direction.
            const Neighbour *travelled = backward && L->reverse ? L->reverse : L;
            const float pen = lazy ? turn_penalty(turns, n, r, size_t(k), angles_.data(), dmin, E->via, penalties,
                                                  backward)
                                   : (P ? P[k] : 0.0f);
            const float c = E->cost + link_cost(travelled, selector) + pen;
            if (lam->link) {
                auto *old = static_cast<SearchEntry *>(lam->link);
                if (!(old->cost > c))
                    continue;
                old->cost = -1;
            }
            SearchEntry *ne = newEntry();
            *ne = SearchEntry{c, here, T, L, s};
            lam->link = ne;
            heap_.push_back({c, ne});
            std::push_heap(heap_.begin(), heap_.end(), later);
        }
        here->link = E->pred;
        here->via = E->via;
        ++settled_;
        if (h == 0) {
            if (nl->bestCostFwd > E->cost) {
                nl->bestSlotFwd = uint8_t(E->slot);
                nl->bestCostFwd = E->cost;
            }
        } else if (nl->bestCostBwd > E->cost) {
            nl->bestSlotBwd = uint8_t(E->slot);
            nl->bestCostBwd = E->cost;
        }
        if (X == target) {
            nl->search[size_t(slotBase)] = Label{E->pred, E->via};
            heap_.clear();
            return true;
        }
    }
    return false;
}

std::vector<Neighbour *> RouteSearch::traceback(const Label *stopLabel, const Label *fromLabel) const {
    std::vector<Neighbour *> out;
    // a corrupted chain must not loop forever
    size_t budget = crossroads_.size() * size_t(slotCount_) + 16;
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
