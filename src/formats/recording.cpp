#include "formats/recording.h"

#include "formats/fit_reader.h"
#include "formats/gpx_reader.h"
#include "network/geometry.h"

#include <QFileInfo>

#include <algorithm>

namespace {

constexpr double kMaxPower = 3000;

void add_sample(std::vector<RecordedSample> &out, RecordedSample s) {
    if (!valid_sample(s))
        return;
    if (!(s.power < kMaxPower) || s.power < 0)
        s.power = 0;
    out.push_back(s);
}

void from_gpx(const QByteArray &bytes, Recording &rec) {
    GpxReadResult g = parse_gpx(bytes);
    rec.report = g;
    rec.heightsTrusted = true;
    rec.samples.reserve(g.points.size());
    for (const GpxPoint &p : g.points) {
        RecordedSample s;
        s.lat = p.lat;
        s.lon = p.lon;
        s.height = p.height;
        s.time = int32_t(p.time);
        s.heartRate = p.heartRate;
        s.power = p.power;
        s.cadence = 0;
        add_sample(rec.samples, s);
    }
}

void from_fit(const QByteArray &bytes, Recording &rec) {
    FitDecodeResult f = decode_fit(bytes);
    rec.report = f;
    // Heights of some devices are barometric and trusted, others are not.
    rec.heightsTrusted = f.product == 1036;
    rec.samples.reserve(f.records.size());
    constexpr double kSemicircle = 180.0 / 2147483648.0;
    for (const FitRecord &r : f.records) {
        RecordedSample s;
        s.time = int32_t(int64_t(r.timestamp) + kFitEpochOffset);
        s.lat = r.lat * kSemicircle;
        s.lon = r.lon * kSemicircle;
        // devices that write only the enhanced altitude leave the plain one invalid
        if (r.altitude != 0xffff || r.enhancedAltitude == 0xffffffffu)
            s.height = r.altitude / 5.0 - 500.0;
        else
            s.height = r.enhancedAltitude / 5.0 - 500.0;
        s.heartRate = r.heartRate;
        s.cadence = r.cadence == 0xff ? 0 : r.cadence;
        s.power = r.power;
        add_sample(rec.samples, s);
    }
}

void clean_and_classify(Recording &rec, bool removePauses) {
    auto &s = rec.samples;
    if (!s.empty())
        rec.rawDuration = int64_t(s.back().time) - s.front().time;
    rec.hasHeartRate = std::any_of(s.begin(), s.end(), [](const RecordedSample &x) {
        return x.heartRate > 0 && x.heartRate != 255;
    });
    rec.hasPower = std::any_of(s.begin(), s.end(), [](const RecordedSample &x) { return x.power > 0; });
    compute_distances(s);
    if (removePauses)
        remove_pauses(s);
    smooth_heights(s);
    limit_heart_rates(s);
    rec.activityClass = classify(s);
}

} // namespace

bool valid_sample(const RecordedSample &s) {
    return s.lon >= -180 && s.lon <= 180 && s.lat >= -90 && s.lat <= 90 && s.height >= -500 && s.height <= 10000;
}

void compute_distances(std::vector<RecordedSample> &s) {
    if (s.empty())
        return;
    s[0].distance = 0;
    for (std::size_t i = 1; i < s.size(); ++i)
        s[i].distance = s[i - 1].distance + great_circle_km(s[i - 1].lat, s[i - 1].lon, s[i].lat, s[i].lon);
}

namespace {
double speed_mps(const RecordedSample &a, const RecordedSample &b) {
    const int64_t dt = int64_t(b.time) - a.time;
    return dt > 0 ? (b.distance - a.distance) * 1000.0 / double(dt) : 0.0;
}
} // namespace

void remove_pauses(std::vector<RecordedSample> &s) {
    bool moving = false;
    for (std::size_t i = 1; i < s.size() && !moving; ++i) {
        const double v = speed_mps(s[i - 1], s[i]);
        moving = v > 1 && v < 20 && s[i].distance - s[i - 1].distance < 0.1;
    }
    if (!moving)
        return;
    double corrD = 0, corrH = 0;
    int64_t corrT = 0;
    std::size_t kept = 1;
    for (std::size_t i = 1; i < s.size(); ++i) {
        RecordedSample x = s[i];
        x.distance -= corrD;
        x.height -= corrH;
        x.time = int32_t(int64_t(x.time) - corrT);
        const RecordedSample &prev = s[kept - 1];
        if (speed_mps(prev, x) < 1) {
            corrD += x.distance - prev.distance;
            corrH += x.height - prev.height;
            corrT += int64_t(x.time) - prev.time;
            continue;
        }
        s[kept++] = x;
    }
    s.resize(kept);
}

