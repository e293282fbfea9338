// Texts reporting the track: titles, cursor and power texts, the click line and the HTML
// time table of a ride with stops.
#include "profile/power_model.h"
#include "profile/profile_texts.h"
#include "profile/riding_time.h"

#include "demo_region.h"
#include "qt_app.h"

#include <QRegularExpression>

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace {

// A model with 1 s and 4 m per analysis point, 10 W more every point.
PowerModel &even_ride() {
    static PowerParameters p = default_power_parameters();
    static PowerModel m(&p);
    const int n = 2001;
    for (auto *s : {&m.distance, &m.height, &m.azimut, &m.bend, &m.vmaxBend, &m.v, &m.seconds, &m.power, &m.energy,
                    &m.bpm})
        s->assign(n, 0.0);
    for (int i = 0; i < n; ++i) {
        m.distance[std::size_t(i)] = 4.0 * i;
        m.seconds[std::size_t(i)] = i;
        m.v[std::size_t(i)] = 4;
        m.power[std::size_t(i)] = 150;
        m.energy[std::size_t(i)] = 150.0 * i;
        m.bpm[std::size_t(i)] = 120;
        m.height[std::size_t(i)] = 400 + i * 0.1;
    }
    return m;
}

} // namespace

TEST(ProfileTexts, ClockAndShortestForms) {
    EXPECT_EQ(clock_text(0), "00:00:00");
    EXPECT_EQ(clock_text(3725.9), "01:02:05");
    EXPECT_EQ(clock_text(86400 + 61), "00:01:01"); // wraps after a day
    EXPECT_EQ(shortest_text(585.736f), "585.736");
    EXPECT_EQ(shortest_text(0.1f), "0.1");
    EXPECT_EQ(shortest_text(0), "0");
}

TEST(ProfileTexts, TitlesShowLengthAscentAndWithTheModelTheRide) {
    const Track &t = demo::long_track();
    ASSERT_FALSE(t.empty());
    const QString plain = profile_title(t, nullptr);
    const QString expect = QString("%1 km  %2 Hm  %3 Hm/km %4 bend")
                               .arg(QString::number(t.length(), 'f', 2), QString::number(t.totalAscent(), 'f', 0),
                                    QString::number(t.totalAscent() / t.length(), 'f', 1), shortest_text(t.routingHm));
    EXPECT_EQ(plain, expect);
    PowerParameters p = default_power_parameters();
    PowerModel model(&p);
    model.recompute(t);
    const QString full = profile_title(t, &model);
    const QRegularExpression form("^\\d+\\.\\d\\d km  \\d+ Hm  \\d+\\.\\d Hm/km \\d+\\.\\d km/h  \\d+ W  NP \\d+ W  \\d+ bpm"
                                  "   TRIMP \\d+  \\d\\d:\\d\\d:\\d\\d \\S+ bend$");
    EXPECT_TRUE(form.match(full).hasMatch()) << full.toStdString();
    EXPECT_TRUE(full.startsWith(expect.section(" Hm/km", 0, 0)));
    EXPECT_TRUE(full.contains(clock_text(model.totalTime())));
    const QString zoomed = zoom_title(t, model, 1, 3);
    EXPECT_TRUE(zoomed.startsWith("2.00 km  ")) << zoomed.toStdString();
    EXPECT_TRUE(zoomed.endsWith(clock_text(model.secondsAt(3) - model.secondsAt(1))));
    // a track of no length does not divide by zero
    EXPECT_EQ(profile_title(Track{}, nullptr), "0.00 km  0 Hm  0.0 Hm/km 0 bend");
}

TEST(ProfileTexts, RidingTimeOfThePowerSettingsRiderInTheTitle) {
    const Track &t = demo::long_track();
    ASSERT_FALSE(t.empty());
    PowerParameters rider = default_power_parameters();
    PowerModel window(&rider);
    window.recompute(t);
    RidingTime riding;
    // the power window's total time for the same track and rider
    EXPECT_EQ(riding.seconds(t, rider), window.totalTime());
    const QString title = profile_title(t, nullptr, riding.seconds(t, rider));
    EXPECT_EQ(title, profile_title(t, nullptr) + "  riding time " + riding_time_text(window.totalTime()));
    EXPECT_TRUE(QRegularExpression("^\\d+\\.\\d\\d km  \\d+ Hm  \\d+\\.\\d Hm/km \\S+ bend  riding time \\d\\d:\\d\\d$")
                    .match(title)
                    .hasMatch())
        << title.toStdString();
    // kept per track and rider: another rider or another track is ridden again
    rider.mass += 40;
    window.recompute(t);
    EXPECT_EQ(riding.seconds(t, rider), window.totalTime());
    const Track shorter = current_segment(t, 0, t.length() / 2);
    window.recompute(shorter);
    EXPECT_EQ(riding.seconds(shorter, rider), window.totalTime());
    EXPECT_LT(riding.seconds(shorter, rider), riding.seconds(t, rider));

    // whole minutes, hours counted on past a day; no number breaks the text
    const std::pair<double, const char *> forms[] = {
        {0, "00:00"},      {59.9, "00:00"}, {3725.9, "01:02"}, {25 * 3600 + 61, "25:01"},
        {-5, "00:00"},     {std::nan(""), "00:00"}, {std::numeric_limits<double>::infinity(), "00:00"},
        {100 * 3600.0 * 24, "2400:00"}};
    for (const auto &[seconds, text] : forms)
        EXPECT_EQ(riding_time_text(seconds), text) << seconds;
    EXPECT_FALSE(riding_time_text(1e300).isEmpty());
}

