#pragma once
// GPX 1.1 export of a track: metadata with name and bounds, a waypoint per course point
// (named and typed from the course-point rows) and one track segment with a point and its
// height for every node. Texts are XML-escaped; coordinates and heights are written in fixed
// notation with at least six decimals and as many as they need to be read back exactly.
#include "formats/course_points.h"
#include "track/track.h"

#include <QByteArray>
#include <QString>

// The web address after "MVO3 " in the creator attribute.
inline constexpr const char *kGpxCreatorAddress = "https://montavio.invalid/";

// name: the text of both name elements (the file's base name for a file).
QByteArray gpx_bytes(const Track &track, const QString &name, const CoursePointRows &rows);
// Writes through a temporary file; the name is the file name up to its first dot.
bool write_gpx(const Track &track, const QString &path, const CoursePointRows &rows, QString *error = nullptr);

// Text with &, <, >, " and ' as entities and characters XML 1.0 forbids left out.
QString xml_escaped(const QString &text);
// Fixed notation, at least six decimals, the shortest that reads back as the same value.
QByteArray fixed_round_trip(double value);
QByteArray fixed_round_trip(float value);
