// GPX export (schema-valid, escaped, round trip) and GPX reading for recordings.
#include "../profile/demo_region.h"

#include "formats/gpx_reader.h"
#include "formats/gpx_writer.h"
#include "formats/recording.h"

#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cmath>
#include <cstring>

namespace {

// The name may include a subfolder, as in "gpxpy/route.gpx". The macro is wrapped in a QString
// first because two plain string literals cannot be joined with +.
QString gpx_data(const QString &name) {
    return QString(MONTAVIO_TEST_DATA) + "/gpx/" + name;
}

// xmllint's verdict on a file against the GPX 1.1 schema; empty when it is valid.
QString schema_errors(const QString &path) {
    // The arguments go to the program as a list without a shell, so a path holding spaces, & or <
    // arrives unchanged.
    QProcess p;
    p.start("xmllint", {"--noout", "--schema", QString(MONTAVIO_TEST_DATA) + "/schema/gpx.xsd", path});
    // This is also false when xmllint could not be started, so that case gives the same message as
    // running past 30 seconds.
    if (!p.waitForFinished(30000))
        return "xmllint did not finish";
    // The exit code decides, not the error output: xmllint writes there even for a valid file
    // ("... validates").
    return p.exitCode() == 0 ? QString() : QString::fromLocal8Bit(p.readAllStandardError());
}

// The demo track with two course points, one of them described.
Track marked_track() {
    // Working on a copy keeps the anchors out of the demo track that the other tests use.
    Track t = demo::long_track();
    // Anchors 11 and 12 turn these nodes into course points. With 12 nodes they sit at indices 4
    // and 8.
    t.nodes[size_t(t.nodeCount() / 3)].anchor = 11;
    t.nodes[size_t(2 * t.nodeCount() / 3)].anchor = 12;
    return t;
}

} // namespace

TEST(GpxWriter, RoutedTrackValidatesAgainstTheSchemaWithAwkwardNames) {
    // Skipping ends the test here, so without xmllint the text checks further down do not run
    // either.
    if (QStandardPaths::findExecutable("xmllint").isEmpty())
        GTEST_SKIP() << "xmllint (libxml2-utils) is not installed";
    const Track t = marked_track();
    ASSERT_GT(t.nodeCount(), 10);
    // Only 11 has a row. Node 12 has none, which is what brings out the fallback name "Punkt 12"
    // and the type GENERIC below.
    CoursePointRows rows{{"11", "8.3", "11", "Café & \"Bar\" <top>", "it's", "FOOD"}};
    QTemporaryDir dir;
    // The writer takes the track name from the file name, so the special characters here end up in
    // the XML and must be escaped there.
    const QString path = dir.filePath("Tom & Jerry's <tour>.v2.gpx");
    QString error;
    ASSERT_TRUE(write_gpx(t, path, rows, &error)) << error.toStdString();
    EXPECT_EQ(schema_errors(path), QString());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    EXPECT_TRUE(text.contains("<name>Tom &amp; Jerry&apos;s &lt;tour&gt;</name>")); // up to the first dot
    // The pattern spans the line break, so it also ties the type to this very name and fixes the
    // order of the two elements.
    EXPECT_TRUE(text.contains("<name>Café &amp; &quot;Bar&quot; &lt;top&gt;</name>\n<type>FOOD</type>"));
    EXPECT_TRUE(text.contains("<name>Punkt 12</name>\n<type>GENERIC</type>"));
    EXPECT_TRUE(text.startsWith(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gpx xmlns=\"http://www.topografix.com/GPX/1/1\" "
        "creator=\"MVO3 "));
    // The file ends right after the closing tag, without a final line break.
    EXPECT_TRUE(text.endsWith("</trkpt>\n</trkseg>\n</trk>\n</gpx>"));
    EXPECT_EQ(text.count("<wpt "), 2);
    // Waypoints carry a fixed 0.0. Track points cannot add to this count because their heights
    // have six decimals at least.
    EXPECT_EQ(text.count("<ele>0.0</ele>"), 2);
}

