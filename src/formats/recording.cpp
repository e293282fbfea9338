/*
 * Turns the bytes of a GPX or FIT file into a cleaned, classified recording. Either decoder fills
 * a list of read samples, each flagged for a usable position and height; place_samples then gives
 * them positions and running distances, and the later steps change its result in place. The order
 * matters: pause removal and classification work on those distances, the raw duration is taken
 * before pauses go, and the heart-rate flag is set before missing rates become 75. A failed open
 * or an unknown ending returns early with the reason in the report and no samples.
 */
#include "formats/recording.h"

#include "formats/fit_reader.h"
#include "formats/gpx_reader.h"
#include "network/geometry.h"

#include <QFileInfo>

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

constexpr double kMaxPower = 3000;

ReadSample read_sample(const RecordedSample &s) {
    ReadSample r{s};
    r.position = valid_position(s.lat, s.lon);
    r.height = std::isfinite(s.height) && s.height >= -500 && s.height <= 10000;
    // The negated test also catches NaN. 2999 W stays, while 3000 W and negative values become 0,
    // which later tests read as no power.
    if (!(r.s.power < kMaxPower) || r.s.power < 0)
        r.s.power = 0;
    return r;
}

void from_gpx(const QByteArray &bytes, Recording &rec, std::vector<ReadSample> &read) {
    GpxReadResult g = parse_gpx(bytes);
    rec.report = g;
    rec.heightsTrusted = true;
    read.reserve(g.points.size());
    for (const GpxPoint &p : g.points) {
        RecordedSample s;
        s.lat = p.lat;
        s.lon = p.lon;
        s.height = p.height;
        // Clamped before narrowing, so a time outside the 32-bit range sticks at its end instead
        // of wrapping round.
        s.time = int32_t(std::clamp<int64_t>(p.time, INT32_MIN, INT32_MAX));
        s.heartRate = p.heartRate;
        s.cadence = p.cadence;
        s.power = p.power;
        s.temperature = p.temperature;
        read.push_back(read_sample(s));
    }
}

void from_fit(const QByteArray &bytes, Recording &rec, std::vector<ReadSample> &read) {
    FitDecodeResult f = decode_fit(bytes);
    rec.report = f;
    // Heights of some devices are barometric and trusted, others are not.
    rec.heightsTrusted = f.product == 1036;
    read.reserve(f.records.size());
    for (const FitRecord &r : f.records) {
        RecordedSample s;
        s.time = int32_t(int64_t(r.timestamp) + kFitEpochOffset);
        const bool located = r.lat != kFitInvalidSint32 && r.lon != kFitInvalidSint32;
        // 1000 lies outside both coordinate ranges, so valid_position refuses the sample and
        // place_samples gives it a place from its neighbours.
        s.lat = located ? fit_degrees(r.lat) : 1000;
        s.lon = located ? fit_degrees(r.lon) : 1000;
        const std::optional<double> h = fit_altitude_m(r);
        s.height = h ? *h : std::numeric_limits<double>::quiet_NaN();
        // 0xff, 0xffff and 0x7f are FIT's markers for an invalid field. Rates and power become 0,
        // but temperature keeps its NaN, since 0 degrees is a real reading.
        s.heartRate = r.heartRate == 0xff ? 0 : r.heartRate;
        s.cadence = r.cadence == 0xff ? 0 : r.cadence;
        s.power = r.power == 0xffff ? 0 : r.power;
        if (r.temperature != 0x7f)
            s.temperature = r.temperature;
        read.push_back(read_sample(s));
    }
}

void clean_and_classify(Recording &rec, std::vector<ReadSample> &read, bool removePauses) {
    rec.hasTimes = std::any_of(read.begin(), read.end(),
                               [&](const ReadSample &x) { return x.s.time != read.front().s.time; });
    rec.samples = place_samples(read, rec.droppedSamples);
    auto &s = rec.samples;
    if (!s.empty())
        rec.rawDuration = int64_t(s.back().time) - s.front().time;
    rec.hasHeartRate = std::any_of(s.begin(), s.end(), [](const RecordedSample &x) {
        return x.heartRate > 0 && x.heartRate != 255;
    });
    rec.hasPower = std::any_of(s.begin(), s.end(), [](const RecordedSample &x) { return x.power > 0; });
    if (removePauses)
        remove_pauses(s);
    smooth_heights(s);
    limit_heart_rates(s);
    rec.activityClass = classify(s);
}

