#include "track/track.h"
#include "track/track_history.h"
#include "track/track_session.h"

#include "../routing/networks.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using testnet::Picture;

// Track along a row of crossroads A..E of a picture, one link per step.
const std::vector<std::string> kRow = {"A--B--C--D--E"};

Track along(const Picture &p, const std::string &names) {
    std::vector<Neighbour *> links;
    for (size_t i = 0; i + 1 < names.size(); ++i)
        links.push_back(p.link(names[i], names[i + 1]));
    return Track::fromLinks(links);
}

Track line(int n, double lat0 = 47.0) {
    std::vector<double> lat, lon;
    for (int i = 0; i < n; ++i) {
        lat.push_back(lat0);
        lon.push_back(11.0 + 0.001 * i);
    }
    return Track::fromLatLon(lat, lon);
}

void expect_consistent(const Track &t) {
    for (int i = 1; i < t.nodeCount(); ++i)
        EXPECT_LE(t.nodes[size_t(i - 1)].dist, t.nodes[size_t(i)].dist) << i;
    for (int i = 1; i < t.profileCount(); ++i)
        EXPECT_LE(t.profile[size_t(i - 1)].dist, t.profile[size_t(i)].dist) << i;
    for (const TrackNode &n : t.nodes)
        if (n.profileIndex >= 0) {
            ASSERT_LT(n.profileIndex, t.profileCount());
            EXPECT_NEAR(t.profile[size_t(n.profileIndex)].dist, n.dist, 1e-4);
        }
    if (!t.empty()) {
        EXPECT_NE(t.nodes.front().anchor, 0);
        EXPECT_NE(t.nodes.back().anchor, 0);
    }
}

} // namespace

TEST(Track, FromLinksFollowsWayPointsAndProfiles) {
    Picture p(kRow, {{'A', 100}, {'B', 130}, {'C', 110}, {'D', 110}, {'E', 150}});
    const Track t = along(p, "ABCD");
    // three links of three way points each
    ASSERT_EQ(t.nodeCount(), 10);
    EXPECT_EQ(t.profileCount(), 10);
    EXPECT_EQ(t.firstPoint(), p.at['A']);
    EXPECT_EQ(t.lastPoint(), p.at['D']);
    EXPECT_FLOAT_EQ(t.routingHm, 30.0f);
    EXPECT_FLOAT_EQ(t.totalAscent(), 30.0f);
    EXPECT_EQ(t.nodes[3].profileIndex, 3);
    EXPECT_EQ(t.nodes[2].profileIndex, -1);
    expect_consistent(t);
    // against the way's direction the backward copies read the profile from the end
    const Track back = along(p, "DCBA");
    ASSERT_EQ(back.nodeCount(), 10);
    EXPECT_FLOAT_EQ(back.profile.front().height, 110.0f);
    EXPECT_FLOAT_EQ(back.profile.back().height, 100.0f);
    EXPECT_FLOAT_EQ(back.routingHm, 20.0f);
    EXPECT_NEAR(back.length(), t.length(), 1e-5);
    expect_consistent(back);
    EXPECT_EQ(t.links(), (std::vector<Neighbour *>{p.link('A', 'B'), p.link('B', 'C'), p.link('C', 'D')}));
}

TEST(Track, AppendJoinsAtTheSharedPoint) {
    Picture p(kRow, {{'B', 10}, {'D', 30}});
    Track a = along(p, "AB");
    Track b = along(p, "BCD");
    a.nodes[3].anchor = 5;
    b.nodes[0].anchor = 0;
    const float la = a.length(), lb = b.length();
    a.append(b);
    ASSERT_EQ(a.nodeCount(), 4 + 7 - 1);
    EXPECT_EQ(a.nodes[3].point, p.at['B']);
    EXPECT_EQ(a.nodes[3].anchor, 5); // the junction keeps this track's mark
    EXPECT_NEAR(a.length(), la + lb, 1e-5);
    EXPECT_FLOAT_EQ(a.routingHm, 10.0f + 30.0f); // A->B rises 10, C->D 30
    expect_consistent(a);

    // 3 + 5 nodes from coordinates give 7
    Track c = line(3), d = line(5);
    c.append(d);
    EXPECT_EQ(c.nodeCount(), 7);
    Track empty;
    empty.append(d);
    EXPECT_EQ(empty.nodeCount(), 5);
    d.append(Track());
    EXPECT_EQ(d.nodeCount(), 5);
}

