#pragma once
// Descriptions of the track's course points: one row of six texts per course point ("Mark",
// "Distance", "Number", "Name", "Details", "Category"), kept in line with the track's
// course-point numbers, re-assigned by number and stored in a tab-separated list file.
// GUI-free; the window in course_point_widget.h edits these rows.
#include "formats/read_report.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

enum CoursePointColumn : int { kCpMark = 0, kCpDistance, kCpNumber, kCpName, kCpDetails, kCpCategory, kCpColumns };

using CoursePointRow = QStringList; // kCpColumns texts
using CoursePointRows = QList<CoursePointRow>;

// "GENERIC", "FOOD", "WATER", "HORS CATEGORY", "FIRST CATEGORY" ... "FOURTH CATEGORY".
const QStringList &course_point_categories();
// The category itself when it is in the list, else "GENERIC".
QString category_or_generic(const QString &category);

// A row of "New Row": no mark, distance "0", no number, "Name%1" and "Beschreibung %1" with
// the row count after adding it, "GENERIC".
CoursePointRow new_course_point_row(int rowCountAfter);

// Brings the rows in line with the track's course-point numbers (decimal texts in track
// order). newMark > 10 first appends a row for a newly declared point at distanceKm. Rows of
// points no longer on the track stay as unassigned rows (mark and distance emptied).
void align_course_points(CoursePointRows &rows, const QStringList &trackNumbers, int newMark = 0,
                         double distanceKm = 0);

// Re-assignment by number: marked rows without a number give their texts to a new unassigned
// row; unassigned rows with a number move their texts onto the row marked with it.
void sort_course_points(CoursePointRows &rows);

// "OK": the table's rows overwrite the list's, extra table rows are appended, surplus list
// rows dropped.
void store_course_points(CoursePointRows &list, const CoursePointRows &table);

// The list file: header "Number\tName\tDetails\tDistance\tCategory\n", then one line per row
// (texts in the local 8-bit code page; tabs and line breaks inside a text become blanks).
QByteArray course_point_list_bytes(const CoursePointRows &rows);
bool save_course_point_list(const CoursePointRows &rows, const QString &path, QString *error = nullptr);
// Merges a list file into the rows: a line whose Number equals a row's Mark updates that
// row, any other line becomes an unassigned row. Returns the number of lines after the
// header. Files above kCoursePointListMaxBytes are refused.
inline constexpr qint64 kCoursePointListMaxBytes = 16ll << 20;
int merge_course_point_list(CoursePointRows &rows, const QByteArray &bytes, ReadReport *report = nullptr);
int load_course_point_list(CoursePointRows &rows, const QString &path, ReadReport *report = nullptr);
