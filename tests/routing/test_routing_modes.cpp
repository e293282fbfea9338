#include "routing/routing_modes.h"

#include "networks.h"

#include <gtest/gtest.h>

namespace {

using testnet::Picture;

// Main road N-S (typ 1), side roads W and E (typ 3).
const std::vector<std::string> kCrossing = {
    "  N  ",
    "  |  ",
    "W-X-E",
    "  |  ",
    "  S  ",
};
const std::map<std::string, int> kCrossingTyps = {{"NX", 1}, {"XS", 1}, {"WX", 3}, {"XE", 3}};

float penalty(const Picture &p, char from, char to, const float *row, bool backward = false) {
    const KOO *x = p.at.at('X');
    std::vector<float> P;
    traffic_penalty_vector(x, p.link(from, 'X'), row, backward, P);
    int k = 0;
    for (const Neighbour *l = x->neighbours->head; l; l = l->next, ++k)
        if (l->to == p.at.at(to))
            return P[size_t(k)];
    return -1;
}

} // namespace

TEST(TrafficPenalties, GiveWayAtAFourWayCrossing) {
    Picture p(kCrossing, {}, kCrossingTyps);
    const TrafficPenalties pen;
    const float giveWay = pen.rows[0][TrafficPenalties::GiveWay];
    struct Case {
        char from, to;
        int giveWays;
    };
    const Case cases[] = {
        {'S', 'N', 0}, // on the main road straight on
        {'S', 'W', 2}, // left into a side road: the right-hand side road and the main road ahead
        {'S', 'E', 0}, // right
        {'N', 'E', 2}, // the same from the other side
        {'E', 'W', 2}, // across the main road from a side road
        {'E', 'N', 1}, // right onto the main road: yields to the main road from the right
        {'E', 'S', 2}, // left onto the main road
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << "->X->" << c.to);
        EXPECT_FLOAT_EQ(penalty(p, c.from, c.to, pen.row(0)), float(c.giveWays) * giveWay);
    }
    // a priority exit road waives the count
    p.link('X', 'W')->flags |= kPriorityRoad;
    EXPECT_FLOAT_EQ(penalty(p, 'S', 'W', pen.row(0)), 0.0f);
}

TEST(TrafficPenalties, SignsAndTurnBansOfTheTravelledLink) {
    const TrafficPenalties pen;
    struct Case {
        uint8_t flag;
        int column;
    };
    const Case cases[] = {
        {kGiveWayAtEnd, TrafficPenalties::GiveWay}, {kStopAtEnd, TrafficPenalties::Stop},
        {kSignalsAtEnd, TrafficPenalties::TrafficLights}, {kAccessForbidden, TrafficPenalties::Forbidden},
        {kBicycleForbidden, TrafficPenalties::BicycleNo}, {kOneWayAgainst, TrafficPenalties::OneWay},
    };
    for (int row = 0; row < 3; ++row)
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << "row " << row << " flag " << int(c.flag));
            Picture p(kCrossing, {}, kCrossingTyps);
            p.link('X', 'N')->flags |= c.flag;
            p.link('S', 'X')->flags |= c.flag;
            // straight on along the main road: only the sign of the link leaving X counts; a
            // backward tree, grown against travel, charges the link arriving at X there
            EXPECT_FLOAT_EQ(penalty(p, 'S', 'N', pen.row(row)), pen.rows[row][c.column]);
            EXPECT_FLOAT_EQ(penalty(p, 'N', 'S', pen.row(row), true), pen.rows[row][c.column]);
            EXPECT_FLOAT_EQ(penalty(p, 'N', 'S', pen.row(row)), 0.0f);
        }
    Picture p(kCrossing, {}, kCrossingTyps);
    p.link('X', 'N')->bans = std::make_unique<std::vector<Neighbour *>>(1, p.link('S', 'X'));
    EXPECT_FLOAT_EQ(penalty(p, 'S', 'N', pen.row(1)), pen.rows[1][TrafficPenalties::TurnForbidden]);
    EXPECT_FLOAT_EQ(penalty(p, 'N', 'S', pen.row(1), true), pen.rows[1][TrafficPenalties::TurnForbidden]);
    EXPECT_FLOAT_EQ(penalty(p, 'E', 'N', pen.row(1)), pen.rows[1][TrafficPenalties::GiveWay]);
}

