/*
 * Builds the power window and connects its controls to a PowerModel. The input rows write straight
 * into the shared PowerParameters, and their signals redraw the curves or the slope-speed table at
 * once, while the ride itself is computed again on a recalculation, a recompute or a followed
 * track. After that showSummary brings the text box and the power distribution up to date. The
 * wind strength is kept twice, in Beaufort in the parameters and converted in the model, so
 * bft_to_mpros has to run after it changes.
 */
#include "profile/power_analysis.h"

#include "profile/plot2d.h"
#include "profile/power_inputs.h"
#include "profile/wind_label.h"
#include "track/track.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QGridLayout>
#include <QHideEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>

#include <algorithm>
#include <cmath>

namespace {

// Row indices in the order of the parameter record.
enum Row {
    // These values index rows_ and the placement table in the constructor, so the order has to
    // match power_parameter_rows().
    WindStrength, WindDirection, Mass, Rolling, Temperature, Pressure, Pvd, Pmax, PT, CwAvd, CwAmax, CwAmin, CwAT,
    ABreak, ARadial, FormEff, MetabolicEff, BodyHeight, TargetPower, RowCount
};

constexpr int kCurvePoints = 100; // points of the diagrams

void diagram_defaults(PlotSettings &s, std::uint32_t windowColour) {
    set_plot_defaults(s, windowColour);
    s.fillSingleColor = 1;
    s.fillColor = plot_argb(140, 255, 0, 0);
    // Far more than the curves hold, which turns the thinning of points off.
    s.shownPoints = 1e9;
}

} // namespace

// A delegating constructor cannot initialise members itself, so the new model travels as a
// reference and ownModel_ takes ownership once the other constructor is done.
PowerAnalysis::PowerAnalysis(PowerParameters *params, QWidget *parent)
    : PowerAnalysis(*new PowerModel(params), parent) {
    ownModel_.reset(model_);
}

