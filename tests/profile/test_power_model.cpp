// The power and speed model against an independent solution of the same power balance, on
// synthetic profiles and on a real routed track of the demo region.
#include "profile/least_time.h"
#include "profile/power_model.h"
#include "profile/power_statistics.h"

#include "demo_region.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

namespace {

// The power balance written out again: resistance minus the power curve at sea level.
double balance(const PowerParameters &p, double w, double v, double s, double windPart) {
    const double rho = 1013.25 * 100 / (287.058 * (p.temperature + 273.15)) * (p.airPressure / 1013.25);
    const double va = v - windPart;
    const double vkmh = 3.6 * va;
    const double cwA = p.cwAmin + (p.cwAmax - p.cwAmin) / (std::exp((vkmh - p.cwAvd) / p.cwAT) + 1);
    const double rolling = (s / std::sqrt(1 + s * s) + p.rollingResistance) * p.mass * 9.81 * v;
    const double air = cwA * rho * 0.5 * va * va * va;
    const double power = p.Pmax / (std::exp((3.6 * v - p.Pvd) / p.PT) + 1);
    (void)w;
    return rolling + air - power;
}

double bisect(const std::function<double(double)> &f, double lo, double hi) {
    for (int i = 0; i < 200; ++i) {
        const double mid = (lo + hi) / 2;
        (f(mid) > 0 ? hi : lo) = mid;
    }
    return (lo + hi) / 2;
}

// A straight track heading north with heights from a function of the distance (km).
Track straight_track(double km, const std::function<double(double)> &height, double stepKm = 0.01) {
    std::vector<double> lat, lon;
    std::vector<float> h, d;
    const int n = int(std::round(km / stepKm)) + 1;
    for (int i = 0; i < n; ++i) {
        const double x = i * stepKm;
        lat.push_back(45.0 + x / 111.195);
        lon.push_back(7.0);
        h.push_back(float(height(x)));
        d.push_back(float(x));
    }
    return Track::fromCoordinates(lat, lon, h, d);
}

} // namespace

TEST(PowerPhysics, EquilibriumSpeedMatchesBisectionOfThePowerBalance) {
    const PowerParameters p = default_power_parameters();
    const double w = beaufort_to_mps(4);
    const PowerPhysics ph(p, w);
    struct Case {
        const char *name;
        double s, windPart;
    };
    const Case cases[] = {
        {"level, calm", 0, 0},      {"8 % up, calm", 0.08, 0},     {"8 % down, calm", -0.08, 0},
        {"level, headwind", 0, -w}, {"8 % up, tailwind", 0.08, w}, {"8 % down, headwind", -0.08, -w},
        {"level, side wind", 0, w * std::cos(1.2)},
    };
    for (const Case &c : cases) {
        const auto f = [&](double v) { return balance(p, w, v, c.s, c.windPart); };
        const double expected = bisect(f, 0.01, 100);
        const double v = ph.equilibriumSpeed(c.s, c.windPart);
        EXPECT_LE(std::fabs(f(v)), 0.3 + 1e-9) << c.name;
        EXPECT_NEAR(v, expected, 0.02) << c.name;
    }
    // plausible figures for the default rider
    EXPECT_NEAR(ph.equilibriumSpeed(0, 0) * 3.6, 30, 8);
    EXPECT_LT(ph.equilibriumSpeed(0.08, 0) * 3.6, 20);
    EXPECT_GT(ph.equilibriumSpeed(-0.08, 0) * 3.6, 50);
}

