// Cleaning and classification of recordings, the analysis, import onto the network and the
// training diary.
#include "../profile/demo_region.h"

#include "elevation/height_server.h"
#include "formats/gpx_writer.h"
#include "formats/recording.h"
#include "formats/recording_analysis.h"
#include "formats/training_diary.h"
#include "network/geometry.h"
#include "profile/power_parameters.h"
#include "routing/route_search.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>

#include <cmath>
#include <iostream>

namespace {

// A ride north from 47 N at `speed` m/s, one sample a second.
std::vector<RecordedSample> ride(int n, double speed, int32_t t0 = 1600000000) {
    std::vector<RecordedSample> s(static_cast<std::size_t>(n));
    const double degPerM = 1.0 / 111195.0;
    for (int i = 0; i < n; ++i) {
        s[size_t(i)].lat = 47.0 + i * speed * degPerM;
        s[size_t(i)].lon = 11.0;
        s[size_t(i)].time = t0 + i;
        s[size_t(i)].height = 500 + 0.1 * i;
        s[size_t(i)].heartRate = 130;
    }
    return s;
}

QByteArray gpx_of(const std::vector<RecordedSample> &s, bool withHr = true) {
    QByteArray b = "<?xml version=\"1.0\"?>\n<gpx><trk><trkseg>\n";
    for (const RecordedSample &x : s) {
        const qint64 t = x.time;
        const QDateTime dt = QDateTime::fromSecsSinceEpoch(t, Qt::UTC);
        b += QString("<trkpt lat=\"%1\" lon=\"%2\"><ele>%3</ele><time>%4Z</time>")
                 .arg(x.lat, 0, 'f', 9)
                 .arg(x.lon, 0, 'f', 9)
                 .arg(x.height)
                 .arg(dt.toString("yyyy-MM-ddThh:mm:ss"))
                 .toUtf8();
        if (withHr)
            b += QString("<extensions><gpxtpx:hr>%1</gpxtpx:hr></extensions>").arg(x.heartRate).toUtf8();
        if (x.power > 0)
            b += QString("<power>%1</power>").arg(x.power).toUtf8();
        b += "</trkpt>\n";
    }
    return b + "</trkseg></trk></gpx>\n";
}

} // namespace

TEST(Recording, TenMinuteStopDisappears) {
    std::vector<RecordedSample> s = ride(200, 5);
    // stand still from sample 100 for ten minutes: the same place, 600 s later
    std::vector<RecordedSample> stopped(s.begin(), s.begin() + 101);
    RecordedSample still = s[100];
    for (int k = 1; k <= 10; ++k) {
        still.time = s[100].time + 60 * k;
        stopped.push_back(still);
    }
    for (std::size_t i = 101; i < s.size(); ++i) {
        RecordedSample x = s[i];
        x.time += 600;
        stopped.push_back(x);
    }
    const Recording rec = import_recording_bytes(gpx_of(stopped), false);
    ASSERT_EQ(rec.samples.size(), 200u);
    EXPECT_EQ(rec.samples.back().time, s.back().time); // ten minutes earlier than recorded
    EXPECT_EQ(rec.rawDuration, 799);
    EXPECT_NEAR(rec.samples.back().distance, 199 * 5 / 1000.0, 1e-3);
    // without the pause flag nothing is removed
    EXPECT_EQ(import_recording_bytes(gpx_of(stopped), false, false).samples.size(), 210u);
}

TEST(Recording, NothingRemovedWithoutPlausibleMovement) {
    // points without times: all speeds count as 0
    std::vector<RecordedSample> s = ride(30, 5);
    for (RecordedSample &x : s)
        x.time = 0;
    std::vector<RecordedSample> copy = s;
    compute_distances(copy);
    remove_pauses(copy);
    EXPECT_EQ(copy.size(), s.size());
}

