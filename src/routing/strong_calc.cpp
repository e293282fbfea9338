/*
 * Finds, for each step of climbing amount, the shortest route that reaches it, by running one
 * Dijkstra queue per step in ascending order. A label stands for one crossroad at one step and
 * stores only its predecessor label and arrival link, so a route is rebuilt by walking
 * predecessors back to a root. Building a StrongCalculation fixes the step count and the kind;
 * run() then fills the StrongResults it was given by reference. STRONGcalc wraps that object in a
 * thread and also runs the loading and saving of the trees.
 */
#include "routing/strong_calc.h"

#include "common/system_memory.h"
#include "network/osm.h"

#include <algorithm>
#include <cmath>
#include <limits>

// ---------------------------------------------------------------- trees and results

StrongTrees::StrongTrees() { sentinel.reverse = &sentinel; }

StrongTrees::StrongTrees(StrongTrees &&other) noexcept { *this = std::move(other); }

// Only the containers and the step count move. The sentinel points at itself, so taking over the
// other object's pointer would leave it dangling once that object dies. Clearing the source also
// sets its step count to 0, in keeping with its emptied containers.
StrongTrees &StrongTrees::operator=(StrongTrees &&other) noexcept {
    stepCount = other.stepCount;
    crossroads = std::move(other.crossroads);
    index = std::move(other.index);
    labels = std::move(other.labels);
    arcLinks = std::move(other.arcLinks);
    sentinel.reverse = &sentinel; // the sentinel stays this object's own
    other.clear();
    return *this;
}

// Labels lie crossroad by crossroad: with 10 steps, crossroad 3 at step 4 has label 3 * 10 + 4 =
// 34, and crossroadOf() and stepOf() undo this by division and remainder. A valid index does not
// mean the label is settled; callers must look at its arc.
int64_t StrongTrees::labelOf(const KOO *k, int32_t step) const {
    if (step < 0 || step >= stepCount)
        return -1;
    const auto it = index.find(k);
    return it == index.end() ? -1 : int64_t(it->second) * stepCount + step;
}

// Collects arrival links from the label back to its root, then reverses them into travel order. A
// root itself gives an empty list, not nullopt, which is how route() tells it from a broken chain.
std::optional<std::vector<Neighbour *>> StrongTrees::traceback(int64_t label) const {
    std::vector<Neighbour *> links;
    // a loaded file may hold a cycle: no chain is longer than the number of labels
    for (size_t guard = 0; label >= 0 && label < int64_t(labels.size()) && guard <= labels.size(); ++guard) {
        const StrongLabel &l = labels[size_t(label)];
        if (l.arc == StrongLabel::kRootArc) {
            std::reverse(links.begin(), links.end());
            return links;
        }
        // Unsettled labels end here through their negative arc. Their pred may still be a queue
        // entry number, so it must not be followed.
        if (l.arc < 0 || size_t(l.arc) >= arcLinks.size())
            return std::nullopt;
        links.push_back(arcLinks[size_t(l.arc)]);
        label = l.pred;
    }
    return std::nullopt;
}

std::optional<Track> StrongTrees::route(int64_t label) const {
    auto links = traceback(label);
    if (!links || links->empty())
        return std::nullopt;
    Track t = Track::fromLinks(*links);
    if (t.empty())
        return std::nullopt;
    return t;
}

// Swapping with empty temporaries gives the memory back, where clear() on a vector would keep its
// capacity. The label array can be by far the largest block.
void StrongTrees::clear() {
    stepCount = 0;
    std::vector<KOO *>().swap(crossroads);
    std::unordered_map<const KOO *, int32_t>().swap(index);
    std::vector<StrongLabel>().swap(labels);
    std::vector<Neighbour *>().swap(arcLinks);
}

// An estimate: vectors count by capacity, and the map by an assumed node size per entry, without
// its bucket array.
size_t StrongTrees::memoryBytes() const {
    return labels.capacity() * sizeof(StrongLabel) + crossroads.capacity() * sizeof(KOO *) +
           arcLinks.capacity() * sizeof(Neighbour *) + index.size() * (sizeof(void *) * 2 + sizeof(int32_t) + 16);
}