PowerAnalysis::PowerAnalysis(PowerModel &model, QWidget *parent)
    : QWidget(parent), params_(model.params()), model_(&model) {
    setWindowFlag(Qt::Window);
    setWindowTitle("Power Analysis");
    resize(1100, 800);
    // A starting value, replaced by the first time stamp when a recording is loaded.
    model_->recordDate = 1514764800;
    model_->bft_to_mpros();

    auto *holder = new QWidget;
    auto *grid = new QGridLayout(holder);
    // Each row is bound to the address of its parameter, so params_ has to outlive the window.
    for (const PowerParameterRow &r : power_parameter_rows()) {
        auto *input = new Inputs(QString::fromUtf8(r.caption), &(params_->*r.field), r.min, r.max, holder);
        rows_.push_back(input);
    }
    // Grid row and column for the values of Row, in that order. Grid rows 4, 10 and 15 are left
    // free for the check box and the two readout labels.
    const std::pair<int, int> place[RowCount] = {
        {5, 0}, {6, 0}, {0, 0}, {1, 0}, {2, 0}, {3, 0}, {8, 0}, {7, 0}, {9, 0}, {13, 0},
        {11, 0}, {12, 0}, {14, 0}, {16, 0}, {17, 0}, {18, 0}, {18, 1}, {19, 0}, {19, 1}};
    for (int i = 0; i < RowCount; ++i)
        grid->addWidget(rows_[std::size_t(i)], place[i].first, place[i].second);
    fightWind_ = new QCheckBox("fight wind", holder);
    fightWind_->setChecked(params_->fightWind != 0);
    grid->addWidget(fightWind_, 4, 0);
    powerLabel_ = new QLabel("Power setting", holder);
    cwALabel_ = new QLabel("cwA setting", holder);
    grid->addWidget(powerLabel_, 10, 0);
    grid->addWidget(cwALabel_, 15, 0);

    const std::uint32_t window = palette().color(QPalette::Window).rgba();
    diagram_defaults(distributionSettings_, window);
    diagram_defaults(powerSettings_, window);
    diagram_defaults(dragSettings_, window);
    distribution_ = new plot2D(holder);
    powerCurve_ = new plot2D(holder);
    dragCurve_ = new plot2D(holder);
    distribution_->set_settings(&distributionSettings_);
    powerCurve_->set_settings(&powerSettings_);
    dragCurve_->set_settings(&dragSettings_);
    wind_ = new WindLabel(&params_->windStrength, &params_->windDirection, holder);
    text_ = new QPlainTextEdit(holder);
    grid->addWidget(distribution_, 0, 1, 4, 2);
    grid->addWidget(wind_, 4, 1, 3, 1);
    grid->addWidget(text_, 4, 2, 3, 1);
    grid->addWidget(powerCurve_, 7, 1, 4, 2);
    grid->addWidget(dragCurve_, 11, 1, 5, 2);

    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setWidget(holder);
    auto *outer = new QGridLayout(this);
    outer->addWidget(scroll, 0, 0, 1, 3);
    // The captions double as the keys of button(), and the positions are used by the connections
    // below.
    for (const char *caption : {"Default", "Recalc", "Ignore/Subordinate time stamp", "Recalc run"})
        buttons_.push_back(new QPushButton(caption, this));
    outer->addWidget(buttons_[0], 1, 0);
    outer->addWidget(buttons_[1], 1, 1);
    outer->addWidget(buttons_[2], 1, 2);
    outer->addWidget(buttons_[3], 2, 1);

    connect(buttons_[0], &QPushButton::clicked, this, &PowerAnalysis::set_default_refresh);
    connect(buttons_[1], &QPushButton::clicked, this, &PowerAnalysis::recalc);
    connect(buttons_[2], &QPushButton::clicked, this, &PowerAnalysis::toggle_timestamp);
    connect(buttons_[3], &QPushButton::clicked, this, &PowerAnalysis::recalc_run);
    // clicked, unlike toggled, is not emitted by setChecked, so restoring the defaults does not
    // come back through this slot.
    connect(fightWind_, &QCheckBox::clicked, this, &PowerAnalysis::toggle_fightwind);
    for (int i : {Pmax, Pvd, PT})
        connect(rows_[std::size_t(i)], &Inputs::changed, this, &PowerAnalysis::draw_Pv);
    for (int i : {CwAmax, CwAmin, CwAvd, CwAT})
        connect(rows_[std::size_t(i)], &Inputs::changed, this, &PowerAnalysis::draw_cwAv);
    for (int i : {WindStrength, WindDirection})
        connect(rows_[std::size_t(i)], &Inputs::changed, wind_, &WindLabel::refresh);
    // Qt calls slots in the order they were connected: the wind is converted here before the table
    // connected further down is computed from it.
    connect(rows_[WindStrength], &Inputs::changed, this, &PowerAnalysis::bft_to_mpros);
    // The compass writes the parameters itself, so the rows just show them again. Inputs::refresh
    // emits no changed signal, which is why the conversion needs a connection of its own.
    connect(wind_, &WindLabel::clicked, rows_[WindStrength], &Inputs::refresh);
    connect(wind_, &WindLabel::clicked, rows_[WindDirection], &Inputs::refresh);
    connect(wind_, &WindLabel::clicked, this, &PowerAnalysis::bft_to_mpros);
    // Stops before FormEff: the rows from there on describe a runner and have no part in the
    // cycling speeds of the table.
    for (int i = 0; i < FormEff; ++i)
        connect(rows_[std::size_t(i)], &Inputs::changed, this, &PowerAnalysis::show_slopespeed_table);
    connect(powerCurve_, &plot2D::mousex, this, &PowerAnalysis::update_Pvl);
    // Zooming redraws the data already set, while returning to the full view computes the curve
    // anew.
    connect(powerCurve_, &plot2D::call_zoom_repaint, powerCurve_, &plot2D::refresh_pixmap);
    connect(powerCurve_, &plot2D::call_fullview, this, &PowerAnalysis::draw_Pv);
    connect(dragCurve_, &plot2D::mousex, this, &PowerAnalysis::update_cwAl);
    connect(dragCurve_, &plot2D::call_zoom_repaint, dragCurve_, &plot2D::refresh_pixmap);
    connect(dragCurve_, &plot2D::call_fullview, this, &PowerAnalysis::draw_cwAv);
    connect(distribution_, &plot2D::call_zoom_repaint, distribution_, &plot2D::refresh_pixmap);
    connect(distribution_, &plot2D::call_fullview, this, &PowerAnalysis::draw_Pt);

    // The distribution is not drawn here, as it needs a computed ride.
    draw_Pv();
    draw_cwAv();
}

