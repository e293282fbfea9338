#pragma once
// One input row of the power window: caption, a slider over the row's range and an edit,
// bound to one double of the power parameters.
#include <QWidget>

class QLabel;
class QLineEdit;
class QSlider;

class Inputs : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSliderSteps = 1000;

    Inputs(const QString &caption, double *value, double min, double max, QWidget *parent = nullptr);

    QLabel *label() const { return label_; }
    QSlider *slider() const { return slider_; }
    QLineEdit *edit() const { return edit_; }
    double value() const { return *value_; }

signals:
    void changed();

public slots:
    // The edit shows the bound value again.
    void refresh();
    // Slider released or stepped: its value becomes the bound value.
    void slidertoedit();
    // Slider dragged: the edit previews the value, the bound value stays.
    void sliderpreview(int i);
    // Typed text: taken when it is a number greater than 0.
    void checkedit(QString text);

private:
    double sliderValue(int i) const { return min_ + (max_ - min_) * i / kSliderSteps; }

    double *value_;
    double min_, max_;
    QLabel *label_;
    QSlider *slider_;
    QLineEdit *edit_;
};
