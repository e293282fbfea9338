/*
 * Formats figures of a Track and a PowerModel into titles, cursor and clipboard lines and an HTML
 * time table, and reads the stops typed for that table. The functions query the model without
 * computing it, so it must already be computed for the track. Clock times are floored to whole
 * seconds. parse_time_table_stops yields the start time and stops that time_table_html merges with
 * the climbs.
 */
#include "profile/profile_texts.h"

#include "profile/power_model.h"
#include "profile/riding_time.h"
#include "track/track.h"

#include <QStringList>
#include <QTime>

#include <array>
#include <charconv>
#include <cmath>

namespace {

QString fixed(double v, int decimals) { return QString::number(v, 'f', decimals); }

QString hh_mm(double seconds) {
    return QTime(0, 0).addSecs(int(std::floor(seconds))).toString("HH:mm");
}

// Seconds of the model at D km; past its last point the whole ride's time.
double seconds_until(const PowerModel &model, double dKm) {
    // A distance of 0 or less goes to secondsAt even when it has no index, so the start is not
    // mistaken for the finish.
    if (model.indexAt(dKm) < 0 && dKm > 0)
        return model.totalTime();
    return model.secondsAt(dKm);
}

} // namespace

QString clock_text(double seconds) {
    // Infinity and NaN have no int value, so they show as 00:00:00.
    return QTime(0, 0).addSecs(int(std::isfinite(seconds) ? std::floor(seconds) : 0)).toString("hh:mm:ss");
}

QString shortest_text(float value) {
    std::array<char, 64> buf{};
    const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), value);
    // to_chars writes no terminating zero, so the length comes from r.ptr.
    return QString::fromLatin1(buf.data(), int(r.ptr - buf.data()));
}

QString profile_title(const Track &track, const PowerModel *model, double ridingSeconds) {
    const double length = track.length();
    const double ascent = track.totalAscent();
    const QString head = QString("%1 km  %2 Hm  %3 Hm/km")
                             .arg(fixed(length, 2), fixed(ascent, 0), fixed(length > 0 ? ascent / length : 0, 1));
    const QString bend = shortest_text(track.routingHm);
    if (!model) {
        QString title = QString("%1 %2 bend").arg(head, bend);
        if (ridingSeconds >= 0)
            title += QString("  riding time %1").arg(riding_time_text(ridingSeconds));
        return title;
    }
    return QString("%1 %2 km/h  %3 W  NP %4 W  %5 bpm   TRIMP %6  %7 %8 bend")
        .arg(head, fixed(model->totalMeanSpeed(), 1), fixed(model->totalMeanPower(), 0), fixed(model->totalNP(), 0),
             fixed(model->totalBpm(), 0), fixed(model->totalTRIMP(), 0), clock_text(model->totalTime()), bend);
}

QString zoom_title(const Track &track, const PowerModel &model, double dmin, double dmax) {
    const double range = dmax - dmin;
    const double ascent = track.ascentBetween(dmin, dmax);
    // The time is the difference of two seconds_until values, so a dmax past the last point counts
    // as the finish.
    return QString("%1 km  %2 Hm  %3 Hm/km  %4 km/h  %5 W  NP %6 W  %7 bpm  TRIMP %8  %9")
        .arg(fixed(range, 2), fixed(ascent, 0), fixed(range > 0 ? ascent / range : 0, 1),
             fixed(model.meanSpeed(dmin, dmax), 1), fixed(model.meanPower(dmin, dmax), 0),
             fixed(model.NP(dmin, dmax), 0), fixed(model.meanBpm(dmin, dmax), 0), fixed(model.TRIMP(dmin, dmax), 0),
             clock_text(seconds_until(model, dmax) - seconds_until(model, dmin)));
}

QString power_text(const PowerModel &model, double xKm) {
    return QString("[%1 km/h  %2 W  %3 bpm %4]")
        .arg(fixed(model.speedAt(xKm), 1), fixed(model.powerAt(xKm), 0), fixed(model.bpmAt(xKm), 0),
             clock_text(model.secondsAt(xKm)));
}

QString cursor_text(double lat, double lon, double mapHeight, double xKm, double trackHeight) {
    // The minimum widths pad with blanks on the left, which keeps the columns steady while the
    // cursor moves: latitude 51.5 takes ten characters, one blank and "51.500000".
    return QString("%1°N %2°E %3 m [%4 km %5 m]")
        .arg(lat, 10, 'f', 6)
        .arg(lon, 10, 'f', 6)
        .arg(mapHeight, 7, 'f', 1)
        .arg(xKm, 7, 'f', 3)
        .arg(trackHeight, 6, 'f', 1);
}

