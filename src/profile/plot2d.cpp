/*
 * Renders a filled curve and its overlays into a pixmap and turns mouse and key input into zooms,
 * cursor moves and signals. In refresh_pixmap, layout has to run first: it sets the plot edges and
 * tick steps that the draw methods and the pixel/data conversions work from. The visible range
 * lives in the settings record, which can belong to the caller, so a zoom here changes that
 * record. A drag zoom only stores the new range and emits call_zoom_repaint, without rebuilding
 * the pixmap. A cursor equal to the record's xmin counts as hidden.
 */
#include "profile/plot2d.h"

#include "profile/plot_scale.h"

#include <QApplication>
#include <QClipboard>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

#include <algorithm>
#include <climits>
#include <cstring>
#include <cmath>

namespace {

QColor argb(std::uint32_t c) { return QColor::fromRgba(c); }

// The name's length is bounded by the array size, so a name that fills the array without a
// terminating zero is not read past its end. Sizes below 1 are raised to 1.
QFont plot_font(const PlotSettings &s, int points) {
    const QString name = QString::fromLocal8Bit(s.fontName, int(strnlen(s.fontName, sizeof s.fontName)));
    return QFont(name, std::max(1, points));
}

// Cuts both vectors to the shorter length, so every index is valid in x and y: 5 x values with 3 y
// values give 3 points. An empty span empties the series.
void copy_series(plot2D::Series &to, std::span<const double> x, std::span<const double> y) {
    const std::size_t n = std::min(x.size(), y.size());
    to.x.assign(x.begin(), x.begin() + std::ptrdiff_t(n));
    to.y.assign(y.begin(), y.begin() + std::ptrdiff_t(n));
}

QString tick_label(double v, int decimals) {
    // a tick at zero computed as -0.0000001 must not read "-0"
    if (std::fabs(v) < 1e-12)
        v = 0;
    return QString::number(v, 'f', decimals);
}

// Upper bound for the number of x intervals that layout tries.
constexpr int kMaxXIntervals = 500;

} // namespace

plot2D::plot2D(QWidget *parent) : QWidget(parent) {
    set_plot_defaults(own_, plot_argb(255, 255, 255, 255));
    own_.width = width();
    own_.height = height();
    own_.shownPoints = 150;
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setSizePolicy(policy);
    setMouseTracking(true);
    setAutoFillBackground(true);
    size_ = size();
    cursor_ = settings_->xmin;
}

// The pixmap is not copied; the copy has none until its first refresh, for example through
// resize_to.
plot2D::plot2D(const plot2D &other, QWidget *parent) : plot2D(parent) {
    own_ = other.own_;
    // A source that uses its own record must not be pointed to from here, or the copy would follow
    // its changes and depend on its lifetime. A record from outside stays shared.
    settings_ = other.settings_ == &other.own_ ? &own_ : other.settings_;
    title_ = other.title_;
    xLabel_ = other.xLabel_;
    yLabel_ = other.yLabel_;
    main_ = other.main_;
    ranks_ = other.ranks_;
    for (int i = 0; i < 3; ++i)
        overlays_[i] = other.overlays_[i];
    cursor_ = settings_->xmin; // hidden
}

// Only the pointer is kept, so the record must live as long as the widget uses it.
void plot2D::set_settings(PlotSettings *settings) {
    settings_ = settings ? settings : &own_;
    refresh_pixmap();
}

void plot2D::set_data(std::span<const double> x, std::span<const double> y, std::span<const double> o1x,
                      std::span<const double> o1y, std::span<const double> o2x, std::span<const double> o2y,
                      std::span<const double> o3x, std::span<const double> o3y) {
    copy_series(main_, x, y);
    copy_series(overlays_[0], o1x, o1y);
    copy_series(overlays_[1], o2x, o2y);
    copy_series(overlays_[2], o3x, o3y);
    // drawMain looks up ranks_ by point index, so the ranks must be renewed with the series and
    // before the redraw.
    ranks_ = display_ranks(main_.x, main_.y);
    if (settings_->autoscale)
        autoscale();
    else
        refresh_pixmap();
}

void plot2D::autoscale() {
    const PlotRanges r = autoscale_ranges(main_.x, main_.y);
    settings_->xmin = r.xmin;
    settings_->xmax = r.xmax;
    settings_->ymin = r.ymin;
    settings_->ymax = r.ymax;
    refresh_pixmap();
}

