/*
 * Keeps a flat, index-based copy of the network's crossroads and links for the route search and
 * derives ready-to-scan cost tables from it. sync brings the copy up to date from the network's
 * change log by rebuilding, patching or just re-reading costs, and has to run after network
 * changes before the other data is used. Patching moves whatever outgrew its room to the end of
 * the arrays and counts the space left behind, until a rebuild packs everything again. A rising
 * version_ tells costs() which of its kept tables are out of date.
 */
#include "routing/search_graph.h"

#include "network/osm.h"
#include "routing/routing_modes.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <new>

namespace {

bool on_marked_route(const Way *w) {
    return w->routeYellow || w->routeBicycle || w->routeRed || w->routeGreen || w->routeBlue || w->routeBlack;
}

// Links beyond this many at one crossroad are not routed (no real crossroad comes near).
constexpr uint32_t kMaxDegree = 0xfff0;

// The cap keeps a degree, and a degree plus the extra slot for irregular arrivals, within 16 bits.
uint32_t degree_of(const NeighbourList *nl) {
    uint32_t d = 0;
    for (const Neighbour *n = nl->head; n && d < kMaxDegree; n = n->next)
        ++d;
    return d;
}

// These numbers index cost_ and must match the order in which readCosts fills it.
int selector_index(CostSelector s) { return s == CostSelector::Length ? 0 : s == CostSelector::Ascent ? 1 : 2; }

} // namespace

SearchGraph::SearchGraph(OSM *network) : network_(network) {}

// The number stored in the neighbour list is only a hint: it counts if this graph holds the same
// list at that place. A number that is out of date or was written by another graph therefore gives
// kNone.
uint32_t SearchGraph::indexOf(const KOO *k) const {
    if (!k || !k->neighbours)
        return kNone;
    const uint32_t v = k->neighbours->searchIndex;
    return v < nodes_.size() && list_[v] == k->neighbours ? v : kNone;
}

// searchIndex lives in the network's lists and holds whatever was written last. This puts this
// graph's numbers back, without which indexOf would not find its crossroads.
void SearchGraph::claimIndices() {
    for (uint32_t v = 0; v < nodes_.size(); ++v)
        list_[v]->searchIndex = v;
}

// The moved labels and changed crossroads describe this call only, so they are emptied first. A
// new epoch, or a log shorter than what was already read, means the log cannot be continued and
// everything is rebuilt.
void SearchGraph::sync() {
    movedLabels_.clear();
    changed_.clear();
    const OSM::ChangeLog &log = network_->changes();
    if (!valid_ || log.epoch != epoch_ || logPosition_ > log.crossroads.size()) {
        rebuild();
        return;
    }
    if (logPosition_ < log.crossroads.size()) {
        const std::vector<KOO *> changed(log.crossroads.begin() + std::ptrdiff_t(logPosition_), log.crossroads.end());
        logPosition_ = log.crossroads.size();
        patch(changed);
        // patch gives up on large changes, and also asks for a rebuild when it left too many
        // holes.
        if (!valid_) {
            rebuild();
            return;
        }
    }
    // Only values changed, so the layout and the labels stay. Raising version_ makes the kept cost
    // tables count as stale.
    if (log.costVersion != costVersion_) {
        costVersion_ = log.costVersion;
        for (uint32_t e = 0; e < link_.size(); ++e)
            if (link_[e])
                readCosts(e);
        ++version_;
    }
}