TEST(Track, ReverseTwiceRestoresAndKeepsProfileIndices) {
    Picture p(kRow, {{'A', 5}, {'B', 40}, {'C', 20}, {'E', 60}});
    const Track t = along(p, "ABCDE");
    Track r = t;
    r.reverse();
    expect_consistent(r);
    EXPECT_EQ(r.firstPoint(), p.at['E']);
    EXPECT_FLOAT_EQ(r.profile.front().height, 60.0f);
    EXPECT_NEAR(r.length(), t.length(), 1e-6);
    r.reverse();
    ASSERT_EQ(r.nodeCount(), t.nodeCount());
    for (int i = 0; i < t.nodeCount(); ++i) {
        EXPECT_EQ(r.nodes[size_t(i)].point, t.nodes[size_t(i)].point);
        EXPECT_NEAR(r.nodes[size_t(i)].dist, t.nodes[size_t(i)].dist, 1e-5);
        EXPECT_EQ(r.nodes[size_t(i)].profileIndex, t.nodes[size_t(i)].profileIndex);
    }
    for (int i = 0; i < t.profileCount(); ++i)
        EXPECT_NEAR(r.profile[size_t(i)].dist, t.profile[size_t(i)].dist, 1e-5);
}

TEST(Track, BeelinePointCountsAndNetworkWay) {
    struct Case {
        double km;
        int nodes;
    };
    for (const Case c : {Case{0.12, 4}, Case{0.01, 2}, Case{0.26, 7}}) {
        SCOPED_TRACE(c.km);
        Picture p({"A--B"});
        KOO *a = p.at['A'];
        // a free end east of A along the parallel
        const double dlon = c.km / (6371.0 * std::cos(47.0 * kPi / 180.0)) * 180.0 / kPi;
        auto freeEnd = make_free_point(47.0, 11.0 - dlon);
        const Track t = Track::beeline(p.db, a, freeEnd.get(), [](double lon, double) { return float(lon * 100); });
        ASSERT_EQ(t.nodeCount(), c.nodes);
        EXPECT_NEAR(t.length(), c.km, 1e-4);
        for (int j = 0; j < c.nodes; ++j)
            EXPECT_NEAR(t.nodes[size_t(j)].dist, j * c.km / (c.nodes - 1), 1e-4);
        EXPECT_EQ(t.nodes.front().profileIndex, 0);
        EXPECT_EQ(t.nodes.back().profileIndex, c.nodes - 1);
        EXPECT_NEAR(t.profile.back().height, (11.0 - dlon) * 100, 1e-2);
        // the free end was replaced by a network crossroad of the new user-defined way
        KOO *end = t.lastPoint();
        EXPECT_NE(end, freeEnd.get());
        EXPECT_EQ(p.db.find_node(end->id()), end);
        ASSERT_NE(end->neighbours, nullptr);
        EXPECT_EQ(end->neighbours->head->to, a);
        EXPECT_EQ(end->neighbours->head->way->typ, 4);
        expect_consistent(t);
    }
}

// A long straight line: its points are spread evenly in latitude and longitude, so it counts
// the distances between them (longer than the great circle between its ends), and a track
// routed back over the new way counts the same without going back anywhere.
TEST(Track, LongBeelineCountsTheStepsBetweenItsPoints) {
    Picture p({"A--B"});
    auto far = make_free_point(60.0, 40.0);
    const Track t = Track::beeline(p.db, p.at['A'], far.get(), {});
    ASSERT_GT(t.nodeCount(), 10000);
    double sum = 0;
    for (size_t j = 1; j < t.nodes.size(); ++j) {
        const KOO *a = t.nodes[j - 1].point, *b = t.nodes[j].point;
        const double step = great_circle_km(a->lat, a->lon, b->lat, b->lon);
        sum += step;
        ASSERT_NEAR(t.nodes[j].dist - t.nodes[j - 1].dist, step, 1e-3) << j;
    }
    EXPECT_NEAR(t.length(), sum, 1e-3 * sum);
    EXPECT_GT(t.length(), great_circle_km(p.at['A']->lat, p.at['A']->lon, 60.0, 40.0) * 1.01);
    const Neighbour *back = t.lastPoint()->neighbours->head;
    ASSERT_EQ(back->to, t.firstPoint());
    const Track r = Track::fromLinks({const_cast<Neighbour *>(back)});
    ASSERT_EQ(r.nodeCount(), t.nodeCount());
    for (size_t j = 1; j < r.nodes.size(); ++j)
        ASSERT_GE(r.nodes[j].dist - r.nodes[j - 1].dist, -1e-3) << j;
    EXPECT_NEAR(r.length(), t.length(), 1e-3 * sum);
    expect_consistent(t);
}