// --- placing the samples

// A run of samples whose steps a rider can make, each from the one before.
struct Stretch {
    std::size_t last = 0;  // index of its latest sample
    std::size_t count = 0; // samples in it
};

// Whether b can be reached from a at 150 km/h, about 41.7 m per second: 10 s allow some 417 m.
bool plausible_step(const RecordedSample &a, const RecordedSample &b, bool timed) {
    const double km = great_circle_km(a.lat, a.lon, b.lat, b.lon);
    const int64_t dt = int64_t(b.time) - a.time;
    constexpr double kmPerS = kMaxRecordedSpeedKmh / 3600.0;
    if (dt <= 0) // an untimed file cannot tell; a timed one gets at most a second's way
        return !timed || km <= kmPerS;
    return km <= kmPerS * double(dt);
}

// Splits the usable positions into stretches: a sample joins the largest of the recently
// grown stretches it can be reached from, else starts one. A bad fix thus makes a stretch of
// its own, and the samples after it go on with the stretch before it.
std::vector<Stretch> stretches_of(const std::vector<ReadSample> &read, bool timed, std::vector<int> &stretchOf) {
    constexpr std::size_t kRecent = 8;
    std::vector<Stretch> out;
    std::vector<std::size_t> recent; // stretch numbers, most recently grown last
    stretchOf.assign(read.size(), -1);
    for (std::size_t i = 0; i < read.size(); ++i) {
        if (!read[i].position)
            continue;
        // out.size() means no stretch found yet. It is also the index that emplace_back gives the
        // new stretch, so best is valid below in either case.
        std::size_t best = out.size();
        for (std::size_t c : recent) {
            if (plausible_step(read[out[c].last].s, read[i].s, timed) &&
                (best == out.size() || out[c].count > out[best].count))
                best = c;
        }
        if (best == out.size())
            out.emplace_back();
        out[best].last = i;
        ++out[best].count;
        stretchOf[i] = int(best);
        // Moves the stretch to the recent end. A ninth entry pushes out the one that grew longest
        // ago; it cannot grow again, as candidates come from this list, and the work per sample
        // stays bounded.
        std::erase(recent, best);
        recent.push_back(best);
        if (recent.size() > kRecent)
            recent.erase(recent.begin());
    }
    return out;
}

// Fraction of the way from sample a to sample b at sample i: by time, else by count.
double fraction_between(const std::vector<ReadSample> &read, std::size_t a, std::size_t i, std::size_t b) {
    const double ta = read[a].s.time, tb = read[b].s.time, ti = read[i].s.time;
    if (tb > ta)
        return std::clamp((ti - ta) / (tb - ta), 0.0, 1.0);
    return double(i - a) / double(b - a);
}

// Heights missing are taken from the nearest samples with one on either side.
void fill_heights(std::vector<ReadSample> &read) {
    // prev moves to samples with a usable height of their own, so a filled-in value never serves
    // as an end for the next one.
    std::size_t prev = read.size();
    for (std::size_t i = 0; i < read.size(); ++i) {
        if (read[i].height) {
            prev = i;
            continue;
        }
        std::size_t next = i + 1;
        while (next < read.size() && !read[next].height)
            ++next;
        // 100 m at 0 s and 110 m at 10 s give 104 m at 4 s. A gap at either end of the list copies
        // the height it borders on, and a recording without heights gets 0.
        double h = 0;
        if (prev < read.size() && next < read.size())
            h = read[prev].s.height +
                fraction_between(read, prev, i, next) * (read[next].s.height - read[prev].s.height);
        else if (prev < read.size())
            h = read[prev].s.height;
        else if (next < read.size())
            h = read[next].s.height;
        read[i].s.height = h;
    }
}

} // namespace

bool valid_position(double lat, double lon) {
    return lat >= -90 && lat <= 90 && lon >= -180 && lon <= 180 && !(lat == 0 && lon == 0);
}