void SearchGraph::rebuild() {
    ++rebuilds_;
    changed_.clear();
    const OSM::ChangeLog &log = network_->changes();
    epoch_ = log.epoch;
    logPosition_ = log.crossroads.size();
    costVersion_ = log.costVersion;

    std::vector<KOO *> ks;
    network_->forEachNode([&](KOO *k) {
        if (k->neighbours)
            ks.push_back(k);
    });
    // In the order of the neighbour lists in memory: the search writes its results into them
    // in one sweep.
    std::sort(ks.begin(), ks.end(), [](const KOO *a, const KOO *b) {
        return std::less<const NeighbourList *>()(a->neighbours, b->neighbours);
    });
    const uint32_t n = uint32_t(ks.size());
    nodes_.assign(n, Node{});
    koo_ = ks;
    list_.resize(n);
    uint32_t arcs = 0;
    // All crossroads are numbered before any arc is read, since readArc looks up the index of the
    // far end and adds to its irregularIn.
    for (uint32_t v = 0; v < n; ++v) {
        list_[v] = ks[v]->neighbours;
        list_[v]->searchIndex = v;
        Node &node = nodes_[v];
        node.firstArc = arcs;
        node.degree = node.arcRoom = uint16_t(degree_of(list_[v]));
        arcs += node.degree;
    }
    link_.assign(arcs, nullptr);
    head_.assign(arcs, kNone);
    arrSlot_.assign(arcs, kIrregular);
    for (auto &c : cost_)
        c.assign(arcs, 0.0f);
    typ_.assign(arcs, 0);
    flags_.assign(arcs, 0);
    bits_.assign(arcs, 0);
    arcHoles_ = 0;
    for (uint32_t v = 0; v < n; ++v)
        buildArcs(v);
    // Has to follow the arcs: the number of slots depends on irregularIn, which is complete only
    // now.
    layoutLabels();
    if (turnsBuilt_) {
        turnFwd_.clear();
        turnBwd_.clear();
        turnHoles_ = 0;
        for (uint32_t v = 0; v < n; ++v)
            buildTurns(v);
    }
    costs_.clear();
    valid_ = true;
    ++version_;
}

void SearchGraph::layoutLabels() {
    labelCount_ = 0;
    labelHoles_ = 0;
    maxSlots_ = 1;
    labelNode_.clear();
    // With edge slots a crossroad has one label per link, plus one shared by all irregular
    // arrivals, and at least one. Three links and an irregular arrival make 4 slots; no links make
    // 1. Without edge slots it is one label per crossroad.
    for (uint32_t v = 0; v < nodes_.size(); ++v) {
        Node &node = nodes_[v];
        node.slotCount = node.slotRoom =
            edgeSlots_ ? uint16_t(std::max<uint32_t>(1, node.degree + (node.irregularIn > 0 ? 1u : 0u))) : 1;
        node.labelBase = labelCount_;
        labelCount_ += node.slotCount;
        labelNode_.insert(labelNode_.end(), node.slotCount, v);
        maxSlots_ = std::max(maxSlots_, node.slotCount);
    }
    movedLabels_.clear();
    // The labels were all numbered anew, so numbers kept from before this point no longer mean the
    // same.
    ++labelLayout_;
}

// Switching leaves the arcs as they are and redoes only the labels. Before the first build the
// choice is merely noted, and rebuild applies it.
void SearchGraph::setEdgeSlots(bool on) {
    if (on == edgeSlots_)
        return;
    edgeSlots_ = on;
    if (valid_) {
        layoutLabels();
        costs_.clear();
        ++version_;
    }
}

// Appends a crossroad at the end of the arrays, outside the memory order that rebuild sets up. It
// gets one label at once; patch reads its links afterwards. The entry in movedLabels_ has no old
// room, as there are no earlier labels.
uint32_t SearchGraph::addNode(KOO *k) {
    const uint32_t v = uint32_t(nodes_.size());
    Node node;
    node.firstArc = uint32_t(link_.size());
    node.slotCount = 1;
    node.slotRoom = 1;
    node.labelBase = labelCount_;
    labelCount_ += 1;
    labelNode_.push_back(v);
    nodes_.push_back(node);
    koo_.push_back(k);
    list_.push_back(k->neighbours);
    k->neighbours->searchIndex = v;
    movedLabels_.push_back({v, 0, 0});
    return v;
}