TEST(PowerPhysics, WayTravelTimeRidesEachStepAtItsEquilibriumSpeedInTheDirectionOfTravel) {
    const PowerParameters p = default_power_parameters();
    const PowerPhysics ph(p, beaufort_to_mps(p.windStrength));
    // level 200 m, then 8 % up over 500 m, then 8 % down over 250 m
    const HeightSample samples[] = {{100, 0}, {100, 0.2f}, {140, 0.7f}, {120, 0.95f}};
    auto expected = [&](bool reversed) {
        double t = 0;
        for (int k = 1; k < 4; ++k) {
            const double dd = (samples[k].dist - samples[k - 1].dist) * 1000.0;
            double dh = samples[k].height - samples[k - 1].height;
            if (reversed)
                dh = -dh;
            const double v = bisect([&](double x) { return balance(p, 0, x, dh / dd, 0); }, 0.01, 100);
            t += dd / v;
        }
        return t;
    };
    const double forward = ph.travelTime(samples, 4, false), backward = ph.travelTime(samples, 4, true);
    EXPECT_NEAR(forward, expected(false), expected(false) * 2e-3);
    EXPECT_NEAR(backward, expected(true), expected(true) * 2e-3);
    // 500 m at 8 % take longer up than down
    EXPECT_GT(forward, backward + 40);
    EXPECT_EQ(ph.travelTime(samples, 1, false), 0.0f);
    // the same through a link of the network and its reverse copy
    Neighbour fwd, bwd;
    fwd.samples = bwd.samples = const_cast<HeightSample *>(samples);
    fwd.sampleCount = bwd.sampleCount = 4;
    bwd.backward = 1;
    EXPECT_FLOAT_EQ(link_travel_time(fwd, ph), forward);
    EXPECT_FLOAT_EQ(link_travel_time(bwd, ph), backward);
}

TEST(PowerPhysics, IterationsEndOnExtremeInputs) {
    struct Case {
        const char *name;
        std::function<void(PowerParameters &)> change;
    };
    const Case cases[] = {
        {"default", [](PowerParameters &) {}},
        {"no power", [](PowerParameters &p) { p.Pmax = 0; }},
        {"no drag area", [](PowerParameters &p) { p.cwAmax = p.cwAmin = 0; }},
        {"no mass", [](PowerParameters &p) { p.mass = 0; }},
        {"storm", [](PowerParameters &p) { p.windStrength = 12; }},
        {"zero widths", [](PowerParameters &p) { p.PT = p.cwAT = 0; }},
    };
    for (const Case &c : cases) {
        PowerParameters p = default_power_parameters();
        c.change(p);
        const PowerPhysics ph(p, beaufort_to_mps(p.windStrength));
        for (double s : {-1e6, -10.0, -1.0, -0.45, 0.0, 0.45, 1.0, 10.0, 1e6})
            for (double wind : {0.0, ph.w, -ph.w}) {
                const double v = ph.equilibriumSpeed(s, wind);
                EXPECT_TRUE(std::isfinite(v) && v >= kMinSpeed) << c.name << " s=" << s << " v=" << v;
            }
        // the whole model on a wall and a drop, ridden and run
        PowerModel model(&p);
        const Track wall = straight_track(0.2, [](double x) { return x < 0.1 ? 100 + 2000 * x : 300 - 3000 * (x - 0.1); });
        model.recompute(wall);
        ASSERT_GT(model.n(), 2);
        EXPECT_TRUE(std::isfinite(model.totalTime())) << c.name;
        model.params()->targetPower = 0;
        model.recalcRun();
        EXPECT_TRUE(std::isfinite(model.totalTime())) << c.name;
    }
}

TEST(PowerModel, LevelGroundHoldsTheStartSpeedAndBendsLimitIt) {
    PowerParameters p = default_power_parameters();
    p.windStrength = 0;
    PowerModel model(&p);
    model.recompute(straight_track(2.0, [](double) { return 200.0; }));
    ASSERT_GT(model.n(), 300);
    const double v0 = model.v[0];
    EXPECT_NEAR(v0, model.physics().equilibriumSpeed(0, 0), 1e-12);
    for (int i = 1; i < 20; ++i)
        EXPECT_NEAR(model.v[std::size_t(i)], v0, 0.02) << i;
    // straight: no limit from bends
    for (double b : model.bend)
        EXPECT_EQ(b, 1e100);

    // a hairpin: north 500 m, then back south beside it
    std::vector<double> lat, lon;
    for (int i = 0; i <= 50; ++i) {
        lat.push_back(45.0 + i * 0.01 / 111.195);
        lon.push_back(7.0);
    }
    for (int i = 0; i <= 50; ++i) {
        lat.push_back(45.0 + (50 - i) * 0.01 / 111.195);
        lon.push_back(7.0 + 0.0002);
    }
    Track hairpin = Track::fromLatLon(lat, lon);
    std::vector<float> h(hairpin.nodes.size(), 200.0f), d;
    for (const TrackNode &n : hairpin.nodes)
        d.push_back(n.dist);
    hairpin = Track::fromCoordinates(lat, lon, h, d);
    model.recompute(hairpin);
    std::size_t tightest = 0;
    for (std::size_t i = 0; i < model.bend.size(); ++i)
        if (model.bend[i] < model.bend[tightest])
            tightest = i;
    EXPECT_LT(model.bend[tightest], 30);
    EXPECT_NEAR(model.vmaxBend[tightest], std::sqrt(model.bend[tightest] * 5), 1e-9);
    EXPECT_LE(model.v[tightest], model.vmaxBend[tightest] + 1e-9);
    EXPECT_LT(model.v[tightest], v0 - 0.5);
    // braking starts before the bend: the limit before it grows by the braking rule
    for (std::size_t i = tightest - 5; i < tightest; ++i) {
        const double braking = std::sqrt(2 * model.step() * 2 + model.vmaxBend[i + 1] * model.vmaxBend[i + 1]);
        EXPECT_NEAR(model.vmaxBend[i], std::min(std::sqrt(model.bend[i] * 5), braking), 1e-9) << i;
        EXPECT_LE(model.v[i], model.vmaxBend[i] + 1e-9) << i;
    }
}

