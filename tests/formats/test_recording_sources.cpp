// Recordings as the common sources write them: the same ride as GPX from Garmin Connect,
// a device, Strava and with default namespaces, and FIT files with positions that are none.
#include "fit_encoder.h"

#include "formats/fit_reader.h"
#include "formats/recording.h"
#include "formats/recording_analysis.h"
#include "network/geometry.h"
#include "profile/power_parameters.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>

#include <cmath>
#include <set>

namespace {

// The first two tests use this ride twice over: decoded to raw records that are written out again,
// and imported straight from the file as the reference for the figures.
const QString kRide = QString(MONTAVIO_TEST_DATA) + "/fit/Edge810-Vector-2013-08-16-15-35-10.fit";

// A file that can't be opened gives an empty list, not a failure. Tests that index into the
// records therefore assert the size first, or records[3000] would run past the end.
std::vector<FitRecord> records_of(const QString &path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return decode_fit(f.readAll()).records;
}

// The styles differ in their prefixes, their line breaks and above all in where the power stands:
// inside the TrackPointExtension (GarminConnect), in a PowerExtension of its own (Device,
// DefaultNamespace) or bare beside it (Strava).
enum class Style { GarminConnect, Device, Strava, DefaultNamespace };

// The records as the writer of each style lays them out.
QByteArray gpx_in_style(const std::vector<FitRecord> &records, Style style) {
    const QByteArray tpx = "\"http://www.garmin.com/xmlschemas/TrackPointExtension/v1\"";
    const QByteArray pwr = "\"http://www.garmin.com/xmlschemas/PowerExtension/v1\"";
    QByteArray b = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    switch (style) {
    case Style::GarminConnect:
        b +=
            "<gpx creator=\"Garmin Connect\" version=\"1.1\"\n  xmlns=\"http://www.topografix.com/GPX/1/1\"\n"
            "  xmlns:ns3=" +
            tpx + "\n  xmlns:ns2=\"http://www.garmin.com/xmlschemas/GpxExtensions/v3\">\n";
        break;
    case Style::Device:
        b += "<gpx xmlns=\"http://www.topografix.com/GPX/1/1\" xmlns:gpxtpx=" + tpx + " xmlns:gpxpx=" + pwr +
             " creator=\"Edge 810\" version=\"1.1\">\n";
        break;
    case Style::Strava:
        b += "<gpx creator=\"StravaGPX\" xmlns=\"http://www.topografix.com/GPX/1/1\" xmlns:gpxtpx=" + tpx +
             ">\n";
        break;
    case Style::DefaultNamespace:
        b += "<gpx xmlns=\"http://www.topografix.com/GPX/1/1\" version=\"1.1\">\n";
        break;
    }
    b += "<trk><trkseg>\n";
    for (const FitRecord &r : records) {
        const double lat = fit_degrees(r.lat), lon = fit_degrees(r.lon);
        // FIT counts seconds from its own epoch, so the offset moves them to the Unix one. The
        // cast comes before the addition so that the sum is made in 64 bits and can't wrap.
        // Qt::UTC is what makes the closing Z true.
        const QString time = QDateTime::fromSecsSinceEpoch(int64_t(r.timestamp) + kFitEpochOffset, Qt::UTC)
                                 .toString("yyyy-MM-ddThh:mm:ssZ");
        const std::optional<double> alt = fit_altitude_m(r);
        // One FIT position step is 180 / 2^31, about 8.4e-8 degrees, so nine decimals keep
        // neighbouring positions apart and the GPX distance stays comparable with the FIT one.
        const QByteArray head =
            QString("<trkpt lat=\"%1\" lon=\"%2\">").arg(lat, 0, 'f', 9).arg(lon, 0, 'f', 9).toUtf8();
        // FIT altitudes come in steps of 0.2 m, so one decimal loses nothing.
        const QByteArray ele = alt ? QString("<ele>%1</ele>").arg(*alt, 0, 'f', 1).toUtf8() : QByteArray();
        const QByteArray t = "<time>" + time.toUtf8() + "</time>";
        // The first arg() fills both %1 places and the second the %2 between them: el("hr", 140)
        // gives <hr>140</hr>.
        auto el = [](const char *name, int v) { return QString("<%1>%2</%1>").arg(name).arg(v).toUtf8(); };
        // These are FIT's markers for "no value" in each field's type: unsigned 8 and 16 bits,
        // signed 8 bits. Written out as numbers they would read as 255 bpm, 65535 W or 127 degrees
        // and spoil the means.
        const bool hr = r.heartRate != 0xff, cad = r.cadence != 0xff, power = r.power != 0xffff,
                   temp = r.temperature != 0x7f;
        QByteArray x;
        switch (style) {
        case Style::GarminConnect: // one element a line
            b += head + "\n" + ele + "\n" + t + "\n<extensions>\n<ns3:TrackPointExtension>\n";
            if (temp)
                b += el("ns3:atemp", r.temperature) + "\n";
            if (hr)
                b += el("ns3:hr", r.heartRate) + "\n";
            if (cad)
                b += el("ns3:cad", r.cadence) + "\n";
            // Here the power is a sibling of the heart rate, under the same ns3 prefix.
            if (power)
                b += el("ns3:power", r.power) + "\n";
            b += "</ns3:TrackPointExtension>\n</extensions>\n</trkpt>\n";
            break;
        case Style::Device:
            x = "<gpxtpx:TrackPointExtension>";
            if (temp)
                x += el("gpxtpx:atemp", r.temperature);
            if (hr)
                x += el("gpxtpx:hr", r.heartRate);
            if (cad)
                x += el("gpxtpx:cad", r.cadence);
            x += "</gpxtpx:TrackPointExtension>";
            if (power)
                x += "<gpxpx:PowerExtension>" + el("gpxpx:PowerInWatts", r.power) + "</gpxpx:PowerExtension>";
            b += head + ele + t + "<extensions>" + x + "</extensions></trkpt>\n";
            break;
        case Style::Strava:
            // The bare power element has no prefix and so falls into the GPX default namespace. It
            // comes before the TrackPointExtension, which a reader looking just inside that
            // element would miss.
            x = power ? el("power", r.power) : QByteArray();
            x += "<gpxtpx:TrackPointExtension>";
            if (temp)
                x += el("gpxtpx:atemp", r.temperature);
            if (hr)
                x += el("gpxtpx:hr", r.heartRate);
            if (cad)
                x += el("gpxtpx:cad", r.cadence);
            b += head + "\n " + ele + "\n " + t + "\n <extensions>" + x +
                 "</gpxtpx:TrackPointExtension></extensions>\n</trkpt>\n";
            break;
        case Style::DefaultNamespace:
            // The namespace is declared anew on the element itself, so its children carry plain
            // names such as hr and no prefix to go by.
            x = "<TrackPointExtension xmlns=" + tpx + ">";
            if (temp)
                x += el("atemp", r.temperature);
            if (hr)
                x += el("hr", r.heartRate);
            if (cad)
                x += el("cad", r.cadence);
            x += "</TrackPointExtension>";
            if (power)
                x += "<PowerExtension xmlns=" + pwr + ">" + el("PowerInWatts", r.power) + "</PowerExtension>";
            b += head + ele + t + "<extensions>" + x + "</extensions></trkpt>\n";
            break;
        }
    }
    return b + "</trkseg></trk></gpx>\n";
}

} // namespace

