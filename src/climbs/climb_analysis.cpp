/*
 * Finds the climbs of a road network by growing paths from every crossroad and scoring the
 * stretches of their height profiles. ClimbSearch first turns the network into index arrays; its
 * run() then extends paths lowest end first, where expand() adds one link, evaluate() scores it
 * and rivals that arrive from the same crossroad push each other out. The surviving climbs are
 * freed of overlaps, cut to their stretch and named. Candidates and profile nodes live in growing
 * vectors with free lists, so they refer to each other by index and not by pointer. best_stretch()
 * applies the same scoring to a single profile.
 */
#include "climbs/climb_analysis.h"

#include "climbs/climb_naming.h"
#include "network/geometry.h"
#include "network/osm.h"

#include <algorithm>
#include <cmath>
#include <queue>
#include <unordered_map>

// The crossroad where the first link begins, even if the climb's bottom lies further along that
// link. A climb without links has none.
KOO *ClimbResult::startCrossroad() const {
    return links.empty() ? nullptr : from;
}

KOO *ClimbResult::endCrossroad() const {
    return links.empty() ? nullptr : links.back()->to;
}

// In travel order, one more crossroad than there are links; empty for a climb without links.
std::vector<KOO *> ClimbResult::crossroads() const {
    std::vector<KOO *> out;
    if (links.empty())
        return out;
    out.push_back(startCrossroad());
    for (const Neighbour *l : links)
        out.push_back(l->to);
    return out;
}

namespace {

// Stands for "no index" in each of the int32_t references below and ends the chains and lists.
constexpr int32_t kNone = -1;

// Candidate states.
enum : int8_t {
    kBestHere = 0,  // the best climb of its path ends here
    kClimbHere = 1, // a climb ends here, not the path's best
    kUsed = 2,      // dominated, or used by a better climb
    kRoot = 3,
    kFinished = 4, // holds a good climb but cannot extend it
    // The state of a new record until expand() has judged it.
    kEvaluating = 5,
    // The record waits in freeCands_ for reuse, and the scan for results must skip it.
    kFreed = -1,
};

// One point of a path's height profile; chains of paths with a common beginning share nodes.
struct ChainNode {
    float height = 0;
    float dist = 0; // km from the chain's root
    // Nodes point back towards the root, so several extensions can continue from one node without
    // copying the profile before it.
    int32_t toRoot = kNone;
};

// A path, stored as its last link plus the parent candidate that holds the rest. A root has a
// crossroad but no link, parent or nodes.
struct Candidate {
    Neighbour *viaLink = nullptr;
    int32_t arc = kNone; // index of viaLink among the walked links
    int32_t parent = kNone;
    int32_t start = kNone;     // candidate whose link holds the best climb's bottom
    int32_t crossroad = kNone; // reached crossroad (index)
    int32_t parentCrossroad = kNone;
    int32_t chainEnd = kNone;
    int32_t firstNode = kNone; // own nodes: firstNode .. firstNode + nodeCount - 1
    int32_t nodeCount = 0;
    int32_t linkStart = kNone; // node where the link begins (the parent's chain end)
    int32_t bestTop = kNone, bestBottom = kNone;
    int32_t nextHere = kNone;
    int32_t children = 0;
    // tipP is the best score of a climb whose top is exactly the path's end, bestP the best with
    // its top anywhere on this link's new part, maxP the highest bestP from the root to here. So
    // tipP <= bestP <= maxP.
    float tipP = 0, bestP = 0, maxP = 0;
    // Figures of the climb behind bestP, not of the whole path: length in km, heights, descent and
    // ascent in metres.
    float length = 0, bottomHeight = 0, topHeight = 0, descent = 0, ascent = 0;
    int8_t state = kEvaluating;
};

struct Arc {
    Neighbour *link;
    int32_t target;
};

struct QueueEntry {
    float height;
    uint64_t seq;
    int32_t candidate;
    // Used through std::greater, this makes the priority queue hand out the lowest height first.
    // Equal heights come in the order they were queued, which keeps the search repeatable.
    bool operator>(const QueueEntry &o) const { return height != o.height ? height > o.height : seq > o.seq; }
};

// Holds the state of one search. The network and settings are kept as references and must outlive
// it. Adding candidates or nodes can move their vectors, so no reference to an element may be used
// after such a call.
class ClimbSearch {
  public:
    ClimbSearch(OSM &db, int typeMin, int typeMax, const ClimbSettings &s) : db_(db), s_(s) {
        index(typeMin, typeMax);
    }