// Does not redraw; the new texts appear with the next refresh_pixmap.
void plot2D::set_texts(const QString &title, const QString &xLabel, const QString &yLabel) {
    title_ = title;
    xLabel_ = xLabel;
    yLabel_ = yLabel;
}

void plot2D::set_cursor(double x) {
    if (x == cursor_)
        return;
    moveCursor(x);
}

void plot2D::moveCursor(double x) {
    // only the columns of the old and the new line change
    auto column = [this](double at) {
        // Two pixels to each side leave room for rounding and the pen: a line at 100.7 repaints
        // columns 98 to 102.
        const int X = int(std::floor(screenX(at)));
        return QRect(X - 2, 0, 5, height());
    };
    const bool shownBefore = cursor_ != settings_->xmin;
    const QRect before = column(cursor_);
    cursor_ = x;
    if (shownBefore && std::isfinite(before.x()))
        update(before);
    update(column(x));
}

void plot2D::resize_to(int width, int height) {
    resize(width, height);
    // A hidden widget gets its resize event only when it is shown, so the size is taken over and
    // the pixmap built here; this allows an export without a visible window.
    size_ = QSize(width, height);
    refresh_pixmap();
}

void plot2D::resizeEvent(QResizeEvent *) {
    size_ = size();
    // Only the widget's own record follows the widget size; width and height in a caller's record
    // are left alone.
    if (settings_ == &own_) {
        own_.width = width();
        own_.height = height();
    }
    refresh_pixmap();
}

// Maps xmin to left_ and xmax to right_ + 1. With left_ 50, right_ 449 and a range of 0 to 10, x =
// 5 gives 50 + 0.5 * 400 = 250.
double plot2D::screenX(double x) const {
    const PlotSettings &s = *settings_;
    return left_ + (x - s.xmin) / (s.xmax - s.xmin) * (right_ - left_ + 1);
}

// Pixel rows grow downwards, so ymin lies on bottom_ and larger values are subtracted from it.
double plot2D::screenY(double y) const {
    const PlotSettings &s = *settings_;
    return bottom_ - (y - s.ymin) / (s.ymax - s.ymin) * (bottom_ - top_ + 1);
}

// Inverse of screenX: in its example, column 250 gives 200 / 400 * 10 = 5 again. Columns outside
// the plot are not clamped and give values outside the range.
double plot2D::dataX(int column) const {
    const PlotSettings &s = *settings_;
    return s.xmin + double(column - left_) / (right_ - left_ + 1) * (s.xmax - s.xmin);
}

bool plot2D::insidePlot(QPoint pos) const {
    return pos.x() >= left_ && pos.x() <= right_ && pos.y() >= top_ && pos.y() <= bottom_;
}

// ---------------------------------------------------------------- drawing

void plot2D::layout(QPainter &p) {
    // The order matters: the font heights fix top and bottom, the plot height fixes the y ticks,
    // the width of their labels fixes the left edge, and only then is the width for the x ticks
    // known.
    const PlotSettings &s = *settings_;
    const int W = size_.width(), H = size_.height(), m = s.margin;
    const QFontMetrics fm(plot_font(s, s.normalFontSize)), ftm(plot_font(s, s.titleFontSize));
    const int h = fm.height(), ht = ftm.height();
    fontHeight_ = h;
    right_ = W - m - 1;
    // Leaves room below the frame for tick marks, a gap, tick labels and the margin, plus a line
    // for the axis label. With H = 200, m = 5 and h = 12 this is 171, or 154 with the label.
    bottom_ = H - m - h / 2 - m - h - 1 - (s.drawXLabel ? m + h : 0);
    top_ = m + (s.drawTitle ? ht + m : 0);
    // One y interval per label height plus margin, at least one: 162 usable pixels at 17 each give
    // 9.
    const int k = std::max(1, (bottom_ + 1 - m - top_) / std::max(1, m + h));
    const TickSteps ys = nice_steps(s.ymin, s.ymax, k);
    yStep_ = ys.step;
    yFirst_ = ys.first;
    yDecimals_ = ys.decimals();
    double lastY = yFirst_;
    // Finds the last tick below ymax, as the first or the last label is taken as the widest. The
    // count limit ends the loop if the step does not advance.
    for (int i = 0; yFirst_ + i * yStep_ < s.ymax && i < 10000; ++i)
        lastY = yFirst_ + i * yStep_;
    const int labelWidth =
        std::max(fm.horizontalAdvance(tick_label(yFirst_, yDecimals_)), fm.horizontalAdvance(tick_label(lastY, yDecimals_)));
    left_ = m + h / 2 + (s.drawYLabel ? m + h : 0) + m + labelWidth;
    // as many x intervals as labels fit
    const double plotWidth = right_ - left_ + 1;
    xTicks_ = false;
    // Keeps the last interval count whose labels fit. If labels need 45 of 400 pixels, 8 intervals
    // (50 each) pass and 9 (44.4) stop the loop. If not even one fits, xTicks_ stays false and x
    // ticks and x grid are left out.
    for (int c = 1; c <= kMaxXIntervals; ++c) {
        const TickSteps xs = nice_steps(s.xmin, s.xmax, c);
        // The added minus sign reserves some spare width for labels between the two ends.
        const int w = std::max(fm.horizontalAdvance("-" + tick_label(s.xmax, xs.decimals())),
                               fm.horizontalAdvance("-" + tick_label(s.xmin, xs.decimals()))) +
                      m;
        if (w > plotWidth / c)
            break;
        xTicks_ = true;
        xStep_ = xs.step;
        xFirst_ = xs.first;
        xDecimals_ = xs.decimals();
    }
    (void)p;
}