// Two comparisons with different strictness: against the FIT import within a tolerance, because
// GPX rounds, and between the writers exactly, because all four styles are fed the same rounded
// numbers.
TEST(RecordingSources, TheSameRideFromEveryWriterGivesTheSameFigures) {
    const std::vector<FitRecord> records = records_of(kRide);
    ASSERT_GT(records.size(), 4000u);
    const PowerParameters params = default_power_parameters();
    const RecordingSummary fit = summarise_recording(import_recording(kRide), params);
    // The figures are optionals that are dereferenced below, so a missing one has to end the test
    // here.
    ASSERT_TRUE(fit.meanHr && fit.trimp && fit.meanPowerW && fit.npW);
    struct Case {
        const char *writer;
        Style style;
    };
    const Case cases[] = {{"Garmin Connect (ns3)", Style::GarminConnect},
                          {"device (gpxtpx, gpxpx)", Style::Device},
                          {"Strava (bare power)", Style::Strava},
                          {"default namespaces", Style::DefaultNamespace}};
    // Filled by the first style and then the yardstick for the other three.
    std::vector<RecordedSample> first;
    std::optional<RecordingSummary> firstSummary;
    for (const Case &c : cases) {
        // The flag tells the importer which format the bytes are in: false for GPX, true for FIT.
        const Recording rec = import_recording_bytes(gpx_in_style(records, c.style), false);
        ASSERT_EQ(rec.samples.size(), size_t(fit.points)) << c.writer;
        const RecordingSummary s = summarise_recording(rec, params);
        ASSERT_TRUE(s.meanHr && s.trimp && s.meanPowerW && s.npW) << c.writer;
        // as the FIT file itself, up to the decimals GPX keeps
        auto near = [](double a, double b) { return std::abs(a - b) <= 1e-3 * std::abs(b); };
        EXPECT_TRUE(near(*s.meanHr, *fit.meanHr) && near(*s.trimp, *fit.trimp) &&
                    near(*s.meanPowerW, *fit.meanPowerW) && near(*s.npW, *fit.npW) &&
                    near(s.distanceKm, fit.distanceKm))
            << c.writer << ": " << *s.meanHr << " bpm, TRIMP " << *s.trimp << ", " << *s.meanPowerW
            << " W, NP " << *s.npW << " W, " << s.distanceKm << " km";
        // None of the four headers or tracks names a sport, so the class has to come out the same
        // without one.
        EXPECT_EQ(rec.activityClass, 1) << c.writer;
        if (first.empty()) {
            first = rec.samples;
            firstSummary = s;
            continue;
        }
        // and exactly as every other writer
        EXPECT_EQ(*s.meanHr, *firstSummary->meanHr) << c.writer;
        EXPECT_EQ(*s.trimp, *firstSummary->trimp) << c.writer;
        EXPECT_EQ(*s.meanPowerW, *firstSummary->meanPowerW) << c.writer;
        EXPECT_EQ(*s.npW, *firstSummary->npW) << c.writer;
        // Both lists were asserted to have fit.points entries, so one index serves both.
        for (std::size_t i = 0; i < first.size(); ++i) {
            const RecordedSample &a = first[i], &b = rec.samples[i];
            // NaN is unequal even to itself, so two samples that both lack a temperature need the
            // isnan branch. ASSERT stops at the first differing sample instead of reporting
            // thousands.
            ASSERT_TRUE(
                a.heartRate == b.heartRate && a.cadence == b.cadence && a.power == b.power &&
                a.time == b.time && a.lat == b.lat && a.height == b.height &&
                (a.temperature == b.temperature || (std::isnan(a.temperature) && std::isnan(b.temperature))))
                << c.writer << " sample " << i;
        }
    }
    // the file's cadence and temperature came through as well
    EXPECT_TRUE(
        std::any_of(first.begin(), first.end(), [](const RecordedSample &s) { return s.cadence > 0; }));
    EXPECT_TRUE(
        std::any_of(first.begin(), first.end(), [](const RecordedSample &s) { return s.temperature > 0; }));
}