    std::vector<ClimbResult> run(HeightServer *heights, const ClimbProgress &progress,
                                 ClimbSearchStats *stats);

  private:
    void index(int typeMin, int typeMax);
    int32_t newCandidate();
    void freeCandidate(int32_t c);
    int32_t allocNodes(int32_t count);
    void expand(int32_t c);
    void evaluate(Candidate &n);
    bool onPath(int32_t c, int32_t crossroad) const;
    bool ancestorUsed(int32_t c) const;
    void unlink(int32_t c);
    float dist(int32_t node) const { return nodes_[size_t(node)].dist; }

    OSM &db_;
    const ClimbSettings &s_;
    std::vector<KOO *> crossroads_;
    std::vector<int32_t> arcStart_; // arcs of crossroad i: arcStart_[i] .. arcStart_[i+1]
    std::vector<Arc> arcs_;
    std::vector<int32_t> listHead_; // candidates at each crossroad, through nextHere

    std::vector<Candidate> cands_;
    std::vector<int32_t> freeCands_;
    std::vector<ChainNode> nodes_;
    std::vector<std::vector<int32_t>> freeNodes_; // free blocks by length
    std::priority_queue<QueueEntry, std::vector<QueueEntry>, std::greater<QueueEntry>> queue_;
    // Numbers the queue entries and so also counts them, which run() uses for its progress.
    uint64_t seq_ = 0;
    int64_t alive_ = 0, peakAlive_ = 0, made_ = 0;
    std::vector<HeightSample> scratch_;
};

// Works in two passes, since an arc stores the index of its target and all crossroads need their
// index first. Crossroads without links get none.
void ClimbSearch::index(int typeMin, int typeMax) {
    std::unordered_map<const KOO *, int32_t> at;
    db_.forEachNode([&](KOO *k) {
        if (k->neighbours && k->neighbours->head) {
            at.emplace(k, int32_t(crossroads_.size()));
            crossroads_.push_back(k);
        }
    });
    arcStart_.reserve(crossroads_.size() + 1);
    for (KOO *k : crossroads_) {
        arcStart_.push_back(int32_t(arcs_.size()));
        for (Neighbour *l = k->neighbours->head; l; l = l->next) {
            if (!l->way || l->way->typ < typeMin || l->way->typ > typeMax || !l->to)
                continue;
            const auto it = at.find(l->to);
            // A link that returns to its own crossroad is left out, as a path may not visit a
            // crossroad twice.
            if (it != at.end() && it->first != k)
                arcs_.push_back({l, it->second});
        }
    }
    // The closing entry lets the last crossroad find the end of its arcs at i + 1 like the others.
    arcStart_.push_back(int32_t(arcs_.size()));
    listHead_.assign(crossroads_.size(), kNone);
}

// Takes a freed record if there is one, reset to its defaults, else appends one. Appending can
// move cands_, so references to candidates taken before the call must not be used after it.
int32_t ClimbSearch::newCandidate() {
    ++made_;
    peakAlive_ = std::max(peakAlive_, ++alive_);
    if (!freeCands_.empty()) {
        const int32_t c = freeCands_.back();
        freeCands_.pop_back();
        cands_[size_t(c)] = Candidate();
        return c;
    }
    cands_.emplace_back();
    return int32_t(cands_.size() - 1);
}

// Returns the first index of a run of count neighbouring nodes. A freed block is reused only for
// exactly the same length and still holds old values, so the caller has to fill every node.
int32_t ClimbSearch::allocNodes(int32_t count) {
    if (size_t(count) < freeNodes_.size() && !freeNodes_[size_t(count)].empty()) {
        const int32_t first = freeNodes_[size_t(count)].back();
        freeNodes_[size_t(count)].pop_back();
        return first;
    }
    const int32_t first = int32_t(nodes_.size());
    nodes_.resize(nodes_.size() + size_t(count));
    return first;
}

// A dropped candidate gives back its record and the chain nodes it alone owns.
void ClimbSearch::freeCandidate(int32_t c) {
    Candidate &k = cands_[size_t(c)];
    // Candidates come here without descendants: expand() drops one it has just made, run() one
    // that was queued but not yet expanded. So no other chain runs through the nodes given back.
    unlink(c);
    if (k.nodeCount > 0) {
        if (freeNodes_.size() <= size_t(k.nodeCount))
            freeNodes_.resize(size_t(k.nodeCount) + 1);
        freeNodes_[size_t(k.nodeCount)].push_back(k.firstNode);
    }
    if (k.parent != kNone)
        --cands_[size_t(k.parent)].children;
    k.state = kFreed;
    k.nodeCount = 0;
    freeCands_.push_back(c);
    --alive_;
}

// p points at the index that leads to the current entry, so the list head and a later entry are
// removed in the same way. A candidate rejected before it was listed is not found, and the list
// stays as it is.
void ClimbSearch::unlink(int32_t c) {
    Candidate &k = cands_[size_t(c)];
    if (k.crossroad == kNone)
        return;
    int32_t *p = &listHead_[size_t(k.crossroad)];
    while (*p != kNone && *p != c)
        p = &cands_[size_t(*p)].nextHere;
    if (*p == c)
        *p = k.nextHere;
    k.nextHere = kNone;
}

// Looks at c itself and at all its ancestors including the root, which keeps every path free of
// loops.
bool ClimbSearch::onPath(int32_t c, int32_t crossroad) const {
    for (; c != kNone; c = cands_[size_t(c)].parent)
        if (cands_[size_t(c)].crossroad == crossroad)
            return true;
    return false;
}

// Starts at the parent; the candidate's own state is for the caller to test.
bool ClimbSearch::ancestorUsed(int32_t c) const {
    for (c = cands_[size_t(c)].parent; c != kNone; c = cands_[size_t(c)].parent)
        if (cands_[size_t(c)].state == kUsed)
            return true;
    return false;
}

// The best climb on the new part of the candidate's path: every top s on the new part, every
// bottom b below it.
void ClimbSearch::evaluate(Candidate &n) {
    // Tops up to the parent's end were scored with the parent, so the outer loop stops there.
    // Below a root this is kNone and the loop runs to the chain's first node.
    const int32_t parentEnd = cands_[size_t(n.parent)].chainEnd;
    const double ratio = s_.maxDescentRatio, minG = s_.minGradient;
    n.bestP = n.tipP = 0;
    n.start = n.bestTop = n.bestBottom = kNone;
    // Works because n is an element of cands_; a candidate held elsewhere must not be passed.
    const int32_t self = int32_t(&n - cands_.data());
    for (int32_t s = n.chainEnd; s != kNone && s != parentEnd; s = nodes_[size_t(s)].toRoot) {
        const ChainNode top = nodes_[size_t(s)];
        // Both sums grow as b moves down one node at a time, so each bottom costs a single step
        // instead of a new pass over the stretch.
        double A = 0, D = 0;
        int32_t owner = self; // the candidate whose link holds b
        for (int32_t b = s;;) {
            const int32_t nb = nodes_[size_t(b)].toRoot;
            if (nb == kNone)
                break;
            // At the node where the owner's link begins, the next step enters the parent's link.
            // On the first link of a path the chain ends before this test, so a root never becomes
            // the owner.
            if (b == cands_[size_t(owner)].linkStart)
                owner = cands_[size_t(owner)].parent;
            const float dh = nodes_[size_t(b)].height - nodes_[size_t(nb)].height;
            if (dh > 0)
                A += dh;
            else
                D -= dh;
            b = nb;
            const double L = double(top.dist) - double(nodes_[size_t(b)].dist);
            // Nodes at equal distance would divide by zero. The second test wants the descent
            // below the given share of the ascent and also drops stretches without ascent, where 0
            // > D fails.
            if (L == 0 || !(A * ratio > D))
                continue;
            // Metres per km divided by 1000 give the mean gradient: 500 m over 8 km are 0.0625. It
            // must lie above the set minimum and below 0.35.
            const double G = A / L / 1000;
            if (!(minG < G && G < 0.35))
                continue;
            // Ascent times gradient: 500 m over 8 km score 500 * 500 / 8 / 1000 = 31.25.
            const double P = A * A / L / 1000;
            if (s == n.chainEnd && P > n.tipP)
                n.tipP = float(P);
            // With equal scores the first one found stays, which has the top nearer the path's end
            // or, for the same top, the nearer bottom.
            if (P > n.bestP) {
                n.bestP = float(P);
                n.bestTop = s;
                n.bestBottom = b;
                n.length = float(L);
                n.topHeight = top.height;
                n.bottomHeight = nodes_[size_t(b)].height;
                n.ascent = float(A);
                n.descent = float(D);
                n.start = owner;
            }
        }
    }
    n.maxP = std::max(cands_[size_t(n.parent)].maxP, n.bestP);
}

// Makes one child candidate for each arc of the crossroad c reaches: appends the link's profile to
// the chain, scores it and compares it with rivals at the target. A child that survives is listed
// there and queued.
void ClimbSearch::expand(int32_t c) {
    const int32_t X = cands_[size_t(c)].crossroad;
    for (int32_t a = arcStart_[size_t(X)]; a < arcStart_[size_t(X) + 1]; ++a) {
        const Arc arc = arcs_[size_t(a)];
        if (onPath(c, arc.target))
            continue;
        // The link's profile in travel direction; a link without one is flat.
        const Neighbour *l = arc.link;
        scratch_.clear();
        if (l->samples && l->sampleCount >= 2) {
            const int32_t m = l->sampleCount;
            // Against the sample direction the order is reversed and distances are counted from
            // the other end: samples at 0, 0.4 and 1.0 km are read as 0, 0.6 and 1.0.
            const float last = l->samples[m - 1].dist;
            for (int32_t i = 0; i < m; ++i) {
                const HeightSample &hs = l->samples[l->backward ? m - 1 - i : i];
                scratch_.push_back({hs.height, l->backward ? last - hs.dist : hs.dist});
            }
        } else {
            scratch_.push_back({0.0f, 0.0f});
            scratch_.push_back({0.0f, l->length});
        }
        const bool fromRoot = cands_[size_t(c)].state == kRoot;
        // Below a root all samples become nodes. Later links drop their first one, as the parent's
        // chain end already stands for that point: five samples give five nodes or four.
        const int32_t count = int32_t(scratch_.size()) - (fromRoot ? 0 : 1);
        const int32_t first = allocNodes(count);
        const int32_t parentEnd = cands_[size_t(c)].chainEnd;
        const float base = fromRoot ? 0.0f : nodes_[size_t(parentEnd)].dist;
        for (int32_t i = 0; i < count; ++i) {
            const HeightSample &hs = scratch_[size_t(fromRoot ? i : i + 1)];
            nodes_[size_t(first + i)] = {hs.height, base + hs.dist, i == 0 ? parentEnd : first + i - 1};
        }

        const int32_t ni = newCandidate();
        // Taken after newCandidate(), and nothing further down in this pass adds a candidate, so
        // the reference holds until the next arc.
        Candidate &n = cands_[size_t(ni)];
        n.state = kEvaluating;
        n.parent = c;
        n.viaLink = arc.link;
        n.arc = a;
        n.crossroad = arc.target;
        n.parentCrossroad = X;
        n.firstNode = first;
        n.nodeCount = count;
        n.chainEnd = first + count - 1;
        n.linkStart = fromRoot ? first : parentEnd;
        evaluate(n);

        bool keep = false;
        if (n.tipP != 0) {
            // Equality means that no earlier stretch of the path scored higher than the climb
            // ending here.
            n.state = n.tipP == n.maxP ? kBestHere : kClimbHere;
            keep = true;
            for (int32_t o = listHead_[size_t(arc.target)]; o != kNone; o = cands_[size_t(o)].nextHere) {
                const Candidate &k = cands_[size_t(o)];
                // Candidates compete only if they reached the target from the same crossroad.
                if (k.parentCrossroad != X)
                    continue;
                // The newcomer loses to a rival whose climb begins on the same link if that
                // rival's path is at least as long, or to a rival with both a longer climb and a
                // higher score at the tip. A shared start implies a shared root, so the distances
                // can be compared.
                if ((k.start == n.start && dist(k.chainEnd) >= dist(n.chainEnd)) ||
                    (k.length > n.length && n.tipP < k.tipP)) {
                    keep = false;
                    break;
                }
            }
        } else if (n.bestP > s_.minDifficulty) {
            n.state = kFinished;
            keep = true;
        }
        if (!keep) {
            freeCandidate(ni);
            continue;
        }
        // The same contest the other way round. Losers are marked and not freed, because they may
        // still be queued or have descendants; run() deals with them when they are popped.
        for (int32_t o = listHead_[size_t(arc.target)]; o != kNone; o = cands_[size_t(o)].nextHere) {
            Candidate &k = cands_[size_t(o)];
            if (k.parentCrossroad != X)
                continue;
            if ((k.start == n.start && dist(k.chainEnd) <= dist(n.chainEnd)) ||
                (n.length > k.length && n.tipP > k.tipP))
                k.state = kUsed;
        }
        // Listed after both comparisons, so the candidate does not meet itself as a rival.
        n.nextHere = listHead_[size_t(arc.target)];
        listHead_[size_t(arc.target)] = ni;
        queue_.push({nodes_[size_t(n.chainEnd)].height, seq_++, ni});
        ++cands_[size_t(c)].children;
    }
}

// Does one whole search on the index made by the constructor and returns the climbs with the
// lowest score first. The accepted and rejected counts are added to what stats already holds, so
// the caller passes them in at zero. progress may be empty and stats null.
std::vector<ClimbResult> ClimbSearch::run(HeightServer *heights, const ClimbProgress &progress,
                                          ClimbSearchStats *stats) {
    auto report = [&](const char *phase, double share) {
        if (progress)
            progress(phase, share);
    };
    // 1. Roots, each expanded at once.
    const size_t roots = crossroads_.size();
    for (size_t i = 0; i < roots; ++i) {
        if (arcStart_[i] == arcStart_[i + 1])
            continue;
        const int32_t r = newCandidate();
        cands_[size_t(r)].state = kRoot;
        cands_[size_t(r)].crossroad = int32_t(i);
        // Roots are expanded directly and do not enter the queue or the lists at the crossroads.
        expand(r);
        if ((i & 1023) == 0)
            report("roots", double(i) / double(roots));
    }
    // 2. Extensions, lowest chain end first.
    uint64_t popped = 0;
    while (!queue_.empty()) {
        const int32_t p = queue_.top().candidate;
        queue_.pop();
        Candidate &k = cands_[size_t(p)];
        // A dominated ancestor makes its extensions obsolete as well. A finished candidate
        // survives this, since the climb it holds can still be a result.
        if (k.state == kUsed || ancestorUsed(p)) {
            if (k.state != kFinished)
                freeCandidate(p);
        } else if (k.state != kFinished) {
            expand(p);
        }
        // seq_ counts all entries queued so far and grows during the loop, so the reported share
        // can also fall.
        if ((++popped & 16383) == 0)
            report("search", double(popped) / double(seq_));
    }
    if (stats) {
        stats->candidates = made_;
        stats->peakCandidates = peakAlive_;
        stats->chainNodes = int64_t(nodes_.size());
    }

    // 3. Results: candidates holding the best climb of their path.
    std::vector<int32_t> found;
    for (int32_t i = 0; i < int32_t(cands_.size()); ++i) {
        const Candidate &k = cands_[size_t(i)];
        if (k.state == kFreed || k.state == kRoot || k.viaLink == nullptr)
            continue;
        // Keeps the candidate on whose own link the path's best climb has its top. Extensions that
        // add nothing better have a bestP below maxP and drop out.
        if (k.bestP == k.maxP && k.ascent > s_.minHm)
            found.push_back(i);
    }
    std::sort(found.begin(), found.end(),
              [&](int32_t a, int32_t b) { return cands_[size_t(a)].bestP < cands_[size_t(b)].bestP; });

    // 4. Overlap removal, best first. A candidate that arrived over a link of a climb dealt
    // with counts as used like one dominated in the search; the flag per link marks them all.
    std::vector<uint8_t> linkUsed(arcs_.size(), 0);
    auto used = [&](const Candidate &c) {
        return c.state == kUsed || (c.arc != kNone && linkUsed[size_t(c.arc)]);
    };
    std::vector<ClimbResult> accepted;
    std::vector<int32_t> walk;
    // Runs from the best score down; the test before the decrement lets an unsigned index end at
    // 0.
    for (size_t f = found.size(); f-- > 0;) {
        const int32_t r = found[f];
        const Candidate &res = cands_[size_t(r)];
        walk.clear();
        // Collects the links from the path's end back to the one holding the bottom, so walk is in
        // reverse travel order.
        for (int32_t k = r; k != kNone; k = cands_[size_t(k)].parent) {
            walk.push_back(k);
            if (k == res.start)
                break;
        }
        const double lo = dist(res.bestBottom), hi = dist(res.bestTop);
        double unused = 0;
        int32_t firstUsed = kNone, lastUsed = kNone;
        for (int32_t k : walk) {
            const Candidate &c = cands_[size_t(k)];
            // The first and last link count only with the part inside the climb.
            const double a = std::max(lo, double(dist(c.linkStart))),
                         b = std::min(hi, double(dist(c.chainEnd)));
            if (!used(c)) {
                unused += std::max(0.0, b - a);
            } else {
                // The walk leads downhill, so firstUsed is the used link nearest the top and
                // lastUsed the one nearest the bottom.
                if (firstUsed == kNone)
                    firstUsed = k;
                lastUsed = k;
            }
        }
        bool accept = true;
        if (firstUsed != kNone) {
            const int32_t lp = cands_[size_t(lastUsed)].parent;
            // An overlapping climb must offer something new: either it scores more than 5 above
            // the climb ending at its highest used link (30 passes against 24, 29 does not), or
            // the path before its lowest used link holds a climb of more than 5.
            const bool adds = res.bestP > cands_[size_t(firstUsed)].tipP + 5 ||
                              (lp != kNone && cands_[size_t(lp)].bestP > 5);
            // Besides that, more than half its length must be unused, so 6 km need over 3 km of
            // new road.
            accept = adds && unused > 0.5 * double(res.length);
        }
        if (accept) {
            ClimbResult out;
            out.P = res.bestP;
            out.length = res.length;
            out.ascent = res.ascent;
            out.descent = res.descent;
            out.bottomHeight = res.bottomHeight;
            out.topHeight = res.topHeight;
            for (auto it = walk.rbegin(); it != walk.rend(); ++it)
                out.links.push_back(cands_[size_t(*it)].viaLink);
            const Candidate &st = cands_[size_t(walk.back())];
            out.from = crossroads_[size_t(cands_[size_t(st.parent)].crossroad)];
            const float from = dist(st.linkStart);
            // Both lengths lie outside the climb. With the first link starting at 2.0 km, the
            // bottom at 2.3, the top at 9.5 and the chain's end at 10.0, bottomOffset is 0.3 and
            // topCut 0.5.
            out.bottomOffset = float(lo - from);
            out.topCut = float(dist(res.chainEnd) - hi);
            out.track = Track::fromLinks(out.links);
            // Cut to the climb; slivers of float rounding keep the crossroad ends.
            constexpr double kSliver = 1e-4;
            // The far end is cut first, because both distances count from the uncut beginning;
            // cutting the near end first would shift the top.
            if (out.topCut > kSliver)
                out.track.cutAfterDistance(hi - from);
            if (out.bottomOffset > kSliver)
                out.track.cutBeforeDistance(lo - from);
            accepted.push_back(std::move(out));
            if (stats)
                ++stats->accepted;
        } else if (stats) {
            ++stats->rejected;
        }
        // Whatever ran over this climb's links is used now.
        for (int32_t k : walk)
            linkUsed[size_t(cands_[size_t(k)].arc)] = 1;
        if ((f & 255) == 0)
            report("overlaps", 1.0 - double(f) / double(found.size()));
    }

    // 5. Names, best first (accepted is in descending order here).
    PlaceIndex places(db_);
    for (size_t i = 0; i < accepted.size(); ++i) {
        // Climbs below the minimum difficulty stay in the result but get no name.
        if (accepted[i].P >= s_.minDifficulty)
            accepted[i].name = name_climb(places, accepted[i], heights);
        if ((i & 15) == 0)
            report("names", double(i) / double(accepted.size()));
    }
    std::reverse(accepted.begin(), accepted.end());
    return accepted;
}

} // namespace