bool StrongResults::any() const {
    return std::any_of(results.begin(), results.end(), [](const auto &r) { return r.has_value(); });
}

void StrongResults::clear() {
    trees.clear();
    std::vector<std::optional<Track>>().swap(results);
    std::vector<int64_t>().swap(resultLabels);
    start = end = nullptr;
}

// The strict comparison keeps the first of equal ratios, and best < 0 lets a flat route with ratio
// 0 win when nothing climbs. For example 300 m over 10 km (30) beats 500 m over 20 km (25).
int32_t strong_steepest_result(const StrongResults &r) {
    int32_t best = -1;
    double bestRatio = 0;
    for (int32_t i = 0; i < r.count(); ++i) {
        const auto &t = r.results[size_t(i)];
        if (!t || !(t->length() > 0))
            continue;
        const double ratio = double(t->totalAscent()) / double(t->length());
        if (best < 0 || ratio > bestRatio) {
            best = i;
            bestRatio = ratio;
        }
    }
    return best;
}

// With five steps and results only at 0 and 3, index 0 and delta 1 lands on 1 and moves on to 3. A
// delta of 0 searches upwards. The returned index can still be an absent result when the search
// hits either end.
int32_t strong_page(const StrongResults &r, int32_t index, int32_t delta) {
    const int32_t n = r.count();
    if (n <= 0)
        return 0;
    // The sum is taken in 64 bits so that a large delta cannot overflow before the clamp.
    int64_t i = std::clamp<int64_t>(int64_t(index) + delta, 0, n - 1);
    const int32_t dir = delta >= 0 ? 1 : -1;
    while (!r.results[size_t(i)] && i + dir >= 0 && i + dir < n)
        i += dir;
    return int32_t(i);
}

// Odd kinds apply the climb restrictions and kinds from 2 up measure points; run() derives its two
// switches from this.
int32_t strong_kind(const STRONGsettings &s, bool ascentAmounts) {
    return (ascentAmounts ? 0 : 2) + (s.noRestrictions ? 0 : 1);
}

// ---------------------------------------------------------------- the search

namespace {

// One queue element of a step: the candidate label of `node` at that step.
struct Entry {
    double cost;   // route length in km; < 0: superseded
    float countedHm; // amount of the plain kinds, counted climbs of the restricted ones
    float climbUp, climbDown, countedPoints, climbPoints;
    int32_t pred; // predecessor label (as an index into the label storage), -1 at a root
    int32_t node;
    int32_t arc;
};

struct Arc {
    int32_t to;
    float length;
    float amount; // ascent or difficulty points in travel direction (plain kinds)
    int32_t pair; // shared by both directions of a link
};

} // namespace

// Samples are stored in forward order for both directions of a link, so a falling pair is a rise
// for the backward copy. Squaring dh removes the sign, which lets one pass fill both sums. A rise
// of 10 m over 0.1 km gives 100 / 100 = 1 point.
float strong_link_points(const Neighbour *l) {
    float forward = 0, backward = 0;
    for (int32_t i = 1; i < l->sampleCount && l->samples; ++i) {
        // Pairs without a positive distance are skipped, as they would divide by zero.
        const float dd = l->samples[i].dist - l->samples[i - 1].dist;
        if (!(dd > 0))
            continue;
        const float dh = l->samples[i].height - l->samples[i - 1].height;
        (dh > 0 ? forward : backward) += dh * dh / (dd * 1000.0f);
    }
    return l->backward ? backward : forward;
}