TEST(GpxWriter, WrittenPointsReadBackExactly) {
    const Track t = demo::long_track();
    const QByteArray bytes = gpx_bytes(t, "tour", {});
    const GpxReadResult r = parse_gpx(bytes);
    // The counts must agree before the loop, which indexes both lists with the same i.
    ASSERT_EQ(int(r.points.size()), t.nodeCount());
    for (int i = 0; i < t.nodeCount(); ++i) {
        const TrackNode &n = t.nodes[size_t(i)];
        // Exact comparison of doubles is intended: the writer must print enough digits for the
        // reader to get the identical value, not just a close one.
        EXPECT_EQ(r.points[size_t(i)].lat, n.point->lat);
        EXPECT_EQ(r.points[size_t(i)].lon, n.point->lon);
        // The reader holds a double, the track a float. Narrowing first is needed since 0.1 read
        // as a double differs from 0.1f but narrows to it.
        EXPECT_EQ(float(r.points[size_t(i)].height), t.heightAt(n.dist).value_or(-1));
    }
}

TEST(GpxWriter, ExportCases) {
    Track t = demo::long_track();
    // no course points: no waypoints
    EXPECT_FALSE(gpx_bytes(t, "a", {}).contains("<wpt"));
    // a flat track prints the same height everywhere, waypoints 0.0
    Track flat = t;
    // 812.5 has an exact binary form, so the printed text is predictable to the last digit.
    for (ProfilePoint &p : flat.profile)
        p.height = 812.5f;
    const QByteArray b = gpx_bytes(flat, "flat", {});
    // One height for each node and no more: interpolating between equal profile heights must not
    // disturb a single digit.
    EXPECT_EQ(b.count("<ele>812.500000</ele>"), flat.nodeCount());
    // six decimals at least, fixed notation
    EXPECT_EQ(fixed_round_trip(42.5), QByteArray("42.500000"));
    // Six decimals would turn this into 0.000000, so the number of decimals grows until the value
    // survives: here seven.
    EXPECT_EQ(fixed_round_trip(1e-7), QByteArray("0.0000001"));
    // Negative zero loses its sign.
    EXPECT_EQ(fixed_round_trip(-0.0), QByteArray("0.000000"));
    // XML 1.0 does not allow the character 1 even as a reference, so it is dropped rather than
    // escaped. The literal is split because "\x01b" would be read as one longer hex escape.
    EXPECT_EQ(xml_escaped(QString("a\x01"
                                  "b")),
              QString("ab"));
    // an empty track has no bounds, which could not be valid
    EXPECT_FALSE(gpx_bytes(Track(), "e", {}).contains("<bounds"));
    // a file that cannot be created is reported and nothing is left
    QString error;
    EXPECT_FALSE(write_gpx(t, "/nonexistent-folder/x.gpx", {}, &error));
    EXPECT_FALSE(error.isEmpty());
}

