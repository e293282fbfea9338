// The places near a track as they go to the clipboard: a straight track with places at known
// distances, and a track along the roads of the Andorra demo region.
#include "map/track_sites.h"
#include "map_fixtures.h"
#include "network/geometry.h"
#include "network/mvo_file.h"
#include "track/track.h"

#include <QRegularExpression>
#include <QStringList>

#include <gtest/gtest.h>

#include <set>
#include <utility>
#include <vector>

namespace {

const QStringList kClasses = {"Metropolis", "city", "town", "village", "locality", "col", "peak"};
const int kLists[] = {kListMetropolis, kListCity,   kListTown, kListVillage,
                      kListLocality,   kListSaddle, kListPeak};
const double kReachKm[] = {7, 2, 1, 0.5, 0.2, 0.1, 5};

// The lines under each class heading, split into their five fields; the headings must come
// in their order, each followed by its line of '#'.
std::vector<std::vector<QStringList>> parse(const QString &text) {
    std::vector<std::vector<QStringList>> byClass;
    const QStringList lines = text.split('\n');
    EXPECT_TRUE(text.endsWith('\n'));
    int i = 0;
    for (const QString &name : kClasses) {
        EXPECT_EQ(lines.value(i++), name);
        EXPECT_EQ(lines.value(i++), "################");
        byClass.emplace_back();
        while (i < lines.size() && lines[i].startsWith('\t')) {
            const QStringList fields = lines[i++].mid(1).split('\t');
            EXPECT_EQ(fields.size(), 5) << lines[i - 1].toStdString();
            byClass.back().push_back(fields);
        }
    }
    EXPECT_EQ(i, lines.size() - 1) << "only the seven classes";
    return byClass;
}

// Every number in plain decimals with no digits beyond its own precision: a float height
// needs at most 9 significant digits, a double at most 17.
void expectShortestDecimals(const QStringList &fields) {
    static const QRegularExpression plain("^-?\\d+(\\.\\d+)?$");
    for (int f = 0; f < fields.size(); ++f) {
        EXPECT_TRUE(plain.match(fields[f]).hasMatch()) << fields[f].toStdString();
        QString digits = fields[f];
        digits.remove('-').remove('.');
        while (digits.startsWith('0'))
            digits.remove(0, 1);
        EXPECT_LE(digits.size(), f == 3 ? 9 : 17) << fields[f].toStdString();
    }
}

Track straightTrack() {
    // 10 km due east at latitude 47, a point every 100 m, rising 12.3 m per km.
    std::vector<double> lat, lon;
    std::vector<float> h, d;
    for (int i = 0; i <= 100; ++i) {
        const double x = i * 0.1;
        lat.push_back(47);
        lon.push_back(11 + x / 75.92);
        d.push_back(float(x));
        h.push_back(float(1000 + 12.3 * x));
    }
    return Track::fromCoordinates(lat, lon, h, d);
}

} // namespace

TEST(SitesAlongTrack, EachClassListsThePlacesWithinItsReach) {
    NetworkBuilder b;
    const double north = 1 / 111.2, east = 1 / 75.92; // degrees per km
    b.place(kListMetropolis, 47, 11 - 3 * east, 1e6, "before the start");
    b.place(kListCity, 47 + 1.5 * north, 11 + 4 * east, 2e5, "city 1.5 km off");
    b.place(kListTown, 47 + 1.5 * north, 11 + 4 * east, 9000, "town 1.5 km off");
    b.place(kListVillage, 47 - 0.3 * north, 11 + 2 * east, 100, "south of km 2");
    b.place(kListVillage, 47 + 0.3 * north, 11 + 5 * east, 500, "north of km 5");
    b.place(kListVillage, 47 + 0.7 * north, 11 + 5 * east, 300, "0.7 km off");
    b.db.poiList(kListVillage).emplace(400, PoiEntry{b.db.find_or_add_node(9999), 400, "no position"});
    b.place(kListSaddle, 47 + 0.05 * north, 11 + 8 * east, 1, "col beside the road");
    b.place(kListSaddle, 47 + 0.15 * north, 11 + 8 * east, 1, "col 150 m off");
    b.place(kListPeak, 47 - 4 * north, 11 + 3 * east, 1500, "peak 4 km off");
    const Track track = straightTrack();

    int count = -1;
    const QString text = sites_along_track(b.db, track, &count);
    const auto byClass = parse(text);
    ASSERT_EQ(byClass.size(), 7u);
    const std::size_t listed[] = {1, 1, 0, 2, 0, 1, 1};
    for (int c = 0; c < 7; ++c)
        EXPECT_EQ(byClass[std::size_t(c)].size(), listed[c]) << kClasses[c].toStdString();
    EXPECT_EQ(count, 6);

    struct Expected {
        int cls;
        std::size_t row;
        double lat, lon, km, sideKm;
    };
    const Expected expected[] = {
        // beyond the start: the distance to the first point, negative
        {0, 0, 47, 11 - 3 * east, 0, -3},
        {1, 0, 47 + 1.5 * north, 11 + 4 * east, 4, 1.5},  // north of the eastward track: positive
        {3, 0, 47 + 0.3 * north, 11 + 5 * east, 5, 0.3},  // the higher value first
        {3, 1, 47 - 0.3 * north, 11 + 2 * east, 2, -0.3}, // south: negative
        {5, 0, 47 + 0.05 * north, 11 + 8 * east, 8, 0.05},
        {6, 0, 47 - 4 * north, 11 + 3 * east, 3, -4},
    };
    for (const Expected &e : expected) {
        const QStringList &f = byClass[std::size_t(e.cls)][e.row];
        SCOPED_TRACE(f.join(' ').toStdString());
        expectShortestDecimals(f);
        // positions read back exactly
        EXPECT_EQ(f[0].toDouble(), e.lat);
        EXPECT_EQ(f[1].toDouble(), e.lon);
        EXPECT_NEAR(f[2].toDouble(), e.km, 0.01);
        EXPECT_EQ(f[3].toFloat(), track.heightAt(f[2].toDouble()).value_or(-1));
        EXPECT_NEAR(f[3].toFloat(), 1000 + 12.3 * e.km, 0.2);
        EXPECT_NEAR(f[4].toDouble(), e.sideKm, 0.01);
    }

    // Without a track only the headings remain.
    EXPECT_EQ(sites_along_track(b.db, Track(), &count),
              "Metropolis\n################\ncity\n################\ntown\n################\n"
              "village\n################\nlocality\n################\ncol\n################\n"
              "peak\n################\n");
    EXPECT_EQ(count, 0);
}