TEST(Track, CutsAndTrims) {
    Picture p(kRow, {{'E', 40}});
    const Track t = along(p, "ABCDE"); // 4 links, 13 nodes
    {
        Track c = t;
        c.removeLastLinks(1);
        EXPECT_EQ(c.lastPoint(), p.at['D']);
        c.removeLastLinks(2);
        EXPECT_EQ(c.lastPoint(), p.at['B']);
        c.removeLastLinks(1); // one link left: the track is reset
        EXPECT_TRUE(c.empty());
        Track d = t;
        d.removeLastLinks(10);
        EXPECT_TRUE(d.empty());
    }
    {
        const double x = t.length() * 0.3;
        Track c = t;
        c.cutAfterDistance(x);
        EXPECT_NEAR(c.length(), x, 1e-4);
        EXPECT_EQ(c.nodes.back().anchor, 1);
        expect_consistent(c);
        Track d = t;
        d.cutBeforeDistance(x);
        EXPECT_NEAR(d.length(), t.length() - x, 1e-4);
        EXPECT_NEAR(*d.heightAt(0), *t.heightAt(x), 1e-3);
        expect_consistent(d);
    }
    {
        // the tail after the last crossroad in the type window is trimmed
        Track c = t;
        EXPECT_TRUE(c.trimTail(0, 4));
        EXPECT_EQ(c.nodeCount(), t.nodeCount()); // already ends on such a crossroad
        EXPECT_FALSE(c.trimTail(5, 5));          // none within 2 km, nothing in the window
        EXPECT_EQ(c.nodeCount(), t.nodeCount());
    }
}

TEST(Track, AnchorsAndCoursePoints) {
    Picture p(kRow);
    Track t = along(p, "ABCDE");
    EXPECT_EQ(t.toggleAnchor(p.at['A'], false), 0); // first and last never toggle
    EXPECT_EQ(t.toggleAnchor(p.at['E'], true), 0);
    EXPECT_EQ(t.toggleAnchor(p.at['B'], false), 1);
    EXPECT_EQ(t.toggleAnchor(p.at['C'], false), 1);
    EXPECT_EQ(t.toggleAnchor(p.at['D'], false), 1);
    EXPECT_EQ(t.toggleAnchor(p.at['B'], true), 11);
    EXPECT_EQ(t.toggleAnchor(p.at['C'], true), 12);
    EXPECT_EQ(t.toggleAnchor(p.at['D'], true), 13);
    EXPECT_EQ(t.coursePointNumbers(), QStringList({"11", "12", "13"}));
    EXPECT_EQ(t.toggleAnchor(p.at['C'], true), 1); // a course point clears to 0
    EXPECT_EQ(t.coursePointNumbers(), QStringList({"11", "13"}));

    int32_t prev = 0, next = 0;
    const KOO *d = p.at['D'];
    ASSERT_TRUE(t.pickAnchorForDrag(d->lat, d->lon + 0.0001, 0.05, prev, next));
    EXPECT_EQ(t.point(prev), p.at['B']);
    EXPECT_EQ(t.point(next), p.at['E']);
    EXPECT_EQ(t.startMark, 11);
    EXPECT_EQ(t.endMark, 1);
    EXPECT_EQ(t.coursePointNumbers(), QStringList({"11"})); // the picked one lost its number
    EXPECT_FALSE(t.pickAnchorForDrag(48.0, 11.0, 0.05, prev, next));
    const KOO *a = p.at['A'];
    ASSERT_TRUE(t.pickAnchorForDrag(a->lat, a->lon, 0.05, prev, next));
    EXPECT_EQ(prev, -1);
}