namespace {

// Climb accounting of the restricted kinds along one link in travel direction.
struct ClimbState {
    float countedHm, climbUp, climbDown, countedPoints, climbPoints;
};
// The state is carried from link to link, because a climb may go on across crossroads. A climb
// stays open until its descent exceeds the share downtoupmax of its ascent; it is then counted if
// large enough, and the state starts again. With downtoupmax 0.2, a climb of 100 m closes once
// more than 20 m have been lost.
void walk_climbs(const Neighbour *l, const STRONGsettings &s, bool points, ClimbState &c) {
    const int32_t n = l->samples ? l->sampleCount : 0;
    for (int32_t k = 1; k < n; ++k) {
        // sample pairs in travel order
        const HeightSample &a = l->backward ? l->samples[n - k] : l->samples[k - 1];
        // For a backward link with four samples the pairs are 3 to 2, 2 to 1 and 1 to 0, so rises
        // and falls come out as the traveller meets them.
        const HeightSample &b = l->backward ? l->samples[n - 1 - k] : l->samples[k];
        const float dh = b.height - a.height;
        const float dd = std::fabs(b.dist - a.dist);
        if (dh > 0) {
            c.climbUp += dh;
            if (points && dd > 0) {
                const float slope = dh / (dd * 1000.0f);
                if (slope > 0.035f) {
                    const float capped = std::min(slope, 0.28f);
                    // Slope squared times length equals dh squared over length, the measure of
                    // strong_link_points(), except that slopes up to 0.035 add nothing and steeper
                    // ones count as 0.28 at most.
                    c.climbPoints += capped * capped * dd * 1000.0f;
                }
            }
        } else {
            c.climbDown -= dh;
        }
        // Testing climbUp first avoids a division by zero while only descent has been seen.
        if (c.climbUp > 0 && c.climbDown / c.climbUp > s.downtoupmax) {
            if (c.climbUp > float(s.dhmin))
                c.countedHm += c.climbUp;
            if (points && c.climbPoints > s.minP)
                c.countedPoints += c.climbPoints;
            c.climbUp = c.climbDown = c.climbPoints = 0;
        }
    }
}

} // namespace

// The extent is computed here so that callers know the step count before run(). The distance
// counts as 0 unless both ends are given.
StrongCalculation::StrongCalculation(const StrongRequest &request, StrongResults &out)
    : req_(request), out_(out) {
    const bool both = req_.start && req_.end;
    const double d = both ? great_circle_km(req_.start->lat, req_.start->lon, req_.end->lat, req_.end->lon) : 0.0;
    extent_ = strong_extent(req_.settings, req_.start != nullptr, req_.end != nullptr, d);
    kind_ = strong_kind(req_.settings, req_.ascentAmounts);
}

