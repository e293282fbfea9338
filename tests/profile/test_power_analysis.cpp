// The "Power Analysis" window driven offscreen: input rows, wind compass, diagrams, slope
// table and the buttons.
#include "profile/plot2d.h"
#include "profile/power_analysis.h"
#include "profile/power_inputs.h"
#include "profile/wind_label.h"

#include "demo_region.h"
#include "qt_app.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Drives the real window with synthetic clicks and key presses and compares its texts and plots
// with the parameters and the model behind it. The fixture gives each test a fresh window built on
// a pointer to its own params, so edits made in the window can be read straight from params.
// Changes written directly to params need a redraw call or a button before the window shows them.
// Within a test the steps build on each other, so their order matters.
struct PowerWindow : ::testing::Test {
    void SetUp() override {
        ensure_app();
        set_power_defaults(params);
        window = std::make_unique<PowerAnalysis>(&params);
        window->show();
        // Handles the pending show and layout events, since the compass test derives its click
        // positions from the widget's real size.
        QApplication::processEvents();
    }
    // Must stay declared before window: members are destroyed in reverse order, so the window goes
    // while the struct it points to still exists.
    PowerParameters params{};
    std::unique_ptr<PowerAnalysis> window;
};

} // namespace

TEST_F(PowerWindow, RowsEditTheParametersAndRefuseBadNumbers) {
    ASSERT_EQ(window->rows().size(), 19u);
    EXPECT_EQ(window->windowTitle(), "Power Analysis");
    for (const char *caption : {"wind strength [bft]", "mass [kg]", "rolling resistence", "temperatur [°C]",
                                "a break  [m/s²]", "run: target power [W]"})
        EXPECT_TRUE(window->row(QString::fromUtf8(caption))) << caption;
    Inputs *mass = window->row("mass [kg]");
    EXPECT_EQ(mass->edit()->text(), "85");
    EXPECT_EQ(mass->slider()->value(), 500);
    QSignalSpy changed(mass, &Inputs::changed);
    QTest::keyClicks(mass->edit(), "7"); // "857"
    EXPECT_EQ(params.mass, 857);
    EXPECT_EQ(changed.count(), 1);
    mass->edit()->clear();
    QTest::keyClicks(mass->edit(), "0");
    // A refused entry puts the message in the field and leaves the last accepted value, so neither
    // the clearing nor the 0 reaches params.
    EXPECT_EQ(mass->edit()->text(), "type number > 0");
    EXPECT_EQ(params.mass, 857);
    // a negative temperature only through the slider
    Inputs *temperature = window->row(QString::fromUtf8("temperatur [°C]"));
    temperature->edit()->clear();
    QTest::keyClicks(temperature->edit(), "-5");
    EXPECT_EQ(temperature->edit()->text(), "type number > 0");
    EXPECT_EQ(params.temperature, 20);
    temperature->slider()->setValue(100); // a step of the slider, not a drag
    // Position 100 is a tenth of the way from -40 to 50, so -40 + 9 = -31.
    EXPECT_DOUBLE_EQ(params.temperature, -40 + 90 * 0.1);
    EXPECT_EQ(temperature->edit()->text(), "-31");
    // dragging only previews
    temperature->sliderpreview(1000);
    EXPECT_EQ(temperature->edit()->text(), "50");
    EXPECT_DOUBLE_EQ(params.temperature, -31);

    // "Default" brings every value back and redraws the curves
    params.Pmax = 100;
    // Puts a 100 W curve in the plot first; without it the check for 320 below would pass even if
    // the button redrew nothing.
    window->draw_Pv();
    window->button("Default")->click();
    EXPECT_EQ(params.mass, 85);
    EXPECT_EQ(mass->edit()->text(), "85");
    EXPECT_EQ(temperature->edit()->text(), "20");
    EXPECT_NEAR(window->powerPlot()->mainSeries().y[0], window->model().physics().powerCurve(0), 1e-9);
    EXPECT_NEAR(window->powerPlot()->mainSeries().y[0], 320, 1);
}

TEST_F(PowerWindow, WindCompassSetsStrengthAndDirection) {
    WindLabel *wind = window->windLabel();
    ASSERT_GT(wind->width(), 100);
    const QPoint c(wind->width() / 2, wind->height() / 2);
    QTest::mouseClick(wind, Qt::LeftButton, Qt::NoModifier, c);
    EXPECT_EQ(params.windStrength, 0);
    EXPECT_EQ(params.windDirection, 0);
    EXPECT_EQ(window->model().windSpeed(), 0);
    EXPECT_EQ(window->row("wind strength [bft]")->edit()->text(), "0");
    // Radius of the outer ring in pixels: half the shorter side less a margin of 2. Truncating it
    // to int can put the click almost a pixel inside the ring, hence the tolerance on the
    // strength.
    const double r = std::min(wind->width(), wind->height()) * 0.5 - 2;
    // east of the centre on the outer ring: 6 Beaufort blowing east
    QTest::mouseClick(wind, Qt::LeftButton, Qt::NoModifier, c + QPoint(int(r), 0));
    EXPECT_NEAR(params.windStrength, 6, 0.1); // whole pixels
    EXPECT_NEAR(params.windDirection, 90, 0.1);
    EXPECT_NEAR(window->model().windSpeed(), beaufort_to_mps(params.windStrength), 1e-12);
    // beyond the outer ring, to the south-west: more than 6, no clamp
    QTest::mouseClick(wind, Qt::LeftButton, Qt::NoModifier, c + QPoint(-int(r), int(r)));
    EXPECT_GT(params.windStrength, 6);
    EXPECT_NEAR(params.windDirection, 225, 0.5);
}