TEST(Recording, HeartRateLimitsAndGpxWithoutHeartRate) {
    std::vector<RecordedSample> s(5);
    const double in[] = {255, 254, 196, 60, 120};
    const double out[] = {75, 195, 195, 75, 120};
    for (int i = 0; i < 5; ++i)
        s[size_t(i)].heartRate = in[i];
    limit_heart_rates(s);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(s[size_t(i)].heartRate, out[i]);
    const Recording rec = import_recording_bytes(gpx_of(ride(40, 5), false), false);
    ASSERT_FALSE(rec.samples.empty());
    for (const RecordedSample &x : rec.samples)
        EXPECT_EQ(x.heartRate, 75);
    EXPECT_FALSE(rec.hasHeartRate);
}

TEST(Recording, HeightSmoothingKeepsTheSumAndSpreadsASpike) {
    std::vector<RecordedSample> s(7);
    s[3].height = 90;
    smooth_heights(s);
    double sum = 0;
    for (const RecordedSample &x : s)
        sum += x.height;
    EXPECT_NEAR(sum, 90, 1e-9);
    EXPECT_LT(s[3].height, 90);
    EXPECT_GT(s[2].height, 0);
    EXPECT_GT(s[4].height, 0);
}

TEST(Recording, SamplesWithoutPositionOrHeightKeepTheirValuesAndAddNoDistance) {
    // 11.1 m a second northwards at 500 m; the third point lies at 0/0, the fourth outside the
    // globe, the fifth has a height out of range, the sixth a power out of range
    struct Point {
        const char *lat, *lon, *ele;
        int power;
    };
    const Point points[] = {{"47.0000", "11", "500", 100},   {"47.0001", "11", "500", 101},
                            {"0", "0", "500", 102},          {"91", "11", "500", 103},
                            {"47.0004", "11", "10001", 104}, {"47.0005", "11", "500", 3000},
                            {"47.0006", "11", "500", 106}};
    QByteArray b;
    int i = 0;
    for (const Point &p : points)
        b +=
            QString("<trkpt lat='%1' lon='%2'><ele>%3</ele><time>2020-01-01T00:00:%4Z</time><power>%5</power>"
                    "</trkpt>\n")
                .arg(p.lat, p.lon, p.ele)
                .arg(i++, 2, 10, QChar('0'))
                .arg(p.power)
                .toUtf8();
    const Recording rec = import_recording_bytes(b, false, false);
    ASSERT_EQ(rec.samples.size(), 7u);
    EXPECT_EQ(rec.droppedSamples, 2);
    const double step = great_circle_km(47.0, 11, 47.0001, 11);
    for (std::size_t k = 0; k < 7; ++k) {
        const RecordedSample &x = rec.samples[k];
        EXPECT_NEAR(x.distance, double(k) * step, 1e-6) << k;
        EXPECT_NEAR(x.lat, 47.0 + 0.0001 * double(k), 1e-9) << k; // on the way between the neighbours
        EXPECT_EQ(x.lon, 11) << k;
        EXPECT_EQ(x.height, 500) << k; // the height out of range came from the neighbours
        EXPECT_EQ(x.time, 1577836800 + int(k)) << k;
        EXPECT_EQ(x.power, k == 5 ? 0 : 100 + int(k)) << k;
    }
    // times going back within a stretch without positions do not take the distance back
    const Recording back =
        import_recording_bytes("<trkpt lat='47' lon='11'><time>2020-01-01T00:00:00Z</time></trkpt>\n"
                               "<trkpt lat='0' lon='0'><time>2020-01-01T00:00:08Z</time></trkpt>\n"
                               "<trkpt lat='0' lon='0'><time>2020-01-01T00:00:03Z</time></trkpt>\n"
                               "<trkpt lat='47.001' lon='11'><time>2020-01-01T00:00:10Z</time></trkpt>\n",
                               false, false);
    ASSERT_EQ(back.samples.size(), 4u);
    for (std::size_t k = 1; k < 4; ++k)
        EXPECT_GE(back.samples[k].distance, back.samples[k - 1].distance) << k;
    // no usable position at all: no samples
    EXPECT_TRUE(
        import_recording_bytes("<trkpt lat='0' lon='0'></trkpt><trkpt lat='95' lon='1'></trkpt>", false)
            .samples.empty());
}

