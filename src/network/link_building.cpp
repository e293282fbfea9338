#include "network/link_building.h"

#include "elevation/height_server.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>
#include <numeric>
#include <cmath>
#include <cstdio>
#include <deque>
#include <thread>
#include <unordered_map>
#include <unordered_set>

namespace {

// The smoothing threads meet here between the steps of a pass: a mutex and a condition
// variable, whose waits never depend on how the library's atomic waits are built.
class Meeting {
public:
    // The number of parties is known: those waiting to start go on.
    void open(size_t parties) {
        {
            std::lock_guard lock(mutex_);
            parties_ = parties;
        }
        changed_.notify_all();
    }
    void waitOpen() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return parties_ > 0; });
    }
    // Every party arrives before any goes on.
    void arriveAndWait() {
        std::unique_lock lock(mutex_);
        const uint64_t round = round_;
        if (++arrived_ == parties_) {
            arrived_ = 0;
            ++round_;
            changed_.notify_all();
            return;
        }
        changed_.wait(lock, [&] { return round_ != round; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    size_t parties_ = 0, arrived_ = 0;
    uint64_t round_ = 0;
};

constexpr double kDegree = kPi / 180.0;
// Deviations below a millimetre are rounding noise of the interpolation, not terrain.
constexpr double kNoiseMetres = 1e-3;

bool is_crossing_way(const Way *w) { return w->bridge || w->tunnel; }
bool is_routable(const Way *w) { return w->typ >= 0 && w->typ <= 10; }

// The copy that carries the working profile of a link pair.
bool owns_profile(const Neighbour *n) {
    return n->backward == 0 || !n->reverse || n->reverse == n || n->reverse->reverse != n;
}


struct FailureReporter {
    const LinkMessage &message;
    int count = 0;
    void report() {
        if (++count > 10)
            return; // one box per fault would bury the user
        const QString title = QStringLiteral("Error"), text = QStringLiteral("Neighbour add failure");
        if (message)
            message(title, text);
        else
            std::fprintf(stderr, "%s: %s\n", qPrintable(title), qPrintable(text));
    }
};

// Links between consecutive crossroads of one way.
void make_way_links(OSM &db, Way *w, FailureReporter &failures) {
    const auto &pts = w->points;
    int32_t s = 0;
    double sum = 0;
    for (int32_t i = 1; i < int32_t(pts.size()); ++i) {
        sum += great_circle_km(pts[size_t(i - 1)]->lat, pts[size_t(i - 1)]->lon, pts[size_t(i)]->lat,
                               pts[size_t(i)]->lon);
        if (pts[size_t(i)]->state() <= 1)
            continue;
        KOO *a = pts[size_t(s)], *b = pts[size_t(i)];
        Neighbour *fwd = db.add_neighbour(a, s, b, w, float(sum), i - s + 1, 0);
        Neighbour *bwd = db.add_neighbour(b, s, a, w, float(sum), i - s + 1, 1);
        OSM::pair_links(fwd, bwd);
        if ((fwd != nullptr) != (bwd != nullptr) && a != b)
            failures.report();
        s = i;
        sum = 0;
    }
}

// Working state of all link pairs of one run: dense samples and their cross values in flat
// arrays, one slice per link pair.
class LinkBuilder {
public:
    LinkBuilder(const HeightServer &heights, const LinkBuildParams &params)
        : heights_(heights), p_(params), flat_(heights.readsZeroEverywhere()) {}
    void setThreads(int threads) { threads_ = threads; }

    // Sizes the flat arrays once: grown by doubling they would hold up to twice the samples.
    void reserve(const std::vector<Neighbour *> &owners) {
        size_t total = 0;
        for (const Neighbour *n : owners)
            total += sampleCountFor(n->length);
        samples_.reserve(total);
        y_.reserve(total);
        slices_.reserve(owners.size());
        index_.reserve(owners.size());
    }

    void add(Neighbour *owner) {
        Slice s{owner, 0, 0, 2, 2};
        s.offset = samples_.size();
        sampleLink(s);
        index_.emplace(owner, slices_.size());
        slices_.push_back(s);
    }

    // Passes of a diffusion of the cross values along each link and across crossroads: a
    // sample takes a quarter of (before + 2 x itself + after); a link end takes its own and
    // its neighbour's value plus the weighted ends of the links meeting it, over its divisor.
    // One sweep per pass, in place: the ends' new values first, from the old ones. A large
    // network is shared out to several threads by slices; each value is computed exactly as
    // by one thread, so the result does not depend on their number.
    void smooth(const std::vector<KOO *> &crossroads) {
        if (p_.iterations <= 0)
            return;
        // Where every cross value is 0 (no heights, or flat ground) every pass keeps them 0.
        if (std::all_of(y_.begin(), y_.end(), [](float v) { return v == 0.0f; }))
            return;
        makeJunctions(crossroads);
        std::vector<float> oldEnd(2 * slices_.size()), newEnd(2 * slices_.size());
        // Helpers are started first and wait until the shares are known: a helper that cannot
        // be started just makes the shares larger.
        std::vector<size_t> bounds;
        Meeting sync;
        auto work = [&](size_t part) {
            sync.waitOpen();
            if (part + 1 >= bounds.size())
                return; // fewer shares than helpers
            const size_t lo = bounds[part], hi = bounds[part + 1];
            for (size_t i = lo; i < hi; ++i) {
                const Slice &s = slices_[i];
                oldEnd[2 * i] = y_[s.offset];
                oldEnd[2 * i + 1] = y_[s.offset + s.count - 1];
            }
            for (int pass = 0; pass < p_.iterations; ++pass) {
                sync.arriveAndWait(); // every old end value is in place
                for (size_t i = lo; i < hi; ++i) {
                    const Slice &s = slices_[i];
                    const float *y = &y_[s.offset];
                    const size_t n = s.count;
                    // sums in the order the contributions have always been added
                    float first = 0.0f, last = 0.0f;
                    first += y[0] + y[1];
                    last += y[n - 1] + y[n - 2];
                    for (uint32_t t = termStart_[2 * i]; t < termStart_[2 * i + 1]; ++t)
                        first += terms_[t].weight * oldEnd[terms_[t].source];
                    for (uint32_t t = termStart_[2 * i + 1]; t < termStart_[2 * i + 2]; ++t)
                        last += terms_[t].weight * oldEnd[terms_[t].source];
                    newEnd[2 * i] = first / s.divStart;
                    newEnd[2 * i + 1] = last / s.divEnd;
                }
                sync.arriveAndWait(); // no one reads an old end value any more
                for (size_t i = lo; i < hi; ++i) {
                    const Slice &s = slices_[i];
                    float *y = &y_[s.offset];
                    const size_t n = s.count;
                    float before = y[0];
                    for (size_t k = 1; k + 1 < n; ++k) {
                        const float here = y[k];
                        float x = 0.0f;
                        x += before + 2 * here + y[k + 1];
                        y[k] = x * 0.25f;
                        before = here;
                    }
                    y[0] = oldEnd[2 * i] = newEnd[2 * i];
                    y[n - 1] = oldEnd[2 * i + 1] = newEnd[2 * i + 1];
                }
            }
        };
        std::vector<std::thread> helpers;
        const size_t threads = smoothingThreads();
        try {
            for (size_t part = 1; part < threads; ++part)
                helpers.emplace_back(work, part);
        } catch (const std::system_error &) {
        }
        bounds = shares(helpers.size() + 1);
        sync.open(bounds.size() - 1);
        work(0);
        for (std::thread &t : helpers)
            t.join();
        terms_ = {};
        termStart_ = {};
    }

    // A crossroad that the grid puts on a steep valley side moves down to the valley floor:
    // where to (heights only, in any order), then the profiles of its links follow (in the
    // crossroads' order, since two crossroads may move one link).
    struct Lowering {
        bool move = false;
        double valley = 0, here = 0; // heights of the valley floor and of the crossroad
    };
    Lowering planLowering(KOO *c) const {
        Lowering plan;
        float v = 0;
        for (Neighbour *n = c->neighbours->head; n; n = n->next)
            if (const Slice *s = sliceOf(n))
                v = std::max(v, y_[endOf(*s, n)]);
        if (!(v > p_.crossLimit))
            return plan;
        const double lat = c->lat, lon = c->lon, cl = std::cos(lat * kDegree);
        auto gradient = [&](double x, double y) {
            const double sx = heights_.heightAt(x, y, HeightMode::SlopeX);
            const double sy = heights_.heightAt(x, y, HeightMode::SlopeY);
            return sy * sy * cl * cl + sx * sx;
        };
        const double az = heights_.heightAt(lon, lat, HeightMode::Aspect);
        const double step = -0.08 / 111 / 10; // about 8 m downhill
        const double dLon = std::sin(az) / cl * step, dLat = std::cos(az) * step;
        const double g0 = gradient(lon, lat);
        double best = g0;
        int g = 0;
        for (int f = 1; f <= 9; ++f) {
            const double gf = gradient(lon + f * dLon, lat + f * dLat);
            if (!(0.9 * best > gf))
                break;
            best = gf;
            g = f;
        }
        if (g == 0 || !(best < p_.gradLimit) || !(best < g0 / 5))
            return plan;
        const double t = heights_.heightAt(lon + g * dLon, lat + g * dLat);
        if (!(t - heights_.heightAt(lon + 10 * dLon, lat + g * dLat) < 5))
            return plan;
        plan.move = true;
        plan.valley = t;
        plan.here = heights_.heightAt(lon, lat);
        return plan;
    }
    void lower(KOO *c, const Lowering &plan) {
        if (!plan.move)
            return;
        const double t = plan.valley, u = plan.here;
        for (Neighbour *n = c->neighbours->head; n; n = n->next) {
            const Slice *s = sliceOf(n);
            if (!s)
                continue;
            HeightSample *h = &samples_[s->offset];
            const double L = n->length;
            if (L > 0) {
                for (size_t k = 0; k < s->count; ++k) {
                    const double share = n->backward ? h[k].dist / L : (L - h[k].dist) / L;
                    h[k].height = float(h[k].height - share * (u - t));
                }
            } else {
                h[n->backward ? s->count - 1 : 0].height = float(t);
            }
        }
    }

    // Thins every profile and hands it to its link pair; ends the run.
    void finish() {
        std::vector<HeightSample> dense;
        std::vector<float> cross;
        for (const Slice &s : slices_) {
            dense.assign(samples_.begin() + std::ptrdiff_t(s.offset),
                         samples_.begin() + std::ptrdiff_t(s.offset + s.count));
            cross.assign(y_.begin() + std::ptrdiff_t(s.offset), y_.begin() + std::ptrdiff_t(s.offset + s.count));
            install(s.owner, simplify(dense, cross, p_));
        }
        slices_.clear();
        index_.clear();
        samples_ = {};
        y_ = {};
    }

    // The kept samples become the profile of both copies, with the ascent of each direction.
    static void install(Neighbour *owner, const std::vector<HeightSample> &kept) {
        auto *array = new HeightSample[kept.size()];
        std::copy(kept.begin(), kept.end(), array);
        float rise = 0, drop = 0;
        for (size_t k = 1; k < kept.size(); ++k) {
            const float d = kept[k].height - kept[k - 1].height;
            (d > 0 ? rise : drop) += std::abs(d);
        }
        OSM::set_samples(owner, array, int32_t(kept.size()));
        owner->ascent = owner->backward ? drop : rise;
        Neighbour *rev = owner->reverse;
        if (rev && rev != owner && rev->reverse == owner) {
            OSM::set_samples(rev, array, int32_t(kept.size()));
            rev->ascent = rev->backward ? drop : rise;
        }
    }

private:
    // Threads for the smoothing: one per core (at most 8) for a large network; one where
    // starting threads costs more than it saves, or none can be started.
    size_t smoothingThreads() const {
        constexpr size_t kSamplesPerThread = 40000;
        const size_t cores = threads_ > 0 ? size_t(threads_) : std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 8);
        return std::clamp<size_t>(y_.size() / kSamplesPerThread, 1, cores);
    }
    // Slice bounds of `parts` shares with about equal numbers of samples.
    std::vector<size_t> shares(size_t parts) const {
        std::vector<size_t> bounds{0};
        for (size_t i = 0, part = 1; i < slices_.size() && part < parts; ++i)
            if (slices_[i].offset >= y_.size() * part / parts) {
                bounds.push_back(i);
                ++part;
            }
        bounds.push_back(slices_.size());
        return bounds;
    }

    struct Slice {
        Neighbour *owner;
        size_t offset;
        size_t count;
        float divStart, divEnd; // end pairs: own, neighbour and junction contributions
    };
    // What the ends of the other links at a crossroad add to one link end in each pass:
    // weight x their old value (weight 1: the end itself), in the order of the crossroads.
    struct Term {
        uint32_t source; // end number: 2 x slice, + 1 for the last sample
        float weight;
    };

    const Slice *sliceOf(const Neighbour *n) const {
        auto it = index_.find(n);
        if (it == index_.end() && n->reverse && n->reverse->reverse == n)
            it = index_.find(n->reverse);
        return it == index_.end() ? nullptr : &slices_[it->second];
    }
    size_t sampleCountFor(double L) const {
        return L > 0 ? size_t(std::max(2.0, std::ceil(L / p_.stepKm) + 1)) : 2;
    }
    static size_t endOf(const Slice &s, const Neighbour *n) { return s.offset + (n->backward ? s.count - 1 : 0); }

    void sampleLink(Slice &s) {
        const Neighbour *n = s.owner;
        KOO *const *P = n->firstPoint();
        const int32_t k = std::max<int32_t>(1, n->pointCount);
        const double L = n->length;
        const size_t count = sampleCountFor(n->length);
        const double c = L > 0 ? L / double(count - 1) : 0.0;
        s.count = count;
        samples_.resize(s.offset + count);
        y_.resize(s.offset + count, 0.0f);
        if (flat_) { // every height and cross value reads 0
            for (size_t m = 0; m + 1 < count; ++m)
                samples_[s.offset + m] = {0.0f, float(double(m) * c)};
            samples_[s.offset + count - 1] = {0.0f, float(L)};
            return;
        }
        const double cosStart = std::cos(P[0]->lat * kDegree);
        HeightDirection dir;
        auto setDirection = [&](int32_t j) {
            const double north = P[j + 1]->lat - P[j]->lat;
            const double east = (P[j + 1]->lon - P[j]->lon) * cosStart;
            const double norm = std::hypot(north, east);
            if (norm > 0)
                dir.y = north / norm, dir.z = east / norm;
        };
        auto segment = [&](int32_t j) {
            return double(great_circle_km(P[j]->lat, P[j]->lon, P[j + 1]->lat, P[j + 1]->lon));
        };
        for (int32_t j = 0; j + 1 < k && dir.y == 0 && dir.z == 0; ++j)
            setDirection(j);
        auto take = [&](size_t m, double lon, double lat, double dist) {
            dir.x = 0; // stays 0 outside the grid
            samples_[s.offset + m] = {float(heights_.heightAt(lon, lat, HeightMode::CrossCurvature, &dir)),
                                      float(dist)};
            y_[s.offset + m] = float(dir.x);
        };
        int32_t j = 0;
        double start = 0, g = k > 1 ? segment(0) : 0;
        if (g > 0)
            setDirection(0);
        for (size_t m = 0; m + 1 < count; ++m) {
            const double d = double(m) * c;
            while (j + 2 < k && start + g < d) {
                start += g;
                ++j;
                g = segment(j);
                if (g > 0)
                    setDirection(j);
            }
            const double f = g > 0 ? std::clamp((d - start) / g, 0.0, 1.0) : 0.0;
            const KOO *a = P[j], *b = P[std::min(j + 1, k - 1)];
            take(m, a->lon + f * (b->lon - a->lon), a->lat + f * (b->lat - a->lat), d);
        }
        take(count - 1, P[k - 1]->lon, P[k - 1]->lat, L);
    }

    void makeJunctions(const std::vector<KOO *> &crossroads) {
        std::vector<std::pair<const Slice *, Neighbour *>> copies;
        std::vector<double> headings;
        // terms in crossroads order, then gathered per end keeping that order
        std::vector<std::pair<uint32_t, Term>> pending;
        auto endNumber = [&](const Slice *s, const Neighbour *n) {
            return uint32_t(2 * size_t(s - slices_.data()) + (n->backward ? 1 : 0));
        };
        for (KOO *c : crossroads) {
            copies.clear();
            headings.clear();
            const double cl = std::cos(c->lat * kDegree);
            for (Neighbour *n = c->neighbours->head; n; n = n->next) {
                const Slice *s = sliceOf(n);
                if (!s)
                    continue;
                KOO *const *P = n->firstPoint();
                const int32_t k = n->pointCount;
                const KOO *from = n->backward ? P[k - 1] : P[0];
                const KOO *next = k < 2 ? from : n->backward ? P[k - 2] : P[1];
                copies.emplace_back(s, n);
                headings.push_back(std::atan2(next->lat - from->lat, cl * (next->lon - from->lon)));
            }
            for (size_t a = 0; a < copies.size(); ++a) {
                const uint32_t own = endNumber(copies[a].first, copies[a].second);
                float total = 0;
                for (size_t b = 0; b < copies.size(); ++b) {
                    if (b == a)
                        continue;
                    const float w = float(std::max(0.0, -std::cos(headings[b] - headings[a])));
                    pending.push_back({endNumber(copies[b].first, copies[b].second), Term{own, w}});
                    total += w;
                }
                pending.push_back({own, Term{own, 1.0f}});
                Slice &s = slices_[size_t(copies[a].first - slices_.data())];
                (copies[a].second->backward ? s.divEnd : s.divStart) = total + 3;
            }
        }
        termStart_.assign(2 * slices_.size() + 1, 0);
        for (const auto &[end, term] : pending)
            ++termStart_[end + 1];
        for (size_t e = 0; e + 1 < termStart_.size(); ++e)
            termStart_[e + 1] += termStart_[e];
        terms_.resize(pending.size());
        std::vector<uint32_t> at(termStart_.begin(), termStart_.end() - 1);
        for (const auto &[end, term] : pending)
            terms_[at[end]++] = term;
    }

    const HeightServer &heights_;
    LinkBuildParams p_;
    bool flat_ = false;
    int threads_ = 0; // 0: one per core
    std::vector<Slice> slices_;
    std::unordered_map<const Neighbour *, size_t> index_;
    std::vector<HeightSample> samples_;
    std::vector<float> y_;
    std::vector<Term> terms_;
    std::vector<uint32_t> termStart_; // terms of end e: terms_[termStart_[e] .. termStart_[e + 1])
};

// Height of the roads met from a bridge or tunnel end, by breadth-first search through
// bridges and tunnels; nearer roads weigh more. Without any road the terrain gives it, since 0
// would put the crossing at sea level.
float crossing_end_height(KOO *start, const HeightServer &heights) {
    std::unordered_set<const KOO *> seen{start};
    std::deque<std::pair<KOO *, double>> queue{{start, 0.0}};
    double sumH = 0, sumW = 0;
    while (!queue.empty()) {
        auto [c, x] = queue.front();
        queue.pop_front();
        if (!c->neighbours)
            continue;
        const Neighbour *road = nullptr;
        for (const Neighbour *n = c->neighbours->head; n && !road; n = n->next)
            if (!is_crossing_way(n->way) && n->samples && n->sampleCount > 0)
                road = n;
        if (road) {
            const float h = road->startHeight();
            if (x == 0)
                return h;
            sumH += h / x;
            sumW += 1 / x;
            continue;
        }
        for (const Neighbour *n = c->neighbours->head; n; n = n->next)
            if (seen.insert(n->to).second)
                queue.emplace_back(n->to, x + n->length);
    }
    return sumW > 0 ? float(sumH / sumW) : float(heights.heightAt(start->lon, start->lat));
}

} // namespace

