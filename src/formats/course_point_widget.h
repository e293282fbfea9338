#pragma once
// The "Garmin Course Points" window: a table of the course-point rows with a category combo
// box per row and the buttons that add, delete, load, sort, save, store and close.
#include "formats/course_points.h"

#include <QTableWidget>
#include <QWidget>

#include <functional>
#include <vector>

class QPushButton;

class GCrsPntTabel : public QTableWidget {
    Q_OBJECT
public:
    explicit GCrsPntTabel(QWidget *parent = nullptr);
    // One table row per list row; the combo box set to the row's category (or "GENERIC").
    void rebuild(const CoursePointRows &rows);
    // The table's rows with the category from each combo box.
    CoursePointRows rows() const;
    void appendRow(const CoursePointRow &row);
};

class GCrsPntWidget : public QWidget {
    Q_OBJECT
public:
    explicit GCrsPntWidget(QWidget *parent = nullptr);

    CoursePointRows rowList; // what "OK" stored; the GPX export takes a copy
    GCrsPntTabel *table() const { return table_; }
    QPushButton *button(const QString &text) const;

    // Chooser of the list files (a dialog in the program, scripted in tests); an empty name
    // cancels. `save` asks for a file to write.
    std::function<QString(const QString &title, const QString &filter, bool save)> chooseFile;
    // Failures of the list files ("... could not be written: reason").
    std::function<void(const QString &text)> report;

    // Brings the rows in line with the track's course-point numbers (newMark > 10 adds a row
    // for a point just declared at distanceKm), rebuilds the table.
    void alignWithTrack(const QStringList &trackNumbers, int newMark = 0, double distanceKm = 0);
    void rebuildTable() { table_->rebuild(rowList); }

public slots:
    void GCrsPntNew();
    void GCrsPntDel();
    void GCrsPntLoad();
    void GCrsPntSort();
    void GCrsPntSave();
    void GCrsPntOK();
    void GCrsPntCancel();

private:
    GCrsPntTabel *table_;
    std::vector<QPushButton *> buttons_;
};