TEST(SitesAlongTrack, ARoadTrackOfTheDemoRegion) {
    OSM db;
    const MvoLoadResult r = load_mvo_file(db, QString(MONTAVIO_DATA) + "/demo/andorra.mvo");
    ASSERT_TRUE(r.opened && r.complete) << r.error.toStdString();
    // A track along the roads from Andorra la Vella: at every crossroad the first road not
    // yet ridden to a crossroad not yet visited.
    float km = 1e10f;
    KOO *k = db.nearest_crossroad(42.5063, 1.5218, 0, 4, km);
    ASSERT_TRUE(k);
    std::set<KOO *> visited{k};
    std::vector<Neighbour *> links;
    while (links.size() < 60) {
        Neighbour *next = nullptr;
        for (Neighbour *n = k->neighbours->head; n && !next; n = n->next)
            if (n->way && n->way->typ <= 4 && n->to->neighbours && !visited.count(n->to))
                next = n;
        if (!next)
            break;
        links.push_back(next);
        k = next->to;
        visited.insert(k);
    }
    const Track track = Track::fromLinks(links);
    ASSERT_GT(track.length(), 3.0f);

    int count = 0;
    const auto byClass = parse(sites_along_track(db, track, &count));
    ASSERT_EQ(byClass.size(), 7u);
    int rows = 0;
    for (int c = 0; c < 7; ++c) {
        SCOPED_TRACE(kClasses[c].toStdString());
        // Each place of the class, in the list's order, is listed when well within reach and
        // left out when well beyond it.
        std::vector<const KOO *> expected, unclear;
        for (const auto &[value, e] : db.poiList(kLists[c])) {
            double nearest = 1e9;
            for (const TrackNode &n : track.nodes)
                nearest = std::min(
                    nearest, double(great_circle_km(e.node->lat, e.node->lon, n.point->lat, n.point->lon)));
            if (nearest < 0.98 * kReachKm[c])
                expected.push_back(e.node);
            else if (nearest < 1.02 * kReachKm[c])
                unclear.push_back(e.node);
        }
        ASSERT_TRUE(unclear.empty()) << "a place at the edge of reach makes this track a poor fixture";
        const auto &lines = byClass[std::size_t(c)];
        ASSERT_EQ(lines.size(), expected.size());
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const QStringList &f = lines[i];
            expectShortestDecimals(f);
            EXPECT_EQ(f[0].toDouble(), expected[i]->lat);
            EXPECT_EQ(f[1].toDouble(), expected[i]->lon);
            double side = 0;
            const double x = track.project(expected[i]->lat, expected[i]->lon, &side);
            EXPECT_EQ(f[2].toDouble(), x);
            EXPECT_EQ(f[3].toFloat(), track.heightAt(x).value_or(-1));
            EXPECT_GT(f[3].toFloat(), 800); // Andorra lies high: no height of 0 for a failed look-up
            EXPECT_EQ(f[4].toDouble(), side);
            EXPECT_LE(std::abs(side), kReachKm[c] * 1.02);
        }
        rows += int(lines.size());
    }
    EXPECT_EQ(count, rows);
    EXPECT_GT(count, 3);
}

TEST(SitesAlongTrack, APlaceAtAnEndWithAZeroLengthStepGetsTheHeightThere) {
    // The last step of the profile has no length, so interpolation at the end finds no step.
    const Track track = Track::fromCoordinates({47, 47, 47}, {11, 11 + 1 / 75.92, 11 + 1 / 75.92},
                                               {1000, 1010.5f, 1010.5f}, {0, 1, 1});
    ASSERT_FALSE(track.heightAt(1).has_value());
    NetworkBuilder b;
    b.place(kListVillage, 47, 11 + 1.2 / 75.92, 1, "beyond the end");
    const auto byClass = parse(sites_along_track(b.db, track));
    ASSERT_EQ(byClass[3].size(), 1u);
    EXPECT_EQ(byClass[3][0][2], "1");
    EXPECT_EQ(byClass[3][0][3], "1010.5");
}