TEST(Recording, Classification) {
    struct Case {
        const char *name;
        double speed, power, cadence;
        int expected;
    };
    const Case cases[] = {
        {"slow ride with power", 3, 150, 80, 1},
        {"fast ride", 10, 0, 0, 1},
        {"ride without cadence", 5, 0, 0, 2},
        {"run", 3, 0, 85, 3},
    };
    for (const Case &c : cases) {
        std::vector<RecordedSample> s = ride(100, c.speed);
        for (RecordedSample &x : s) {
            x.power = c.power;
            x.cadence = c.cadence;
        }
        compute_distances(s);
        EXPECT_EQ(classify(s), c.expected) << c.name;
    }
    EXPECT_EQ(classify({}), 3); // no samples: cadence figure 180
}

TEST(Recording, UnreadableFilesGiveNoSamples) {
    EXPECT_TRUE(import_recording("/nonexistent/ride.gpx").samples.empty());
    EXPECT_TRUE(import_recording("/nonexistent/ride.fit").samples.empty());
    EXPECT_TRUE(import_recording(QString(MONTAVIO_TEST_DATA) + "/fit/nametest.FIT").samples.empty());
    EXPECT_FALSE(recorded_arrays(Recording()).has_value());
}

TEST(RecordingAnalysis, SummaryOfARealRideWithPower) {
    const Recording rec =
        import_recording(QString(MONTAVIO_TEST_DATA) + "/fit/Edge810-Vector-2013-08-16-15-35-10.fit");
    const RecordingSummary s = summarise_recording(rec, default_power_parameters());
    EXPECT_EQ(s.points, int(rec.samples.size()));
    EXPECT_GT(s.distanceKm, 10);
    EXPECT_GE(s.durationS, s.movingS);
    EXPECT_GT(s.movingS, 0);
    ASSERT_TRUE(s.meanPowerW && s.npW && s.maxPowerW);
    EXPECT_GT(*s.meanPowerW, 50);
    EXPECT_LT(*s.meanPowerW, 500);
    EXPECT_GE(*s.npW, *s.meanPowerW * 0.9);
    EXPECT_GE(*s.maxPowerW, *s.meanPowerW);
    // a walk without power or heart rate
    const Recording walk =
        import_recording(QString(MONTAVIO_TEST_DATA) + "/gpx/srtmpy/setnjica-kod-karojbe.gpx");
    const RecordingSummary w = summarise_recording(walk, default_power_parameters());
    EXPECT_FALSE(w.meanPowerW || w.npW || w.maxPowerW || w.meanHr || w.trimp);
    EXPECT_GT(w.ascentM, 10);
}

TEST(RecordingAnalysis, HeightsFromTheHeightData) {
    HeightServer hs;
    hs.setSource(HeightResolution::SRTM3, QString(MONTAVIO_DATA) + "/hgt");
    Recording rec = import_recording(QString(MONTAVIO_TEST_DATA) + "/gpx/gh-andorra_for_map_matching.gpx");
    ASSERT_GT(rec.samples.size(), 10u);
    for (RecordedSample &x : rec.samples)
        x.height = 0;
    heights_from_height_data(hs, rec);
    for (const RecordedSample &x : rec.samples)
        EXPECT_GT(x.height, 900) << x.lat << " " << x.lon; // Andorra's valleys lie above 900 m
}

TEST(RecordingAnalysis, LoopsAreCut) {
    std::vector<KOO> k(40);
    std::vector<KOO *> c;
    for (int i = 0; i < 30; ++i)
        c.push_back(&k[size_t(i)]);
    // 5 .. 9 then back to 5: a loop
    c.insert(c.begin() + 10, &k[5]);
    cut_loops(c, [](KOO *p) { return p; });
    ASSERT_EQ(c.size(), 26u); // 6 .. 9 and the second 5 are gone
    EXPECT_EQ(c[5], &k[5]);
    EXPECT_EQ(c[6], &k[10]);
}