void smooth_heights(std::vector<RecordedSample> &s) {
    if (s.size() < 3)
        return;
    for (int pass = 0; pass < 4; ++pass)
        for (std::size_t j = 1; j + 1 < s.size(); ++j) {
            const double d1 = (s[j].height - s[j - 1].height) / 3;
            const double d2 = (s[j + 1].height - s[j].height) / 3;
            s[j - 1].height += d1;
            s[j].height += d2 - d1;
            s[j + 1].height -= d2;
        }
}

void limit_heart_rates(std::vector<RecordedSample> &s) {
    for (RecordedSample &x : s) {
        if (x.heartRate == 255)
            x.heartRate = 75;
        else if (x.heartRate > 195)
            x.heartRate = 195;
        else if (x.heartRate < 75)
            x.heartRate = 75;
    }
}

int classify(const std::vector<RecordedSample> &s) {
    double slow = 0.001, medium = 0.001, brisk = 0.001, fast = 0.001;
    const std::size_t n = s.size();
    if (n > 21)
        for (std::size_t i = 11; i + 11 <= n; ++i) {
            double dt = double(int64_t(s[i].time) - s[i - 8].time);
            if (dt < 2)
                dt = 1;
            const double v = (s[i].distance - s[i - 8].distance) * 1000.0 / dt * 3.6;
            if (v < 12)
                slow += 1;
            else if (v < 20)
                medium += 1;
            else if (v < 25)
                brisk += 1;
            else if (v > 25)
                fast += 1;
        }
    const bool power = std::any_of(s.begin(), s.end(), [](const RecordedSample &x) { return x.power > 0; });
    double c = 180;
    if (n > 0) {
        double sum = 0;
        for (std::size_t i = 1; i < n; ++i)
            sum += (s[i].distance - s[i - 1].distance) * s[i].cadence;
        c = 2 * sum / std::max(s.back().distance, 0.1);
    }
    if (power || fast / (slow + medium + brisk) > 0.5)
        return 1;
    if (fast > 5 || c < 140)
        return 2;
    return 3;
}

Recording import_recording_bytes(const QByteArray &bytes, bool fit, bool removePauses) {
    Recording rec;
    if (fit)
        from_fit(bytes, rec);
    else
        from_gpx(bytes, rec);
    clean_and_classify(rec, removePauses);
    return rec;
}

Recording import_recording(const QString &path, bool removePauses) {
    Recording rec;
    rec.path = path;
    const QString name = QFileInfo(path).fileName();
    const bool fit = name.endsWith(".fit"), gpx = name.endsWith(".gpx");
    if (!fit && !gpx) {
        rec.report.error = QString("%1: not a .gpx or .fit file").arg(path);
        return rec;
    }
    QByteArray bytes;
    if (!read_whole_file(path, fit ? kFitMaxBytes : kGpxMaxBytes, bytes, rec.report))
        return rec;
    rec = import_recording_bytes(bytes, fit, removePauses);
    rec.path = path;
    return rec;
}

std::optional<RecordedArrays> recorded_arrays(const Recording &rec) {
    if (rec.samples.size() < 2)
        return std::nullopt;
    RecordedArrays a;
    const std::size_t n = rec.samples.size();
    for (auto *v : {&a.km, &a.height, &a.lat, &a.lon, &a.time, &a.heartRate, &a.power})
        v->reserve(n);
    for (const RecordedSample &s : rec.samples) {
        a.km.push_back(s.distance);
        a.height.push_back(s.height);
        a.lat.push_back(s.lat);
        a.lon.push_back(s.lon);
        a.time.push_back(s.time);
        a.heartRate.push_back(s.heartRate);
        a.power.push_back(s.power);
    }
    return a;
}