// An arrival is filed under the position of the link that leads back. If the reverse is third in
// the far crossroad's list, the slot is 2. Positions count as in buildArcs, so firstArc plus the
// slot is the reverse's own arc. A missing or unlisted reverse is irregular.
uint16_t SearchGraph::arrivalSlot(const Neighbour *l) const {
    if (!l->reverse || !l->to || !l->to->neighbours)
        return kIrregular;
    uint32_t pos = 0;
    for (const Neighbour *n = l->to->neighbours->head; n && pos < kMaxDegree; n = n->next, ++pos)
        if (n == l->reverse)
            return uint16_t(pos);
    return kIrregular;
}

void SearchGraph::readCosts(uint32_t e) {
    const Neighbour *l = link_[e];
    cost_[0][e] = l->length;
    cost_[1][e] = l->ascent;
    cost_[2][e] = l->weight;
}

uint32_t SearchGraph::firstStaleArc() const {
    // bit for bit, so that an undefined cost equals itself
    auto same = [](float a, float b) { return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b); };
    // Arcs without a link are spare room and are skipped. kNone means every copied cost still
    // equals the network's.
    for (uint32_t e = 0; e < link_.size(); ++e) {
        const Neighbour *l = link_[e];
        if (l && !(same(cost_[0][e], l->length) && same(cost_[1][e], l->ascent) && same(cost_[2][e], l->weight)))
            return e;
    }
    return kNone;
}

// Copies one link. The far crossroad must already be indexed, otherwise the arc gets no head and
// is not usable.
void SearchGraph::readArc(uint32_t e, Neighbour *l) {
    link_[e] = l;
    head_[e] = l->to ? indexOf(l->to) : kNone;
    arrSlot_[e] = arrivalSlot(l);
    typ_[e] = l->way ? l->way->typ : int8_t(127);
    flags_[e] = l->flags;
    uint8_t bits = 0;
    if (l->way && head_[e] != kNone)
        bits |= kUsable;
    if (l->way && on_marked_route(l->way))
        bits |= kMarked;
    if (l->bans && !l->bans->empty())
        bits |= kBans;
    if (l->reverse == l)
        bits |= kRevSelf;
    if (!l->reverse)
        bits |= kRevNone;
    bits_[e] = bits;
    readCosts(e);
    // patch subtracts under this same condition before it reads arcs again; the two must stay
    // alike or the count drifts.
    if ((bits & kUsable) && arrSlot_[e] == kIrregular)
        ++nodes_[head_[e]].irregularIn;
}

// Expects degree and arcRoom to be set already.
void SearchGraph::buildArcs(uint32_t v) {
    Node &node = nodes_[v];
    uint32_t e = node.firstArc;
    uint32_t j = 0;
    for (Neighbour *l = list_[v]->head; l && j < node.degree; l = l->next, ++j, ++e)
        readArc(e, l);
    // room left over by a crossroad that lost links
    for (; j < node.arcRoom; ++j, ++e) {
        link_[e] = nullptr;
        head_[e] = kNone;
        bits_[e] = 0;
    }
}

// Fits the label slots to the current degree and irregular arrivals. A crossroad that needs fewer
// keeps its place and room. One that needs more moves to the end, and its old place and room are
// noted in movedLabels_ and counted as holes.
void SearchGraph::setSlots(uint32_t v) {
    Node &node = nodes_[v];
    const uint16_t want =
        edgeSlots_ ? uint16_t(std::max<uint32_t>(1, node.degree + (node.irregularIn > 0 ? 1u : 0u))) : 1;
    if (want > node.slotRoom) {
        movedLabels_.push_back({v, node.labelBase, node.slotRoom});
        labelHoles_ += node.slotRoom;
        std::fill_n(labelNode_.begin() + node.labelBase, node.slotRoom, kNone);
        node.labelBase = labelCount_;
        node.slotRoom = want;
        labelCount_ += want;
        labelNode_.resize(labelCount_, v);
    }
    node.slotCount = want;
    maxSlots_ = std::max(maxSlots_, want);
}

