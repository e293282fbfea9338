/*
 * Keeps a slider, a text field and one double owned by the caller in step. User input is written
 * to the double and announced by changed(), while refresh() copies it back to the text silently.
 */
#include "profile/power_inputs.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>

Inputs::Inputs(const QString &caption, double *value, double min, double max, QWidget *parent)
    : QWidget(parent), value_(value), min_(min), max_(max) {
    auto *box = new QHBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    label_ = new QLabel(caption, this);
    slider_ = new QSlider(Qt::Horizontal, this);
    slider_->setRange(0, kSliderSteps);
    // The slider starts in the middle whatever the value is, and refresh() does not move it.
    slider_->setValue(kSliderSteps / 2);
    edit_ = new QLineEdit(this);
    box->addWidget(label_, 2);
    box->addWidget(slider_, 2);
    box->addWidget(edit_, 1);
    refresh();
    connect(slider_, &QSlider::sliderMoved, this, &Inputs::sliderpreview);
    connect(slider_, &QSlider::sliderReleased, this, &Inputs::slidertoedit);
    // page steps, arrow keys and wheel: the value is taken at once
    connect(slider_, &QSlider::valueChanged, this, [this] {
        // During a drag this signal fires as well; the value is then taken on release.
        if (!slider_->isSliderDown())
            slidertoedit();
    });
    // textEdited reports typing but not setText, so the message in checkedit does not call it
    // again.
    connect(edit_, &QLineEdit::textEdited, this, &Inputs::checkedit);
}

void Inputs::refresh() { edit_->setText(QString::number(*value_)); }

void Inputs::sliderpreview(int i) { edit_->setText(QString::number(sliderValue(i))); }

void Inputs::slidertoedit() {
    // The value is read back from the text, so it equals the rounded number shown.
    edit_->setText(QString::number(sliderValue(slider_->value())));
    *value_ = edit_->text().toDouble();
    emit changed();
}

void Inputs::checkedit(QString text) {
    bool ok = false;
    const double v = text.toDouble(&ok);
    // The negated test turns away NaN too; the bound value stays unchanged.
    if (!ok || !(v > 0)) {
        edit_->setText("type number > 0");
        return;
    }
    *value_ = v;
    emit changed();
}
