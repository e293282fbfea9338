// The planning session under a seeded monkey without a window: random clicks, drags, keys,
// STRONG runs and salesman tours over the demo region at thousands of actions a second, the
// track invariants checked after each; and the shrunk action lists of the faults it found.
// MONTAVIO_PLANNER_MONKEY_ACTIONS (environment, else the build's definition) sets the count,
// MONTAVIO_PLANNER_MONKEY_SEED the seed.
#include "../core_app.h"
#include "../town_streets.h"
#include "../track_invariants.h"

#include "formats/track_files.h"
#include "planning/planning_session.h"
#include "profile/power_model.h"
#include "routing/strong_calc.h"
#include "routing/strong_settings.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <random>
#include <sstream>

#ifndef MONTAVIO_PLANNER_MONKEY_ACTIONS
#define MONTAVIO_PLANNER_MONKEY_ACTIONS 20000
#endif

namespace {

// What the user does; positions are thousandths of the area around Andorra la Vella.
enum class Act {
    Click,        // a, b: position
    CtrlClick,    // a, b: position
    DoubleClick,  // a, b: position (splits the nearest way there)
    AnchorDrag,   // a: which anchor; b, c: where it is dropped
    Key,          // a: Key
    Salesman,     // mode A, then a click at a, b; c: which customers (bits), bit 3 a junk file, bit 4 closed
    DuringStrong, // Return, and key a while the calculation it started runs
    UndoRedo,     // undo then redo gives the same track (when the history holds it)
};

enum Key {
    Short,
    Flat,
    LeastTime,
    StrongM,
    StrongC,
    StrongS,
    Saleman,
    WayEditing,
    LayerView,
    TreePreview,
    MarkedOnly,
    TrafficHints,
    CoursePoint,
    Return,
    Backspace,
    Backspace10,
    Delete,
    Undo,
    Redo,
    Caret,
    Escape,
    PageUp,
    PageDown,
    Digit,
    CtrlDigit,
    KeyCount
};
const char *const kKeyNames[] = {"Short",       "Flat",         "LeastTime",   "StrongM",   "StrongC",
                                 "StrongS",     "Saleman",      "WayEditing",  "LayerView", "TreePreview",
                                 "MarkedOnly",  "TrafficHints", "CoursePoint", "Return",    "Backspace",
                                 "Backspace10", "Delete",       "Undo",        "Redo",      "Caret",
                                 "Escape",      "PageUp",       "PageDown",    "Digit",     "CtrlDigit"};
static_assert(std::size(kKeyNames) == KeyCount);

struct Action {
    Act act;
    int a = 0, b = 0, c = 0;
};

const char *act_name(Act a) {
    switch (a) {
    case Act::Click:
        return "Click";
    case Act::CtrlClick:
        return "CtrlClick";
    case Act::DoubleClick:
        return "DoubleClick";
    case Act::AnchorDrag:
        return "AnchorDrag";
    case Act::Key:
        return "Key";
    case Act::Salesman:
        return "Salesman";
    case Act::DuringStrong:
        return "DuringStrong";
    case Act::UndoRedo:
        return "UndoRedo";
    }
    return "?";
}

// The actions as C++ source, for the regression table.
std::string describe(const std::vector<Action> &actions) {
    std::ostringstream s;
    for (size_t i = 0; i < actions.size(); ++i) {
        const Action &x = actions[i];
        s << "    {Act::" << act_name(x.act);
        if (x.act == Act::Key || x.act == Act::DuringStrong)
            s << ", " << kKeyNames[x.a] << (x.c ? ", 0, " + std::to_string(x.c) : std::string());
        else if (x.a || x.b || x.c)
            s << ", " << x.a << ", " << x.b << (x.c ? ", " + std::to_string(x.c) : std::string());
        s << "}, // " << i << "\n";
    }
    return s.str();
}

template <class T> struct Weighted {
    T value;
    int weight;
};
template <class T, size_t N> T weighted(std::mt19937 &rng, const Weighted<T> (&table)[N]) {
    int total = 0;
    for (const auto &t : table)
        total += t.weight;
    int r = std::uniform_int_distribution<int>(0, total - 1)(rng);
    for (const auto &t : table) {
        if (r < t.weight)
            return t.value;
        r -= t.weight;
    }
    return table[N - 1].value;
}

// STRONG modes and the salesman are rare: each of their runs costs a hundred clicks.
const Weighted<int> kKeys[] = {
    {Short, 8},       {Flat, 5},         {LeastTime, 2},   {StrongM, 1},   {StrongC, 1},
    {StrongS, 1},     {Saleman, 1},      {WayEditing, 1},  {LayerView, 1}, {TreePreview, 3},
    {MarkedOnly, 1},  {TrafficHints, 2}, {CoursePoint, 2}, {Return, 6},    {Backspace, 6},
    {Backspace10, 2}, {Delete, 3},       {Undo, 8},        {Redo, 6},      {Caret, 1},
    {Escape, 1},      {PageUp, 3},       {PageDown, 3},    {Digit, 6},     {CtrlDigit, 2}};
const Weighted<Act> kActs[] = {{Act::Click, 40},       {Act::CtrlClick, 3}, {Act::DoubleClick, 1},
                               {Act::AnchorDrag, 12},  {Act::Key, 40},      {Act::Salesman, 1},
                               {Act::DuringStrong, 1}, {Act::UndoRedo, 8}};
const int kDuringStrong[] = {Escape, Undo, Redo, Backspace, Delete, Short, PageUp, Return, TreePreview};

Action random_action(std::mt19937 &rng) {
    auto in = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    Action x{weighted(rng, kActs)};
    switch (x.act) {
    case Act::Key:
        x.a = weighted(rng, kKeys);
        x.c = x.a == Digit ? in(1, 10) : x.a == CtrlDigit ? in(0, 4) : 0;
        break;
    case Act::DuringStrong:
        x.a = kDuringStrong[in(0, int(std::size(kDuringStrong)) - 1)];
        break;
    case Act::AnchorDrag:
        x.a = in(0, 99);
        x.b = in(0, 1000);
        x.c = in(0, 1000);
        break;
    case Act::Salesman:
        x.a = in(0, 1000);
        x.b = in(0, 1000);
        x.c = in(0, 31);
        break;
    default:
        x.a = in(0, 1000);
        x.b = in(0, 1000);
        break;
    }
    return x;
}

bool same_track(const Track &a, const Track &b) {
    if (a.nodeCount() != b.nodeCount() || a.profileCount() != b.profileCount())
        return false;
    for (size_t i = 0; i < a.nodes.size(); ++i)
        if (a.nodes[i].point != b.nodes[i].point || a.nodes[i].dist != b.nodes[i].dist ||
            a.nodes[i].anchor != b.nodes[i].anchor)
            return false;
    return true;
}

// A planning session over the demo region with fixed answers to every question.
class Monkey {
  public:
    // The customers: town streets as track files, made once per program.
    static const QStringList &customers(OSM &db) {
        static QTemporaryDir dir;
        static QStringList files;
        if (files.isEmpty()) {
            for (const town::Street &s : town::streets(db, town::kSpots))
                if (s.link) {
                    files << dir.filePath(QString("street%1.mvt").arg(files.size()));
                    write_mvt(Track::fromLinks({s.link}), files.back());
                }
            files << dir.filePath("no-such-customer.mvt");
        }
        return files;
    }