// Works with three growing sets: D holds the changed crossroads, A those whose arcs are read
// again, S those whose slots may have to grow. They are kept sorted and free of duplicates, so
// each crossroad is handled once per step.
void SearchGraph::patch(const std::vector<KOO *> &changed) {
    std::vector<uint32_t> D;
    D.reserve(changed.size());
    for (KOO *k : changed) {
        if (!k->neighbours)
            continue;
        uint32_t v = indexOf(k);
        if (v == kNone)
            v = addNode(k);
        D.push_back(v);
    }
    std::sort(D.begin(), D.end());
    D.erase(std::unique(D.begin(), D.end()), D.end());
    // Many changed crossroads: a rebuild is cheaper than patching each.
    if (D.size() > nodes_.size() / 8 + 64) {
        valid_ = false;
        return;
    }
    // Their neighbours' arcs arrive in slots that may have moved: rebuild those arcs too.
    std::vector<uint32_t> A = D, fresh;
    for (uint32_t v : D) {
        const Node &node = nodes_[v];
        // The old arcs name neighbours that may just have been disconnected, the list below names
        // the present ones; both kinds are needed.
        for (uint32_t e = node.firstArc; e < node.firstArc + node.degree; ++e)
            if (head_[e] != kNone)
                A.push_back(head_[e]);
        // From here on node must not be used: addNode can reallocate nodes_ and leave the
        // reference dangling.
        uint32_t j = 0;
        for (Neighbour *l = list_[v]->head; l && j < kMaxDegree; l = l->next, ++j) {
            if (!l->to || !l->to->neighbours)
                continue;
            uint32_t h = indexOf(l->to);
            if (h == kNone) {
                h = addNode(l->to);
                fresh.push_back(h);
            }
            A.push_back(h);
        }
    }
    // Newly added neighbours join D as well, because they have no turn table yet.
    D.insert(D.end(), fresh.begin(), fresh.end());
    A.insert(A.end(), fresh.begin(), fresh.end());
    std::sort(A.begin(), A.end());
    A.erase(std::unique(A.begin(), A.end()), A.end());
    // Forget what the old arcs contributed, then read the links again.
    for (uint32_t y : A) {
        const Node &node = nodes_[y];
        for (uint32_t e = node.firstArc; e < node.firstArc + node.degree; ++e)
            if ((bits_[e] & kUsable) && arrSlot_[e] == kIrregular)
                --nodes_[head_[e]].irregularIn;
    }
    for (uint32_t y : A) {
        Node &node = nodes_[y];
        const uint32_t degree = degree_of(list_[y]);
        // The arcs no longer fit: the old room is emptied and counted as a hole, and the crossroad
        // gets exactly the room it needs at the end of all the arc arrays.
        if (degree > node.arcRoom) {
            for (uint32_t e = node.firstArc; e < node.firstArc + node.arcRoom; ++e) {
                link_[e] = nullptr;
                head_[e] = kNone;
                bits_[e] = 0;
            }
            arcHoles_ += node.arcRoom;
            node.firstArc = uint32_t(link_.size());
            node.arcRoom = uint16_t(degree);
            const size_t size = link_.size() + degree;
            link_.resize(size, nullptr);
            head_.resize(size, kNone);
            arrSlot_.resize(size, kIrregular);
            for (auto &c : cost_)
                c.resize(size, 0.0f);
            typ_.resize(size, 0);
            flags_.resize(size, 0);
            bits_.resize(size, 0);
        }
        node.degree = uint16_t(degree);
        buildArcs(y);
    }
    // Slots follow degrees and irregular arrivals, which only A's crossroads and the heads of
    // their arcs can have gained.
    std::vector<uint32_t> S = A;
    for (uint32_t y : A) {
        const Node &node = nodes_[y];
        for (uint32_t e = node.firstArc; e < node.firstArc + node.degree; ++e)
            if (head_[e] != kNone)
                S.push_back(head_[e]);
    }
    std::sort(S.begin(), S.end());
    S.erase(std::unique(S.begin(), S.end()), S.end());
    for (uint32_t v : S)
        setSlots(v);
    // A turn table depends only on the links of its own crossroad, so neighbours in A keep theirs.
    if (turnsBuilt_)
        for (uint32_t v : D)
            buildTurns(v);
    changed_ = A;
    costs_.clear();
    ++version_;
    // Too much room lost to moves: start afresh.
    if (arcHoles_ > link_.size() / 4 + 1024 || labelHoles_ > labelCount_ / 4 + 1024 ||
        turnHoles_ > turnFwd_.size() / 4 + 65536)
        valid_ = false;
}