TEST(Track, PositionHeightAndProjection) {
    Picture p({"A-----B"}, {{'A', 100}, {'B', 160}});
    const Track t = along(p, "AB");
    double lat, lon;
    ASSERT_TRUE(t.positionAt(t.length() / 2, lat, lon));
    EXPECT_NEAR(lon, 11.003, 1e-6);
    EXPECT_NEAR(*t.heightAt(t.length() / 2), 130.0, 1e-3);
    EXPECT_NEAR(t.headingAt(0.1), kPi / 2, 1e-6); // east
    EXPECT_NEAR(t.ascentBetween(t.length() * 0.25, t.length() * 0.75), 30.0, 1e-2);
    double side = 0;
    const double d = t.project(47.0005, 11.002, &side);
    EXPECT_NEAR(d, t.nodes[2].dist, 2e-3);
    EXPECT_GT(side, 0); // north of an eastward track
    t.project(46.9995, 11.002, &side);
    EXPECT_LT(side, 0);
    EXPECT_FALSE(Track().positionAt(1, lat, lon));
    EXPECT_FALSE(Track().heightAt(1).has_value());
    EXPECT_TRUE(t.nearTrack(47.0, 11.0031, 0.001));
    KOO *j = nullptr;
    EXPECT_EQ(t.nearestJunction(47.0, 11.0059, 0.1, &j), 2);
    EXPECT_EQ(j, p.at['B']);
}

// Undo and redo as the main window drives them: each step names the action and the track
// shown afterwards (by its number of segments).
TEST(TrackHistory, UndoRedoSequences) {
    Picture p({"A--B--C--D--E--F"});
    const std::string names = "ABCDEF";
    struct Step {
        const char *action; // "seg", "clear" (the delete key), "undo", "redo"
        int segments;       // shown afterwards
    };
    const std::vector<std::vector<Step>> sequences = {
        // undo right after the first segment, again, then redo
        {{"seg", 1}, {"undo", 0}, {"undo", 0}, {"redo", 1}, {"redo", 1}},
        // walk back and forth through three segments
        {{"seg", 1}, {"seg", 2}, {"seg", 3}, {"undo", 2}, {"undo", 1}, {"redo", 2}, {"redo", 3}, {"redo", 3},
         {"undo", 2}},
        // a new segment after undo drops the redo branch; redo then keeps the new state; the
        // state pushed before the new segment is the one undo had reached, so it comes twice
        {{"seg", 1}, {"seg", 2}, {"seg", 3}, {"undo", 2}, {"undo", 1}, {"seg", 2}, {"redo", 2}, {"undo", 1},
         {"undo", 1}, {"undo", 0}, {"redo", 1}},
        // redo with nothing undone keeps the track
        {{"seg", 1}, {"seg", 2}, {"redo", 2}, {"undo", 1}},
        // undo after a delete brings back the deleted track, redo deletes it again
        {{"seg", 1}, {"seg", 2}, {"clear", 0}, {"undo", 2}, {"redo", 0}, {"undo", 2}, {"undo", 1}},
        // a delete, then a new track: undo goes back through the empty state
        {{"seg", 1}, {"clear", 0}, {"seg", 1}, {"undo", 0}, {"undo", 1}, {"redo", 0}, {"redo", 1}},
        // a change after undoing to the start is undone and redone like any other
        {{"undo", 0}, {"seg", 1}, {"undo", 0}, {"redo", 1}},
    };
    for (size_t s = 0; s < sequences.size(); ++s) {
        TrackSession session;
        int step = 0;
        for (const Step &st : sequences[s]) {
            SCOPED_TRACE(testing::Message() << "sequence " << s << " step " << step++ << " " << st.action);
            const std::string a = st.action;
            if (a == "seg") {
                const size_t k = session.committed.empty() ? 0 : names.find(p.name(session.committed.lastPoint()));
                session.appendSegment(along(p, names.substr(k, 2)));
            } else if (a == "clear") {
                session.clear();
            } else if (a == "undo") {
                session.undo();
            } else {
                session.redo();
            }
            const int segments = session.committed.empty() ? 0 : int(names.find(p.name(session.committed.lastPoint())));
            EXPECT_EQ(segments, st.segments);
            EXPECT_EQ(session.segmentEnd, session.committed.lastPoint());
            EXPECT_EQ(session.segmentStart, nullptr);
        }
    }
}

TEST(Track, FreePointsLiveAsLongAsAnyCopy) {
    std::weak_ptr<KOO> watch;
    Track copy;
    {
        Track t = line(3);
        watch = t.freePoints.front();
        copy = t;
    }
    EXPECT_FALSE(watch.expired());
    copy.reset();
    EXPECT_TRUE(watch.expired());
}