    Monkey() {
        Settings s;
        set_defaults(s);
        // small STRONG runs: the monkey wants their seams, not their length
        for (int m = 0; m < 3; ++m) {
            std::uint8_t *record = s.strongSettings().data() + STRONGsettings::kRecordSize * std::size_t(m);
            STRONGsettings strong = STRONGsettings::fromBytes(record);
            strong.maxTotal = 300;
            strong.step = 50;
            strong.toBytes(record);
        }
        session_ = std::make_unique<PlanningSession>(s, QString(MONTAVIO_DATA) + "/hgt");
        ok = session_->load(QString(MONTAVIO_DATA) + "/demo/andorra.mvo").complete;
        p().setQuestions(&answers_);
    }
    Planner &p() { return session_->planner; }
    bool ok = false;
    int strongRuns = 0, tours = 0, drags = 0;

    // Applies one action; the broken invariant, or empty.
    std::string apply(const Action &x) {
        const bool wasRunning = p().STRONGstate == 1;
        const auto history = [this] {
            return std::pair{p().track.history.size(), p().track.history.current()};
        };
        const auto historyBefore = history();
        const Track before = p().track.committed;
        act(x);
        if (!wasRunning && p().STRONGstate == 1)
            ++strongRuns;
        if (p().STRONGstate == 1 && !p().waitStrong(600000))
            return "strong: the calculation did not end within ten minutes";
        if (x.act == Act::UndoRedo && !undoRedoWhole_)
            return "undo/redo: undo then redo gave another track";
        // every change of the track is a step the user can undo (the history keeps no empty
        // start: the first track's step is made by the next undo)
        if (history() == historyBefore && x.act != Act::UndoRedo && !before.empty() &&
            !same_track(before, p().track.committed)) {
            const Track &now = p().track.committed;
            std::string what;
            for (size_t i = 0; i < std::min(before.nodes.size(), now.nodes.size()) && what.empty(); ++i)
                if (before.nodes[i].point != now.nodes[i].point ||
                    before.nodes[i].dist != now.nodes[i].dist ||
                    before.nodes[i].anchor != now.nodes[i].anchor)
                    what = invariants::fmt(" (node %g: anchor %g became %g)", double(i),
                                           before.nodes[i].anchor, now.nodes[i].anchor);
            return "history: the track changed without a step in the undo history" + what;
        }
        if (std::getenv("MONTAVIO_PLANNER_MONKEY_TRACE"))
            std::fprintf(stderr, "%s %d %d %d: %d nodes, history %d of %d\n", act_name(x.act), x.a, x.b, x.c,
                         p().track.committed.nodeCount(), p().track.history.current(),
                         p().track.history.size());
        if (std::string why = invariants::check_track(p().track.shown()); !why.empty())
            return why + " (shown track)";
        if (p().track.preview)
            if (std::string why = invariants::check_track(p().track.committed); !why.empty())
                return why + " (committed track)";
        return {};
    }

