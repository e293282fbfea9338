#pragma once
// Texts that report the track: the profile titles, the cursor line with its power part, the
// clipboard line of a profile click and the HTML time table of a long ride with stops.
// GUI-free: Qt Core.
#include <QString>

#include <utility>
#include <vector>

class Track;
class PowerModel;

// Seconds added to 00:00:00 as "hh:mm:ss", wrapping after 24 hours.
QString clock_text(double seconds);
// A float in its shortest exact decimal form.
QString shortest_text(float value);

// Profile title: length, ascent, ascent per km and the routing height metres ("bend"); with
// a model (computed for this track) also speed, power, NP, heart rate, TRIMP and time;
// without one, the riding time when given (seconds, negative: none).
QString profile_title(const Track &track, const PowerModel *model, double ridingSeconds = -1);
// Title of a zoomed range dmin .. dmax km, with the model's statistics of the range.
QString zoom_title(const Track &track, const PowerModel &model, double dmin, double dmax);
// "[speed km/h  power W  bpm clock]" at x km.
QString power_text(const PowerModel &model, double xKm);
// "lat°N lon°E height m [x km trackHeight m]" for the profile cursor.
QString cursor_text(double lat, double lon, double mapHeight, double xKm, double trackHeight);
// One tab-separated line of the model at d km (distance, height, seconds, speed, power, bpm).
QString profile_click_line(const PowerModel &model, double dKm);

// The "Current Segment": a copy of the track cut to the visible range xmin .. xmax km.
Track current_segment(const Track &track, double xmin, double xmax);

// A climb of the time table: height metres, length and start (km from the segment start).
struct TimeTableClimb {
    double hm = 0, lengthKm = 0, startKm = 0;
};
struct TimeTableStops {
    double start = 0;                          // seconds after midnight
    std::vector<std::pair<double, double>> stops; // (km, seconds)
};
// "hh:mm km1 minutes1 km2 minutes2 ...": unreadable numbers count as 0, a lone last number is
// ignored.
TimeTableStops parse_time_table_stops(const QString &text);
// The HTML table of arrival times at every climb end and stop.
QString time_table_html(const TimeTableStops &stops, const std::vector<TimeTableClimb> &climbs,
                        const PowerModel &model, double trackLengthKm);
