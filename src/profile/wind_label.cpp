/*
 * Draws the wind as an arrow on three rings and turns clicks back into wind values. Strength and
 * direction belong to the caller, who must keep both doubles alive as long as the widget uses them
 * and call refresh after changing them. refresh renders into a pixmap that paintEvent merely
 * copies; a resize or a click renders it anew.
 */
#include "profile/wind_label.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPolygonF>

#include <algorithm>
#include <cmath>

namespace {
constexpr double kPi = 3.1415; // the constant the model turns degrees into radians with
constexpr double kOuterBeaufort = 6;
} // namespace

WindLabel::WindLabel(double *strength, double *direction, QWidget *parent)
    : QWidget(parent), strength_(strength), direction_(direction) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    setMinimumWidth(150);
}

void WindLabel::refresh() {
    if (width() <= 0 || height() <= 0)
        return;
    pixmap_ = QPixmap(size());
    pixmap_.fill(palette().color(QPalette::Window));
    QPainter p(&pixmap_);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::black, 2, Qt::SolidLine, Qt::SquareCap, Qt::RoundJoin));
    const QPointF c(width() / 2.0, height() / 2.0);
    const double r = std::min(width(), height()) / 2.0 - 2;
    // The rings stand for 6, 3 and 1.5 Beaufort, since the arrow's tip scales linearly up to r.
    for (double radius : {r, r / 2, r / 4})
        p.drawEllipse(c, radius, radius);
    const double theta = *direction_ * kPi / 180;
    const double u = *strength_ / kOuterBeaufort * r;
    // Screen y grows downwards, so the cosine is negated: angle 0 points up and angles run
    // clockwise.
    auto at = [&](double angle, double length) {
        return c + QPointF(std::sin(angle) * length, -std::cos(angle) * length);
    };
    const double back = 150 * kPi / 180, back2 = 210 * kPi / 180;
    QPolygonF arrow;
    arrow << at(theta, u) << at(theta + back, u / 3) << at(theta + back2, u / 3);
    p.setBrush(Qt::red);
    p.drawPolygon(arrow);
    p.end();
    update();
}

void WindLabel::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.drawPixmap(0, 0, pixmap_);
}

void WindLabel::resizeEvent(QResizeEvent *) { refresh(); }

// Inverts the drawing in refresh. In a 200 × 200 widget the radius is 98, so a click 49 pixels
// right of the centre gives strength 3 and direction about 90. A click outside the rings gives
// more than 6.
void WindLabel::mouseReleaseEvent(QMouseEvent *event) {
    const int dx = event->pos().x() - width() / 2, dy = event->pos().y() - height() / 2;
    const double radius = std::min(width(), height()) * 0.5 - 2;
    const double strength = std::sqrt(double(dx * dx + dy * dy)) / radius * kOuterBeaufort;
    double direction = 0;
    if (strength != 0) {
        direction = std::atan2(double(dx), double(-dy)) / kPi * 180;
        if (direction < 0)
            direction += 360;
    }
    *strength_ = strength;
    *direction_ = direction;
    // Emitted before the redraw, so values adjusted by a directly connected slot are the ones
    // drawn.
    emit clicked();
    refresh();
}