  private:
    // Around Andorra la Vella, where the roads are dense: a few kilometres each way.
    static double lat(int t) { return 42.490 + 0.040 * t / 1000.0; }
    static double lon(int t) { return 1.495 + 0.060 * t / 1000.0; }

    void click(int a, int b, bool ctrl) {
        Planner &pl = p();
        // the junction under the pointer, as the window's hover finds it at street zoom
        KOO *junction = pl.junctionAt(lat(b), lon(a), 0.01, 0.015);
        pl.click(lat(b), lon(a), ctrl, junction);
    }

    void key(int k, int n) {
        Planner &pl = p();
        switch (k) {
        case Short:
            pl.setMode(RoutingMode::Short);
            break;
        case Flat:
            pl.setMode(RoutingMode::Flat);
            break;
        case LeastTime:
            pl.prepareLeastTime();
            break;
        case StrongM:
            pl.setMode(RoutingMode::StrongM);
            break;
        case StrongC:
            pl.setMode(RoutingMode::StrongC);
            break;
        case StrongS:
            pl.setMode(RoutingMode::StrongS);
            break;
        case Saleman:
            pl.setMode(RoutingMode::Saleman);
            break;
        case WayEditing:
            pl.setMode(RoutingMode::WayEditing);
            break;
        case LayerView:
            pl.setMode(RoutingMode::StrongLayerView);
            break;
        case TreePreview:
            pl.toggleTreePreview();
            break;
        case MarkedOnly:
            pl.toggleMarkedOnly();
            break;
        case TrafficHints:
            pl.toggleTrafficHints();
            break;
        case CoursePoint:
            pl.armCoursePoint();
            break;
        case Return:
            pl.enter();
            break;
        case Backspace:
            pl.backspace(1);
            break;
        case Backspace10:
            pl.backspace(10);
            break;
        case Delete:
            pl.deleteKey();
            break;
        case Undo:
            pl.undo();
            break;
        case Redo:
            pl.redo();
            break;
        case Caret:
            pl.setTypeMin(0);
            pl.setTypeOrMax(0);
            break;
        case Escape:
            pl.stopStrong();
            break;
        case PageUp:
            pl.pageStrongResult(1);
            break;
        case PageDown:
            pl.pageStrongResult(-1);
            break;
        case Digit:
            pl.setTypeOrMax(n);
            break;
        case CtrlDigit:
            pl.setTypeMin(n);
            break;
        default:
            break;
        }
    }