TEST(GpxReader, PointSpreadOverLinesAndCarriedValues) {
    // The piece mixes both kinds of quotes, spreads one point over five lines, puts two on one
    // line and breaks off inside a route point.
    const QByteArray text = "<gpx><trk><trkseg>\n"
                            "<trkpt lat=\"47.5\" lon='11.25'>\n"
                            "  <ele>612.5</ele>\n"
                            "  <time>2020-02-29T23:59:58.250Z</time>\n"
                            "  <extensions><gpxtpx:hr>142</gpxtpx:hr><power>250</power></extensions>\n"
                            "</trkpt>\n"
                            "<trkpt lat=\"47.501\" lon=\"11.251\"><time>2020-03-01T00:00:03Z</time></trkpt>"
                            "<trkpt lat=\"47.502\" lon=\"11.252\"><ele>700</ele></trkpt>\n"
                            "<rtept lat=\"47.6\" lon=\"11.3\"><ele>5";
    const GpxReadResult r = parse_gpx(text);
    // The route point that is cut off has no closing tag and gives no point.
    ASSERT_EQ(r.points.size(), 3u);
    const GpxPoint &a = r.points[0];
    EXPECT_EQ(a.lat, 47.5);
    EXPECT_EQ(a.lon, 11.25);
    EXPECT_EQ(a.height, 612.5);
    EXPECT_EQ(a.heartRate, 142);
    EXPECT_EQ(a.power, 250);
    // The fraction .250 is dropped. 1583020800 is midnight on 1 March, two seconds later.
    EXPECT_EQ(a.time, 1583020798); // 2020-02-29 23:59:58 UTC: leap day
    EXPECT_EQ(a.line, 6);
    // values carry over to points that lack them
    EXPECT_EQ(r.points[1].height, 612.5);
    EXPECT_EQ(r.points[1].heartRate, 142);
    EXPECT_EQ(r.points[1].time, 1583020803);
    EXPECT_EQ(r.points[2].height, 700);
    // The third point has its own height but no time, so each value is carried separately, here
    // from the second point.
    EXPECT_EQ(r.points[2].time, 1583020803);
    // an element without its closing tag in the piece is not read
    EXPECT_EQ(parse_gpx("<trkpt lat='1' lon='2'><ele>5\n</ele></trkpt>").points.at(0).height, 0);
    // words that merely contain "lat" are no attribute
    EXPECT_EQ(parse_gpx("<trkpt lat='1' lon='2'><name>Plateau</name></trkpt>\n"
                        "<trkpt lon='3' lat='4'><desc>Platform lat='9'</desc></trkpt>")
                  .points.at(1)
                  .lat,
              4);
}

TEST(GpxReader, TimesByTheGregorianCalendar) {
    struct Case {
        const char *text;
        int64_t seconds;
    };
    // The last two cases are the ends of the 32-bit range. An offset is not applied:
    // 03:14:07+02:00 gives the same seconds as 03:14:07Z. A missing Z reads as UTC too, and 2000
    // counts as a leap year.
    const Case cases[] = {{"1970-01-01T00:00:00Z", 0},
                          {"2000-03-01T00:00:00", 951868800},
                          {"1901-12-13T20:45:52Z", -2147483648ll},
                          {"2038-01-19T03:14:07+02:00", 2147483647}};
    for (const Case &c : cases) {
        // Starting at 1 exposes a call that returns true without storing anything, which 0 would
        // hide in the first case.
        int64_t s = 1;
        ASSERT_TRUE(gpx_time_seconds(c.text, std::strlen(c.text), s)) << c.text;
        EXPECT_EQ(s, c.seconds) << c.text;
    }
    int64_t s;
    EXPECT_FALSE(gpx_time_seconds("2020-01-01", 10, s));
    // 19 is the full length of date and time, so the letter in the month is what causes the
    // refusal, not a short text.
    EXPECT_FALSE(gpx_time_seconds("2020-0x-01T00:00:00", 19, s));
}

TEST(GpxReader, EveryRealFileReads) {
    QDirIterator it(QString(MONTAVIO_TEST_DATA) + "/gpx", {"*.gpx"}, QDir::Files,
                    QDirIterator::Subdirectories);
    int files = 0;
    while (it.hasNext()) {
        const QString path = it.next();
        const GpxReadResult r = read_gpx(path);
        EXPECT_TRUE(r.complete) << path.toStdString();
        const Recording rec = import_recording(path);
        // The import must leave only samples that pass this check, whatever the file held. The
        // first bad one ends the test.
        for (const RecordedSample &s : rec.samples)
            ASSERT_TRUE(valid_sample(s)) << path.toStdString();
        ++files;
    }
    // Without this count a wrong or empty folder would let the loop pass with nothing checked.
    EXPECT_GE(files, 14);
    // the walk in Istria: 1852 points with heights and times
    const Recording walk = import_recording(gpx_data("srtmpy/setnjica-kod-karojbe.gpx"));
    EXPECT_TRUE(walk.heightsTrusted);
    EXPECT_EQ(read_gpx(gpx_data("srtmpy/setnjica-kod-karojbe.gpx")).points.size(), 1852u);
    EXPECT_GT(walk.samples.size(), 1000u);                                        // less the pauses
    EXPECT_EQ(import_recording(gpx_data("gpxpy/route.gpx")).samples.size(), 55u); // route points count too
    EXPECT_TRUE(read_gpx("/nonexistent/a.gpx").points.empty());
    // A file that cannot be opened gives an empty result with this flag unset, which tells it from
    // a readable file without points.
    EXPECT_FALSE(read_gpx("/nonexistent/a.gpx").opened);
}