void plot2D::drawAxes(QPainter &p) {
    const PlotSettings &s = *settings_;
    const QFont normal = plot_font(s, s.normalFontSize);
    const int W = size_.width(), m = s.margin, h = fontHeight_;
    p.setFont(normal);
    p.setPen(QPen(argb(s.fontColor), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRect(left_, top_, right_ - left_, bottom_ - top_);
    for (int i = 0; i < 10000; ++i) {
        // Multiplied rather than added up, so rounding errors do not grow from tick to tick.
        // layout and drawGrid use the same formula, which keeps grid lines on the ticks.
        const double t = yFirst_ + i * yStep_;
        if (!(t < s.ymax))
            break;
        const int Y = int(std::lround(screenY(t)));
        p.drawLine(left_ - h / 2, Y, left_, Y);
        p.drawText(QRect(0, Y - h / 2, left_ - h / 2 - m, h), Qt::AlignRight | Qt::AlignVCenter,
                   tick_label(t, yDecimals_));
    }
    if (xTicks_) {
        const QFontMetrics fm(normal);
        for (int i = 0; i < 10000; ++i) {
            const double t = xFirst_ + i * xStep_;
            if (!(t < s.xmax))
                break;
            const int X = int(std::lround(screenX(t)));
            p.drawLine(X, bottom_, X, bottom_ + h / 2);
            const QString label = tick_label(t, xDecimals_);
            const int w = fm.horizontalAdvance(label);
            // A label that would stick out of the pixmap is dropped while its tick mark stays:
            // with X = 395, w = 30 and W = 400 it would end at 410.
            if (X - w / 2 >= 0 && X - w / 2 + w <= W)
                p.drawText(QRect(X - w / 2, bottom_ + h / 2 + m, w, h), Qt::AlignCenter, label);
        }
    }
    if (s.drawYLabel && !yLabel_.isEmpty()) {
        p.save();
        // With the origin in the middle of the axis and a quarter turn, the text runs upwards; the
        // rectangle's width is therefore the plot's height.
        p.translate(m + h / 2.0, (top_ + bottom_) / 2.0);
        p.rotate(-90);
        p.drawText(QRectF(-(bottom_ - top_) / 2.0, -h / 2.0, bottom_ - top_, h), Qt::AlignCenter, yLabel_);
        p.restore();
    }
    if (s.drawXLabel && !xLabel_.isEmpty())
        p.drawText(QRect(left_, bottom_ + h / 2 + m + h + m, right_ - left_ + 1, h), Qt::AlignCenter, xLabel_);
    if (s.drawTitle && !title_.isEmpty()) {
        const QFont titleFont = plot_font(s, s.titleFontSize);
        p.setFont(titleFont);
        p.drawText(QRect(0, m, W, QFontMetrics(titleFont).height()), Qt::AlignHCenter | Qt::AlignTop, title_);
        p.setFont(normal);
    }
}

void plot2D::drawGrid(QPainter &p) {
    const PlotSettings &s = *settings_;
    p.save();
    // Clips one pixel inside the frame, so the grid lines do not paint over it.
    p.setClipRect(QRect(QPoint(left_ + 1, top_ + 1), QPoint(right_ - 1, bottom_ - 1)));
    p.setPen(QPen(argb(s.latticeColor), 1));
    if (s.drawYGrid)
        for (int i = 0; i < 10000; ++i) {
            const double t = yFirst_ + i * yStep_;
            if (!(t < s.ymax))
                break;
            const int Y = int(std::lround(screenY(t)));
            p.drawLine(left_, Y, right_, Y);
        }
    if (s.drawXGrid && xTicks_)
        for (int i = 0; i < 10000; ++i) {
            const double t = xFirst_ + i * xStep_;
            if (!(t < s.xmax))
                break;
            const int X = int(std::lround(screenX(t)));
            p.drawLine(X, top_, X, bottom_);
        }
    p.restore();
}

void plot2D::drawMain(QPainter &p) {
    const PlotSettings &s = *settings_;
    const std::size_t n = main_.size();
    drawnPoints_ = 0;
    if (n < 2)
        return;
    const std::vector<double> &x = main_.x, &y = main_.y;
    // Points with a rank at or above this limit are skipped, which thins the curve to suit the
    // visible range and shownPoints.
    const std::int32_t limit = thinning_rank_limit(x.front(), x.back(), n, s.xmin, s.xmax, s.shownPoints);
    auto inRange = [&](double v) { return v >= s.xmin && v <= s.xmax; };
    const double base = bottom_;
    QPolygonF line;
    line << QPointF(screenX(x[0]), screenY(y[0]));
    p.setPen(Qt::NoPen);
    // Index of the last point drawn. Each quadrilateral starts there and not at j - 1, so skipped
    // points leave no gaps.
    std::size_t prev = 0;
    for (std::size_t j = 1; j < n; ++j) {
        // A point also counts when its predecessor is in range, so the curve can run on past the
        // right edge, where the clip cuts it.
        if (!(inRange(x[j]) || inRange(x[j - 1])) || ranks_[j] >= limit)
            continue;
        const QPointF a(screenX(x[prev]), screenY(y[prev])), b(screenX(x[j]), screenY(y[j]));
        QColor colour;
        if (s.fillSingleColor) {
            colour = argb(s.fillColor);
        } else {
            const double dx = x[j] - x[prev];
            // With x in kilometres and y in metres the factor gives a plain ratio: 50 m over 0.5
            // km is 0.1. The sign is dropped, so descents are coloured like climbs; equal x values
            // count as flat instead of dividing by zero.
            const double g = dx != 0 ? std::fabs((y[j] - y[prev]) / dx) * 0.001 : 0;
            colour = argb(gradient_colour(g));
        }
        const QPointF quad[4] = {a, b, QPointF(b.x(), base), QPointF(a.x(), base)};
        p.setBrush(colour);
        p.drawPolygon(quad, 4);
        line << b;
        prev = j;
        ++drawnPoints_;
    }
    // Switched on only after the fills, since smoothed edges would show seams between neighbouring
    // quadrilaterals. It stays on for the overlays.
    p.setRenderHint(QPainter::Antialiasing, true);
    if (s.drawLine) {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(argb(s.lineColor), 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        // One long wide stroke fills slowly; pieces meet in round caps, which look like the
        // round joins they replace.
        constexpr int kPiece = 8;
        // Each piece has up to 9 points and starts on the last point of the one before: 20 points
        // give 0 to 8, 8 to 16 and 16 to 19.
        for (int i = 0; i + 1 < line.size(); i += kPiece)
            p.drawPolyline(line.constData() + i, std::min(kPiece + 1, int(line.size()) - i));
    }
}

void plot2D::drawOverlay(QPainter &p, int index) {
    const Series &o = overlays_[index];
    const std::size_t n = o.size();
    if (n == 0)
        return;
    const PlotSettings &s = *settings_;
    // The extremes come from the whole series, not its visible part, so an overlay keeps its
    // vertical scale while zooming.
    const auto [lo, hi] = std::minmax_element(o.y.begin(), o.y.begin() + std::ptrdiff_t(n));
    const double f = index == 2 ? 30 : 20;
    // Adds some space below and above the curve: values from 0 to 100 with f = 20 give lo2 = -5
    // and a span of 110.25.
    const double lo2 = *lo - (*hi - *lo) / f;
    double span = *hi + (*hi - lo2) / f - lo2;
    // A constant series has a span of 0, which must not become the divisor below.
    if (!(span > 0))
        span = 1;
    const double scale = (bottom_ - top_ + 1) / span;
    auto point = [&](std::size_t k) {
        // Overlay x is in metres and the axis in kilometres, hence the division.
        return QPointF(screenX(o.x[k] / 1000), bottom_ - (o.y[k] - lo2) * scale);
    };
    auto inside = [&](double km) { return km > s.xmin && km < s.xmax; };
    // The polyline: point 0, every point next to the visible range, the last point when
    // some were left out.
    std::vector<std::size_t> used{0};
    bool leftOut = false;
    for (std::size_t k = 1; k < n; ++k) {
        if (inside(o.x[k - 1] / 1000) || inside(o.x[k] / 1000))
            used.push_back(k);
        else
            leftOut = true;
    }
    if (leftOut && used.back() != n - 1)
        used.push_back(n - 1);

    static const QColor colours[3] = {Qt::red, Qt::blue, Qt::darkGreen};
    static const double widths[3] = {1, 1.5, 1.5};
    const double w = widths[index];
    const int columns = right_ - left_ + 1;
    if (int(used.size()) > 2 * columns) {
        // More points than pixel columns: what a column shows is the span of the line
        // within it, joined to the neighbour columns. Drawing those spans costs one
        // rectangle per column instead of a stroke per point.
        p.save();
        p.setRenderHint(QPainter::Antialiasing, false);
        std::vector<QRectF> spans;
        spans.reserve(std::size_t(columns) + 1);
        // INT32_MIN means that no column has been started, so the first flush adds nothing.
        int column = INT32_MIN;
        double top = 0, bottom = 0, lastY = 0;
        auto flush = [&] {
            // Half the pen width is added at both ends, so a level stretch with top equal to
            // bottom still shows as a mark w high.
            if (column != INT32_MIN)
                spans.emplace_back(column + 0.5 - w / 2, top - w / 2, w, bottom - top + w);
        };
        for (std::size_t i = 0; i < used.size(); ++i) {
            const QPointF q = point(used[i]);
            const int c = int(std::floor(q.x()));
            if (c != column) {
                flush();
                // the span starts where the line left the previous column
                top = bottom = i == 0 ? q.y() : lastY;
                column = c;
            }
            top = std::min(top, q.y());
            bottom = std::max(bottom, q.y());
            lastY = q.y();
        }
        // Spans are stored when the column changes, so the last one has to be stored here.
        flush();
        // one fill per span: the rectangle fast path, where a list of rectangles is filled as a path
        for (const QRectF &r : spans)
            p.fillRect(r, colours[index]);
        p.restore();
        return;
    }
    QPolygonF line;
    for (std::size_t k : used)
        line << point(k);
    p.setBrush(Qt::NoBrush);
    // Round joins of a pen wider than a pixel cost an arc per point; at 1.5 pixels bevelled
    // joins look the same.
    p.setPen(QPen(colours[index], w, Qt::SolidLine, Qt::SquareCap, w > 1 ? Qt::BevelJoin : Qt::RoundJoin));
    p.drawPolyline(line);
}

void plot2D::refresh_pixmap() {
    // Without an area there is nothing to paint on; the old pixmap is dropped so that it is not
    // shown at a wrong size.
    if (size_.width() <= 0 || size_.height() <= 0) {
        pixmap_ = QPixmap();
        return;
    }
    const PlotSettings &s = *settings_;
    pixmap_ = QPixmap(size_);
    pixmap_.fill(argb(s.backgroundColor));
    QPainter p(&pixmap_);
    layout(p);
    drawAxes(p);
    drawGrid(p);
    // The curves are scaled by dividing by both ranges, so an empty or reversed range shows only
    // axes and grid.
    if (s.xmax > s.xmin && s.ymax > s.ymin) {
        p.setClipRect(QRect(QPoint(left_ + 1, top_ + 1), QPoint(right_ - 1, bottom_ - 1)));
        drawMain(p);
        for (int i = 0; i < 3; ++i)
            drawOverlay(p, i);
    }
    p.end();
    update();
}

void plot2D::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.drawPixmap(0, 0, pixmap_);
    if (dragging_) {
        // The right end is exclusive, as in mouseReleaseEvent: a drag from 100 to 140 marks
        // columns 100 to 139. Without movement b falls below a, and the maximum keeps the band one
        // column wide.
        const int a = std::min(press_.x(), current_.x()), b = std::max(press_.x(), current_.x()) - 1;
        const QRect band(QPoint(a, top_), QPoint(std::max(a, b), bottom_));
        p.setPen(palette().color(QPalette::Light));
        p.setBrush(QColor(0, 255, 0, 100));
        p.drawRect(band);
    }
    if (cursor_ != settings_->xmin) {
        const double X = screenX(cursor_);
        p.setPen(QPen(Qt::black, 1));
        p.drawLine(QPointF(X, bottom_), QPointF(X, top_));
    }
}

// ---------------------------------------------------------------- mouse and keys

void plot2D::mouseMoveEvent(QMouseEvent *event) {
    // Takes the focus on hover, so the zoom keys work without a click; mouse tracking, set in the
    // constructor, delivers moves with no button held.
    setFocus();
    const QPoint pos = event->pos();
    if (dragging_) {
        current_ = pos;
        update();
        return;
    }
    const double x = dataX(pos.x());
    // mousex is limited to the plot area, while the cursor line follows the mouse across the whole
    // widget.
    if (insidePlot(pos))
        emit mousex(x);
    moveCursor(x);
}

void plot2D::mousePressEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton || !insidePlot(event->pos()))
        return;
    dragging_ = true;
    press_ = current_ = event->pos();
    // Hides the cursor line while the rubber band is drawn.
    cursor_ = settings_->xmin;
    update();
}