    void act(const Action &x) {
        Planner &pl = p();
        switch (x.act) {
        case Act::Click:
        case Act::CtrlClick:
            click(x.a, x.b, x.act == Act::CtrlClick);
            break;
        case Act::DoubleClick:
            pl.splitWayAt(lat(x.b), lon(x.a));
            break;
        case Act::AnchorDrag: {
            std::vector<const TrackNode *> anchors;
            for (const TrackNode &n : pl.track.committed.nodes)
                if (n.anchor != 0)
                    anchors.push_back(&n);
            if (anchors.empty() || pl.following)
                break;
            const KOO *from = anchors[size_t(x.a) % anchors.size()]->point;
            if (pl.beginDrag(from->lat, from->lon, 0.015)) {
                if (std::getenv("MONTAVIO_PLANNER_MONKEY_TRACE"))
                    std::fprintf(stderr, "  drag of anchor %d of %d: prev %d next %d, STRONG %d\n",
                                 int(x.a % anchors.size()), int(anchors.size()), pl.drag.prevAnchor,
                                 pl.drag.nextAnchor, pl.STRONGstate);
                ++drags;
                pl.previewAt((from->lat + lat(x.c)) / 2, (from->lon + lon(x.b)) / 2);
                pl.previewAt(lat(x.c), lon(x.b));
                if (std::getenv("MONTAVIO_PLANNER_MONKEY_TRACE"))
                    std::fprintf(stderr, "  before accepting: %d nodes, preview %d, following %d\n",
                                 pl.track.committed.nodeCount(),
                                 pl.track.preview ? pl.track.preview->nodeCount() : -1, int(pl.following));
                pl.acceptPreview();
            }
            break;
        }
        case Act::Key:
            key(x.a, x.c);
            break;
        case Act::Salesman: {
            const QStringList &all = customers(session_->network);
            answers_.files.clear();
            for (int i = 0; i + 1 < all.size(); ++i)
                if (x.c & (1 << (i % 3)))
                    answers_.files << all[i];
            if (x.c & 8)
                answers_.files << all.back();
            answers_.answers[kClosedTripQuestion] = x.c & 16;
            const int before = pl.track.committed.nodeCount();
            pl.setMode(RoutingMode::Saleman);
            click(x.a, x.b, false);
            tours += pl.track.committed.nodeCount() > before;
            answers_.files.clear();
            answers_.messages.clear();
            break;
        }
        case Act::DuringStrong:
            pl.enter();
            key(x.a, 0);
            break;
        case Act::UndoRedo: {
            undoRedoWhole_ = true;
            // only a committed track the history can hold, with nothing shown in its place
            if (pl.STRONGstate != 0 || pl.following || pl.track.preview || pl.track.committed.empty())
                break;
            const Track before = pl.track.committed;
            pl.undo();
            const int undone = pl.track.committed.nodeCount();
            pl.redo();
            undoRedoWhole_ = same_track(before, pl.track.committed);
            if (std::getenv("MONTAVIO_PLANNER_MONKEY_TRACE"))
                std::fprintf(stderr, "undo/redo: %d nodes, undone %d, redone %d nodes, history %d of %d\n",
                             before.nodeCount(), undone, pl.track.committed.nodeCount(),
                             pl.track.history.current(), pl.track.history.size());
            break;
        }
        }
    }

    std::unique_ptr<PlanningSession> session_;
    FixedAnswers answers_;
    bool undoRedoWhole_ = true;
};

// The first failure of a replay in a fresh session: its index (-1 none) and message.
std::pair<int, std::string> replay(const std::vector<Action> &actions) {
    Monkey m;
    if (!m.ok)
        return {0, "setup: the demo region did not load"};
    for (size_t i = 0; i < actions.size(); ++i)
        if (std::string why = m.apply(actions[i]); !why.empty())
            return {int(i), why};
    return {-1, {}};
}

constexpr unsigned kSeed = 20261215;
// A fresh session every so many actions: the undo history of one session only grows.
constexpr int kSessionActions = 5000;

unsigned seed() {
    const char *s = std::getenv("MONTAVIO_PLANNER_MONKEY_SEED");
    return s ? unsigned(std::strtoul(s, nullptr, 10)) : kSeed;
}
long action_count() {
    const char *s = std::getenv("MONTAVIO_PLANNER_MONKEY_ACTIONS");
    return s ? std::atol(s) : long(MONTAVIO_PLANNER_MONKEY_ACTIONS);
}

} // namespace

TEST(PlannerMonkey, RandomActionsKeepTheTrackWhole) {
    ensure_core_app();
    const unsigned s = seed();
    const long count = action_count();
    std::mt19937 rng(s);
    QElapsedTimer clock;
    clock.start();
    std::unique_ptr<Monkey> m;
    std::vector<Action> actions; // since the session began
    int strongRuns = 0, tours = 0, drags = 0;
    for (long i = 0; i < count; ++i) {
        if (i % kSessionActions == 0) {
            if (m) {
                strongRuns += m->strongRuns;
                tours += m->tours;
                drags += m->drags;
            }
            m = std::make_unique<Monkey>();
            ASSERT_TRUE(m->ok) << "the demo region did not load";
            actions.clear();
        }
        actions.push_back(random_action(rng));
        const std::string failure = m->apply(actions.back());
        if (failure.empty())
            continue;
        ADD_FAILURE() << "seed " << s << ", action " << i << ": " << failure;
        const std::string category = failure.substr(0, failure.find(':'));
        auto fails = [&](const std::vector<Action> &candidate) {
            const auto [at, why] = replay(candidate);
            return at >= 0 && why.substr(0, why.find(':')) == category ? at : -1;
        };
        const std::vector<Action> shrunk =
            invariants::shrink<Action>(actions, fails, std::chrono::seconds(300));
        const auto [at, why] = replay(shrunk);
        ADD_FAILURE() << "shrunk to " << shrunk.size() << " actions, failing at " << at << ": " << why << "\n"
                      << describe(shrunk);
        return;
    }
    strongRuns += m ? m->strongRuns : 0;
    tours += m ? m->tours : 0;
    drags += m ? m->drags : 0;
    const double seconds = double(clock.elapsed()) / 1000.0;
    std::cout << "seed " << s << ": " << count << " actions in " << seconds << " s ("
              << count / std::max(seconds, 1e-3) << " a second), " << strongRuns << " STRONG runs, " << tours
              << " salesman tours, " << drags << " anchors dragged\n";
    if (count >= 20000) {
        // a run this long reaches the threaded and file-driven parts
        EXPECT_GT(strongRuns, 0);
        EXPECT_GT(tours, 0);
        EXPECT_GT(drags, 0);
    }
}

