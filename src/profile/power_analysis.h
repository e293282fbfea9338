#pragma once
// The "Power Analysis" window: the rider's parameters in slider rows, the wind on a compass,
// the power curve, the drag-area curve and the distribution of riding time over power, the
// summary and a slope-speed table. It shows the power model of the planning session, which
// owns it.
#include "profile/plot_settings.h"
#include "profile/power_model.h"
#include "profile/riding_time.h"

#include <QWidget>

#include <memory>
#include <vector>

class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class Inputs;
class Track;
class WindLabel;
class plot2D;

class PowerAnalysis : public QWidget {
    Q_OBJECT
public:
    // The model outlives the window; its parameters are the ones the rows edit.
    explicit PowerAnalysis(PowerModel &model, QWidget *parent = nullptr);
    // A window with a model of its own, for the parameters given.
    explicit PowerAnalysis(PowerParameters *params, QWidget *parent = nullptr);

    PowerModel &model() { return *model_; }
    const PowerModel &model() const { return *model_; }
    // The model was changed by its owner (a recording loaded): the summary follows.
    void modelChanged();
    // The main window's recompute: prepare, time stamps off, model mode; the summary and the
    // distribution follow (the clipboard is left alone).
    void recompute(const Track &track);
    // The model for the main window's current track: keeps a recording loaded for this track,
    // else recomputes (PowerModel::follow); the summary follows a recomputation.
    void follow(const Track &track);
    // A recorded ride (distance km, time s, heart rate, power W per sample); the summary follows.
    void loadRecorded(const Track &track, std::span<const double> km, std::span<const double> time,
                      std::span<const double> heartRate, std::span<const double> power, bool run);
    // True when the model was computed for this track and has points.
    bool belongsTo(const Track &track) const;
    // Seconds the rider of this window takes for a track in the model mode (the total time the
    // window shows after recomputing it), without touching the window's own model.
    double ridingTime(const Track &track) { return ridingTime_.seconds(track, *params_); }

    // The rows in the order of the parameter record (power_parameter_rows()).
    const std::vector<Inputs *> &rows() const { return rows_; }
    Inputs *row(const QString &caption) const;
    WindLabel *windLabel() const { return wind_; }
    plot2D *distributionPlot() const { return distribution_; }
    plot2D *powerPlot() const { return powerCurve_; }
    plot2D *dragPlot() const { return dragCurve_; }
    QPlainTextEdit *textBox() const { return text_; }
    QCheckBox *fightWindBox() const { return fightWind_; }
    QLabel *powerLabel() const { return powerLabel_; }
    QLabel *cwALabel() const { return cwALabel_; }
    QPushButton *button(const QString &text) const;

signals:
    void recalced();
    // Shown or hidden by any means (the menu, the title bar's close button, show(), hide());
    // not when the window system merely minimizes or restores it.
    void visibilityChanged(bool visible);

public slots:
    void data_to_clipboard();
    void set_default_refresh();
    void draw_Pt();
    void draw_Pv();
    void draw_cwAv();
    void update_Pvl(double v);
    void update_cwAl(double v);
    void show_slopespeed_table();
    double bft_to_mpros();
    void recalc();
    void recalc_run();
    void toggle_fightwind();
    void toggle_timestamp();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void showSummary();

    PowerParameters *params_;
    std::unique_ptr<PowerModel> ownModel_; // only without an owner's model
    PowerModel *model_;
    RidingTime ridingTime_;
    PlotSettings distributionSettings_{}, powerSettings_{}, dragSettings_{};
    std::vector<Inputs *> rows_;
    WindLabel *wind_ = nullptr;
    plot2D *distribution_ = nullptr, *powerCurve_ = nullptr, *dragCurve_ = nullptr;
    QPlainTextEdit *text_ = nullptr;
    QCheckBox *fightWind_ = nullptr;
    QLabel *powerLabel_ = nullptr, *cwALabel_ = nullptr;
    std::vector<QPushButton *> buttons_;
};