LinkBuildParams network_link_params(int a) {
    LinkBuildParams p;
    p.tolerance = a * 0.05;
    p.iterations = int(a * 0.6 / 0.01); // 179 for a = 3, as the double product gives
    p.crossZone = 0.5;
    p.crossLimit = 2.0;
    return p;
}

LinkBuildParams polyline_link_params(bool highResolution) {
    LinkBuildParams p;
    p.tolerance = highResolution ? 0.05 : 0.15;
    p.iterations = 200;
    p.crossZone = highResolution ? 0.05 : 0.5;
    p.crossLimit = highResolution ? 1e9 : 2.0;
    return p;
}

std::vector<HeightSample> simplify(const std::vector<HeightSample> &s, const std::vector<float> &cross,
                                   const LinkBuildParams &p) {
    const size_t n = s.size();
    if (n <= 2)
        return s;
    std::vector<char> removed(n, 0);
    std::vector<std::pair<size_t, size_t>> spans{{0, n - 1}};
    auto h = [&](size_t k) { return double(s[k].height); };
    auto d = [&](size_t k) { return double(s[k].dist); };
    while (!spans.empty()) {
        const auto [i0, i1] = spans.back();
        spans.pop_back();
        const double span = d(i1) - d(i0);
        if (span > p.tolerance) {
            constexpr size_t none = size_t(-1);
            size_t kmax = none, kmin = none, F = none, E = none;
            double dmax = kNoiseMetres, dmin = -kNoiseMetres, Fmax = 0, Emin = 0;
            for (size_t k = i0 + 1; k + 2 <= i1; ++k) {
                const double D = h(k) - (h(i0) + (h(i1) - h(i0)) * (d(k) - d(i0)) / span);
                const double fromStart = d(k) - d(i0), toEnd = d(i1) - d(k);
                if (span > p.crossZone && fromStart > p.crossZone && toEnd > p.crossZone) {
                    if (!(cross[k] < p.crossLimit))
                        continue;
                    if (D > dmax)
                        dmax = D, kmax = k;
                    if (D < dmin)
                        dmin = D, kmin = k;
                } else if (fromStart > p.tolerance && toEnd > p.tolerance) {
                    if (D > std::max(Fmax, kNoiseMetres))
                        Fmax = D, F = k;
                    if (D < std::min(Emin, -kNoiseMetres))
                        Emin = D, E = k;
                }
            }
            if (kmax != none || kmin != none) {
                std::vector<size_t> cuts{i0};
                if (kmax != none && kmin != none) {
                    cuts.push_back(std::min(kmax, kmin));
                    cuts.push_back(std::max(kmax, kmin));
                } else {
                    cuts.push_back(kmax != none ? kmax : kmin);
                }
                cuts.push_back(i1);
                for (size_t c = 0; c + 1 < cuts.size(); ++c)
                    spans.emplace_back(cuts[c], cuts[c + 1]);
                continue;
            }
            const double lo = std::min(h(i0), h(i1)), hi = std::max(h(i0), h(i1));
            if (Fmax + Emin <= 0 && E != none && lo < h(E) && h(E) < hi) {
                spans.emplace_back(i0, E);
                spans.emplace_back(E, i1);
                continue;
            }
            if (Fmax + Emin > 0 && F != none && lo < h(F) && h(F) < hi) {
                spans.emplace_back(i0, F);
                spans.emplace_back(F, i1);
                continue;
            }
        }
        for (size_t k = i0 + 1; k < i1; ++k)
            removed[k] = 1;
    }
    std::vector<HeightSample> kept;
    for (size_t k = 0; k < n; ++k)
        if (!removed[k])
            kept.push_back(s[k]);
    return kept;
}