// ------------------------------------------------------------------ found faults

namespace {

struct Regression {
    const char *name;
    const char *skip; // why the case cannot pass yet; null when it must
    std::vector<Action> actions;
};

const Regression kRegressions[] = {
    // the window monkey's seams, headless: undo under STRONG results, a salesman after a failed tour
    {"UndoUnderStrongResults",
     nullptr,
     {{Act::Key, Short},
      {Act::Click, 300, 300},
      {Act::Click, 500, 500},
      {Act::Click, 600, 400},
      {Act::Key, StrongS},
      {Act::Click, 700, 700},
      {Act::Key, Undo},
      {Act::Key, PageDown},
      {Act::Key, PageDown}}},
    {"SalesmanAfterFailedTour",
     nullptr,
     {{Act::Click, 560, 378}, {Act::Salesman, 876, 949, 8}, {Act::Click, 319, 706}, {Act::Key, Return}}},
    // A click on a junction of the track toggled its anchor in place, without a step in the
    // undo history: undo then redo brought back the track without the anchor.
    {"AnchorToggleLostByUndoRedo",
     nullptr,
     {{Act::Key, TrafficHints},
      {Act::Click, 928, 103},
      {Act::Click, 626, 990},
      {Act::UndoRedo},
      {Act::Click, 986, 679},
      {Act::UndoRedo}}},
    // Key P, then a ctrl-click on a junction of the track makes it course point 11; a press on
    // it for a drag (that found no way) made it a plain anchor, without a step.
    {"DragPressDropsACoursePoint",
     nullptr,
     {{Act::Salesman, 857, 924, 5},
      {Act::Salesman, 65, 76, 19},
      {Act::CtrlClick, 816, 334},
      {Act::Key, CoursePoint},
      {Act::CtrlClick, 177, 427},
      {Act::CtrlClick, 563, 70},
      {Act::Salesman, 575, 505, 6},
      {Act::Key, Backspace},
      {Act::Key, Caret},
      {Act::Key, Backspace},
      {Act::Key, Short},
      {Act::CtrlClick, 783, 927},
      {Act::CtrlClick, 794, 508},
      {Act::AnchorDrag, 89, 769, 100}}},
    // The way-type window shrinks to 0..3; a click in m-mode trimmed the track's type-4 tail and
    // started a calculation that found nothing: the trimmed track stayed, without a step.
    {"StrongClickTrimsWithoutAStep",
     nullptr,
     {{Act::Click, 559, 877},
      {Act::Click, 438, 527},
      {Act::Click, 178, 286},
      {Act::Key, StrongM},
      {Act::Key, Undo},
      {Act::Key, Digit, 0, 3},
      {Act::Click, 759, 953},
      {Act::UndoRedo}}},
};

// The case's name in test listings.
void PrintTo(const Regression &r, std::ostream *os) {
    *os << r.name;
}

class PlannerMonkeyRegression : public ::testing::TestWithParam<Regression> {};

} // namespace

TEST_P(PlannerMonkeyRegression, ShrunkActionsKeepTheTrackWhole) {
    ensure_core_app();
    if (GetParam().skip)
        GTEST_SKIP() << GetParam().skip;
    const auto [at, why] = replay(GetParam().actions);
    EXPECT_EQ(at, -1) << why << "\n" << describe(GetParam().actions);
}

INSTANTIATE_TEST_SUITE_P(Found, PlannerMonkeyRegression, ::testing::ValuesIn(kRegressions),
                         [](const ::testing::TestParamInfo<Regression> &info) {
                             return std::string(info.param.name);
                         });