// Compares the shown caption exactly and returns null when no row has it.
Inputs *PowerAnalysis::row(const QString &caption) const {
    for (Inputs *r : rows_)
        if (r->label()->text() == caption)
            return r;
    return nullptr;
}

QPushButton *PowerAnalysis::button(const QString &text) const {
    for (QPushButton *b : buttons_)
        if (b->text() == text)
            return b;
    return nullptr;
}

void PowerAnalysis::recompute(const Track &track) {
    model_->recompute(track);
    showSummary();
}

// The model reports false when the recording of this track is already loaded; text and
// distribution then stay as they are.
void PowerAnalysis::follow(const Track &track) {
    if (model_->follow(track))
        showSummary();
}

void PowerAnalysis::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // A spontaneous event comes from the window system, for example on minimizing, and is not a
    // change of visibility by the program or the user's close.
    if (!event->spontaneous())
        emit visibilityChanged(true);
}

void PowerAnalysis::hideEvent(QHideEvent *event) {
    QWidget::hideEvent(event);
    if (!event->spontaneous())
        emit visibilityChanged(false);
}

void PowerAnalysis::loadRecorded(const Track &track, std::span<const double> km, std::span<const double> time,
                                 std::span<const double> heartRate, std::span<const double> power, bool run) {
    model_->loadRecorded(track, km, time, heartRate, power, run);
    showSummary();
}

// Compares keys instead of track addresses, so a track edited after the computation no longer
// matches.
bool PowerAnalysis::belongsTo(const Track &track) const {
    return model_->hasData() && model_->trackKey() == track_key(track);
}

void PowerAnalysis::modelChanged() { showSummary(); }

// An empty summary leaves the present text in place; the distribution is redrawn in either case.
void PowerAnalysis::showSummary() {
    if (!model_->summary().isEmpty())
        text_->setPlainText(model_->summary());
    draw_Pt();
}

void PowerAnalysis::data_to_clipboard() { QApplication::clipboard()->setText(model_->modelTable()); }

// The parameters come first because the rows read them back. Refreshing the rows emits nothing, so
// the converted wind, both curves and the compass are updated by hand.
void PowerAnalysis::set_default_refresh() {
    set_power_defaults(*params_);
    for (Inputs *r : rows_)
        r->refresh();
    fightWind_->setChecked(params_->fightWind != 0);
    model_->bft_to_mpros();
    draw_Pv();
    draw_cwAv();
    wind_->refresh();
}

// Sums riding time into 100 equal classes from 0 to the highest power, with x the lower edge of a
// class. At a maximum of 400 W a class is 4 W wide, and 250 W gives 62.5, so class 62 starting at
// 248 W.
void PowerAnalysis::draw_Pt() {
    std::vector<double> x(kCurvePoints, 0.0), y(kCurvePoints, 0.0);
    const int n = model_->n();
    double c = 0;
    for (int j = 0; j < n; ++j)
        c = std::max(c, model_->power[std::size_t(j)]);
    for (int k = 0; k < kCurvePoints; ++k)
        x[std::size_t(k)] = k * c / kCurvePoints;
    if (c > 0)
        for (int j = 1; j < n; ++j) {
            // The maximum itself would land in class 100, so it is clamped into the last one.
            const int bin = std::clamp(int(std::floor(model_->power[std::size_t(j)] / c * kCurvePoints)), 0,
                                       kCurvePoints - 1);
            // The power at j belongs to the step that ends there, hence the time since j - 1.
            y[std::size_t(bin)] += model_->seconds[std::size_t(j)] - model_->seconds[std::size_t(j) - 1];
        }
    distribution_->set_data(x, y);
}