int StrongCalculation::run(const std::function<void(int)> &progress, const std::atomic<bool> *stop) {
    const int32_t N = extent_.stepCount;
    // A step setting of 0 would divide by zero when amounts are turned into steps.
    const uint32_t step = std::max<uint32_t>(req_.settings.step, 1);
    const STRONGsettings &set = req_.settings;
    const bool restricted = kind_ == 1 || kind_ == 3;
    const bool points = kind_ >= 2;
    OSM &db = *req_.network;
    // Releases the trees of an earlier run before the free memory is measured below.
    out_.clear();
    out_.start = req_.start;
    out_.end = req_.end;
    out_.results.assign(size_t(N), std::nullopt);
    out_.resultLabels.assign(size_t(N), -1);
    StrongTrees &T = out_.trees;
    T.stepCount = N;
    error_.clear();
    settled_ = 0;

    // 1. crossroads inside the search ellipse carry N labels
    const bool ellipse = req_.start && req_.end;
    db.forEachNode([&](KOO *k) {
        if (!k->neighbours)
            return;
        // The distances to both ends must add up to less than the radius, which bounds an ellipse
        // with the ends as foci. With an open start or end, every crossroad that has links takes
        // part.
        if (ellipse && !(double(great_circle_km(k->lat, k->lon, req_.start->lat, req_.start->lon)) +
                             double(great_circle_km(k->lat, k->lon, req_.end->lat, req_.end->lon)) <
                         extent_.radius))
            return;
        T.index.emplace(k, int32_t(T.crossroads.size()));
        T.crossroads.push_back(k);
    });
    const uint64_t labelCount = uint64_t(T.crossroads.size()) * uint64_t(N);
    const uint64_t available = montavio::available_memory_bytes();
    // Predecessors are stored as int32, which limits the label count. The labels may take at most
    // half of the available memory, since queues and arcs need room too; an available figure of 0
    // skips that test. For example 200,000 crossroads x 100 steps at 8 bytes a label take 160 MB
    // and need 320 MB available.
    if (labelCount >= uint64_t(std::numeric_limits<int32_t>::max()) ||
        (available && labelCount * sizeof(StrongLabel) > available / 2)) {
        error_ = QString("STRONG needs %1 labels (%2 crossroads x %3 steps), more than this machine's memory holds.")
                     .arg(labelCount)
                     .arg(T.crossroads.size())
                     .arg(N);
        out_.clear();
        return 0;
    }
    T.labels.assign(size_t(labelCount), StrongLabel{});

    // 2. the links between labelled crossroads within the way-type window, in list order
    std::vector<int32_t> firstArc(T.crossroads.size() + 1, 0);
    std::vector<Arc> arcs;
    std::unordered_map<const Neighbour *, int32_t> arcOf;
    for (size_t x = 0; x < T.crossroads.size(); ++x) {
        // The arcs leaving crossroad x occupy firstArc[x] up to, but not including, firstArc[x +
        // 1]; the extra last element closes the range of the last crossroad.
        firstArc[x] = int32_t(arcs.size());
        for (Neighbour *l = T.crossroads[x]->neighbours->head; l; l = l->next) {
            if (!l->to || !l->way || l->way->typ < req_.typeMin || l->way->typ > req_.typeMax)
                continue;
            const auto to = T.index.find(l->to);
            if (to == T.index.end())
                continue;
            // Only the plain kinds read this amount; the restricted ones walk the link's samples
            // during the search.
            const float amount = kind_ == 2 ? strong_link_points(l) : l->ascent;
            arcOf.emplace(l, int32_t(arcs.size()));
            arcs.push_back({to->second, l->length, amount, int32_t(arcs.size())});
            // Must grow in step with arcs, as one index addresses both and is what the labels
            // store.
            T.arcLinks.push_back(l);
        }
    }
    firstArc[T.crossroads.size()] = int32_t(arcs.size());
    // Both directions take the lower of their two arc indexes as pair: arcs 3 and 7 of one link
    // both get 3. A link whose reverse is not among the arcs keeps its own index.
    for (size_t a = 0; a < arcs.size(); ++a) {
        const auto r = arcOf.find(T.arcLinks[a]->reverse);
        if (r != arcOf.end())
            arcs[a].pair = std::min(arcs[a].pair, r->second);
    }
    arcOf = {};

    // 3. seeds
    std::vector<std::vector<Entry>> entries(static_cast<size_t>(N));
    using HeapItem = std::pair<double, int32_t>;
    std::vector<std::vector<HeapItem>> heaps(static_cast<size_t>(N));
    // The standard heap keeps its largest element on top, so the comparison is turned round to
    // bring out the shortest route first.
    const auto later = [](const HeapItem &a, const HeapItem &b) { return a.first > b.first; };
    // The label stays pending, with pred as its queue entry, until the entry is popped and makes
    // it a root. Without a start every labelled crossroad is seeded at cost 0, so a route may
    // begin anywhere.
    auto seed = [&](int32_t x) {
        T.labels[size_t(int64_t(x) * N)].pred = int32_t(entries[0].size());
        entries[0].push_back({0.0, 0, 0, 0, 0, 0, -1, x, StrongLabel::kRootArc});
        heaps[0].push_back({0.0, int32_t(entries[0].size() - 1)});
    };
    if (req_.start) {
        const auto s = T.index.find(req_.start);
        if (s != T.index.end())
            seed(s->second);
    } else {
        for (size_t x = 0; x < T.crossroads.size(); ++x)
            seed(int32_t(x));
    }
    std::make_heap(heaps[0].begin(), heaps[0].end(), later);

    // marks of the link pairs on the chain of the label being expanded
    std::vector<uint32_t> onChain(arcs.size(), 0);
    // A mark counts only when it equals the current epoch, so the array need not be wiped for each
    // expanded label.
    uint32_t epoch = 0;
    // An end that carries no labels gives -1, and then no step gets a result.
    const int32_t endNode = req_.end && T.index.count(req_.end) ? T.index.at(req_.end) : -1;
    int success = 0;

    for (int32_t i = 0; i < N; ++i) {
        double bestLength = 1e17;
        int64_t bestLabel = -1;
        std::vector<HeapItem> &heap = heaps[size_t(i)];
        while (!heap.empty()) {
            std::pop_heap(heap.begin(), heap.end(), later);
            const int32_t e = heap.back().second;
            heap.pop_back();
            // A copy is needed: an arc that stays within this step appends to the same vector and
            // may move its elements.
            const Entry E = entries[size_t(i)][size_t(e)];
            // This entry was replaced by a shorter one for the same label. Its heap item could not
            // be removed cheaply, so it is dropped on arrival.
            if (E.cost < 0)
                continue;
            const int64_t here = int64_t(E.node) * N + i;
            // Settling turns pred from a queue entry number into a label index. It must precede
            // the chain walk below, which starts at this label.
            T.labels[size_t(here)] = {E.pred, E.arc};
            ++settled_;
            bool chainMarked = false;
            for (int32_t a = firstArc[size_t(E.node)]; a < firstArc[size_t(E.node) + 1]; ++a) {
                const Arc &arc = arcs[size_t(a)];
                ClimbState c{E.countedHm, E.climbUp, E.climbDown, E.countedPoints, E.climbPoints};
                float amount;
                if (restricted) {
                    walk_climbs(T.arcLinks[size_t(a)], set, points, c);
                    // An open climb counts towards the amount as soon as it is large enough, but
                    // goes into countedHm or countedPoints only when walk_climbs() closes it.
                    amount = points ? c.countedPoints + (c.climbPoints > set.minP ? c.climbPoints : 0.0f)
                                    : c.countedHm + (c.climbUp > float(set.dhmin) ? c.climbUp : 0.0f);
                } else {
                    c.countedHm += arc.amount;
                    amount = c.countedHm;
                }
                // With a step of 100, an amount of 250 belongs to step 2. Amounts beyond the last
                // step are dropped, and the negated test rejects NaN as well.
                const double jd = std::trunc(double(amount) / step);
                if (!(jd < N))
                    continue;
                // amounts never fall, so a link never leads back to an earlier step
                const int32_t j = std::max(i, int32_t(jd));
                const int64_t there = int64_t(arc.to) * N + j;
                StrongLabel &lambda = T.labels[size_t(there)];
                if (lambda.settled())
                    continue;
                const double cost = E.cost + arc.length;
                // An unsettled label with pred >= 0 is pending, and pred then names its entry in
                // the queue of step j.
                Entry *old = lambda.pred >= 0 ? &entries[size_t(j)][size_t(lambda.pred)] : nullptr;
                if (old && !(old->cost > cost))
                    continue;
                // a route never uses a link twice, in either direction
                if (!chainMarked) {
                    if (++epoch == 0) {
                        std::fill(onChain.begin(), onChain.end(), 0);
                        epoch = 1;
                    }
                    // The chain is walked only once a link would improve a label, and once per
                    // expanded label at most. It includes the link just arrived by, so turning
                    // straight back is ruled out too.
                    for (int64_t l = here; l >= 0 && T.labels[size_t(l)].arc >= 0; l = T.labels[size_t(l)].pred)
                        onChain[size_t(arcs[size_t(T.labels[size_t(l)].arc)].pair)] = epoch;
                    chainMarked = true;
                }
                if (onChain[size_t(arc.pair)] == epoch)
                    continue;
                // The old entry is marked before the push, which may move the vector and leave
                // this pointer dangling.
                if (old)
                    old->cost = -1;
                lambda.pred = int32_t(entries[size_t(j)].size());
                entries[size_t(j)].push_back(
                    {cost, c.countedHm, c.climbUp, c.climbDown, c.countedPoints, c.climbPoints, int32_t(here),
                     arc.to, a});
                heaps[size_t(j)].push_back({cost, lambda.pred});
                std::push_heap(heaps[size_t(j)].begin(), heaps[size_t(j)].end(), later);
            }
            if (E.cost < bestLength) {
                bestLength = E.cost;
                bestLabel = here;
            }
        }
        // Links lead only to this step or later ones, so nothing refers to this queue again and
        // its memory can go early.
        std::vector<HeapItem>().swap(heap);
        std::vector<Entry>().swap(entries[size_t(i)]);

        // With an open end the shortest label of the step wins. At step 0 that is a root, which
        // has no arrival link and so gives no result.
        const int64_t from = endNode >= 0 ? int64_t(endNode) * N + i : (req_.end ? -1 : bestLabel);
        if (from >= 0 && T.labels[size_t(from)].arc >= 0) {
            out_.results[size_t(i)] = T.route(from);
            if (out_.results[size_t(i)]) {
                out_.resultLabels[size_t(i)] = from;
                success = 1;
            }
        }
        if (progress)
            progress(i);
        // Stopping keeps the results built so far. Labels of later steps may remain pending, which
        // their kNoArc shows.
        if (stop && stop->load())
            break;
    }
    return success;
}