void build_links_and_heights(OSM &db, HeightServer &heights, int a, const LinkMessage &message, int threads) {
    // 1. crossroads: ends of routable ways and points shared by two or more of them
    db.forEachNode([](KOO *k) { k->setState(0); });
    db.forEachWay([](Way *w) {
        if (!is_routable(w) || w->points.empty())
            return;
        for (size_t i = 1; i + 1 < w->points.size(); ++i)
            if (w->points[i]->state() < 2)
                w->points[i]->setState(int8_t(w->points[i]->state() + 1));
        w->points.front()->setState(2);
        w->points.back()->setState(2);
    });
    db.forEachNode([&db](KOO *k) {
        if (k->state() > 1) {
            db.ensure_neighbour_list(k);
            k->setState(2);
        }
    });

    // 2. links along the ways that follow the terrain
    FailureReporter failures{message};
    double latMin = 90, latMax = -90, lonMin = 180, lonMax = -180;
    db.forEachWay([&](Way *w) {
        if (!is_routable(w) || is_crossing_way(w) || w->points.empty())
            return;
        make_way_links(db, w, failures);
        latMin = std::min(latMin, double(w->latMin));
        latMax = std::max(latMax, double(w->latMax));
        lonMin = std::min(lonMin, double(w->lonMin));
        lonMax = std::max(lonMax, double(w->lonMax));
    });

    // 3. one grid for the whole area
    if (latMin <= latMax)
        heights.loadArea(latMin - 0.1, latMax + 0.1, lonMin - 0.2, lonMax + 0.2);

    // 4. dense sampling of every link pair that has no profile yet
    LinkBuilder builder(heights, network_link_params(a));
    builder.setThreads(threads);
    std::vector<KOO *> crossroads;
    std::vector<Neighbour *> owners;
    db.forEachNode([&](KOO *k) {
        if (!k->neighbours || !k->neighbours->head)
            return;
        crossroads.push_back(k);
        for (Neighbour *n = k->neighbours->head; n; n = n->next)
            if (!n->samples && owns_profile(n))
                owners.push_back(n);
    });
    // Sampled area by area: a height cache then reads each area once. The profiles do not
    // depend on the order the links are sampled in.
    auto area = [](const KOO *k) { return area_of(k->lat, k->lon); };
    std::stable_sort(owners.begin(), owners.end(), [&](const Neighbour *a, const Neighbour *b) {
        return area(a->firstPoint()[0]) < area(b->firstPoint()[0]);
    });
    builder.reserve(owners);
    for (Neighbour *n : owners)
        builder.add(n);
    owners = {};

    // 5.-7. smoothing, lowering, thinning
    builder.smooth(crossroads);
    {
        std::vector<size_t> order(crossroads.size());
        std::iota(order.begin(), order.end(), size_t(0));
        std::stable_sort(order.begin(), order.end(),
                         [&](size_t a, size_t b) { return area(crossroads[a]) < area(crossroads[b]); });
        std::vector<LinkBuilder::Lowering> plans(crossroads.size());
        for (size_t i : order)
            plans[i] = builder.planLowering(crossroads[i]);
        for (size_t i = 0; i < crossroads.size(); ++i)
            builder.lower(crossroads[i], plans[i]);
    }
    builder.finish();

    // 8. bridges and tunnels: straight between the roads they connect
    std::vector<Neighbour *> crossingLinks;
    db.forEachWay([&](Way *w) {
        if (!is_routable(w) || !is_crossing_way(w) || w->points.empty())
            return;
        make_way_links(db, w, failures);
    });
    db.forEachLink([&](KOO *, Neighbour *n) {
        if (is_crossing_way(n->way) && !n->samples && owns_profile(n))
            crossingLinks.push_back(n);
    });
    for (Neighbour *n : crossingLinks) {
        KOO *const *P = n->firstPoint();
        const float h0 = crossing_end_height(P[0], heights);
        const float h1 = crossing_end_height(P[n->pointCount - 1], heights);
        // ascents as for every link, so that a saved and reloaded bridge reads the same
        LinkBuilder::install(n, {{h0, 0.0f}, {h1, n->length}});
    }
    db.network_changed();
}

