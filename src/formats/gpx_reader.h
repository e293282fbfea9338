#pragma once
// Reader of GPX track and route points for recordings. Line by line and piece by piece (a
// piece ends with "</trkpt>" or "</rtept>"): lat and lon from their attributes, ele and time
// from their elements, and heart rate, cadence, power and temperature from the extensions
// devices and services write. Extensions are found by namespace, whatever prefix the file
// binds to it: the Garmin TrackPointExtension (v1, v2: hr, cad, atemp, power), the Garmin
// PowerExtension (PowerInWatts), Garmin's GpxExtensions (Temperature), and unprefixed
// elements (a bare <power>, or a default namespace). Values carry over from piece to piece
// and from line to line, so a point may spread over several lines and a point without a value
// takes the last one seen. Every piece that ends with a closing tag gives one point.
#include "formats/read_report.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <limits>
#include <vector>

inline constexpr qint64 kGpxMaxBytes = 512ll << 20;

struct GpxPoint {
    double lat = 1000, lon = 1000; // no position seen yet: outside the globe
    double height = 0;
    double heartRate = 0;
    double cadence = 0;
    double power = 0;
    double temperature = std::numeric_limits<double>::quiet_NaN(); // deg C; NaN none seen
    int64_t time = 0; // seconds since 1970-01-01 UTC
    int line = 0;     // 1-based line of the closing tag
};

struct GpxReadResult : ReadReport {
    std::vector<GpxPoint> points;
};

GpxReadResult parse_gpx(const QByteArray &bytes);
GpxReadResult read_gpx(const QString &path);

// "YYYY-MM-DDThh:mm:ss" at fixed positions (fractions and zone ignored) as seconds since
// 1970-01-01 UTC by the Gregorian calendar; false when the text is too short or not digits.
bool gpx_time_seconds(const char *text, std::size_t size, int64_t &seconds);