// Built on first demand; afterwards rebuild and patch keep the tables current. buildCosts copies
// them into its blocks, so this has to come first for the counts to be there.
void SearchGraph::ensureTurns() {
    if (turnsBuilt_)
        return;
    turnsBuilt_ = true;
    turnFwd_.clear();
    turnBwd_.clear();
    turnHoles_ = 0;
    for (uint32_t v = 0; v < nodes_.size(); ++v)
        buildTurns(v);
}

// Fills two n x n byte tables, one per search direction, at the same offset. The row is the slot
// of the link that leads back to where one came from, the column the exit link, and the entry the
// number of give-way penalties. Counts above 255 are stored as 255, and turning back is 0.
void SearchGraph::buildTurns(uint32_t v) {
    Node &node = nodes_[v];
    const uint32_t n = node.degree;
    // Crossroads without links or with very many take the general rule at search time.
    if (n == 0 || n > 255) {
        if (node.turnOffset != kNone)
            turnHoles_ += size_t(node.turnRoom) * node.turnRoom;
        node.turnOffset = kNone;
        node.turnRoom = 0;
        return;
    }
    thread_local std::vector<TurnLink> O;
    thread_local std::vector<double> angle;
    O.clear();
    turn_links(koo_[v], O);
    if (O.size() != n) { // cannot happen while the copy is current; be safe
        node.turnOffset = kNone;
        return;
    }
    // A table of the same size is overwritten in place; otherwise a new one is appended and the
    // old bytes become a hole.
    if (node.turnOffset == kNone || node.turnRoom != n) {
        if (node.turnOffset != kNone)
            turnHoles_ += size_t(node.turnRoom) * node.turnRoom;
        node.turnOffset = uint32_t(turnFwd_.size());
        node.turnRoom = uint16_t(n);
        turnFwd_.resize(turnFwd_.size() + size_t(n) * n, 0);
        turnBwd_.resize(turnBwd_.size() + size_t(n) * n, 0);
    }
    const int dmin = turn_main_typ(O.data(), n);
    angle.resize(n);
    for (int b = 0; b < 2; ++b) {
        uint8_t *table = (b ? turnBwd_ : turnFwd_).data() + node.turnOffset;
        for (uint32_t r = 0; r < n; ++r) {
            // The angles depend on the row and the direction only, so they are worked out once for
            // all exits.
            turn_angles(O.data(), n, r, b == 1, angle.data());
            for (uint32_t j = 0; j < n; ++j)
                table[size_t(r) * n + j] =
                    j == r ? 0 : uint8_t(std::min(255, turn_give_ways(O.data(), n, r, j, angle.data(), dmin, b == 1)));
        }
    }
}