std::unique_ptr<PolylineProfile> profile_for_polyline(HeightServer &heights, const double *lat, const double *lon,
                                                      int count) {
    if (count < 2)
        return nullptr;
    auto result = std::make_unique<PolylineProfile>();
    OSM &db = result->db;
    Way *way = db.find_or_add_way(1);
    way->typ = 1;
    double latMin = 90, latMax = -90, lonMin = 180, lonMax = -180;
    for (int i = 0; i < count; ++i) {
        KOO *k = db.find_or_add_node(i + 1);
        k->lat = lat[i];
        k->lon = lon[i];
        k->setState(i == 0 || i == count - 1 ? 2 : 1);
        way->points.push_back(k);
        latMin = std::min(latMin, lat[i]);
        latMax = std::max(latMax, lat[i]);
        lonMin = std::min(lonMin, lon[i]);
        lonMax = std::max(lonMax, lon[i]);
    }
    way->computeBox();
    result->way = way;
    FailureReporter failures{LinkMessage()};
    make_way_links(db, way, failures);

    heights.loadArea(latMin - 0.1, latMax + 0.1, lonMin - 0.2, lonMax + 0.2);
    LinkBuilder builder(heights, polyline_link_params(heights.isHighResolution()));
    KOO *first = way->points.front(), *last = way->points.back();
    Neighbour *fwd = nullptr;
    for (Neighbour *n = first->neighbours->head; n; n = n->next)
        if (n->backward == 0)
            fwd = n;
    if (!fwd)
        return nullptr;
    builder.add(fwd);
    std::vector<KOO *> ends{first};
    if (last != first)
        ends.push_back(last);
    builder.smooth(ends);
    for (KOO *c : ends)
        builder.lower(c, builder.planLowering(c));
    builder.finish();
    result->forward = fwd;
    return result;
}
