#pragma once
// STRONG, the climb-seeking route family: for every amount of climbing in steps (Hm or
// difficulty points) the shortest route from the start that reaches that amount, to the end
// or, with an open end, wherever the amount is first reached. A route never uses a link
// twice in either direction.
//
// The calculation keeps its own label storage (N labels per crossroad inside the search
// ellipse, one per step) and never writes to the network, so the window may keep drawing
// while it runs in its thread. The trees stay after the run: results can be browsed, the
// tree of a step previewed, saved as a ".sca" file and turned into a STRONGlayer.
#include "network/records.h"
#include "routing/strong_settings.h"
#include "track/track.h"

#include <QString>
#include <QThread>

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_map>
#include <vector>

class OSM;
class QIODevice;

// One label. Settled: `arc` >= 0 (arrival link) or kRootArc (a tree root), `pred` the
// predecessor label (-1 at a root). Pending: `arc` == kNoArc, `pred` the queue entry.
// Empty: both kNoArc / -1.
struct StrongLabel {
    static constexpr int32_t kNoArc = -1;
    static constexpr int32_t kRootArc = -2;
    int32_t pred = -1;
    int32_t arc = kNoArc;
    bool settled() const { return arc != kNoArc; }
};

// The label storage of one calculation: stepCount labels per crossroad that carries labels.
struct StrongTrees {
    int32_t stepCount = 0;
    std::vector<KOO *> crossroads; // those that carry labels
    std::unordered_map<const KOO *, int32_t> index;
    std::vector<StrongLabel> labels;   // crossroads.size() x stepCount, crossroad-major
    std::vector<Neighbour *> arcLinks; // the link of each arc index
    Neighbour sentinel;                // the arrival link of every root (its own reverse)

    StrongTrees();
    StrongTrees(const StrongTrees &) = delete;
    StrongTrees &operator=(const StrongTrees &) = delete;
    StrongTrees(StrongTrees &&other) noexcept;
    StrongTrees &operator=(StrongTrees &&other) noexcept;

    // Label index of a crossroad's label at a step, -1 when it carries none.
    int64_t labelOf(const KOO *k, int32_t step) const;
    KOO *crossroadOf(int64_t label) const { return crossroads[size_t(label / stepCount)]; }
    int32_t stepOf(int64_t label) const { return int32_t(label % stepCount); }
    // Arrival links from the root to the label, in travel order (the root's sentinel left
    // out). None when the chain does not end at a root (a broken chain of a loaded file).
    std::optional<std::vector<Neighbour *>> traceback(int64_t label) const;
    // The route to a settled label as a track; none for a root or a broken chain.
    std::optional<Track> route(int64_t label) const;
    void clear();
    size_t memoryBytes() const;
};

// What a finished (or stopped) calculation leaves: the trees and one result per step.
struct StrongResults {
    StrongTrees trees;
    std::vector<std::optional<Track>> results; // N entries, any may be absent
    std::vector<int64_t> resultLabels;         // the label each result was traced from, -1 none
    KOO *start = nullptr, *end = nullptr;
    int32_t count() const { return int32_t(results.size()); }
    bool any() const;
    // Releases the label storage and the results ("Free Memory ...").
    void clear();
};

// Difficulty points of a link in travel direction, the measure of the points kinds:
// (dh)^2 / (dd * 1000) summed over its rising sample pairs.
float strong_link_points(const Neighbour *link);

// m-mode's choice: the present result with the largest total ascent of its profile per km
// of length (the first on ties); -1 when there is none.
int32_t strong_steepest_result(const StrongResults &results);
// Page keys: the index moved by delta and clamped to 0 .. N-1; past an absent result it moves
// on the same way, one at a time, until a present one or the end.
int32_t strong_page(const StrongResults &results, int32_t index, int32_t delta);

struct StrongRequest {
    OSM *network = nullptr;
    KOO *start = nullptr, *end = nullptr; // either may be absent
    int8_t typeMax = 4, typeMin = 0;
    STRONGsettings settings;
    bool ascentAmounts = true; // m- and s-mode: Hm; c-mode: difficulty points
};

// Kinds of a calculation: 0 ascent, 1 ascent of counted climbs, 2 difficulty points,
// 3 points of counted climbs; 4 loads and 5 saves a ".sca" file.
int32_t strong_kind(const STRONGsettings &s, bool ascentAmounts);

// The search itself, without a thread: the command-line tool, the tests and STRONGcalc
// all run it. Construction computes the extent; run() fills the results.
class StrongCalculation {
public:
    StrongCalculation(const StrongRequest &request, StrongResults &out);
    int32_t stepCount() const { return extent_.stepCount; }
    double radius() const { return extent_.radius; }
    int32_t kind() const { return kind_; }
    // progress(i) after step i; stop is read after each step. Returns 1 when any result was
    // built, else 0 (error() tells why when the calculation could not run at all).
    int run(const std::function<void(int)> &progress = {}, const std::atomic<bool> *stop = nullptr);
    const QString &error() const { return error_; }
    // Labels settled over the whole run (for reports).
    int64_t settledCount() const { return settled_; }

private:
    StrongRequest req_;
    StrongResults &out_;
    StrongExtent extent_;
    int32_t kind_ = 0;
    QString error_;
    int64_t settled_ = 0;
};

// ".sca" file: the trees and the result ends of a calculation. Little-endian:
// int32 N, int32 crossroad count, per crossroad int64 id and N x (int64 predecessor id,
// int64 way id, int32 predecessor slot) (-1, -1, -1 without a settled predecessor), then
// N x int64 id of each result's last point (-1 absent).
bool write_strong_file(const QString &path, const StrongResults &results, QString *error = nullptr);
bool write_strong_file(QIODevice &device, const StrongResults &results);
// Reads into `results` (replacing them) and rebuilds the results on `network`. A damaged or
// truncated file gives false with the reason, and no results.
bool read_strong_file(const QString &path, OSM &network, StrongResults &results, QString *error = nullptr);
bool read_strong_file(QIODevice &device, OSM &network, StrongResults &results, QString *error = nullptr);

// The calculation in its own thread. Kinds 0..3 compute, 4 loads and 5 saves a file.
class STRONGcalc : public QThread {
    Q_OBJECT
public:
    // A calculation; the step count is written to *countOut at once.
    STRONGcalc(OSM *network, KOO *start, KOO *end, int8_t typeMax, int8_t typeMin, const STRONGsettings &settings,
               bool ascentAmounts, StrongResults *results, int32_t *countOut, QObject *parent = nullptr);
    // Loading (kind 4) or saving (kind 5) a ".sca" file.
    STRONGcalc(OSM *network, int32_t kind, const QString &path, StrongResults *results, int32_t *countOut,
               QObject *parent = nullptr);
    ~STRONGcalc() override;

    int32_t kind = 0;
    float radius = 0;
    int32_t stepCount = 0;
    int16_t success = 0;
    QString path;
    // Why a run produced nothing, when it could not run at all (file errors, memory).
    QString error;

signals:
    void finished(int succesful);
    void refresh_progress(int step);

public slots:
    void stop_calculations();

protected:
    void run() override;

private:
    OSM *network_;
    StrongResults *results_;
    int32_t *countOut_;
    std::optional<StrongCalculation> calc_;
    std::atomic<bool> stopRequested_{false};
};
