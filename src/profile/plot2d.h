#pragma once
// The program's diagram widget: a filled x/y curve with axes, ticks, grid, title and axis
// labels, up to three overlay curves with their own vertical scales, a cursor line,
// rubber-band zoom and export to the clipboard and to PNG. Everything is drawn into a
// cached pixmap on data, range or size changes; painting only copies it and adds the
// cursor and the rubber band.
#include "profile/plot_settings.h"

#include <QPixmap>
#include <QPoint>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <span>
#include <vector>

class QKeyEvent;
class QPainter;

class plot2D : public QWidget {
    Q_OBJECT
public:
    explicit plot2D(QWidget *parent = nullptr);
    // Export copy: the same settings record, copies of all series, ranks and texts, no cursor.
    plot2D(const plot2D &other, QWidget *parent);

    // The record the widget reads and zooms; null gives the widget its own record back.
    void set_settings(PlotSettings *settings);
    PlotSettings *settings() const { return settings_; }

    struct Series {
        std::vector<double> x, y;
        std::size_t size() const { return std::min(x.size(), y.size()); }
    };
    // Main series (x, y) and the three overlays (x in metres): speed, power, heart rate.
    // An empty span clears that series. Ranks are computed; then autoscale or a redraw.
    void set_data(std::span<const double> x, std::span<const double> y, std::span<const double> o1x = {},
                  std::span<const double> o1y = {}, std::span<const double> o2x = {},
                  std::span<const double> o2y = {}, std::span<const double> o3x = {},
                  std::span<const double> o3y = {});
    void set_texts(const QString &title, const QString &xLabel, const QString &yLabel);
    void set_title(const QString &title) { title_ = title; }
    QString title() const { return title_; }
    // Moves the cursor line (x in data units); nothing happens when it is already there.
    void set_cursor(double x);
    double cursor() const { return cursor_; }
    double get_xmin() const { return settings_->xmin; }
    double get_xmax() const { return settings_->xmax; }
    // Size of the pixmap (and of the widget); rebuilds the pixmap.
    void resize_to(int width, int height);

    const QPixmap &pixmap() const { return pixmap_; }
    const Series &mainSeries() const { return main_; }
    const Series &overlay(int i) const { return overlays_[std::size_t(i)]; }
    const std::vector<std::int32_t> &ranks() const { return ranks_; }
    // The plot area of the last layout, in pixels (left, top, right, bottom inclusive).
    QRect plotArea() const { return QRect(QPoint(left_, top_), QPoint(right_, bottom_)); }
    // Points of the main series used by the last drawing (filled quadrilaterals).
    int drawnPoints() const { return drawnPoints_; }
    // Data x of a widget column and widget column of a data x.
    double dataX(int column) const;
    double screenX(double x) const;
    QSize sizeHint() const override { return {250, 100}; }

signals:
    void keypressed(QKeyEvent *event);
    void mousex(double x);
    void call_zoom_repaint(double xmin, double xmax);
    void call_fullview();
    void clicked(double x);

public slots:
    void zoom_in();
    void zoom_out();
    void refresh_pixmap();
    void data_to_clipboard();

protected:
    void paintEvent(QPaintEvent *) override;
    void resizeEvent(QResizeEvent *) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void autoscale();
    void layout(QPainter &p);
    void drawAxes(QPainter &p);
    void drawGrid(QPainter &p);
    void drawMain(QPainter &p);
    void drawOverlay(QPainter &p, int index);
    double screenY(double y) const;
    void moveCursor(double x);
    bool insidePlot(QPoint pos) const;

    PlotSettings own_{};
    PlotSettings *settings_ = &own_;
    QString title_, xLabel_, yLabel_;
    Series main_;
    std::vector<std::int32_t> ranks_;
    Series overlays_[3];
    QPixmap pixmap_;
    QSize size_;
    int left_ = 0, top_ = 0, right_ = 0, bottom_ = 0;
    int fontHeight_ = 0;
    double xStep_ = 1, xFirst_ = 0, yStep_ = 1, yFirst_ = 0;
    int xDecimals_ = 0, yDecimals_ = 0;
    bool xTicks_ = false;
    double cursor_ = 0;
    bool dragging_ = false;
    QPoint press_, current_;
    int drawnPoints_ = 0;
};