TEST(ProfileTexts, CursorPowerAndClickLines) {
    EXPECT_EQ(cursor_text(42.5, 1.52, 1021.26, 3.4567, 1020.04),
              QString::fromUtf8(" 42.500000°N   1.520000°E  1021.3 m [  3.457 km 1020.0 m]"));
    const PowerModel &m = even_ride();
    // 2 km: point index ceil(2001 · 2000 / 8000) = 501
    EXPECT_EQ(m.indexAt(2), 501);
    EXPECT_EQ(power_text(m, 2), "[14.4 km/h  150 W  120 bpm 00:08:21]");
    EXPECT_EQ(profile_click_line(m, 2), "2.000\t450.10\t501\t14.4\t150\t120\n");
}

TEST(ProfileTexts, TimeTableMergesClimbsAndStops) {
    const PowerModel &m = even_ride(); // 4 m/s
    const QString head = QString::fromUtf8("<table>\n<tr class=\"tablehead\"><td align=\"left\">Standort</td>"
                                           "<td>bei Distanz</td><td>Länge</td><td>Höhenmeter</td>"
                                           "<td>Uhrzeit Start</td></tr>");
    // without stops: head, start, climbs, end; 8 km at 4 m/s is 2000 s, plus 8/100 · 900 s
    const TimeTableStops none = parse_time_table_stops("07:30\n");
    EXPECT_EQ(none.start, 7.5 * 3600);
    EXPECT_TRUE(none.stops.empty());
    const std::vector<TimeTableClimb> climbs = {{200, 2, 1}, {100, 1, 5}};
    const QString plain = time_table_html(none, climbs, m, 8);
    // end of climb 1 at 3 km: point 751 (751 s) + 27 s + 200/1000 · 1800 s after 07:30 -> 07:48;
    // climb 2 ends at 6 km: 1501 s + 54 s + 540 s -> 08:04; the end: the whole ride's 2000 s
    // + 72 s + 540 s -> 08:13
    EXPECT_EQ(plain, head + "<tr ><td>Dresden</td><td>@ 0 km</td><td></td><td></td><td>07:30</td></tr>\n"
                            "<tr><td>BW1</td><td>@ 1.0 km</td><td>2.0 km</td><td>200 HM</td><td>07:48</td></tr>\n"
                            "<tr><td>BW2</td><td>@ 5.0 km</td><td>1.0 km</td><td>100 HM</td><td>08:04</td></tr>\n"
                            "<tr class=\"tablehead\"><td>Dresden</td><td>@ 8 km</td><td></td><td></td>"
                            "<td>08:13</td></tr>\n</table>");
    // a stop inside climb 1 comes before it; a stop after the last climb at its place;
    // times past midnight wrap
    const TimeTableStops stops = parse_time_table_stops("23:50 2.5 30 6.5 x 9");
    ASSERT_EQ(stops.stops.size(), 2u);
    EXPECT_EQ(stops.stops[1].second, 0); // "x" counts as 0 minutes; the lone "9" is ignored
    const QString html = time_table_html(stops, climbs, m, 8);
    const QStringList rows = html.split('\n');
    ASSERT_EQ(rows.size(), 8);
    EXPECT_TRUE(rows[2].startsWith("<tr><td>Pause1</td><td>@ 2.5 km</td>")) << rows[2].toStdString();
    // departure after the stop: 23:50 + 625 s + 22.5 s + 1800 s -> 00:30
    EXPECT_TRUE(rows[2].endsWith("<td>00:30</td></tr>")) << rows[2].toStdString();
    EXPECT_TRUE(rows[3].startsWith("<tr><td>BW1</td>"));
    EXPECT_TRUE(rows[4].startsWith("<tr><td>BW2</td>"));
    EXPECT_TRUE(rows[5].startsWith("<tr><td>Pause2</td><td>@ 6.5 km</td>"));
}

TEST(ProfileTexts, CurrentSegmentIsTheVisibleRange) {
    const Track &t = demo::long_track();
    const Track s = current_segment(t, 2, 5);
    EXPECT_NEAR(s.length(), 3, 1e-3);
    EXPECT_NEAR(*s.heightAt(0), *t.heightAt(2), 0.5);
}