void plot2D::mouseReleaseEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton || !dragging_)
        return;
    dragging_ = false;
    const QPoint pos = event->pos();
    current_ = pos;
    update();
    // Horizontal movement means zoom, and release on the very same pixel means click; a purely
    // vertical drag does neither.
    if (pos.x() != press_.x()) {
        const int a = std::min(press_.x(), pos.x()), b = std::max(press_.x(), pos.x()) - 1;
        // A zoom needs two columns at least: from 100 to 101 leaves only column 100, and nothing
        // happens.
        if (b - a + 1 < 2 || bottom_ - top_ + 1 < 2)
            return;
        PlotSettings &s = *settings_;
        // Both limits are computed before the record changes, because dataX reads the range from
        // it.
        const double xmin = dataX(a), xmax = dataX(b);
        double ymin = s.ymin, ymax = s.ymax;
        // The y limits go in with their present values and are adjusted from the main series
        // alone; the overlays have no say.
        zoom_y_range(main_.x, main_.y, xmin, xmax, ymin, ymax);
        s.xmin = xmin;
        s.xmax = xmax;
        s.ymin = ymin;
        s.ymax = ymax;
        emit call_zoom_repaint(xmin, xmax);
        return;
    }
    if (pos.y() == press_.y())
        emit clicked(dataX(pos.x()));
}