std::vector<RecordedSample> place_samples(std::vector<ReadSample> &read, int &dropped) {
    // Starts at the full count and goes down by one for each position used, so the early return
    // below reports every sample as dropped.
    dropped = int(read.size());
    const bool timed =
        std::any_of(read.begin(), read.end(), [&](const ReadSample &x) { return x.s.time != read.front().s.time; });
    std::vector<int> stretchOf;
    const std::vector<Stretch> stretches = stretches_of(read, timed, stretchOf);
    if (stretches.empty())
        return {};
    // Stretches of a few samples are bad fixes, unless none is longer.
    constexpr std::size_t kHeldTogether = 5;
    std::size_t longest = 0;
    for (const Stretch &c : stretches)
        longest = std::max(longest, c.count);
    // With a longest stretch of 400 samples, those of fewer than 5 go unused; with a longest of 3,
    // the bar falls to 3. The longest passes its own bar, so at least one sample is used from here
    // on.
    std::vector<bool> used(read.size(), false);
    for (std::size_t i = 0; i < read.size(); ++i)
        used[i] = stretchOf[i] >= 0 && stretches[std::size_t(stretchOf[i])].count >= std::min(kHeldTogether, longest);
    // Has to run before the loop below copies the samples out. Samples whose position goes unused
    // still lend their heights.
    fill_heights(read);

    // nextUsed[i] is the first used sample at or after i, or read.size() for none. It is filled
    // from the back, and the extra entry lets the last sample look one further.
    std::vector<std::size_t> nextUsed(read.size() + 1, read.size());
    for (std::size_t i = read.size(); i-- > 0;)
        nextUsed[i] = used[i] ? i : nextUsed[i + 1];
    std::vector<RecordedSample> out(read.size());
    std::size_t prev = read.size(); // last used sample
    double km = 0, along = 0;       // along: how far the samples since `prev` came towards the next
    for (std::size_t i = 0; i < read.size(); ++i) {
        out[i] = read[i].s;
        if (used[i]) {
            if (prev < read.size() && stretchOf[prev] == stretchOf[i])
                km += great_circle_km(read[prev].s.lat, read[prev].s.lon, read[i].s.lat, read[i].s.lon);
            out[i].distance = km;
            prev = i;
            along = 0;
            --dropped;
            continue;
        }
        const std::size_t next = nextUsed[i];
        const RecordedSample *a = prev < read.size() ? &read[prev].s : nullptr;
        const RecordedSample *b = next < read.size() ? &read[next].s : nullptr;
        out[i].distance = km;
        // Times 100, 106, 104 and 110 give the two middle samples 0.6 and 0.4; the second is held
        // at 0.6, so distances do not shrink along the list.
        if (a && b && stretchOf[prev] == stretchOf[next]) {
            // on the way between its neighbours, as far as its time says (never back)
            const double f = along = std::max(along, fraction_between(read, prev, i, next));
            out[i].lat = std::clamp(a->lat + f * (b->lat - a->lat), -90.0, 90.0);
            out[i].lon = std::clamp(a->lon + f * (b->lon - a->lon), -180.0, 180.0);
            // km is still the distance of the last used sample, so f = 1 gives what the next used
            // one will get.
            out[i].distance = km + f * great_circle_km(a->lat, a->lon, b->lat, b->lon);
        } else {
            // One of the two exists, because at least one sample is used.
            const RecordedSample *at = a ? a : b;
            out[i].lat = at->lat;
            out[i].lon = at->lon;
        }
    }
    return out;
}

// NaN fails these comparisons too. Unlike valid_position, this accepts 0/0.
bool valid_sample(const RecordedSample &s) {
    return s.lon >= -180 && s.lon <= 180 && s.lat >= -90 && s.lat <= 90 && s.height >= -500 && s.height <= 10000;
}

// Sums the steps between the samples as they stand, jumps included, and overwrites the distances
// they had.
void compute_distances(std::vector<RecordedSample> &s) {
    if (s.empty())
        return;
    s[0].distance = 0;
    for (std::size_t i = 1; i < s.size(); ++i)
        s[i].distance = s[i - 1].distance + great_circle_km(s[i - 1].lat, s[i - 1].lon, s[i].lat, s[i].lon);
}