// Checks the untouched ride first, so that a later difference comes from the spoilt positions and
// not from the encoder. Then it spoils some and compares the imported distance with one summed
// here over the good records.
TEST(RecordingSources, PositionsThatAreNoneAddNoDistance) {
    std::vector<FitRecord> records = records_of(kRide);
    ASSERT_GT(records.size(), 4000u);
    // the encoder writes the ride as the device did
    const Recording plain = import_recording_bytes(encode_fit(records), true, false);
    EXPECT_EQ(plain.samples.size(), records.size());
    EXPECT_EQ(plain.droppedSamples, 0);
    // Exact equality is possible because the encoder stores the same integers. Pause removal is
    // off on both sides.
    EXPECT_EQ(plain.samples.back().distance, import_recording(kRide, false).samples.back().distance);

    // a first fix 30 degrees off, two minutes without a fix, three fixes at 0/0 and one
    // jump of 2 km for a second
    std::set<std::size_t> spoilt = {0, 3000};
    // Degrees to FIT units: 30 / 180 * 2^31 gives 357913941. Being the very first record, it must
    // not become the point the others are measured from.
    records[0].lat += int32_t(30.0 / 180.0 * 2147483648.0);
    // 0.02 degrees of latitude are about 2.2 km, and the neighbours on both sides stay good, so
    // accepting the point would add the way there and back.
    records[3000].lat += int32_t(0.02 / 180.0 * 2147483648.0);
    for (std::size_t i = 1000; i < 1120; ++i) {
        records[i].lat = records[i].lon = kFitInvalidSint32;
        spoilt.insert(i);
    }
    for (std::size_t i = 2000; i < 2003; ++i) {
        // Unlike the invalid marker, 0/0 is a well-formed position in both formats, so it has to
        // be recognised by its value.
        records[i].lat = records[i].lon = 0;
        spoilt.insert(i);
    }
    // The expected distance in km. A spoilt record doesn't move prev, so a gap is bridged by one
    // straight line, from record 999 to 1120 for instance, and the sum starts at record 1.
    double valid = 0;
    const FitRecord *prev = nullptr;
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (spoilt.count(i))
            continue;
        const FitRecord &r = records[i];
        if (prev)
            valid += great_circle_km(fit_degrees(prev->lat), fit_degrees(prev->lon), fit_degrees(r.lat),
                                     fit_degrees(r.lon));
        prev = &r;
    }
    const QByteArray fit = encode_fit(records);
    struct Case {
        const char *format;
        Recording rec;
    };
    // The same spoilt records go through both readers: FIT carries the invalid marker itself, GPX
    // the number it turns into.
    const Case cases[] = {
        {"FIT", import_recording_bytes(fit, true, false)},
        {"GPX", import_recording_bytes(gpx_in_style(records, Style::Device), false, false)}};
    for (const Case &c : cases) {
        ASSERT_EQ(c.rec.samples.size(), records.size()) << c.format; // their heart rate, power and time stay
        // A dropped sample stays in the list. The count says how many were left out of the
        // distance, not how many are gone.
        EXPECT_EQ(c.rec.droppedSamples, int(spoilt.size())) << c.format;
        EXPECT_NEAR(c.rec.samples.back().distance, valid, 1e-6 * valid) << c.format;
    }
    // the ride as "analyse" reads it: its distance, and mean power <= NP <= max power
    const PowerParameters params = default_power_parameters();
    const RecordingSummary before = summarise_recording(import_recording(kRide), params);
    const RecordingSummary s = summarise_recording(import_recording_bytes(fit, true), params);
    EXPECT_EQ(s.droppedSamples, int(spoilt.size()));
    // The bridged gaps cut the corners of the real road, hence one per cent here and not the
    // millionth used above.
    EXPECT_NEAR(s.distanceKm, before.distanceKm, 0.01 * before.distanceKm);
    ASSERT_TRUE(s.meanPowerW && s.npW && s.maxPowerW);
    EXPECT_LE(*s.meanPowerW, *s.npW);
    EXPECT_LE(*s.npW, *s.maxPowerW);
    EXPECT_NEAR(*s.meanPowerW, *before.meanPowerW, 0.02 * *before.meanPowerW);
}

