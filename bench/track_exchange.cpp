// Figures of the track exchange formats on real recordings:
//  - FIT decoding in MB/s (budget at least 100 MB/s), against a pass of the file CRC alone
//    over the same bytes (the least any decoder must do),
//  - GPX reading in MB/s (budget at least 100 MB/s) of a large file made from a real walk,
//    against a count of its lines (memchr over the same bytes),
//  - the whole "analyse gpx/fit" of a 5-hour ride: reading, cleaning, classification, the
//    power model with the recorded data and the profile texts (budget 200 ms).
// Usage: bench_track_exchange [ride.fit]  (default: the Wahoo ELEMNT ride of the shared data,
// else the Edge 810 ride of the test data)
#include "formats/fit_reader.h"
#include "formats/gpx_reader.h"
#include "formats/gpx_writer.h"
#include "formats/recording.h"
#include "formats/recording_analysis.h"
#include "profile/power_model.h"
#include "profile/power_parameters.h"
#include "profile/profile_texts.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <vector>

namespace {

QByteArray bytes_of(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// CPU time of this thread in ms: what the work costs, whatever else the shared machine runs.
double cpu_ms() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Median CPU milliseconds of `runs` calls.
double median_ms(int runs, const std::function<void()> &f) {
    std::vector<double> t;
    for (int i = 0; i < runs; ++i) {
        const double c = cpu_ms();
        f();
        t.push_back(cpu_ms() - c);
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

// A GPX ride of `seconds` samples, one a second, along a real walk's positions stretched to
// a ride: heights, times, heart rate and power as a bike computer writes them.
QByteArray ride_gpx(const std::vector<GpxPoint> &walk, int seconds) {
    QByteArray b = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gpx version=\"1.1\" creator=\"bench\" "
                   "xmlns=\"http://www.topografix.com/GPX/1/1\">\n<trk><trkseg>\n";
    const int64_t t0 = 1600000000;
    const std::size_t n = walk.size();
    for (int i = 0; i < seconds; ++i) {
        // back and forth along the walk, a point every second
        const std::size_t k = std::size_t(i) % (2 * n - 2);
        const GpxPoint &p = walk[k < n ? k : 2 * n - 2 - k];
        const double wobble = 1e-5 * std::sin(i * 0.1);
        b += "<trkpt lat=\"" + fixed_round_trip(p.lat + wobble) + "\" lon=\"" + fixed_round_trip(p.lon) + "\">";
        b += "<ele>" + QByteArray::number(p.height + 20 * std::sin(i / 600.0), 'f', 1) + "</ele>";
        b += "<time>" + QDateTime::fromSecsSinceEpoch(t0 + i, Qt::UTC).toString(Qt::ISODate).toUtf8() + "</time>";
        b += "<extensions><power>" + QByteArray::number(150 + (i * 37) % 200) +
             "</power><gpxtpx:TrackPointExtension><gpxtpx:hr>" + QByteArray::number(120 + (i / 60) % 40) +
             "</gpxtpx:hr></gpxtpx:TrackPointExtension></extensions></trkpt>\n";
    }
    return b + "</trkseg></trk></gpx>\n";
}

} // namespace

int main(int argc, char **argv) {
    QString fitPath = argc > 1 ? QString(argv[1])
                               : QString(MONTAVIO_SHARED_DATA) + "/fit/fitparse/2019-02-17-062644-ELEMNT-297E-195-0.fit";
    QByteArray fit = bytes_of(fitPath);
    if (fit.isEmpty()) {
        fitPath = QString(MONTAVIO_TEST_DATA) + "/fit/Edge810-Vector-2013-08-16-15-35-10.fit";
        fit = bytes_of(fitPath);
    }
    if (fit.isEmpty()) {
        std::fprintf(stderr, "bench_track_exchange: no FIT file\n");
        return 1;
    }
    const double fitMb = fit.size() / 1e6;
    std::size_t records = 0;
    const double fitMs = median_ms(21, [&] { records = decode_fit(fit).records.size(); });
    uint16_t crc = 0;
    const double crcMs = median_ms(21, [&] {
        crc = fit_crc(reinterpret_cast<const uint8_t *>(fit.constData()), std::size_t(fit.size()));
    });
    std::printf("FIT decoding: %s, %.2f MB, %zu records: %.2f ms = %.0f MB/s (CRC alone %.0f MB/s, ratio %.2f)\n",
                qPrintable(fitPath.section('/', -1)), fitMb, records, fitMs, fitMb / (fitMs / 1e3),
                fitMb / (crcMs / 1e3), fitMs / crcMs);

    const GpxReadResult walk = read_gpx(QString(MONTAVIO_TEST_DATA) + "/gpx/srtmpy/setnjica-kod-karojbe.gpx");
    if (walk.points.size() < 2) {
        std::fprintf(stderr, "bench_track_exchange: no GPX walk\n");
        return 1;
    }
    const QByteArray big = ride_gpx(walk.points, 200000); // about 55 hours, 40 MB
    const double gpxMb = big.size() / 1e6;
    std::size_t points = 0;
    const double gpxMs = median_ms(5, [&] { points = parse_gpx(big).points.size(); });
    std::size_t lines = 0;
    const double lineMs = median_ms(5, [&] {
        lines = 0;
        const char *p = big.constData(), *e = p + big.size();
        while ((p = static_cast<const char *>(std::memchr(p, '\n', std::size_t(e - p))))) {
            ++lines;
            ++p;
        }
    });
    std::printf("GPX reading: %.1f MB, %zu points: %.1f ms = %.0f MB/s (line count %.0f MB/s, ratio %.1f)\n", gpxMb,
                points, gpxMs, gpxMb / (gpxMs / 1e3), gpxMb / (lineMs / 1e3), gpxMs / lineMs);

    // the 5-hour ride, from bytes in memory as the file would give them
    const QByteArray ride = ride_gpx(walk.points, 5 * 3600);
    PowerParameters params = default_power_parameters();
    QString title;
    double km = 0;
    const double analyseMs = median_ms(9, [&] {
        const Recording rec = import_recording_bytes(ride, false);
        const std::optional<RecordedArrays> a = recorded_arrays(rec);
        const Track t = recording_track(*a);
        PowerModel model(&params);
        load_recorded(model, t, *a, rec.activityClass == 3);
        title = profile_title(t, &model) + model.summary();
        km = t.length();
    });
    std::printf("analyse of a 5-hour ride (%d samples, %.1f km, %.1f MB GPX): %.1f ms (budget 200 ms)\n", 5 * 3600,
                km, ride.size() / 1e6, analyseMs);
    const QByteArray fitOnly = fit;
    const double fitAnalyseMs = median_ms(9, [&] {
        const Recording rec = import_recording_bytes(fitOnly, true);
        if (const std::optional<RecordedArrays> a = recorded_arrays(rec)) {
            const Track t = recording_track(*a);
            PowerModel model(&params);
            load_recorded(model, t, *a, rec.activityClass == 3);
            title = profile_title(t, &model);
        }
    });
    std::printf("analyse of %s (%zu records): %.1f ms\n", qPrintable(fitPath.section('/', -1)), records, fitAnalyseMs);
    (void)crc;
    return 0;
}