void PowerAnalysis::draw_Pv() {
    const PowerPhysics ph = model_->physics();
    std::vector<double> x(kCurvePoints), y(kCurvePoints);
    for (int i = 0; i < kCurvePoints; ++i) {
        // Covers 0 to 99 / 1.5 = 66 km/h.
        x[std::size_t(i)] = i / 1.5;
        y[std::size_t(i)] = ph.powerCurve(x[std::size_t(i)]);
    }
    powerCurve_->set_data(x, y);
}

void PowerAnalysis::draw_cwAv() {
    const PowerPhysics ph = model_->physics();
    std::vector<double> x(kCurvePoints), y(kCurvePoints);
    for (int i = 0; i < kCurvePoints; ++i) {
        x[std::size_t(i)] = i / 1.5;
        y[std::size_t(i)] = ph.dragArea(x[std::size_t(i)]);
    }
    dragCurve_->set_data(x, y);
}

void PowerAnalysis::update_Pvl(double v) {
    powerLabel_->setText(QString("%1 km/h:  P=%2 W").arg(v, 0, 'f', 1).arg(model_->physics().powerCurve(v), 0, 'f', 1));
}

void PowerAnalysis::update_cwAl(double v) {
    cwALabel_->setText(QString("%1 km/h:  cwA=%2").arg(v, 0, 'f', 1).arg(model_->physics().dragArea(v), 0, 'f', 3));
}

// Lists steady speeds for climbs and descents of 0 to 15 percent, with the wind as met at heading
// 0. It replaces the summary in the text box but leaves the computed ride alone.
void PowerAnalysis::show_slopespeed_table() {
    const PowerPhysics ph = model_->physics();
    const double wind = ph.windAlong(0);
    QString table;
    for (int i = 0; i < 16; ++i) {
        const double g = i / 100.0;
        table += QString("%1 % %2 km/h    %3 % %4 km/h\n")
                     .arg(g * 100, 2, 'f', 0)
                     .arg(ph.equilibriumSpeed(g, wind) * 3.6, 5, 'f', 1)
                     .arg(0.0 - g * 100, 3, 'f', 0)
                     .arg(ph.equilibriumSpeed(-g, wind) * 3.6, 5, 'f', 1);
    }
    text_->setPlainText(table);
}

double PowerAnalysis::bft_to_mpros() { return model_->bft_to_mpros(); }

void PowerAnalysis::recalc() {
    QString steps;
    // With time stamps in use the model hands back an empty table, and that is what the clipboard
    // receives.
    model_->recalc(&steps);
    // the step table of the run the user asked for goes to the clipboard
    QApplication::clipboard()->setText(steps);
    showSummary();
    emit recalced();
}

void PowerAnalysis::recalc_run() {
    model_->recalcRun();
    showSummary();
    emit recalced();
}

// Stores the flag alone; the ride takes it into account at the next recalculation.
void PowerAnalysis::toggle_fightwind() { params_->fightWind = fightWind_->isChecked() ? 1 : 0; }

// Switching off is possible at any time. Switching on is refused when two neighbouring samples
// share a time, as no speed follows from a step without duration.
void PowerAnalysis::toggle_timestamp() {
    if (model_->timeStamp) {
        model_->timeStamp = false;
        text_->setPlainText("Calculation will be based on user defined, velocity dependend power output.");
    } else if (model_->secondsRepeat()) {
        text_->setPlainText("Time/velocity stamps are not valid, stamps will be ignored.");
    } else {
        model_->timeStamp = true;
        text_->setPlainText("Calculation will be based on current time/velocity stamps.");
    }
}