// Follows raw values through encoder, decoder and the scaling helpers. Plain and enhanced fields
// hold different values on purpose, so the result shows which was read.
TEST(RecordingSources, FitFieldsRoundTripTheirScaling) {
    // enhanced fields win over the plain ones; none of the real tables has them
    FitRecord r;
    r.timestamp = 1000;
    r.lat = 500000000, r.lon = 100000000;
    // The raw value is (metres + 500) * 5: 100 m gives 3000 and 102.4 m gives 3012.
    r.altitude = 3000, r.enhancedAltitude = 3012; // 100 m and 102.4 m
    r.speed = 1234, r.enhancedSpeed = 54321;      // m/s * 1000
    r.distance = 123456;                          // cm
    // A negative value shows that the field stays signed on the way through.
    r.temperature = -7;
    const std::vector<FitRecord> out = decode_fit(encode_fit({r, r})).records;
    ASSERT_EQ(out.size(), 2u);
    EXPECT_DOUBLE_EQ(*fit_altitude_m(out[0]), 102.4);
    EXPECT_DOUBLE_EQ(*fit_speed_mps(out[0]), 54.321);
    EXPECT_DOUBLE_EQ(*fit_distance_m(out[0]), 1234.56);
    EXPECT_EQ(out[0].temperature, -7);
    FitRecord plain = r;
    // All bits set means "no value" for a 32-bit field, so the helpers have to fall back to the
    // plain altitude and speed.
    plain.enhancedAltitude = 0xffffffffu, plain.enhancedSpeed = 0xffffffffu;
    const FitRecord back = decode_fit(encode_fit({plain})).records.at(0);
    EXPECT_DOUBLE_EQ(*fit_altitude_m(back), 100.0);
    EXPECT_DOUBLE_EQ(*fit_speed_mps(back), 1.234);
    // A fresh record holds no values, and the helpers say so with an empty optional instead of a
    // scaled marker.
    EXPECT_FALSE(fit_altitude_m(FitRecord()).has_value());
    EXPECT_FALSE(fit_speed_mps(FitRecord()).has_value());
    // 500000000 * 180 / 2^31 = 41.909515.
    EXPECT_NEAR(fit_degrees(r.lat), 41.909515, 1e-6);
    // Two records with the same time and place still give two samples.
    const Recording rec = import_recording_bytes(encode_fit({r, r}), true);
    ASSERT_EQ(rec.samples.size(), 2u);
    EXPECT_EQ(rec.samples[0].temperature, -7);
    EXPECT_DOUBLE_EQ(rec.samples[0].height, 102.4);
}