TEST(PowerModel, ModelModeOnARealTrackOfTheDemoRegion) {
    const Track &track = demo::long_track();
    ASSERT_GT(track.length(), 8.0f);
    PowerParameters p = default_power_parameters();
    PowerModel model(&p);
    QString steps;
    model.prepare(track);
    model.runModel(&steps);
    const int n = model.n();
    ASSERT_EQ(n, int(std::ceil(track.length() * 1000.0 / 5)) + 1);
    EXPECT_EQ(steps.count('\n'), n - 1);
    // a hilly ride of the default rider
    const double hours = model.totalTime() / 3600;
    const double kmh = model.totalMeanSpeed();
    EXPECT_GT(kmh, 8);
    EXPECT_LT(kmh, 35);
    EXPECT_NEAR(hours, track.length() / kmh, 0.02);
    EXPECT_GT(model.totalMeanPower(), 100);
    EXPECT_LT(model.totalMeanPower(), 320);
    const PowerModel::Shares sh = model.shares();
    EXPECT_NEAR(sh.flat + sh.brake + sh.climb, 100, 1e-9);
    EXPECT_GT(sh.flat, 0);
    EXPECT_GE(sh.brake, 0);
    for (int i = 0; i < n; ++i) {
        const std::size_t u = std::size_t(i);
        EXPECT_GE(model.v[u], kMinSpeed - 1e-12) << i;
        if (i > 0) {
            EXPECT_LE(model.v[u], model.vmaxBend[u] + 1e-9) << i;
            EXPECT_GT(model.seconds[u], model.seconds[u - 1]) << i;
        }
    }
    EXPECT_TRUE(model.summary().startsWith("<v> = "));
    EXPECT_TRUE(model.summary().contains("% Eclimb+wind"));
    // the model table: head plus one line per point, ten columns
    const QString table = model.modelTable();
    EXPECT_EQ(table.count('\n'), n + 1);
    EXPECT_TRUE(table.startsWith("distance [meter]\theight [meter]\tazimut\tbend\tvmax due to bend\tcalculated v\t"
                                 "seconds\tPower\tEnergy\tbpm\n"));
    // queries along the track and their range statistics
    const double mid = track.length() / 2;
    EXPECT_NEAR(model.heightAt(mid), *track.heightAt(mid), 15);
    EXPECT_GT(model.secondsAt(mid), 0);
    EXPECT_EQ(model.secondsAt(track.length() + 1), 0);
    EXPECT_NEAR(model.meanSpeed(0, mid) * (model.secondsAt(mid) - model.secondsAt(0)) / 3.6,
                (model.indexAt(mid) - model.indexAt(0)) * model.distance[1], 1e-6);
    EXPECT_GE(model.NP(0, mid), model.meanPower(0, mid) - 1e-9);
    for (auto stat : {&PowerModel::meanSpeed, &PowerModel::meanPower, &PowerModel::meanBpm, &PowerModel::NP,
                      &PowerModel::TRIMP})
        EXPECT_EQ((model.*stat)(mid, mid), 0);
}