TEST(GpxReader, ExtensionsByNamespaceWhateverThePrefix) {
    const QByteArray gpx11 = "xmlns=\"http://www.topografix.com/GPX/1/1\"";
    // The quotes are part of the strings, so each can follow "xmlns:prefix=" directly.
    const QByteArray tpx1 = "\"http://www.garmin.com/xmlschemas/TrackPointExtension/v1\"";
    const QByteArray tpx2 = "\"http://www.garmin.com/xmlschemas/TrackPointExtension/v2\"";
    const QByteArray pwr = "\"http://www.garmin.com/xmlschemas/PowerExtension/v1\"";
    struct Case {
        const char *writer;
        QByteArray root, extensions;
        // For the first three, 0 stands for a missing value. Temperature needs NaN because 0
        // degrees is a real reading.
        double hr, cad, power, temperature; // NaN: no temperature
    };
    const double none = std::nan("");
    // The last two cases belong together: an undeclared gpxtpx is still read (111), while a prefix
    // declared for a foreign namespace is ignored (99 and 300 come out as 0).
    const Case cases[] = {
        {"Garmin Connect: ns3, root over several lines",
         "<gpx creator=\"Garmin Connect\" version=\"1.1\"\n  " + gpx11 + "\n  xmlns:ns3=" + tpx1 +
             "\n  xmlns:ns2=\"http://www.garmin.com/xmlschemas/GpxExtensions/v3\">",
         "<extensions>\n<ns3:TrackPointExtension>\n<ns3:atemp>21.0</ns3:atemp>\n<ns3:hr>153</ns3:hr>\n"
         "<ns3:cad>88</ns3:cad>\n<ns3:power>240</ns3:power>\n</ns3:TrackPointExtension>\n</extensions>",
         153, 88, 240, 21},
        {"device: gpxtpx v2 and gpxpx PowerInWatts",
         "<gpx " + gpx11 + " xmlns:gpxtpx=" + tpx2 + " xmlns:gpxpx=" + pwr + ">",
         "<extensions><gpxtpx:TrackPointExtension><gpxtpx:atemp>19</gpxtpx:atemp><gpxtpx:hr>142</gpxtpx:hr>"
         "<gpxtpx:cad>90</gpxtpx:cad></gpxtpx:TrackPointExtension><gpxpx:PowerExtension>"
         "<gpxpx:PowerInWatts>310</gpxpx:PowerInWatts></gpxpx:PowerExtension></extensions>",
         142, 90, 310, 19},
        {"Strava: bare power beside gpxtpx", "<gpx " + gpx11 + " xmlns:gpxtpx=" + tpx1 + ">",
         "<extensions><power>275</power><gpxtpx:TrackPointExtension><gpxtpx:hr>131</gpxtpx:hr>"
         "<gpxtpx:cad>79</gpxtpx:cad></gpxtpx:TrackPointExtension></extensions>",
         131, 79, 275, none},
        {"default namespace on the extension", "<gpx " + gpx11 + ">",
         "<extensions><TrackPointExtension xmlns=" + tpx1 +
             "><hr>120</hr><cad>70</cad><atemp>-3.5</atemp></TrackPointExtension>"
             "<PowerExtension xmlns=" +
             pwr + "><PowerInWatts>199</PowerInWatts></PowerExtension></extensions>",
         120, 70, 199, -3.5},
        {"any prefix bound to the namespaces", "<gpx " + gpx11 + " xmlns:t=" + tpx2 + " xmlns:p=" + pwr + ">",
         "<extensions><t:TrackPointExtension><t:hr>101</t:hr><t:cad>60</t:cad></t:TrackPointExtension>"
         "<p:PowerInWatts>150</p:PowerInWatts></extensions>",
         101, 60, 150, none},
        {"GpxExtensions temperature",
         "<gpx " + gpx11 + " xmlns:x=\"http://www.garmin.com/xmlschemas/GpxExtensions/v3\">",
         "<extensions><x:TrackPointExtension><x:Temperature>12.5</x:Temperature></x:TrackPointExtension></"
         "extensions>",
         0, 0, 0, 12.5},
        {"a conventional prefix left undeclared", "<gpx " + gpx11 + ">",
         "<extensions><gpxtpx:TrackPointExtension><gpxtpx:hr>111</gpxtpx:hr></gpxtpx:TrackPointExtension></"
         "extensions>",
         111, 0, 0, none},
        {"ns3 bound to another namespace", "<gpx " + gpx11 + " xmlns:ns3=\"http://example.com/other\">",
         "<extensions><ns3:hr>99</ns3:hr><ns3:power>300</ns3:power><ns3:time>2001-01-01T00:00:00Z</ns3:time>"
         "</extensions>",
         0, 0, 0, none},
    };
    for (const Case &c : cases) {
        // Time and height stand before the extensions, so a foreign time element read by mistake
        // would overwrite the point's own.
        const QByteArray text = c.root +
                                "\n<trk><trkseg>\n<trkpt lat=\"47.1\" lon=\"11.2\">"
                                "<ele>600</ele><time>2020-06-01T10:00:00Z</time>" +
                                c.extensions + "</trkpt>\n</trkseg></trk></gpx>\n";
        const GpxReadResult r = parse_gpx(text);
        ASSERT_EQ(r.points.size(), 1u) << c.writer;
        const GpxPoint &p = r.points[0];
        EXPECT_EQ(p.heartRate, c.hr) << c.writer;
        EXPECT_EQ(p.cadence, c.cad) << c.writer;
        EXPECT_EQ(p.power, c.power) << c.writer;
        // NaN is unequal even to itself, so EXPECT_EQ could not check for it.
        if (std::isnan(c.temperature))
            EXPECT_TRUE(std::isnan(p.temperature)) << c.writer;
        else
            EXPECT_EQ(p.temperature, c.temperature) << c.writer;
        EXPECT_EQ(p.time, 1591005600) << c.writer; // a time of another namespace is no time
        EXPECT_EQ(p.height, 600) << c.writer;
    }
}

