#pragma once
// A recorded ride or run read from a GPX or FIT file: the raw samples, then the cleaning
// (distances, pause removal, height smoothing, heart-rate limits) and the classification of
// the activity (1 with power or fast, 2 riding, 3 running).
#include "formats/read_report.h"

#include <QString>

#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

struct RecordedSample {
    double distance = 0; // km from the first sample, filled by the cleaning
    double height = 0;   // m
    double lat = 0, lon = 0;
    int32_t time = 0; // seconds since 1970-01-01 UTC
    double heartRate = 0;
    double cadence = 0;
    double power = 0; // W
    double temperature = std::numeric_limits<double>::quiet_NaN(); // deg C; NaN none recorded
};

struct Recording {
    QString path;
    std::vector<RecordedSample> samples;
    bool heightsTrusted = false;
    int activityClass = 2;
    ReadReport report; // what the reader said
    // What the file held before cleaning, for the summaries.
    int64_t rawDuration = 0; // last time - first time, s
    bool hasHeartRate = false;
    bool hasPower = false;
    bool hasTimes = false; // the times grow somewhere (web planners' routes have none)
    // Samples whose recorded position was not used: none (FIT invalid, 0/0, outside the globe)
    // or a bad fix (a jump no rider makes). They keep their heart rate, power and time, sit
    // on the path of their neighbours and add no distance.
    int droppedSamples = 0;
};

// The recorded arrays handed to the track builder and the power model.
struct RecordedArrays {
    std::vector<double> km, height, lat, lon, time, heartRate, power;
    int count() const { return int(km.size()); }
};

// Sample validation: false for positions outside the globe or heights outside -500..10000 m.
bool valid_sample(const RecordedSample &s);
// A position a recorder means: inside the globe and not 0/0 (what some write without a fix).
bool valid_position(double lat, double lon);

// Fastest a rider moves between two samples; a faster jump is a bad fix.
inline constexpr double kMaxRecordedSpeedKmh = 150;

// Reads a ".gpx" or ".fit" file (lower-case ending, compared exactly) and cleans and classifies
// it; pauses are removed when removePauses is set. An unreadable file gives no samples.
Recording import_recording(const QString &path, bool removePauses = true);
// The same from bytes already read; `fit` chooses the decoder.
Recording import_recording_bytes(const QByteArray &bytes, bool fit, bool removePauses = true);

// --- the cleaning steps and the classification (in the order import runs them)
// Samples as read, each with whether its position and height can be used.
struct ReadSample {
    RecordedSample s;
    bool position = true, height = true;
};
// Positions and distances: samples without a usable position, and bad fixes, take the path of
// their neighbours and add no distance; neither does a jump between two stretches that each
// hold together. Heights missing are taken from the neighbours. Returns the samples in order
// (none when no position is usable) and counts those whose position was not used.
std::vector<RecordedSample> place_samples(std::vector<ReadSample> &read, int &dropped);
void compute_distances(std::vector<RecordedSample> &samples);
void remove_pauses(std::vector<RecordedSample> &samples);
void smooth_heights(std::vector<RecordedSample> &samples);
void limit_heart_rates(std::vector<RecordedSample> &samples);
int classify(const std::vector<RecordedSample> &samples);

// None when the recording has fewer than 2 samples.
std::optional<RecordedArrays> recorded_arrays(const Recording &recording);