// Cost and flags of the link as it is really driven. A backward tree crosses arc e from the
// target's side, so the reverse link counts. A link that is its own reverse, or has none, uses its
// own cost.
float SearchGraph::travelledCost(uint32_t e, CostSelector sel, bool backward, uint8_t &flags,
                                 bool &hasFlags) const {
    const int s = selector_index(sel);
    hasFlags = true;
    flags = flags_[e];
    if (!backward || (bits_[e] & kRevSelf))
        return cost_[s][e];
    if (bits_[e] & kRevNone) {
        hasFlags = false; // no reverse: the backward tree charges no signs
        return cost_[s][e];
    }
    const uint32_t h = head_[e];
    if (arrSlot_[e] != kIrregular && h != kNone) {
        // The reverse's copied arc: with firstArc 40 at the far crossroad and slot 2 it is arc 42.
        const uint32_t r = nodes_[h].firstArc + arrSlot_[e];
        flags = flags_[r];
        return cost_[s][r];
    }
    // The reverse exists but is not in the far crossroad's list, so there is no copied arc and the
    // network's link is read.
    const Neighbour *rev = link_[e]->reverse;
    flags = rev->flags;
    return link_cost(rev, sel);
}

// Returns the table for a key, building it if needed. At most four are kept: a stale one is reused
// first, then free room, then the one used longest ago. The reference holds until its entry is
// reused or the tables are cleared.
const SearchGraph::Costs &SearchGraph::costs(const CostKey &key) {
    ++useClock_;
    for (Costs &c : costs_)
        if (c.key == key && c.version == version_) {
            c.lastUse = useClock_;
            return c;
        }
    constexpr size_t kKept = 4;
    Costs *slot = nullptr;
    for (Costs &c : costs_)
        if (c.version != version_) {
            slot = &c;
            break;
        }
    if (!slot && costs_.size() < kKept) {
        // never moved: a pair of searches holds two of them at once
        costs_.reserve(kKept);
        costs_.emplace_back();
        slot = &costs_.back();
    }
    // All four are current. The table handed out last has the highest lastUse, so the second
    // search of a pair does not overwrite the first one's.
    if (!slot)
        slot = &*std::min_element(costs_.begin(), costs_.end(),
                                  [](const Costs &a, const Costs &b) { return a.lastUse < b.lastUse; });
    slot->key = key;
    slot->version = version_;
    slot->lastUse = useClock_;
    buildCosts(*slot);
    return *slot;
}