TEST(PowerModel, RecordedDataWithAndWithoutPower) {
    PowerParameters p = default_power_parameters();
    PowerModel model(&p);
    const Track track = straight_track(1.0, [](double x) { return 300 + 20 * x; });
    std::vector<double> km, time, hr, watts;
    for (int i = 0; i <= 100; ++i) {
        km.push_back(i * 0.01);
        time.push_back(1600000000 + i * 2.0); // 5 m/s
        hr.push_back(130);
        watts.push_back(0);
    }
    model.loadRecorded(track, km, time, hr, watts, false);
    EXPECT_EQ(model.recordDate, 1600000000);
    EXPECT_TRUE(model.timeStamp);
    EXPECT_NEAR(model.totalTime(), 200, 2);
    EXPECT_NEAR(model.v[model.n() / 2], 5, 0.05);
    EXPECT_GT(model.power[std::size_t(model.n() / 2)], 50); // computed from the recorded speeds
    EXPECT_FALSE(model.summary().isEmpty());
    EXPECT_NEAR(model.bpmAt(0.5), 130, 1e-9);

    std::fill(watts.begin(), watts.end(), 200.0);
    model.loadRecorded(track, km, time, hr, watts, false);
    EXPECT_NEAR(model.powerAt(0.5), 200, 1e-9);
    EXPECT_NEAR(model.positiveEnergy(), model.energy.back(), 1e-9);
    EXPECT_TRUE(model.summary().isEmpty());

    // repeated times: the stamps are unusable
    for (std::size_t i = 50; i < time.size(); ++i)
        time[i] = time[49];
    model.loadRecorded(track, km, time, hr, watts, false);
    EXPECT_FALSE(model.timeStamp);
    EXPECT_TRUE(model.secondsRepeat());
}

// The main window asks the model to follow its track on every track change and whenever the
// power window is shown. A recording belongs to the track it was loaded for: it must survive
// those calls in every mode that still rides on the recorded times, come back when the model
// follows its track again after another one, and give way for good only when the user runs
// the rider's model on it.
TEST(PowerModel, RecordingStaysWithItsTrackUntilTheRidersModelReplacesIt) {
    PowerParameters p = default_power_parameters();
    PowerModel model(&p);
    const Track track = straight_track(1.0, [](double x) { return 300 + 20 * x; });
    const Track other = straight_track(1.2, [](double x) { return 300 + 20 * x; });
    std::vector<double> km, time, hr, watts;
    for (int i = 0; i <= 100; ++i) {
        km.push_back(i * 0.01);
        time.push_back(1600000000 + i * 2.0); // 5 m/s, far slower than the default rider
        hr.push_back(140);
        watts.push_back(180);
    }
    const auto load = [&](bool run) {
        model.loadRecorded(track, km, time, hr, watts, run);
        ASSERT_TRUE(model.holdsRecording());
    };
    const auto recorded = [&] {
        return model.holdsRecording() && model.totalBpm() > 139 && std::fabs(model.totalTime() - 200) < 3;
    };

    // with recorded power, and without it (filled in from the recorded times), and as a run
    for (double w : {180.0, 0.0})
        for (bool run : {false, true}) {
            std::fill(watts.begin(), watts.end(), w);
            load(run);
            const double powerBefore = model.totalMeanPower();
            EXPECT_FALSE(model.follow(track)) << w << run;
            EXPECT_TRUE(recorded()) << w << run;
            EXPECT_EQ(model.totalMeanPower(), powerBefore) << w << run;
            // another track gets the rider's model; back on the recorded track, the recording
            EXPECT_TRUE(model.follow(other)) << w << run;
            EXPECT_FALSE(model.holdsRecording());
            EXPECT_EQ(model.totalBpm(), 0);
            EXPECT_TRUE(model.follow(track)) << w << run;
            EXPECT_TRUE(recorded()) << w << run;
            EXPECT_EQ(model.totalMeanPower(), powerBefore) << w << run;
        }

    // recordings of several tracks each stay with their own; the oldest go when too many come
    std::vector<Track> tracks;
    for (std::size_t i = 0; i <= PowerModel::kKeptRecordings; ++i)
        tracks.push_back(straight_track(1.0 + 0.01 * double(i), [](double x) { return 300 + 20 * x; }));
    for (const Track &t : tracks)
        model.loadRecorded(t, km, time, hr, watts, false);
    EXPECT_FALSE(model.keepsRecordingOf(tracks.front()));
    for (std::size_t i = tracks.size(); i-- > 1;) {
        model.follow(tracks[i]);
        EXPECT_TRUE(model.holdsRecording()) << i;
        EXPECT_GT(model.totalBpm(), 139) << i;
    }

    // Recalc on the recorded times (the time-stamp flag set) keeps the recording
    load(false);
    ASSERT_TRUE(model.timeStamp);
    model.recalc();
    EXPECT_FALSE(model.follow(track));
    EXPECT_TRUE(recorded());
    // a model-mode Recalc of another track leaves the recording with its own track
    model.follow(other);
    model.recalc();
    model.follow(track);
    EXPECT_TRUE(recorded());

    // the time stamps ignored, Recalc runs the rider's model on the recorded track: it is gone
    for (bool run : {false, true}) {
        load(false);
        model.timeStamp = false;
        run ? model.recalcRun() : model.recalc();
        EXPECT_FALSE(model.holdsRecording()) << run;
        EXPECT_FALSE(model.keepsRecordingOf(track)) << run;
        EXPECT_TRUE(model.follow(track)) << run;
        EXPECT_EQ(model.totalBpm(), 0) << run;
        EXPECT_LT(model.totalTime(), 150) << run; // the default rider is faster than the recording
    }
}