std::vector<ClimbResult> analyse(OSM &network, int typeMin, int typeMax, const ClimbSettings &settings,
                                 HeightServer *heights, const ClimbProgress &progress,
                                 ClimbSearchStats *stats) {
    ClimbSearch search(network, typeMin, typeMax, settings);
    return search.run(heights, progress, stats);
}

// Tries every pair of top and bottom, reading the two lists as one profile up to the shorter
// length. For 0, 1, 2 km and 100, 150, 220 m the whole stretch wins with 120 * 120 / 2 / 1000 =
// 7.2, ahead of 4.9 for the upper part, if the minimum gradient is below 0.06. Without a valid
// stretch the default StretchScore is returned.
StretchScore best_stretch(const std::vector<float> &distKm, const std::vector<float> &heights,
                          const ClimbSettings &s) {
    StretchScore best;
    const int n = int(std::min(distKm.size(), heights.size()));
    for (int top = n - 1; top >= 0; --top) {
        double A = 0, D = 0;
        for (int b = top - 1; b >= 0; --b) {
            const float dh = heights[size_t(b) + 1] - heights[size_t(b)];
            if (dh > 0)
                A += dh;
            else
                D -= dh;
            const double L = double(distKm[size_t(top)]) - double(distKm[size_t(b)]);
            if (L == 0 || !(A * s.maxDescentRatio > D))
                continue;
            const double G = A / L / 1000;
            if (!(s.minGradient < G && G < 0.35))
                continue;
            const double P = A * A / L / 1000;
            if (P > best.P)
                best = {float(P), float(L), float(A), float(D), b, top};
        }
    }
    return best;
}

// Builds a place index for this one call; for many climbs, build it once and use the overload that
// takes it, as the search does.
std::string name_climb(const OSM &network, const ClimbResult &climb, HeightServer *heights) {
    PlaceIndex places(network);
    return name_climb(places, climb, heights);
}