// Lays out the arcs in one of two ways: for node-based search a single list with offsets per
// label, for edge-based search one block per crossroad with header, arcs and turn counts.
void SearchGraph::buildCosts(Costs &c) const {
    const CostKey &k = c.key;
    const uint32_t n = nodeCount();
    c.monotone = true;
    auto usable = [&](uint32_t e) {
        const uint8_t b = bits_[e];
        return (b & kUsable) && typ_[e] >= k.typeMin && typ_[e] <= k.typeMax && (!k.markedOnly || (b & kMarked));
    };
    auto note = [&](float v) {
        // Written as a negated >= because comparisons with an undefined value are false, so this
        // catches it along with negative ones.
        if (!(v >= 0.0f)) // negative or undefined
            c.monotone = false;
    };
    if (!k.edgeBased) {
        // labels follow crossroads in order except after moves: count, sum, then fill
        c.block = {};
        c.blocks = {};
        // Arcs of label l lie from offset[l] up to offset[l + 1]. Counts are stored one place
        // further on and then summed: 2, 0, 3 become offsets 0, 2, 2, 5. Labels abandoned by a
        // move keep count 0 and thus an empty range.
        c.offset.assign(size_t(labelCount_) + 1, 0);
        for (uint32_t v = 0; v < n; ++v) {
            const Node &node = nodes_[v];
            uint32_t count = 0;
            for (uint32_t e = node.firstArc; e < node.firstArc + node.degree; ++e)
                count += usable(e) ? 1 : 0;
            c.offset[node.labelBase + 1] = count;
        }
        for (uint32_t l = 0; l < labelCount_; ++l)
            c.offset[l + 1] += c.offset[l];
        c.nodeArcs.resize(c.offset[labelCount_]);
        for (uint32_t v = 0; v < n; ++v) {
            const Node &node = nodes_[v];
            uint32_t at = c.offset[node.labelBase];
            for (uint32_t e = node.firstArc; e < node.firstArc + node.degree; ++e) {
                if (!usable(e))
                    continue;
                uint8_t flags;
                bool hasFlags;
                const float cost = travelledCost(e, k.selector, k.backward, flags, hasFlags);
                note(cost);
                const uint32_t t = nodes_[head_[e]].labelBase;
                // Each arc also carries the range of its target's arcs, which is why all offsets
                // must be final before this second pass.
                c.nodeArcs[at++] = {t, cost, c.offset[t], c.offset[t + 1] - c.offset[t], link_[e]};
            }
        }
        return;
    }
    c.offset = {};
    c.nodeArcs = {};
    // The penalties are added to the costs, so a negative one breaks monotony as well.
    for (float v : k.row)
        note(v);
    // sign penalties by flag byte, summed as the penalty rule sums them
    float signOf[256];
    for (int f = 0; f < 256; ++f)
        signOf[f] = sign_penalty(uint8_t(f), k.row.data());
    constexpr size_t kChunk = sizeof(Chunk);
    auto chunks = [&](const Node &node) {
        const size_t counts = node.turnOffset != kNone ? size_t(node.degree) * node.degree : 0;
        // Rounds the block up to whole chunks, so that the next one starts on a chunk boundary.
        return (sizeof(EdgeBlock) + node.degree * sizeof(EdgeArc) + counts + kChunk - 1) / kChunk;
    };
    c.block.resize(n);
    size_t total = 0;
    // Block positions are settled first, because arcs refer to blocks of crossroads that come
    // later.
    for (uint32_t v = 0; v < n; ++v) {
        c.block[v] = uint32_t(total);
        total += chunks(nodes_[v]);
    }
    c.blocks.assign(total, Chunk{});
    const std::vector<uint8_t> &turns = k.backward ? turnBwd_ : turnFwd_;
    for (uint32_t v = 0; v < n; ++v) {
        const Node &node = nodes_[v];
        auto *h = new (c.blocks.data() + c.block[v]) EdgeBlock{};
        h->node = v;
        h->labelBase = node.labelBase;
        h->degree = node.degree;
        h->hasCounts = node.turnOffset != kNone ? 1 : 0;
        auto *arc = reinterpret_cast<EdgeArc *>(h + 1);
        for (uint32_t j = 0; j < node.degree; ++j) {
            const uint32_t e = node.firstArc + j;
            // An arc that may not be used keeps its place with target kNone. Dropping it would
            // shift the positions that the columns of the turn table refer to.
            EdgeArc a{kNone, 0.0f, 0.0f, 0, link_[e]};
            if (usable(e)) {
                uint8_t flags;
                bool hasFlags;
                a.cost = travelledCost(e, k.selector, k.backward, flags, hasFlags);
                note(a.cost);
                a.sign = hasFlags ? signOf[flags] : 0.0f;
                const Node &head = nodes_[head_[e]];
                // Irregular arrivals share the slot after the regular ones: at a crossroad with 3
                // links that is slot 3, the extra one that setSlots provides.
                const uint32_t slot = !edgeSlots_ ? 0 : arrSlot_[e] != kIrregular ? arrSlot_[e] : head.degree;
                a.target = head.labelBase + slot;
                a.headBlock = c.block[head_[e]];
            }
            // The flag shares the word with the block number, so a reader has to strip it before
            // using the number.
            if (bits_[e] & kBans)
                a.headBlock |= kBansBit;
            new (arc + j) EdgeArc(a);
        }
        // The counts follow directly after the last arc, in the space that chunks() included for
        // them.
        if (h->hasCounts)
            std::copy_n(turns.data() + node.turnOffset, size_t(node.degree) * node.degree,
                        reinterpret_cast<uint8_t *>(arc + node.degree));
    }
}