QString profile_click_line(const PowerModel &model, double dKm) {
    return QString("%1\t%2\t%3\t%4\t%5\t%6\n")
        .arg(fixed(dKm, 3), fixed(model.heightAt(dKm), 2), fixed(model.secondsAt(dKm), 0),
             fixed(model.speedAt(dKm), 1), fixed(model.powerAt(dKm), 0), fixed(model.bpmAt(dKm), 0));
}

Track current_segment(const Track &track, double xmin, double xmax) {
    Track segment = track;
    // xmax is applied while the copy is still uncut, so it is measured on the same distances as
    // the caller's range.
    segment.cutAfterDistance(xmax);
    segment.cutBeforeDistance(xmin);
    return segment;
}

// "8:30 50 15 120 30" gives start 30600 and the stops (50, 900) and (120, 1800). Blank input
// leaves start 0 and no stops; a missing minute part reads as 0 through value(1).
TimeTableStops parse_time_table_stops(const QString &text) {
    TimeTableStops r;
    QString t = text;
    t.remove('\n');
    const QStringList items = t.split(' ', Qt::SkipEmptyParts);
    if (items.isEmpty())
        return r;
    const QStringList hm = items[0].split(':');
    r.start = hm.value(0).toDouble() * 3600 + hm.value(1).toDouble() * 60;
    for (int i = 1; i + 1 < items.size(); i += 2)
        r.stops.emplace_back(items[i].toDouble(), items[i + 1].toDouble() * 60);
    return r;
}

QString time_table_html(const TimeTableStops &stops, const std::vector<TimeTableClimb> &climbs,
                        const PowerModel &model, double trackLengthKm) {
    double A = 0, S = 0;
    // Adds to the model's time 900 s per 100 km, 1800 s per 1000 height metres climbed so far and
    // the stops so far: 200 km with 1500 Hm add 1800 + 2700 s. A and S are captured by reference,
    // so the rows have to be produced in riding order.
    auto timeAt = [&](double D) {
        return hh_mm(stops.start + seconds_until(model, D) + D / 100 * 900 + A / 1000 * 1800 + S);
    };
    QString html = "<table>\n";
    html += QString::fromUtf8("<tr class=\"tablehead\"><td align=\"left\">Standort</td><td>bei Distanz</td>"
                              "<td>Länge</td><td>Höhenmeter</td><td>Uhrzeit Start</td></tr>");
    html += QString("<tr ><td>Dresden</td><td>@ 0 km</td><td></td><td></td><td>%1</td></tr>\n").arg(hh_mm(stops.start));
    std::size_t c = 0, s = 0;
    // Merges two lists that must already be ascending, the climbs by their end. A stop exactly at
    // a climb's end comes after the climb, because the comparison is strict.
    while (c < climbs.size() || s < stops.stops.size()) {
        const bool stopFirst =
            s < stops.stops.size() &&
            (c == climbs.size() || stops.stops[s].first < climbs[c].startKm + climbs[c].lengthKm);
        if (stopFirst) {
            const auto &[km, duration] = stops.stops[s];
            // Added before timeAt runs, so the row shows when the stop ends.
            S += duration;
            html += QString("<tr><td>Pause%1</td><td>@ %2 km</td><td></td><td></td><td>%3</td></tr>\n")
                        .arg(s + 1)
                        .arg(fixed(km, 1), timeAt(km));
            ++s;
        } else {
            const TimeTableClimb &climb = climbs[c];
            // Also added before timeAt, because the row's time is that of the climb's end.
            A += climb.hm;
            html += QString("<tr><td>BW%1</td><td>@ %2 km</td><td>%3 km</td><td>%4 HM</td><td>%5</td></tr>\n")
                        .arg(c + 1)
                        .arg(fixed(climb.startKm, 1), fixed(climb.lengthKm, 1), fixed(climb.hm, 0),
                             timeAt(climb.startKm + climb.lengthKm));
            ++c;
        }
    }
    html += QString("<tr class=\"tablehead\"><td>Dresden</td><td>@ %1 km</td><td></td><td></td><td>%2</td></tr>\n")
                .arg(fixed(trackLengthKm, 0), timeAt(trackLengthKm));
    html += "</table>";
    return html;
}