namespace {
// Gives 0 when the time does not advance, so remove_pauses takes such a step for a pause.
double speed_mps(const RecordedSample &a, const RecordedSample &b) {
    const int64_t dt = int64_t(b.time) - a.time;
    return dt > 0 ? (b.distance - a.distance) * 1000.0 / double(dt) : 0.0;
}
} // namespace

void remove_pauses(std::vector<RecordedSample> &s) {
    bool moving = false;
    // Looks for one step between 1 and 20 m/s that is shorter than 100 m. An untimed file has
    // none, its speeds being 0, and is left alone; the loop below would cut it to its first
    // sample.
    for (std::size_t i = 1; i < s.size() && !moving; ++i) {
        const double v = speed_mps(s[i - 1], s[i]);
        moving = v > 1 && v < 20 && s[i].distance - s[i - 1].distance < 0.1;
    }
    if (!moving)
        return;
    // What the dropped steps added, taken off each later sample. After a kept sample at 1.000 km
    // and 100 s, one at 1.002 km and 110 s makes 0.2 m/s and is dropped. The next, at 1.012 km and
    // 112 s, becomes 1.010 km and 102 s, which is 5 m/s, and stays. Latitude and longitude are not
    // shifted.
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
        // kept never passes i, so closing up in place overwrites no sample still to be read.
        s[kept++] = x;
    }
    s.resize(kept);
}

void smooth_heights(std::vector<RecordedSample> &s) {
    if (s.size() < 3)
        return;
    // Each step draws three neighbours together: 0, 9, 0 becomes 3, 3, 3. Both differences are
    // taken before a height changes, and what one sample gains another loses, so the sum of the
    // heights holds apart from rounding.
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
        // 255 is tested first, as it would otherwise become 195 rather than 75. A rate of 200
        // becomes 195; 60 and a missing 0 become 75.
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
    // Needs 22 samples: i runs from 11 to n - 11, and each speed spans the 8 steps up to i, which
    // evens out single ones. Shorter recordings are judged by power and cadence.
    if (n > 21)
        for (std::size_t i = 11; i + 11 <= n; ++i) {
            // A span under 2 s counts as 1 s, so equal or backward times neither divide by 0 nor
            // flip the sign of the speed.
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
        // Twice the cadence weighted by distance: a steady 85 over 5 km gives 170. The 0.1 km
        // floor covers a recording that went nowhere, and an empty one keeps 180.
        double sum = 0;
        for (std::size_t i = 1; i < n; ++i)
            sum += (s[i].distance - s[i - 1].distance) * s[i].cadence;
        c = 2 * sum / std::max(s.back().distance, 0.1);
    }
    // The ratio passes 0.5 once more than about a third of the counted windows are fast: 40
    // against 60 gives 0.67. The small starting counts keep the divisor above 0.
    if (power || fast / (slow + medium + brisk) > 0.5)
        return 1;
    // Five fast windows are enough, as the count starts at 0.001. A cadence that was not recorded
    // gives c = 0 and lands here too.
    if (fast > 5 || c < 140)
        return 2;
    return 3;
}

// The report is not consulted before cleaning, so points a decoder returns along with a fault are
// still used.
Recording import_recording_bytes(const QByteArray &bytes, bool fit, bool removePauses) {
    Recording rec;
    std::vector<ReadSample> read;
    if (fit)
        from_fit(bytes, rec, read);
    else
        from_gpx(bytes, rec, read);
    clean_and_classify(rec, read, removePauses);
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
    // Replaces the whole recording, report included, so the path has to be set again.
    rec = import_recording_bytes(bytes, fit, removePauses);
    rec.path = path;
    return rec;
}

std::optional<RecordedArrays> recorded_arrays(const Recording &rec) {
    if (rec.samples.size() < 2)
        return std::nullopt;
    RecordedArrays a;
    const std::size_t n = rec.samples.size();
    // The arrays run parallel: index i is the same sample in each.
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
