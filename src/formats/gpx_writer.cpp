/*
 * Builds a GPX 1.1 document for a track as one byte array and hands it to an atomic save.
 * gpx_bytes writes the metadata first, then waypoints for the marked nodes, then a single track
 * segment with the nodes that have a position. Names pass through xml_escaped, and coordinates and
 * heights through fixed_round_trip, so text stays well-formed and numbers read back exactly.
 */
#include "formats/gpx_writer.h"

#include "common/save_file.h"

#include <QFileInfo>

#include <charconv>
#include <cmath>

namespace {

template <class T> QByteArray fixed_shortest(T value) {
    if (!std::isfinite(value))
        value = 0;
    // The largest double has 309 digits before the point and the smallest ones need a little over
    // 320 behind it, so 400 characters hold any value and the result code needs no test.
    char buf[400];
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    QByteArray s(buf, int(res.ptr - buf));
    if (s == "-0")
        s = "0";
    int dot = s.indexOf('.');
    if (dot < 0) {
        s += '.';
        dot = s.size() - 1;
    }
    while (s.size() - dot - 1 < 6)
        s += '0';
    return s;
}

} // namespace

QByteArray fixed_round_trip(double value) { return fixed_shortest(value); }
// A separate overload, because widening a float first would expose its binary rounding: 0.1f gives
// "0.100000" here, but 0.10000000149011612 as a double.
QByteArray fixed_round_trip(float value) { return fixed_shortest(value); }

// Works in one pass, so the ampersands it inserts are not escaped again. Text that is already
// escaped would be escaped a second time.
QString xml_escaped(const QString &text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&apos;";
            break;
        default:
            if (c.unicode() < 0x20 && c != '\t' && c != '\n' && c != '\r')
                break; // not allowed in XML 1.0
            // These two code units are not XML characters either and are dropped like the control
            // characters above.
            if (c.unicode() == 0xfffe || c.unicode() == 0xffff)
                break;
            out += c;
        }
    }
    return out;
}

QByteArray gpx_bytes(const Track &track, const QString &name, const CoursePointRows &rows) {
    const QByteArray escapedName = xml_escaped(name).toUtf8();
    QByteArray out;
    out.reserve(200 + 80 * track.nodeCount());
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out += QByteArray("<gpx xmlns=\"http://www.topografix.com/GPX/1/1\" creator=\"MVO3 ") + kGpxCreatorAddress +
           "\" version=\"1.1\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
           "xsi:schemaLocation=\"http://www.topografix.com/GPX/1/1 http://www.topografix.com/GPX/1/1/gpx.xsd\">\n";
    out += "<metadata>\n";
    out += "<name>" + escapedName + "</name>\n";
    // An empty track has no bounds: its inverted box would not be valid GPX.
    if (!track.empty()) {
        const Track::Box b = track.boundingBox();
        out += "<bounds minlat=\"" + fixed_round_trip(b.latMin) + "\" minlon =\"" + fixed_round_trip(b.lonMin) +
               "\" maxlat=\"" + fixed_round_trip(b.latMax) + "\" maxlon=\"" + fixed_round_trip(b.lonMax) + "\" />\n";
    }
    out += "</metadata>\n";
    for (const TrackNode &n : track.nodes) {
        // Only nodes with an anchor number of 2 or more become waypoints.
        if (n.anchor <= 1 || !n.point)
            continue;
        out += "<wpt lat=\"" + fixed_round_trip(n.point->lat) + "\" lon=\"" + fixed_round_trip(n.point->lon) + "\">\n";
        out += "<ele>0.0</ele>\n";
        const CoursePointRow *row = nullptr;
        for (const CoursePointRow &r : rows) {
            bool ok = false;
            // The size test guards the index. ok is read last because toInt sets it within the
            // same condition. The first matching row wins, and later rows with the same mark are
            // ignored.
            if (r.size() > kCpMark && r[kCpMark].trimmed().toInt(&ok) == int(n.anchor) && ok) {
                row = &r;
                break;
            }
        }
        if (row) {
            out += "<name>" + xml_escaped(row->value(kCpName)).toUtf8() + "</name>\n";
            out += "<type>" + xml_escaped(row->value(kCpCategory)).toUtf8() + "</type>\n";
        } else {
            // Without a matching row the waypoint is named by its number, "Punkt 5" for anchor 5.
            out += "<name>Punkt " + QByteArray::number(int(n.anchor)) + "</name>\n";
            out += "<type>GENERIC</type>\n";
        }
        out += "</wpt>\n";
    }
    out += "<trk>\n<name>" + escapedName + "</name>\n<trkseg>";
    for (const TrackNode &n : track.nodes) {
        if (!n.point)
            continue;
        // The height comes from heightAt, else from the node's own profile entry, else it is 0.
        // The argument of value_or is evaluated even when heightAt has a value, so the index must
        // be checked in either case. As h is a float, the float overload formats it.
        const float h = track.heightAt(n.dist).value_or(n.profileIndex >= 0 && n.profileIndex < track.profileCount()
                                                            ? track.profile[size_t(n.profileIndex)].height
                                                            : 0.0f);
        out += "\n<trkpt lat=\"" + fixed_round_trip(n.point->lat) + "\" lon=\"" + fixed_round_trip(n.point->lon) +
               "\">\n<ele>" + fixed_round_trip(h) + "</ele>\n</trkpt>";
    }
    out += "\n</trkseg>\n</trk>\n</gpx>";
    return out;
}

// The track name comes from the target path: "ride.v2.gpx" is stored under the name "ride".
bool write_gpx(const Track &track, const QString &path, const CoursePointRows &rows, QString *error) {
    // the base name: file name up to its first dot
    return montavio::saveBytesAtomically(path, gpx_bytes(track, QFileInfo(path).baseName(), rows), error);
}
