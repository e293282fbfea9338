// The main window under a seeded monkey: thousands of random clicks, drags, wheel turns and
// keys over the demo region, the track invariants checked after each event; and the shrunk
// event lists of the faults it found, replayed.
#include "monkey.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>

using monkey::Act;
using monkey::Event;

namespace {

constexpr unsigned kSeed = 20240611;

unsigned seed() {
    if (const char *s = std::getenv("MONTAVIO_MONKEY_SEED"))
        return unsigned(std::strtoul(s, nullptr, 10));
    return kSeed;
}

// About half a minute in a release build and two minutes in the sanitizer build.
int event_count() {
    if (const char *s = std::getenv("MONTAVIO_MONKEY_EVENTS"))
        return std::atoi(s);
    return monkey::sanitizer_build() ? 1200 : 1600;
}

std::chrono::seconds shrink_budget() {
    if (const char *s = std::getenv("MONTAVIO_MONKEY_SHRINK_SECONDS"))
        return std::chrono::seconds(std::atoi(s));
    return std::chrono::seconds(monkey::sanitizer_build() ? 1800 : 600);
}

} // namespace

TEST(Monkey, RandomEventsKeepTheTrackWhole) {
    const double limit = monkey::event_limit_ms();
    const unsigned s = seed();
    const int count = event_count();
    std::mt19937 rng(s);
    monkey::Session session(limit);
    std::string why;
    ASSERT_TRUE(session.open(why)) << why;
    std::vector<Event> events;
    for (int i = 0; i < count; ++i) {
        Event e = monkey::random_event(rng);
        while (!session.staysOverRegion(e))
            e = monkey::random_event(rng);
        events.push_back(e);
        const std::string failure = session.apply(events.back());
        if (failure.empty())
            continue;
        ADD_FAILURE() << "seed " << s << ", event " << i << ": " << failure << "\nevents so far:\n"
                      << monkey::describe(events);
        const std::string category = monkey::Failure{i, failure}.category();
        auto fails = [&](const std::vector<Event> &candidate) {
            const monkey::Failure f = monkey::replay(candidate, limit);
            return f.index >= 0 && f.category() == category ? f.index : -1;
        };
        const std::vector<Event> shrunk = monkey::shrink(events, fails, shrink_budget());
        const monkey::Failure f = monkey::replay(shrunk, limit);
        ADD_FAILURE() << "shrunk to " << shrunk.size() << " events, failing at " << f.index << ": " << f.message
                      << "\n"
                      << monkey::describe(shrunk);
        return;
    }
    std::cout << "seed " << s << ": " << count << " events, the slowest " << session.slowest.wall << " ms ("
              << session.slowest.cpu << " ms of processor time), "
              << session.strongRuns << " STRONG runs, " << session.salesmanTours << " salesman tours, "
              << session.ridesLoaded << " rides loaded, " << session.anchorDrags << " anchors dragged\n";
    if (s == kSeed && !std::getenv("MONTAVIO_MONKEY_EVENTS")) {
        // the default run reaches the threaded and file-driven parts (other seeds may not)
        EXPECT_GT(session.strongRuns, 0);
        EXPECT_GT(session.salesmanTours, 0);
        EXPECT_GT(session.ridesLoaded, 0);
        EXPECT_GT(session.anchorDrags, 0);
    }
}

// ------------------------------------------------------------------ found faults

namespace {

struct Regression {
    const char *name;
    const char *skip; // why the case cannot pass yet; null when it must
    std::vector<Event> events;
};

const Regression kRegressions[] = {
    // (written by hand after the monkey's RedoWhileStrongRuns: the same seam once the
    // calculation has ended)
    {"UndoUnderStrongResults",
     nullptr,
     {
         {Act::Key, Qt::Key_K},
         {Act::Click, 300, 300},
         {Act::Click, 500, 500},
         {Act::Click, 600, 400},
         {Act::Key, Qt::Key_S},
         {Act::Click, 700, 700},
         {Act::Key, Qt::Key_Z},
         {Act::Key, Qt::Key_PageDown},
         {Act::Key, Qt::Key_PageDown},
     }},
    {"RedoWhileStrongRuns",
     nullptr,
     {
         {Act::Click, 799, 615, 40},
         {Act::GoTo, 76, 591},
         {Act::Key, Qt::Key_PageUp, Qt::ShiftModifier, 33},
         {Act::Click, 847, 311, 13},
         {Act::Key, Qt::Key_9, 0, 37},
         {Act::Key, Qt::Key_Z},
         {Act::Click, 544, 220, 3},
         {Act::Key, Qt::Key_S, 0, 60},
         {Act::DuringStrong, Qt::Key_Y, 0, 58},
     }},
    {"RideAfterUndoAtTheStart", nullptr, {{Act::Key, Qt::Key_Z, 0, 56}, {Act::LoadRide, 1, 1}, {Act::UndoRedo}}},
    {"SalesmanAfterFailedTour",
     nullptr,
     {
         {Act::Click, 560, 378, 38},
         {Act::Key, Qt::Key_A, 0, 30},
         {Act::Click, 876, 949, 18},
         {Act::Click, 319, 706, 49},
         {Act::Key, Qt::Key_Return, 0, 3},
     }},
    // A straight line across a continent (the first runs zoomed out three steps further, to a line
    // round the world of 150 000 points, which still takes about 1.5 s of processor time): its
    // flat profile (no height tiles there) took seconds to rank for drawing, and its distances
    // fell short of the drawn line.
    {"FarBeeline",
     nullptr,
     {
         {Act::Key, Qt::Key_Minus},
         {Act::Key, Qt::Key_Minus},
         {Act::Key, Qt::Key_Minus},
         {Act::Key, Qt::Key_Minus},
         {Act::Key, Qt::Key_Minus},
         {Act::CtrlClick, 100, 100},
         {Act::CtrlClick, 900, 900},
     }},
};

class MonkeyRegression : public ::testing::TestWithParam<Regression> {};

} // namespace

TEST_P(MonkeyRegression, ShrunkEventsKeepTheTrackWhole) {
    const Regression &r = GetParam();
    if (r.skip)
        GTEST_SKIP() << r.skip;
    const monkey::Failure f = monkey::replay(r.events, monkey::event_limit_ms());
    EXPECT_EQ(f.index, -1) << f.message << "\n" << monkey::describe(r.events);
}

INSTANTIATE_TEST_SUITE_P(Found, MonkeyRegression, ::testing::ValuesIn(kRegressions),
                         [](const ::testing::TestParamInfo<Regression> &info) { return std::string(info.param.name); });
