#pragma once
// The wind on a compass: three rings (the outer one 6 Beaufort) and a red arrow pointing
// where the wind blows. A click sets strength and direction from the click's position.
#include <QPixmap>
#include <QWidget>

class WindLabel : public QWidget {
    Q_OBJECT
public:
    WindLabel(double *strength, double *direction, QWidget *parent = nullptr);
    const QPixmap &pixmap() const { return pixmap_; }

signals:
    void clicked();

public slots:
    void refresh();

protected:
    void paintEvent(QPaintEvent *) override;
    void resizeEvent(QResizeEvent *) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    double *strength_, *direction_;
    QPixmap pixmap_;
};