void plot2D::keyPressEvent(QKeyEvent *event) {
    switch (event->key()) {
    case Qt::Key_Plus:
        // Cleared before the zoom, whose redraw then leaves the title out. It stays empty until it
        // is set again.
        title_.clear();
        zoom_in();
        break;
    case Qt::Key_Minus:
        title_.clear();
        zoom_out();
        break;
    case Qt::Key_Escape:
        emit call_fullview();
        break;
    default:
        emit keypressed(event);
        // the keys of the window still work while the mouse is over the diagram
        QWidget::keyPressEvent(event);
        break;
    }
}

// Cuts a quarter off each side and keeps the centre: 0 to 10 becomes 2.5 to 7.5.
void plot2D::zoom_in() {
    PlotSettings &s = *settings_;
    const double dx = (s.xmax - s.xmin) / 4, dy = (s.ymax - s.ymin) / 4;
    s.xmin += dx;
    s.xmax -= dx;
    s.ymin += dy;
    s.ymax -= dy;
    refresh_pixmap();
}

// Adds half the range on each side, which undoes one zoom_in: 2.5 to 7.5 becomes 0 to 10. The
// result is not limited to the data.
void plot2D::zoom_out() {
    PlotSettings &s = *settings_;
    const double dx = (s.xmax - s.xmin) / 2, dy = (s.ymax - s.ymin) / 2;
    s.xmin -= dx;
    s.xmax += dx;
    s.ymin -= dy;
    s.ymax += dy;
    refresh_pixmap();
}

// Writes one line per index with tab-separated x/y pairs: main series first, then the overlays. A
// series that has run out gives empty cells, so the later ones stay in their columns.
void plot2D::data_to_clipboard() {
    const Series *all[4] = {&main_, &overlays_[0], &overlays_[1], &overlays_[2]};
    std::size_t count = 0;
    for (const Series *s : all)
        count = std::max(count, s->size());
    QString text;
    for (std::size_t i = 1; i < count; ++i) {
        for (const Series *s : all)
            text += i < s->size() ? QString("%1\t%2\t").arg(s->x[i]).arg(s->y[i]) : QString("\t\t");
        text += '\n';
    }
    QApplication::clipboard()->setText(text);
}