TEST(RecordingSources, RealRecordingsOfEveryRecorderMeasureTheDevicesDistance) {
    // Distance without the pause removal against the device's own distance field; the
    // recorders write records without a position (before the first fix, in tunnels, between
    // sensor readings), which count as dropped.
    struct Case {
        const char *recorder, *file;
        int dropped;
    };
    // The last column pins the exact number of records without a usable position, so a change in
    // decoding or in the dropping rule shows up per recorder.
    const Case cases[] = {
        {"Garmin Edge 500", "garmin-edge-500-activity.fit", 9},
        {"Garmin Edge 500 (2)", "sample-activity.fit", 133},
        {"Garmin Edge 810 with Vector pedals", "Edge810-Vector-2013-08-16-15-35-10.fit", 0},
        {"Garmin Edge 820", "garmin-edge-820-bike.fit", 0},
        {"Garmin Fenix 2", "activity-small-fenix2-run.fit", 0},
        {"Garmin Fenix 5", "garmin-fenix-5-bike.fit", 0},
        {"Garmin, four files chained", "sample_mulitple_header.fit", 311},
        {"Wahoo ELEMNT BOLT", "elemnt-bolt-no-application-id-inside-developer-data-id.fit", 1},
        {"Coros Pace 2", "coros-pace-2-cycling-misaligned-fields.fit", 967},
        {"Strava Android app", "strava-android-app-201.10-b1218918.fit", 236},
    };
    const PowerParameters params = default_power_parameters();
    for (const Case &c : cases) {
        const QString path = QString(MONTAVIO_TEST_DATA) + "/fit/" + c.file;
        // The largest value is taken, not the last, because a record may lack the field and then
        // counts as 0.
        double device = 0;
        for (const FitRecord &r : records_of(path))
            device = std::max(device, fit_distance_m(r).value_or(0));
        const Recording rec = import_recording(path, false);
        ASSERT_FALSE(rec.samples.empty()) << c.recorder;
        EXPECT_EQ(rec.droppedSamples, c.dropped) << c.recorder;
        // Samples hold kilometres and the device field metres. The sum over positions and the
        // device's own measurement differ, so 4 per cent is allowed: 400 m on 10 km.
        EXPECT_NEAR(rec.samples.back().distance * 1000, device, 0.04 * device) << c.recorder;
        const RecordingSummary s = summarise_recording(import_recording(path), params);
        // Recordings without power have no figures to put in order.
        if (s.meanPowerW) {
            EXPECT_LE(*s.meanPowerW, *s.npW) << c.recorder;
            EXPECT_LE(*s.npW, *s.maxPowerW) << c.recorder;
        }
    }
}