// A ride along a routed demo tour as a device records it: a position every 8 m with a little
// noise, one a second.
QByteArray recorded_ride(const Track &t) {
    std::vector<RecordedSample> s;
    int i = 0;
    for (double x = 0; x <= t.length(); x += 0.008, ++i) {
        RecordedSample r;
        t.positionAt(x, r.lat, r.lon);
        r.lat += 4e-6 * ((i * 7919) % 11 - 5) / 5.0; // up to 0.4 m
        r.lon += 5e-6 * ((i * 104729) % 13 - 6) / 6.0;
        r.height = t.heightAt(x).value_or(0);
        r.time = 1600000000 + i;
        r.heartRate = 140;
        s.push_back(r);
    }
    return gpx_of(s);
}

TEST(RecordingAnalysis, ImportedRecordingFollowsTheNetwork) {
    const Recording rec = import_recording_bytes(recorded_ride(demo::long_track()), false);
    OSM &db = demo::network();
    const std::vector<SnappedCrossroad> crossroads = snapped_crossroads(db, rec.samples, 0, 4);
    ASSERT_GT(crossroads.size(), 3u);
    RouteSearch search(&db);
    search.ensureSlots(false);
    const Track t = route_through(crossroads, [&](KOO *a, KOO *b) {
                        search.resetLabels();
                        return search.pairRoute(a, b, 4, 0);
                    }).track;
    ASSERT_FALSE(t.empty());
    const double recorded = rec.samples.back().distance;
    EXPECT_NEAR(t.length(), recorded, 0.01 * recorded) << "recorded " << recorded;
    // the map-matching example of the Andorra extract snaps to the crossroads it passes
    const Recording real =
        import_recording(QString(MONTAVIO_TEST_DATA) + "/gpx/gh-andorra_for_map_matching.gpx");
    EXPECT_EQ(real.samples.size(), 21u);
    for (const SnappedCrossroad &k : snapped_crossroads(db, real.samples, 0, 10))
        EXPECT_LE(k.offKm, 0.1);
}

TEST(RecordingAnalysis, SparsePointsOfAPlannedRouteFindTheCrossroadsBetweenThem) {
    // points 320 m apart, at bends rather than at crossroads, as planners export shapes
    const Track &t = demo::long_track();
    std::vector<RecordedSample> dense, sparse;
    int i = 0;
    for (double x = 0; x <= t.length(); x += 0.008, ++i) {
        RecordedSample r;
        t.positionAt(x, r.lat, r.lon);
        r.distance = x;
        dense.push_back(r);
        if (i % 40 == 0)
            sparse.push_back(r);
    }
    sparse.push_back(dense.back());
    OSM &db = demo::network();
    const std::size_t all = snapped_crossroads(db, dense, 0, 4).size();
    const std::vector<SnappedCrossroad> c = snapped_crossroads(db, sparse, 0, 4);
    EXPECT_GT(c.size(), all * 8 / 10) << all;
    RouteSearch search(&db);
    search.ensureSlots(false);
    const MatchedRecording m = route_through(c, [&](KOO *a, KOO *b) {
        search.resetLabels();
        return search.pairRoute(a, b, 4, 0);
    });
    EXPECT_EQ(m.bridges, 0);
    EXPECT_NEAR(m.track.length(), t.length(), 0.02 * t.length());
}