TEST_F(PowerWindow, SlopeTableAndCurveLabels) {
    window->show_slopespeed_table();
    const QStringList lines = window->textBox()->toPlainText().split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 16);
    // at 0 % both columns show the same speed
    const QRegularExpression row("^\\s*(-?\\d+) % +([\\d.]+) km/h    +(-?\\d+) % +([\\d.]+) km/h$");
    const auto first = row.match(lines[0]);
    ASSERT_TRUE(first.hasMatch()) << lines[0].toStdString();
    // Captures 1 and 2 are slope and speed of the climbing column, 3 and 4 those of the descending
    // one.
    EXPECT_EQ(first.captured(2), first.captured(4));
    EXPECT_EQ(first.captured(3), "0");
    const auto last = row.match(lines[15]);
    ASSERT_TRUE(last.hasMatch()) << lines[15].toStdString();
    EXPECT_EQ(last.captured(1), "15");
    EXPECT_EQ(last.captured(3), "-15");
    EXPECT_LT(last.captured(2).toDouble(), last.captured(4).toDouble());
    // a changed row redraws the table
    window->textBox()->clear();
    // The 0 is appended to 85 and gives 850, a valid mass; a refused entry would not prove the
    // redraw.
    QTest::keyClicks(window->row("mass [kg]")->edit(), "0");
    EXPECT_EQ(window->textBox()->toPlainText().count('\n'), 16);

    window->update_Pvl(30);
    // The default curve has dropped to half of its roughly 320 W at standstill.
    EXPECT_EQ(window->powerLabel()->text(), "30.0 km/h:  P=160.0 W");
    window->update_cwAl(23 / 3.6 * 1); // the middle of the drag-area change
    EXPECT_TRUE(window->cwALabel()->text().startsWith("6.4 km/h:  cwA=0.3"));
}

TEST_F(PowerWindow, RecalcTimeStampsAndDistribution) {
    const Track &t = demo::long_track();
    ASSERT_FALSE(t.empty());
    window->recompute(t);
    EXPECT_TRUE(window->belongsTo(t));
    EXPECT_FALSE(window->belongsTo(Track{}));
    EXPECT_TRUE(window->textBox()->toPlainText().startsWith("<v> = "));
    // the distribution holds the whole riding time
    const plot2D::Series &pt = window->distributionPlot()->mainSeries();
    ASSERT_EQ(pt.size(), 100u);
    double sum = 0;
    for (double y : pt.y)
        sum += y;
    EXPECT_NEAR(sum, window->model().totalTime(), 1e-6);
    // Bin i starts at i hundredths of the highest power, so the last one starts at 99 %. For the
    // sum above to hold, the step with the highest power itself must be counted too.
    EXPECT_NEAR(pt.x[99], 0.99 * *std::max_element(window->model().power.begin(), window->model().power.end()), 1e-9);

    QSignalSpy recalced(window.get(), &PowerAnalysis::recalced);
    QApplication::clipboard()->clear();
    window->button("Recalc")->click();
    EXPECT_EQ(recalced.count(), 1);
    // One line per step between neighbouring points, so n points give n - 1 lines.
    EXPECT_EQ(QApplication::clipboard()->text().count('\n'), window->model().n() - 1); // the step table
    window->button("Ignore/Subordinate time stamp")->click();
    EXPECT_EQ(window->textBox()->toPlainText(), "Calculation will be based on current time/velocity stamps.");
    EXPECT_TRUE(window->model().timeStamp);
    window->button("Recalc")->click();
    // Riding on the time stamps yields no step table, and the one left by the previous Recalc must
    // be gone as well.
    EXPECT_TRUE(QApplication::clipboard()->text().isEmpty());
    window->button("Ignore/Subordinate time stamp")->click();
    EXPECT_EQ(window->textBox()->toPlainText(),
              "Calculation will be based on user defined, velocity dependend power output.");
    // Two equal times leave a step of zero duration, from which no speed follows, so the next
    // click must refuse the stamps and leave the flag off.
    window->model().seconds[5] = window->model().seconds[4];
    window->button("Ignore/Subordinate time stamp")->click();
    EXPECT_EQ(window->textBox()->toPlainText(), "Time/velocity stamps are not valid, stamps will be ignored.");
    EXPECT_FALSE(window->model().timeStamp);
    window->button("Recalc run")->click();
    // Two clicks on Recalc and one on Recalc run; switching the time stamp mode emits nothing.
    EXPECT_EQ(recalced.count(), 3);
    EXPECT_NEAR(window->model().power[10], params.targetPower, 0.1);

    window->fightWindBox()->click();
    EXPECT_EQ(params.fightWind, 1);
    window->data_to_clipboard();
    EXPECT_TRUE(QApplication::clipboard()->text().startsWith("distance [meter]\theight [meter]"));
}