TEST(PowerModel, RunModeHoldsTheTargetPower) {
    PowerParameters p = default_power_parameters();
    p.targetPower = 250;
    PowerModel model(&p);
    model.prepare(straight_track(1.0, [](double x) { return 500 + 50 * x; }));
    model.recalcRun();
    for (int i = 1; i < model.n(); ++i)
        EXPECT_NEAR(model.power[std::size_t(i)], 250, 0.1) << i;
    EXPECT_GT(model.v[10], 1.5);
    EXPECT_LT(model.v[10], 6);
}

TEST(PowerStatistics, NormalizedPowerAndTrimpAgainstHandValues) {
    // constant power: NP equals it
    const std::vector<double> s1 = {0, 5, 17, 40, 41, 90}, p1 = {0, 220, 220, 220, 220, 220};
    EXPECT_NEAR(normalized_power_between(s1, p1, 0, 5), 220, 1e-9);
    // a window of exactly 30 s is kept; at 40 s the window moves to start at 10 s
    const std::vector<double> s2 = {0, 10, 20, 30, 40}, p2 = {0, 100, 100, 100, 400};
    const double np = std::pow((std::pow(100.0, 4) * (10 + 20 + 30) + std::pow(200.0, 4) * 30) / 90, 0.25);
    EXPECT_NEAR(normalized_power_between(s2, p2, 0, 4), np, 1e-9);
    // equal times and bad indices give 0
    EXPECT_EQ(normalized_power_between(s2, p2, 2, 2), 0);
    EXPECT_EQ(normalized_power_between(s2, p2, 0, 7), 0);
    EXPECT_EQ(normalized_power_between(std::vector<double>{0, 0, 0}, std::vector<double>{0, 300, 300}, 0, 2), 0);

    // TRIMP with the 2018 limit of 169 bpm: 140 bpm lies between 0.76 and 0.84 of it
    const double w140 = (0.42 + (1 - 0.42) * (140 - 0.76 * 169) / ((0.84 - 0.76) * 169)) / 60;
    EXPECT_NEAR(trimp_weight(140, 169), w140, 1e-12);
    EXPECT_EQ(trimp_weight(90, 169), 0);    // below 0.575 of the limit
    EXPECT_NEAR(trimp_weight(250, 169), 5.0 / 60, 1e-12);
    EXPECT_EQ(trimp_weight(-5, 169), 0);
    const std::vector<double> s3 = {0, 60, 120, 180}, b3 = {0, 140, 140.7, 150};
    EXPECT_NEAR(trimp_between(s3, b3, 0, 3, 1514764800), 60 * w140 * 2, 1e-9);
    // a year later the limit is 0.8 bpm lower
    EXPECT_NEAR(heart_rate_limit(1514764800 + 31557600), 168.2, 1e-9);
    // mean heart rate weighted by time
    const std::vector<double> s4 = {0, 10, 40}, b4 = {0, 100, 160};
    EXPECT_NEAR(mean_bpm_between(s4, b4, 0, 2), (10 * 100 + 30 * 160) / 40.0, 1e-12);
}