TEST(GpxReader, RoutesAndTracksInDocumentOrder) {
    // GraphHopper writes the route as <rte> and again as <trk>; gpxpy's test has four tracks
    for (const char *name : {"gh-tour-with-loop.gpx", "gh-test1.gpx", "gpxpy/korita-zbevnica.gpx"}) {
        QFile f(gpx_data(name));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << name;
        const QByteArray text = f.readAll();
        const GpxReadResult r = parse_gpx(text);
        // The closing tags in the raw text give a count that does not depend on the parser.
        ASSERT_EQ(int(r.points.size()), text.count("</rtept>") + text.count("</trkpt>")) << name;
        for (std::size_t i = 1; i < r.points.size(); ++i)
            ASSERT_GE(r.points[i].line, r.points[i - 1].line) << name;
    }
    // the route's 11 points come first, then the track, which starts where the route started
    const GpxReadResult loop = read_gpx(gpx_data("gh-tour-with-loop.gpx"));
    // Index 12 is read below, so at least 13 points are needed.
    ASSERT_GT(loop.points.size(), 12u);
    EXPECT_EQ(loop.points[0].lat, 51.342375);
    EXPECT_EQ(loop.points[0].time, 1422984845); // the metadata's time, the last one seen
    // The route fills indices 0 to 10, so 11 is the first track point.
    EXPECT_EQ(loop.points[11].lat, 51.342375);
    EXPECT_EQ(loop.points[11].line, 17);
    // This point has its own time, six seconds after the carried one, which ends the carrying
    // over.
    EXPECT_EQ(loop.points[12].time, 1422984851);
}