TEST(RecordingAnalysis, ImportGoesOnAfterAStretchItCannotRoute) {
    // Six crossroads in the middle of the ride are linked to the rest only by roads outside
    // the way-type window: no route leads into or out of them, only among them.
    const Recording rec = import_recording_bytes(recorded_ride(demo::long_track()), false);
    OSM &db = demo::network();
    const std::vector<SnappedCrossroad> c = snapped_crossroads(db, rec.samples, 0, 4);
    ASSERT_GT(c.size(), 20u);
    const std::size_t first = c.size() / 2, last = first + 5;
    auto inStretch = [&](KOO *k) {
        for (std::size_t i = first; i <= last; ++i)
            if (c[i].crossroad == k)
                return true;
        return false;
    };
    RouteSearch search(&db);
    search.ensureSlots(false);
    const MatchedRecording m = route_through(
        c,
        [&](KOO *a, KOO *b) -> std::optional<Track> {
            if (inStretch(a) != inStretch(b))
                return std::nullopt;
            search.resetLabels();
            return search.pairRoute(a, b, 4, 0);
        },
        rec.samples);
    ASSERT_FALSE(m.track.empty());
    // the whole ride, not only the part before the stretch
    EXPECT_EQ(m.track.lastPoint(), c.back().crossroad);
    const double recorded = c.back().km - c.front().km;
    EXPECT_NEAR(m.track.length(), recorded, 0.02 * recorded);
    // bridged into the stretch and out of it, along the recording
    EXPECT_EQ(m.bridges, 2);
    const double expected = (c[first].km - c[first - 1].km) + (c[last + 1].km - c[last].km);
    EXPECT_NEAR(m.unmatchedKm, expected, 1e-9);
    EXPECT_NEAR(m.bridgeKm, expected, 0.05);
    int onNetwork = 0;
    for (const TrackNode &n : m.track.nodes)
        onNetwork += n.point->id() != -1;
    EXPECT_GT(onNetwork, m.track.nodeCount() / 2);
    // distances grow along the joined track and its profile
    for (int i = 1; i < m.track.nodeCount(); ++i)
        ASSERT_GE(m.track.nodes[size_t(i)].dist, m.track.nodes[size_t(i - 1)].dist) << i;
    for (int i = 1; i < m.track.profileCount(); ++i)
        ASSERT_GE(m.track.profile[size_t(i)].dist, m.track.profile[size_t(i - 1)].dist) << i;
}

TEST(TrainingDiary, LinesPerDay) {
    // a ride with power two days before a recorded run (garmin-fenix-5-run.fit, 2017-06-11)
    QTemporaryDir dir;
    std::vector<RecordedSample> a = ride(300, 8, 1497191649 - 2 * 86400);
    for (RecordedSample &x : a)
        x.power = 200;
    QFile fa(dir.filePath("a.gpx"));
    ASSERT_TRUE(fa.open(QIODevice::WriteOnly));
    fa.write(gpx_of(a));
    fa.close();
    const QString run = QString(MONTAVIO_TEST_DATA) + "/fit/garmin-fenix-5-run.fit";
    ASSERT_EQ(import_recording(run).activityClass, 3);
    QStringList seen;
    const TrainingDiary d =
        make_training_diary({fa.fileName(), run, dir.filePath("missing.fit"), fa.fileName()}, nullptr,
                            default_power_parameters(), [&](const QString &s) { seen << s; });
    EXPECT_EQ(d.filesRead, 2);
    EXPECT_EQ(d.stoppedAt, dir.filePath("missing.fit"));
    EXPECT_EQ(seen.size(), 3);
    EXPECT_EQ(seen[0], QString("analysing %1 ...").arg(fa.fileName()));
    const QStringList lines = d.table().split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 3);
    const QStringList ride1 = lines[0].split('\t'), empty = lines[1].split('\t'),
                      runLine = lines[2].split('\t');
    ASSERT_EQ(ride1.size(), 42); // 41 cells and the rest of the line
    EXPECT_EQ(ride1[0], "130");  // mean heart rate
    EXPECT_EQ(ride1[1], "2.4");  // km of class 1
    EXPECT_EQ(ride1[2], "28.8"); // km/h
    EXPECT_EQ(ride1[3], "");
    EXPECT_FALSE(ride1[4].isEmpty()); // NP
    EXPECT_EQ(ride1[34], "");         // no run
    for (const QString &c : empty)
        EXPECT_TRUE(c.isEmpty());
    EXPECT_EQ(runLine[34], "0.2"); // class 3 km
    EXPECT_EQ(runLine[1], "");
    EXPECT_FALSE(runLine[39].isEmpty()); // class 3 minutes
    EXPECT_EQ(runLine[40], "");
}