// Against a one-way link B->A (1 km) or round by D and C: the one-way costs 20 km in short
// mode, so the detour wins unless it is longer than that.
TEST(TrafficPenalties, OneWayIsAvoidedUnlessTheDetourIsLonger) {
    const std::vector<std::string> picture = {
        "A-B",
        "| |",
        "C-D",
    };
    struct Case {
        float detourKm;
        bool hints;
        const char *expected;
    };
    const Case cases[] = {{5, true, "BDCA"}, {15, true, "BDCA"}, {25, true, "BA"}, {5, false, "BA"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.detourKm << (c.hints ? " with hints" : " without"));
        Picture p(picture);
        auto setLength = [&](char a, char b, float km) { p.link(a, b)->length = p.link(b, a)->length = km; };
        setLength('A', 'B', 1);
        setLength('A', 'C', c.detourKm / 3);
        setLength('C', 'D', c.detourKm / 3);
        setLength('B', 'D', c.detourKm / 3);
        p.link('B', 'A')->flags |= kOneWayAgainst; // the way runs A -> B
        RouteSearch rs(&p.db);
        rs.ensureSlots(c.hints);
        TrackSession session;
        RoutingSettings settings;
        settings.trafficHints = c.hints;
        session.segmentStart = p.at['B'];
        session.segmentEnd = p.at['A'];
        ASSERT_TRUE(route_segment(rs, session, RouteMode::Short, settings, nullptr));
        EXPECT_EQ(p.path(session.committed.links()), c.expected);
    }
}

TEST(RoutingModes, SegmentDriverAppendsOrReportsNoWay) {
    Picture p({"A-B-C   D-E"});
    RouteSearch rs(&p.db);
    rs.ensureSlots(false);
    TrackSession session;
    RoutingSettings settings;
    QStringList texts;
    auto status = [&](const QString &s) { texts << s; };
    session.segmentStart = p.at['A'];
    session.segmentEnd = p.at['C'];
    ASSERT_TRUE(route_segment(rs, session, RouteMode::Flat, settings, status));
    EXPECT_EQ(texts, QStringList({"Least vertical meter track is routing ..."}));
    EXPECT_EQ(session.committed.lastPoint(), p.at['C']);
    EXPECT_EQ(session.segmentStart, nullptr);
    EXPECT_EQ(session.segmentEnd, p.at['C']);
    // D is not connected: the click is discarded, the track stays
    session.segmentStart = p.at['C'];
    session.segmentEnd = p.at['D'];
    texts.clear();
    EXPECT_FALSE(route_segment(rs, session, RouteMode::MinTime, settings, status));
    EXPECT_EQ(texts, QStringList({"routing for least time ...", "Found no way!"}));
    EXPECT_EQ(session.segmentEnd, p.at['C']);
    EXPECT_EQ(session.committed.lastPoint(), p.at['C']);
    session.undo();
    EXPECT_TRUE(session.committed.empty());
}

TEST(RoutingModes, AnchorDragAndTreePreview) {
    const std::vector<std::string> picture = {
        "A-B-C-D",
        "  |   |",
        "  E-F-G",
    };
    Picture p(picture);
    RouteSearch rs(&p.db);
    rs.ensureSlots(false);
    RoutingSettings settings;
    TrackSession session;
    session.segmentStart = p.at['A'];
    session.segmentEnd = p.at['C'];
    ASSERT_TRUE(route_segment(rs, session, RouteMode::Short, settings, nullptr));
    session.segmentStart = p.at['C'];
    session.segmentEnd = p.at['D'];
    ASSERT_TRUE(route_segment(rs, session, RouteMode::Short, settings, nullptr));
    // drag the anchor at C through F: A..B, B-E-F, F-G-D
    AnchorDrag drag;
    const KOO *c = p.at['C'];
    ASSERT_TRUE(begin_anchor_drag(rs, session, RouteMode::Short, settings, c->lat, c->lon, 0.05, drag));
    EXPECT_EQ(session.committed.point(drag.prevAnchor), p.at['A']);
    EXPECT_EQ(session.committed.point(drag.nextAnchor), p.at['D']);
    ASSERT_TRUE(preview_anchor_drag(rs, session, drag, p.at['F']));
    EXPECT_EQ(p.path(session.shown().links()), "ABEFGD");
    session.acceptPreview();
    EXPECT_EQ(p.path(session.committed.links()), "ABEFGD");
    session.undo();
    EXPECT_EQ(p.path(session.committed.links()), "ABCD");

    // open end from D, previewed at F
    open_end_search(rs, p.at['D'], RouteMode::Short, settings);
    ASSERT_TRUE(preview_tree(rs, session, p.at['F']));
    EXPECT_EQ(p.path(session.shown().links()), "ABCDGF");
    session.dropPreview();
    EXPECT_EQ(&session.shown(), &session.committed);
}