// ---------------------------------------------------------------- the thread

STRONGcalc::STRONGcalc(OSM *network, KOO *start, KOO *end, int8_t typeMax, int8_t typeMin,
                       const STRONGsettings &settings, bool ascentAmounts, StrongResults *results, int32_t *countOut,
                       QObject *parent)
    : QThread(parent), network_(network), results_(results), countOut_(countOut) {
    StrongRequest r;
    r.network = network;
    r.start = start;
    r.end = end;
    r.typeMax = typeMax;
    r.typeMin = typeMin;
    r.settings = settings;
    r.ascentAmounts = ascentAmounts;
    // Building the calculation already yields kind, radius and step count, so they can be read
    // before the thread starts.
    calc_.emplace(r, *results);
    kind = calc_->kind();
    radius = float(calc_->radius());
    stepCount = calc_->stepCount();
    if (countOut_)
        *countOut_ = stepCount;
}

STRONGcalc::STRONGcalc(OSM *network, int32_t fileKind, const QString &filePath, StrongResults *results,
                       int32_t *countOut, QObject *parent)
    : QThread(parent), kind(fileKind), path(filePath), network_(network), results_(results), countOut_(countOut) {
    stepCount = results ? results->count() : 0;
}

// The calculation reads the flag after each step, so the wait can last for the step in progress.
// Loading and saving do not read it and run to their end.
STRONGcalc::~STRONGcalc() {
    stopRequested_ = true;
    wait();
}

void STRONGcalc::stop_calculations() { stopRequested_ = true; }

void STRONGcalc::run() {
    stopRequested_ = false;
    success = 0;
    if (kind == 4) {
        success = read_strong_file(path, *network_, *results_, &error) ? 1 : 0;
        // the window takes the new count from the results once `finished` arrives
        stepCount = results_->count();
    } else if (kind == 5) {
        success = write_strong_file(path, *results_, &error) ? 1 : 0;
    } else if (calc_) {
        // The callback runs in this worker thread, and so does the emit; receivers living in
        // another thread get the signal queued by default.
        success = int16_t(calc_->run([this](int i) { emit refresh_progress(i); }, &stopRequested_));
        error = calc_->error();
    }
    // Sent from inside run(), so the thread is still running at this moment. The signal hides
    // QThread's own finished(), which follows after run() has returned.
    emit finished(success);
}
