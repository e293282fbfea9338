/*
 * Checks that OSM XML in many writers' styles, with good, odd or damaged content, ends up as the
 * expected nodes, ways, point lists and relations in an OSM database. Small documents built as
 * strings go through read_osm_text, plain files through set_file_name and read_file, and
 * compressed extracts are unpacked first and then read as text. The helpers return a Read, which
 * keeps the database together with its report and messages for the checks that follow. Where two
 * readings must agree, both databases are flattened into sorted text lines and compared, so a
 * failure shows the first record that differs. The expected list numbers, type codes and counts
 * are written out as literals, so a change to the classification or to a data file has to be
 * repeated here.
 */
#include "network/osm.h"
#include "network/osm_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

using ::testing::HasSubstr;

namespace {

// The literal pastes the test data macro and the folder into one string at compile time. Its
// closing slash lets callers append a bare file name.
const QString kOsmData = QStringLiteral(MONTAVIO_TEST_DATA "/osm/");

// The database sits behind a pointer, so returning a Read or assigning a new one over it moves the
// pointer only. Nodes and ways keep their addresses until the Read is overwritten or destroyed;
// references taken from the previous database end there.
struct Read {
    std::unique_ptr<OSM> db = std::make_unique<OSM>();
    ReadReport report;
    std::vector<std::string> messages;
};

// Messages are joined as "title: text" into r.messages through the callback. The callback holds a
// reference to the local r, so it is meant for the read call inside this function and not for
// later use.
Read read_text(const std::string &xml) {
    Read r;
    OsmReadOptions options;
    options.report = [&r](const QString &title, const QString &text) { r.messages.push_back((title + ": " + text).toStdString()); };
    read_osm_text(*r.db, xml, &r.report, options);
    return r;
}

// Runs the external gzip program and waits up to 60 seconds for it to end. If the program cannot
// be started the result is an empty array, so callers depend on their own size or count checks to
// notice.
QByteArray gunzip(const QString &path) {
    QProcess gzip;
    gzip.start(QStringLiteral("gzip"), {QStringLiteral("-dc"), path});
    gzip.waitForFinished(60000);
    return gzip.readAllStandardOutput();
}

Read read_gz(const QString &name) {
    const QByteArray xml = gunzip(kOsmData + name);
    return read_text(xml.toStdString());
}

// Takes the path by file name instead of by text, so set_file_name must succeed before read_file
// is called. The checks are EXPECT because the ASSERT macros return without a value and cannot be
// used in a function that returns one. The messages member stays empty here.
Read read_file_named(const QString &name) {
    Read r;
    EXPECT_TRUE(set_file_name(*r.db, kOsmData + name));
    EXPECT_TRUE(read_file(*r.db, &r.report));
    return r;
}

// Everything the reader produced, one line per record, in a fixed order.
std::vector<std::string> snapshot(OSM &db) {
    std::vector<std::string> out;
    db.forEachNode([&](KOO *k) {
        char buf[96];
        // Seven decimals are the resolution at which two databases count as equal; smaller
        // differences in a coordinate do not show.
        std::snprintf(buf, sizeof buf, "node %lld %.7f %.7f %d", (long long)k->id(), k->lat, k->lon, k->state());
        out.push_back(buf);
    });
    db.forEachWay([&](Way *w) {
        // The step, tunnel, bridge and black route values are written as adjoining digits after
        // the flags, so "0010" means that only the bridge value is 1.
        std::string s = "way " + std::to_string(w->id) + " typ " + std::to_string(w->typ) + " '" + w->name +
                        "' flags " + std::to_string(w->wayFlags) + " " + std::to_string(w->steps) +
                        std::to_string(w->tunnel) + std::to_string(w->bridge) + std::to_string(w->routeBlack) + " :";
        // Points are written in way order, so two ways with the same nodes in a different order
        // give different lines.
        for (KOO *k : w->points)
            s += " " + std::to_string(k->id());
        out.push_back(s);
    });
    // List membership is recorded apart from the way itself. A way filed twice, or under the wrong
    // number, therefore changes the snapshot even when its own fields are right.
    for (int t = 0; t < 16; ++t)
        for (const WayEntry &e : db.wayList(t))
            out.push_back("list " + std::to_string(t) + " " + std::to_string(e.way->id) + " '" + e.name + "'");
    for (int l = 16; l < 24; ++l)
        for (const auto &[v, e] : db.poiList(l))
            out.push_back("poi " + std::to_string(l) + " " + std::to_string(v) + " " +
                          std::to_string(e.node->id()) + " '" + e.name + "'");
    for (int l = 24; l < 28; ++l)
        for (const Relation &r : db.relationList(l)) {
            // Member ids keep their stored order, which matters for turn restrictions, where the
            // from-way has to come first.
            std::string s = "rel " + std::to_string(l) + " kind " + std::to_string(r.kind) + " '" + r.name +
                            "' symbol " + std::to_string(r.symbol) + " via " + std::to_string(r.viaId) + " :";
            for (int64_t id : r.memberIds)
                s += " " + std::to_string(id);
            out.push_back(s);
        }
    // Sorting removes the influence of the order in which the containers are walked. Entries filed
    // twice still appear as two lines, so duplicates are not hidden.
    std::sort(out.begin(), out.end());
    return out;
}

// An empty first snapshot fails at once, since two empty databases would otherwise pass as equal.
// The ASSERT leaves only this function; the calling test goes on.
void expect_same(const std::vector<std::string> &a, const std::vector<std::string> &b, const char *what) {
    ASSERT_FALSE(a.empty()) << what;
    // The form with both end iterators copes with snapshots of different length. If b is a plain
    // prefix of a, ib stops at b.end() and the message prints "(end)" for that side.
    const auto [ia, ib] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
    EXPECT_TRUE(ia == a.end() && ib == b.end())
        << what << ": first difference\n  " << (ia == a.end() ? "(end)" : *ia) << "\n  "
        << (ib == b.end() ? "(end)" : *ib);
}

// Entries without a label come back as empty strings, so the result is as long as the list.
std::vector<std::string> names_in(OSM &db, int list) {
    std::vector<std::string> names;
    for (const auto &[v, e] : db.poiList(list))
        names.push_back(e.name);
    return names;
}

// Builds a new string in one pass, and inserted text is not searched again: replacing "&" by
// "&amp;" ends normally. The search text must not be empty, because start would then never
// advance.
std::string replace_all(const std::string &s, const std::string &from, const std::string &to) {
    std::string out;
    out.reserve(s.size());
    size_t start = 0;
    for (size_t p = s.find(from); p != std::string::npos; p = s.find(from, start)) {
        out.append(s, start, p - start);
        out += to;
        start = p + from.size();
    }
    // Copies what follows the last match, or the whole input when there was no match.
    out.append(s, start, std::string::npos);
    return out;
}

// ------------------------------------------------------------------ writer styles

// One small document in neutral notation: @ quote, ~ apostrophe, ^ ampersand, % double quote
// inside a value, and "/>" the writer's way of closing an empty element.
const char *kStyledDocument = R"(<?xml version='1.0' encoding='UTF-8'?>
<osm version=@0.6@ generator=@test@>
 <bounds minlat=@42.4@ minlon=@1.4@ maxlat=@42.7@ maxlon=@1.8@/>
 <node id=@1@ lat=@42.5@ lon=@1.5@/>
 <node id=@2@ lat=@42.51@ lon=@1.51@/>
 <node id=@3@ lat=@42.6@ lon=@1.6@ user=@O~Neil &lt;x&gt;@>
  <tag k=@name@ v=@Pica d~Estats@/>
  <tag k=@natural@ v=@peak@/>
 </node>
 <node id=@4@ lat=@42.52@ lon=@1.52@>
  <tag k=@amenity@ v=@restaurant@/>
  <tag k=@name@ v=@Caf&#233; %Ochsen% ^ Bar &#x263A;@/>
 </node>
 <node id=@5@ lat=@42.53@ lon=@1.53@>
  <tag k=@highway@ v=@give_way@/>
  <tag k=@direction@ v=@backward@/>
 </node>
 <way id=@10@>
  <nd ref=@1@/>
  <nd ref=@2@/>
  <tag k=@highway@ v=@residential@/>
  <tag k=@junction@ v=@roundabout@/>
  <tag k=@name@ v=@Carrer d~Amont ^ Co@/>
 </way>
 <way id=@11@>
  <nd ref=@2@/>
  <nd ref=@5@/>
  <tag k=@highway@ v=@track@/>
  <tag k=@tracktype@ v=@grade3@/>
  <tag k=@surface@ v=@gravel@/>
  <tag k=@bridge@ v=@yes@/>
 </way>
 <way id=@12@>
  <nd ref=@1@/>
  <nd ref=@2@/>
  <nd ref=@5@/>
  <nd ref=@1@/>
  <tag k=@landuse@ v=@forest@/>
 </way>
 <relation id=@20@>
  <member type=@way@ ref=@10@ role=@to@/>
  <member type=@node@ ref=@2@ role=@via@/>
  <member type=@way@ ref=@11@ role=@from@/>
  <tag k=@restriction@ v=@no_left_turn@/>
  <tag k=@type@ v=@restriction@/>
 </relation>
 <relation id=@21@>
  <member type=@way@ ref=@11@ role=@@/>
  <member type=@way@ ref=@10@ role=@@/>
  <tag k=@name@ v=@Cam&#237; de l~Est@/>
  <tag k=@osmc:symbol@ v=@red:white:red_bar@/>
  <tag k=@route@ v=@hiking@/>
  <tag k=@type@ v=@route@/>
 </relation>
</osm>
)";

// The writer field is just the label shown in failure traces. The others are the literal texts
// that stand in for the placeholders of the document above.
struct WriterStyle {
    const char *writer;
    const char *quote, *close, *apos, *amp, *dquote;
};

// No replacement text may contain a placeholder that a later pass looks for, or it would be
// replaced in its turn. The styles used here keep to that, for example "&#39;" holds none of @, ^
// and %. The XML declaration has no placeholders and looks the same in each style.
std::string styled(const WriterStyle &s) {
    std::string doc = replace_all(kStyledDocument, "/>", s.close);
    doc = replace_all(doc, "@", s.quote);
    doc = replace_all(doc, "~", s.apos);
    doc = replace_all(doc, "^", s.amp);
    return replace_all(doc, "%", s.dquote);
}

TEST(OsmReaderStyles, EveryWriterReadsAlike) {
    const WriterStyle styles[] = {
        {"osmconvert", "\"", "/>", "&#39;", "&#38;", "&#34;"},
        {"osmium", "\"", "/>", "&apos;", "&amp;", "&quot;"},
        {"JOSM", "'", " />", "&apos;", "&amp;", "&quot;"},
        {"pbf2osm", "\"", " />", "&apos;", "&amp;", "&quot;"},
        {"Overpass, bare apostrophes", "\"", "/>", "'", "&amp;", "&quot;"},
        {"single quotes, bare double quotes", "'", "/>", "&apos;", "&amp;", "\""},
        {"hex references, tab before />", "\"", "\t/>", "&#x27;", "&#x26;", "&#x22;"},
    };
    // Filled from the first style; the later ones are compared with it. The direct checks in the
    // loop make sure that this first reading is itself right and not merely repeated.
    std::vector<std::string> reference;
    for (const WriterStyle &s : styles) {
        SCOPED_TRACE(s.writer);
        Read r = read_text(styled(s));
        OSM &db = *r.db;
        EXPECT_EQ(r.report.problems, 0);
        EXPECT_THAT(names_in(db, kListPeak), ::testing::ElementsAre("Pica d'Estats"));
        // The second, empty name belongs to the give-way node, which is filed in the same list as
        // the restaurant but has no name tag.
        EXPECT_THAT(names_in(db, kListPoi), ::testing::UnorderedElementsAre("Café \"Ochsen\" & Bar \u263A", ""));
        // Stops here if the list has the wrong size, because the next line dereferences its last
        // entry.
        ASSERT_EQ(db.poiList(kListPoi).size(), 2u);
        EXPECT_EQ(db.poiList(kListPoi).rbegin()->first, 11.0f); // give way, applies backward
        EXPECT_EQ(db.find_node(3)->state(), 3);

        const Way *street = db.find_way(10);
        ASSERT_TRUE(street);
        EXPECT_EQ(street->typ, 4);
        EXPECT_EQ(street->name, "Carrer d'Amont & Co");
        EXPECT_EQ(street->wayFlags, 0x82); // roundabout: one-way and priority
        const Way *track = db.find_way(11);
        EXPECT_EQ(track->typ, 7);
        EXPECT_EQ(track->bridge, 1);
        // The fourth nd of way 12 repeats node 1, so this is a closed outline, classified by
        // landuse=forest alone.
        EXPECT_EQ(db.find_way(12)->typ, 13);

        ASSERT_EQ(db.relationList(kListTurnRestriction).size(), 1u);
        const Relation &turn = db.relationList(kListTurnRestriction).front();
        EXPECT_EQ(turn.memberIds, (std::vector<int64_t>{11, 10})); // from-way first
        EXPECT_EQ(turn.kind, Relation::TurnNo);
        EXPECT_EQ(turn.via, db.find_node(2));
        // The hiking route is kept although its members have empty roles, whereas the turn
        // restriction above depends on from, via and to.
        ASSERT_EQ(db.relationList(kListRoute).size(), 1u);
        EXPECT_EQ(db.relationList(kListRoute).front().name, "Camí de l'Est");
        EXPECT_EQ(db.relationList(kListRoute).front().symbol, 4);
        EXPECT_DOUBLE_EQ(db.saveLatMax, 42.7);

        const auto snap = snapshot(db);
        if (reference.empty())
            reference = snap;
        else
            expect_same(reference, snap, s.writer);
    }
}

// Values are taken between their own quotes, whatever the spacing around them.
TEST(OsmReaderStyles, ValuesEndAtTheirOwnQuote) {
    Read r = read_text("<osm>\n<node id='7' lat='47' lon='11'>\n"
                       "<tag k=\"name\" v=\"Fischerhütt'n\"/>\n<tag k='natural' v='peak'/>\n</node>\n"
                       "<node id='8' lat='47' lon='11'>\n"
                       "<tag k = 'name'  v= 'Zum \"Hirschen\"'/>\n<tag k=\"natural\" v=\"saddle\" />\n</node>\n</osm>\n");
    EXPECT_THAT(names_in(*r.db, kListPeak), ::testing::ElementsAre("Fischerhütt'n"));
    EXPECT_THAT(names_in(*r.db, kListSaddle), ::testing::ElementsAre("Zum \"Hirschen\""));
}

// The first three rows decode named, decimal and hexadecimal references; code point 1F600 becomes
// four UTF-8 bytes. The last row must come back unchanged: an unknown name, missing or bad digits,
// zero, a surrogate, a number beyond the Unicode range, a lone ampersand and a reference without
// its semicolon.
TEST(OsmReaderStyles, EntityDecoding) {
    const std::pair<const char *, const char *> cases[] = {
        {"a &amp; b &lt;c&gt; &quot;d&quot; &apos;e&apos;", "a & b <c> \"d\" 'e'"},
        {"&#39;&#38;&#34;", "'&\""},
        {"M&#252;hle &#x00FC; &#x1F600;", "Mühle ü \xF0\x9F\x98\x80"},
        {"&unknown; &#; &#xZZ; &#0; &#xD800; &#99999999; & alone &amp", "&unknown; &#; &#xZZ; &#0; &#xD800; &#99999999; & alone &amp"},
    };
    for (const auto &[in, want] : cases)
        EXPECT_EQ(decode_xml_text(in), want) << in;
}

// ------------------------------------------------------------------ classification tables

std::string way_with(const std::vector<std::pair<std::string, std::string>> &tags) {
    // Tags are written in the order given, and a key may occur twice, which is why they come as a
    // vector of pairs and not as a map. Keys and values are put between apostrophes without
    // escaping, so they must not contain an apostrophe or markup.
    std::string xml = "<osm>\n <node id='1' lat='47' lon='11'/>\n <node id='2' lat='47.1' lon='11'/>\n"
                      " <way id='5'>\n  <nd ref='1'/>\n  <nd ref='2'/>\n";
    for (const auto &[k, v] : tags)
        xml += "  <tag k='" + k + "' v='" + v + "'/>\n";
    return xml + " </way>\n</osm>\n";
}

TEST(OsmReaderWays, TypeAndFlagsFromTags) {
    // The typ is also the number of the list the way belongs in when it is below 16. The flags are
    // compared as a whole, so an unexpected extra bit fails too.
    struct Case {
        std::vector<std::pair<std::string, std::string>> tags;
        int typ;
        int flags;
    };
    // Tag order counts: path followed by tracktype=grade1 gives 4, while the same tags the other
    // way round give 9. Flags combine as bits: the roundabout's 0x82 is the one-way 0x80 plus the
    // 0x02 that priority_road sets alone, and oneway:bicycle=no takes 0x80 away again.
    const Case cases[] = {
        {{{"highway", "path"}, {"tracktype", "grade1"}}, 4, 0},
        {{{"tracktype", "grade1"}, {"highway", "path"}}, 9, 0},
        {{{"highway", "track"}, {"tracktype", "grade3"}, {"surface", "gravel"}}, 7, 0},
        {{{"highway", "track"}, {"tracktype", "grade3"}, {"smoothness", "good"}}, 5, 0},
        {{{"highway", "track"}, {"surface", "compacted"}}, 5, 0},
        {{{"highway", "path"}, {"mtb:scale", "2"}}, 10, 0},
        {{{"highway", "path"}, {"surface", "ground"}}, 8, 0},
        {{{"highway", "steps"}}, 9, 0},
        {{{"highway", "cycleway"}, {"highway", "steps"}}, 9, 0},
        {{{"highway", "trunk_link"}}, 0, 0},
        {{{"highway", "residential"}, {"motorroad", "yes"}}, 0, 0},
        {{{"highway", "secondary"}, {"surface", "asphalt"}}, 2, 0},
        {{{"construction", "primary"}, {"highway", "construction"}}, 1, 0},
        {{{"waterway", "stream"}, {"width", "3"}}, 11, 0},
        {{{"waterway", "stream"}}, 12, 0},
        {{{"waterway", "river"}}, 11, 0},
        {{{"natural", "water"}}, 14, 0},
        {{{"natural", "wood"}}, 13, 0},
        {{{"aerialway", "chair_lift"}}, 15, 0},
        {{{"railway", "narrow_gauge"}}, 15, 0},
        {{{"highway", "residential"}, {"oneway", "yes"}}, 4, 0x80},
        {{{"highway", "residential"}, {"oneway", "yes"}, {"oneway:bicycle", "no"}}, 4, 0},
        {{{"highway", "tertiary"}, {"junction", "roundabout"}}, 3, 0x82},
        {{{"highway", "service"}, {"access", "private"}, {"bicycle", "yes"}}, 4, 0x21},
        {{{"highway", "footway"}, {"bicycle", "dismount"}}, 9, 0x40},
        {{{"highway", "primary"}, {"priority_road", "designated"}}, 1, 0x02},
        {{{"building", "yes"}}, 37, 0},                       // area point of interest, filed nowhere
        {{{"amenity", "parking"}}, 21, 0},
        {{{"building", "yes"}, {"power", "substation"}}, 98, 0}, // suppressed
        {{{"barrier", "wall"}}, 98, 0},
    };
    for (const Case &c : cases) {
        std::string what;
        for (const auto &[k, v] : c.tags)
            what += k + "=" + v + " ";
        SCOPED_TRACE(what);
        Read r = read_text(way_with(c.tags));
        const Way *w = r.db->find_way(5);
        ASSERT_TRUE(w);
        EXPECT_EQ(w->typ, c.typ);
        EXPECT_EQ(w->wayFlags, c.flags);
        // The way must appear once in the list of its own type and in none of the others. For
        // types such as 21, 37 and 98 no t matches, so all sixteen lists must be empty.
        for (int t = 0; t < 16; ++t)
            EXPECT_EQ(r.db->wayList(t).size(), t == c.typ ? 1u : 0u) << "list " << t;
        ASSERT_EQ(w->points.size(), 2u);
        // Compares addresses, not ids: a way has to refer to the very node object that the
        // database returns for that id.
        EXPECT_EQ(w->points[1], r.db->find_node(2));
    }
}

// The ref tag wins even though it comes after the name, and the list entry has to carry the same
// label as the way. In the second document path=climbing_access sets the black route mark without
// disturbing the name.
TEST(OsmReaderWays, LabelIsRefElseFirstName) {
    Read r = read_text(way_with({{"highway", "primary"}, {"name", "Hauptstraße"}, {"ref", "B 27"}}));
    EXPECT_EQ(r.db->find_way(5)->name, "B 27");
    EXPECT_EQ(r.db->wayList(1).front().name, "B 27");
    r = read_text(way_with({{"highway", "path"}, {"name", "Steig"}, {"path", "climbing_access"}}));
    EXPECT_EQ(r.db->find_way(5)->name, "Steig");
    EXPECT_EQ(r.db->find_way(5)->routeBlack, 1);
}

// Node counterpart of way_with, with the same rules: tag order and repeated keys are kept, and
// values are not escaped.
std::string node_with(const std::vector<std::pair<std::string, std::string>> &tags) {
    std::string xml = "<osm>\n <node id='9' lat='47' lon='11'>\n";
    for (const auto &[k, v] : tags)
        xml += "  <tag k='" + k + "' v='" + v + "'/>\n";
    return xml + " </node>\n</osm>\n";
}

TEST(OsmReaderNodes, PlacesPeaksSaddlesAndPoints) {
    // The label is compared only with entries that were filed, so cases expecting no entry leave
    // it empty.
    struct Case {
        std::vector<std::pair<std::string, std::string>> tags;
        std::map<int, float> entries; // list -> value
        std::string label;
    };
    // For places the population picks the list and is also the stored value: 40 goes to list 20,
    // 2000 to 18, 10001 to 17 and 100001 to 16. Without the tag a default is used, 500 for a
    // village, while an unreadable number such as "abc" drops the place. Where natural, amenity or
    // historic is repeated, the later tag decides.
    const Case cases[] = {
        {{{"place", "village"}, {"name", "Dorf"}}, {{19, 500}}, "Dorf"},
        {{{"place", "village"}, {"name", "Dorf"}, {"population", "40"}}, {{20, 40}}, "Dorf"},
        {{{"place", "village"}, {"name", "Dorf"}, {"population", "abc"}}, {}, ""},
        {{{"place", "town"}, {"name", "Stadt"}, {"population", "2000"}}, {{18, 2000}}, "Stadt"},
        {{{"place", "village"}, {"name", "Groß"}, {"population", "10001"}}, {{17, 10001}}, "Groß"},
        {{{"place", "city"}, {"name", "Metro"}, {"population", "100001"}}, {{16, 100001}}, "Metro"},
        {{{"place", "city"}, {"name", "Metro"}}, {{16, 500000}}, "Metro"},
        {{{"place", "hamlet"}, {"name", "Weiler"}}, {{20, 20}}, "Weiler"},
        {{{"place", "farm"}, {"name", "Hof"}}, {}, ""},
        {{{"place", "village"}}, {}, ""}, // no label, no place
        {{{"tourism", "alpine_hut"}, {"name", "Hütte"}}, {{20, 20}}, "Hütte"},
        {{{"natural", "peak"}, {"name", "Gipfel"}}, {{22, 0}}, "Gipfel"},
        {{{"natural", "peak"}}, {}, ""},
        {{{"natural", "peak"}, {"natural", "saddle"}, {"name", "Joch"}}, {{21, 20}}, "Joch"},
        {{{"mountain_pass", "yes"}, {"place", "locality"}, {"name", "Pass"}}, {{21, 20}}, "Pass"},
        {{{"highway", "give_way"}, {"direction", "backward"}}, {{23, 11}}, ""},
        {{{"highway", "stop"}}, {{23, 12}}, ""},
        {{{"amenity", "shelter"}, {"amenity", "bench"}}, {{23, 38}}, ""},
        {{{"historic", "ruins"}, {"historic", "memorial"}}, {{23, 53}}, ""},
        {{{"landuse", "meadow"}}, {{23, 37}}, ""},
        {{{"amenity", "fuel"}, {"power", "substation"}}, {}, ""},
        {{{"natural", "peak"}, {"name:de", "Spitze"}, {"name:it", "Punta"}}, {{22, 0}}, "Punta"},
        {{{"natural", "peak"}, {"name:de", "Spitze"}, {"openGeoDB:name", "Geo"}}, {{22, 0}}, "Geo"},
        {{{"natural", "peak"}, {"openGeoDB:name", "Geo"}, {"name", "Berg"}}, {{22, 0}}, "Berg"},
    };
    for (const Case &c : cases) {
        std::string what;
        for (const auto &[k, v] : c.tags)
            what += k + "=" + v + " ";
        SCOPED_TRACE(what);
        Read r = read_text(node_with(c.tags));
        std::map<int, float> got;
        // Walks all the point lists and not just the expected one, so an additional entry in
        // another list makes the maps differ.
        for (int l = 16; l < 24; ++l)
            for (const auto &[v, e] : r.db->poiList(l)) {
                got[l] = v;
                EXPECT_EQ(e.name, c.label);
                EXPECT_EQ(e.node, r.db->find_node(9));
            }
        EXPECT_EQ(got, c.entries);
        // A node filed in a list has state 3, and one that was read but filed nowhere keeps -1.
        EXPECT_EQ(r.db->find_node(9)->state(), c.entries.empty() ? -1 : 3);
    }
}

TEST(OsmReaderRelations, KeptFiledAndOrdered) {
    const std::string nodes = "<node id='1' lat='47' lon='11'/>\n";
    // Node 1 is placed before the relation in each document so that a via member with ref 1 can be
    // resolved. The ways are never defined; a relation is kept with their ids all the same.
    auto relation = [&](const std::string &body) { return "<osm>\n" + nodes + "<relation id='3'>\n" + body + "</relation>\n</osm>\n"; };
    // Complete turn with from, via and to but no restriction value, so each case can add the value
    // it needs or spoil one part.
    const std::string turn = "<member type='way' ref='7' role='from'/>\n<member type='node' ref='1' role='via'/>\n"
                             "<member type='way' ref='8' role='to'/>\n<tag k='type' v='restriction'/>\n";
    struct Case {
        const char *what;
        std::string xml;
        int list; // -1: not kept
        int kind;
    };
    // The search text for the missing via includes its quotes, so only the node reference changes
    // from 1 to 99 and the way members stay as they are. An except list is split into its parts:
    // "psv;bicycle" drops the restriction because bicycle is among them. Forest and water
    // relations carry the same numbers, 13 and 14, as ways of those types.
    const Case cases[] = {
        {"only restriction", relation(turn + "<tag k='restriction' v='only_straight_on'/>\n"), 27, 1},
        {"no restriction", relation(turn + "<tag k='restriction' v='no_u_turn'/>\n"), 27, 2},
        {"no value", relation(turn), -1, 0},
        {"bicycles excepted", relation(turn + "<tag k='restriction' v='no_u_turn'/>\n<tag k='except' v='psv;bicycle'/>\n"), -1, 0},
        {"via missing", relation(replace_all(turn, "ref='1'", "ref='99'") + "<tag k='restriction' v='no_u_turn'/>\n"), -1, 0},
        {"two from", relation(turn + "<member type='way' ref='9' role='from'/>\n<tag k='restriction' v='no_u_turn'/>\n"), -1, 0},
        {"forest", relation("<member type='way' ref='7' role='outer'/>\n<tag k='landuse' v='forest'/>\n"), 25, 13},
        {"water", relation("<member type='way' ref='7' role='outer'/>\n<tag k='natural' v='water'/>\n"), 24, 14},
        {"riverbank", relation("<member type='way' ref='7' role='outer'/>\n<tag k='waterway' v='riverbank'/>\n"), 24, 14},
        {"forest without ways", relation("<member type='node' ref='1' role=''/>\n<tag k='natural' v='wood'/>\n"), -1, 0},
        {"foot route", relation("<member type='way' ref='7' role=''/>\n<tag k='route' v='foot'/>\n"), 26, 9},
        {"bus route", relation("<member type='way' ref='7' role=''/>\n<tag k='route' v='bus'/>\n"), -1, 0},
        {"forest and route, filed once", relation("<member type='way' ref='7' role=''/>\n<tag k='route' v='hiking'/>\n<tag k='landuse' v='forest'/>\n"), 25, 13},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Read r = read_text(c.xml);
        // Adding up all four lists catches a relation filed twice, as could happen to the one
        // tagged both as forest and as route.
        size_t total = 0;
        for (int l = 24; l < 28; ++l)
            total += r.db->relationList(l).size();
        EXPECT_EQ(total, c.list < 0 ? 0u : 1u);
        if (c.list >= 0 && total == 1) {
            ASSERT_EQ(r.db->relationList(c.list).size(), 1u);
            EXPECT_EQ(r.db->relationList(c.list).front().kind, c.kind);
            // Each kept case has way 7 as its from-way or as its only member, so one check serves
            // them all.
            EXPECT_EQ(r.db->relationList(c.list).front().memberIds.front(), 7);
        }
    }
}

TEST(OsmReaderRelations, RouteNameAndSymbol) {
    // The member ways 7 and 6 are not in the document and their ids are descending, so the
    // expected order 7, 6 shows that ids are neither looked up nor sorted.
    auto route = [](const std::string &tags) {
        return read_text("<osm>\n<relation id='3'>\n<member type='way' ref='7' role=''/>\n"
                         "<member type='way' ref='6' role=''/>\n" + tags + "</relation>\n</osm>\n");
    };
    Read r = route("<tag k='name' v='Dresdner Heide, Rotpunkt'/>\n<tag k='osmc:symbol' v='red:white:red_dot'/>\n"
                   "<tag k='route' v='hiking'/>\n<tag k='name' v='second'/>\n");
    const Relation &a = r.db->relationList(kListRoute).front();
    // Of a name with a comma only the part behind it is kept, "Dresdner Heide, Rotpunkt" becoming
    // "Rotpunkt". The later name tag does not replace it.
    EXPECT_EQ(a.name, "Rotpunkt");
    EXPECT_EQ(a.symbol, 0);
    EXPECT_EQ(a.memberIds, (std::vector<int64_t>{7, 6}));
    r = route("<tag k='osmc:symbol' v='blue:white:blue_bar'/>\n<tag k='route' v='bicycle'/>\n");
    EXPECT_EQ(r.db->relationList(kListRoute).front().symbol, 6);
    r = route("<tag k='osmc:symbol' v='yellow:white:bar'/>\n<tag k='route' v='hiking'/>\n");
    // The last part of this symbol is a bar without a colour of its own, and it still has to give
    // a definite number.
    EXPECT_EQ(r.db->relationList(kListRoute).front().symbol, 2);
}

// ------------------------------------------------------------------ layout and bad input

TEST(OsmReaderLayout, ElementBoundariesWhateverTheLines) {
    // A self-closing node line consumes nothing after it; a node closed on its own line, several
    // elements on one line and a comment holding markup all read as their elements say.
    Read r = read_text("<osm><node id='1' lat='47' lon='11'/>\n<node id='2' lat='47' lon='11'></node>\n"
                       "<node id='3' lat='47' lon='11'><tag k='natural' v='peak'/><tag k='name' v='A'/></node>\n"
                       "<!-- <node id='4' lat='1' lon='1'> -->\n"
                       "<way id='5'><nd ref='1'/><nd ref='3'/><tag k='highway' v='primary'/></way></osm>");
    // Nodes 1 to 3 count; node 4 stands inside the comment and must not be created.
    EXPECT_EQ(r.db->nodeCount(), 3u);
    EXPECT_THAT(names_in(*r.db, kListPeak), ::testing::ElementsAre("A"));
    ASSERT_EQ(r.db->wayList(1).size(), 1u);
    EXPECT_EQ(r.db->find_way(5)->points.size(), 2u);
}

TEST(OsmReaderLayout, BoxLines) {
    // The two notations order their numbers differently: box= has latitude before longitude, bbox=
    // has longitude first. Both lines describe the same area and must give the same window, and
    // the bbox is picked up even though it stands in an XML comment.
    Read r = read_text("<osm>\n<bound box='46.5,9.1,47.5,10.2' origin='x'/>\n</osm>\n");
    EXPECT_EQ(std::vector<double>({r.db->saveLatMin, r.db->saveLatMax, r.db->saveLonMin, r.db->saveLonMax}),
              std::vector<double>({46.5, 47.5, 9.1, 10.2}));
    r = read_text("<osm>\n<!-- from ...?bbox=9.1,46.5,10.2,47.5' -->\n</osm>\n");
    EXPECT_EQ(std::vector<double>({r.db->saveLatMin, r.db->saveLatMax, r.db->saveLonMin, r.db->saveLonMax}),
              std::vector<double>({46.5, 47.5, 9.1, 10.2}));
    // without a box or bounds line the save window covers the nodes read (a zero window would
    // save no crossroad at all)
    OSM db;
    // Node 3 has an unreadable latitude, so its longitude 12 must not widen the window; the
    // eastern edge stays at 11.25 from node 2.
    read_osm_text(db, "<osm>\n<node id='1' lat='47' lon='11'/>\n<node id='2' lat='46.5' lon='11.25'/>\n"
                      "<node id='3' lat='x' lon='12'/>\n</osm>\n");
    EXPECT_EQ(std::vector<double>({db.saveLatMin, db.saveLatMax, db.saveLonMin, db.saveLonMax}),
              std::vector<double>({46.5, 47, 11, 11.25}));
    OSM empty;
    read_osm_text(empty, "<osm>\n</osm>\n");
    // With no nodes to cover, the window must not be left at the extreme start values of a minimum
    // and maximum search.
    EXPECT_EQ(empty.saveLatMin + empty.saveLatMax + empty.saveLonMin + empty.saveLonMax, 0.0);
}

TEST(OsmReaderBadInput, MissingAttributesAreReportedNotFatal) {
    // Each faulty element lacks one attribute: maxlon in bounds, lat in the first node, v in a
    // tag, id in the second node and ref in an nd. Reading goes on after each of them.
    Read r = read_text("<osm>\n<bounds minlat='1' maxlat='2' minlon='3'/>\n"
                       "<node id='1' lon='11'>\n<tag k='name'/>\n<tag k='natural' v='peak'/>\n</node>\n"
                       "<node lat='47' lon='11'/>\n"
                       "<way id='5'>\n<nd/>\n<nd ref='1'/>\n<nd ref='77'/>\n<tag k='highway' v='path'/>\n</way>\n"
                       "</osm>\n");
    // The messages are expected in document order, each quoting the start of the element
    // concerned.
    EXPECT_THAT(r.messages, ::testing::ElementsAre(
                                HasSubstr("Error: Could not extract double value from '<bounds"),
                                HasSubstr("Error: Could not extract double value from '<node id='1' lon='11'>'"),
                                HasSubstr("Error: Could not char value from '<tag k='name'/>'"),
                                HasSubstr("Error: Could not extract integer value from '<node lat="),
                                HasSubstr("Error: Could not extract integer value from '<nd/>'")));
    EXPECT_EQ(r.report.problems, 5);
    EXPECT_FALSE(r.db->find_node(1)->positionKnown()); // no latitude: position stays unknown
    EXPECT_TRUE(names_in(*r.db, kListPeak).empty());   // its name was unreadable
    const Way *w = r.db->find_way(5);                  // missing nodes stay placeholders
    // Three nd elements give two points: the one without ref is skipped, while 77, which no node
    // element defines, still takes its place in the way.
    ASSERT_EQ(w->points.size(), 2u);
    EXPECT_EQ(w->points[1]->id(), 77);
    EXPECT_FALSE(w->points[1]->positionKnown());
    EXPECT_EQ(w->typ, 9);
}

// Each node lacks both coordinates but counts as one problem, hence 50 and not 100. The callback
// is called for the first ten only, while the report goes on counting.
TEST(OsmReaderBadInput, ReportsAreCappedButCounted) {
    std::string xml = "<osm>\n";
    for (int i = 0; i < 50; ++i)
        xml += "<node id='" + std::to_string(i + 1) + "'/>\n";
    Read r = read_text(xml + "</osm>\n");
    EXPECT_EQ(r.messages.size(), 10u);
    EXPECT_EQ(r.report.problems, 50);
}

TEST(OsmReaderBadInput, DamagedFilesNeverBreakTheReader) {
    std::string valid = styled({"osmium", "\"", "/>", "&apos;", "&amp;", "&quot;"});
    // Mixes markup characters, letters of element names, a control character and a byte that is
    // not valid UTF-8, so random picks often look nearly like tags. A hex escape swallows all hex
    // digits behind it, so the character after \xff must not be one.
    static constexpr std::string_view kAlphabet = "<>'\"/= abcdeknodwayrelation\n\x01\xff&;#";
    std::string garbage(20000, '\0');
    // With the fixed seed, and the modulo in place of a library distribution, the garbage is the
    // same on each run and platform, so a failure can be repeated.
    std::mt19937 rng(5);
    for (char &c : garbage)
        c = kAlphabet[rng() % kAlphabet.size()];
    const std::string longName(5000, 'x');
    struct Case {
        const char *what;
        std::string xml;
        // Expected when the text ends inside a tag or an open element. A missing closing osm tag
        // alone does not count, as the case cut after a node shows.
        bool truncated;
    };
    // The first cut falls three letters into "Carrer", inside an attribute value. The second falls
    // before the second nd of way 10, leaving that way open. In the case with missing end tags,
    // each new element has to close the one before it, and the relation still open at the end
    // makes the input truncated.
    const Case cases[] = {
        {"cut inside a tag", valid.substr(0, valid.find("Carrer") + 3), true},
        {"cut inside a way", valid.substr(0, valid.find("<nd ref=\"2\"/>\n  <tag")), true},
        {"cut after a node", valid.substr(0, valid.find("<node id=\"2\"")), false},
        {"line of 5000 characters", "<osm>\n<node id='1' lat='1' lon='2'>\n<tag k='natural' v='peak'/><tag k='name' v='" + longName +
                                        "'/>\n</node>\n</osm>\n", false},
        {"garbage", garbage, false},
        {"garbage after valid", valid.substr(0, 900) + garbage, false},
        {"unterminated quote", "<osm>\n<node id='1 lat='1' lon='2'/>\n<node id='2' lat='3' lon='4'/>\n", false},
        {"missing end tags", "<osm>\n<node id='1' lat='1' lon='2'>\n<tag k='natural' v='peak'/>\n<tag k='name' v='P'/>\n"
                             "<way id='4'>\n<nd ref='1'/>\n<tag k='highway' v='primary'/>\n<relation id='5'>\n", true},
        {"empty", "", false},
        {"nul bytes", std::string(3000, '\0'), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Read r = read_text(c.xml);
        // A std::string copy, because comparing the char pointers would compare addresses and not
        // text.
        const std::string what = c.what;
        // Whether random text happens to end inside an element says nothing about the reader, so
        // for garbage the test is only that reading comes to an end.
        if (what != "garbage" && what != "garbage after valid") {
            EXPECT_EQ(r.report.truncated, c.truncated);
        }
        if (what == "line of 5000 characters") {
            EXPECT_THAT(names_in(*r.db, kListPeak), ::testing::ElementsAre(longName));
        } else if (what == "missing end tags") {
            EXPECT_THAT(names_in(*r.db, kListPeak), ::testing::ElementsAre("P"));
            EXPECT_EQ(r.db->wayList(1).size(), 1u);
        } else if (what == "unterminated quote") {
            // The stray quote may spoil node 1, so nothing is asked of it; the damage must not
            // reach the node on the next line.
            EXPECT_TRUE(r.db->find_node(2) && r.db->find_node(2)->positionKnown());
        } else if (what == "cut after a node") {
            EXPECT_EQ(r.db->nodeCount(), 1u);
        }
    }
}

TEST(OsmReaderBadInput, CorpusReadsWithoutFailure) {
    const QDir dir(QStringLiteral(MONTAVIO_TEST_DATA "/osm_corpus"));
    const QStringList files = dir.entryList(QDir::Files);
    // Without this check an empty corpus folder would let the test pass without reading anything.
    ASSERT_GE(files.size(), 5);
    for (const QString &name : files) {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        OSM db;
        ReadReport report;
        OsmReadOptions quiet;
        // Discards the messages, which damaged files can produce in number.
        quiet.report = [](const QString &, const QString &) {};
        read_osm_stream(db, f, &report, quiet);
        // The byte count must equal the file size, so the reader may not give up early on input it
        // cannot use.
        EXPECT_EQ(report.bytes, f.size()) << name.toStdString();
    }
}

// ------------------------------------------------------------------ file names and messages

TEST(OsmReaderFile, NamesStatesAndMessages) {
    // Follows loadState through its steps: 0 for a new database, 1 once a name ending in .osm has
    // been accepted, 2 after a successful read. A rejected name leaves 0 and a file that cannot be
    // opened leaves 1.
    OSM db;
    // These calls pass no report callback, and their messages are expected on standard output.
    // Capturing lasts until GetCapturedStdout, so every call that should print has to stand
    // between the two.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(read_file(db));
    EXPECT_FALSE(set_file_name(db, "/tmp/region.o5m"));
    EXPECT_EQ(db.loadState, 0);
    EXPECT_TRUE(set_file_name(db, "/nonexistent/region.osm"));
    EXPECT_EQ(db.loadState, 1);
    EXPECT_FALSE(read_file(db));
    EXPECT_EQ(db.loadState, 1);
    // The text is compared exactly, spelling and line ends included, so any change to the wording
    // in the reader has to be made here as well.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Initialisieren korrekten Dateinamen mit OSM(fileName)!\n"
              "/tmp/region.o5m ist keien .osm-Datei!\n"
              "Fehler beim öffnen der Datei /nonexistent/region.osm\n");

    Read r = read_file_named("gh-bautzen.osm");
    EXPECT_EQ(r.db->loadState, 2);
    EXPECT_EQ(r.db->fileName, kOsmData + "gh-bautzen.osm");
}

// ------------------------------------------------------------------ real extracts

int routable_ways(OSM &db) {
    // Lists 0 to 10 hold the road, track and path types; water, forest and lifts begin at 11 and
    // are left out.
    int n = 0;
    for (int t = 0; t <= 10; ++t)
        n += int(db.wayList(t).size());
    return n;
}

// Looking up a float key by equality works here because the kinds are small whole numbers, which a
// float holds exactly.
int poi_count(OSM &db, float kind) {
    auto [a, b] = db.poiList(kListPoi).equal_range(kind);
    return int(std::distance(a, b));
}

// Exact figures belong to this particular extract and change with the data file; the lower bounds
// leave room for shifts in classification.
TEST(OsmReaderRealData, Andorra) {
    Read r = read_gz("gh-andorra.osm.gz");
    OSM &db = *r.db;
    EXPECT_EQ(r.report.nodes, 69385);
    EXPECT_EQ(r.report.ways, 2722);
    EXPECT_EQ(r.report.relations, 74);
    EXPECT_EQ(r.report.problems, 0);
    EXPECT_EQ(db.nodeCount(), 69385u); // every way point is a node of the file
    EXPECT_EQ(routable_ways(db), 1614); // exactly the ways tagged highway
    EXPECT_EQ(db.wayList(1).size(), 328u);
    EXPECT_GT(db.wayList(9).size(), 300u);
    EXPECT_GT(db.wayList(12).size(), 50u);  // streams
    EXPECT_GT(db.wayList(15).size(), 30u);  // lifts of the ski areas
    EXPECT_DOUBLE_EQ(db.saveLatMin, 42.43509);
    EXPECT_DOUBLE_EQ(db.saveLonMax, 1.780386);

    const auto peaks = names_in(db, kListPeak);
    EXPECT_GE(peaks.size(), 100u);
    EXPECT_THAT(peaks, ::testing::Contains("Pica d'Estats"));
    EXPECT_THAT(peaks, ::testing::Contains("Pic de Comapedrosa"));
    EXPECT_THAT(names_in(db, kListSaddle), ::testing::Contains("Port d'Envalira"));
    EXPECT_THAT(names_in(db, kListCity), ::testing::Contains("Andorra la Vella"));
    EXPECT_THAT(names_in(db, kListTown), ::testing::IsSupersetOf({"Ordino", "Canillo", "Encamp", "La Massana"}));
    EXPECT_GT(db.poiList(kListVillage).size(), 20u);
    EXPECT_GT(poi_count(db, 50), 20); // restaurants
    EXPECT_GT(poi_count(db, 38), 20); // shelters and huts of the mountains
    EXPECT_GT(poi_count(db, 30), 10); // fuel: Andorra sells it cheaply

    ASSERT_EQ(db.relationList(kListRoute).size(), 7u);
    // Remembers that the route was met, since the checks inside the loop would silently not run if
    // no relation had that name.
    bool gr11 = false;
    for (const Relation &rel : db.relationList(kListRoute))
        if (rel.name == "GR-11") {
            gr11 = true;
            EXPECT_EQ(rel.symbol, 4);
            EXPECT_GT(rel.memberIds.size(), 100u);
        }
    EXPECT_TRUE(gr11);
}

TEST(OsmReaderRealData, JosmKrems) {
    Read r = read_gz("gh-krems.osm.gz");
    OSM &db = *r.db;
    EXPECT_EQ(r.report.ways, 2402);
    // Counts the ways with the 0x80 bit over the same lists that routable_ways covers.
    int oneway = 0;
    for (int t = 0; t <= 10; ++t)
        for (const WayEntry &e : db.wayList(t))
            oneway += (e.way->wayFlags & 0x80) ? 1 : 0;
    EXPECT_GT(oneway, 150);
    EXPECT_GT(db.wayList(13).size(), 20u); // forests
    EXPECT_GT(db.wayList(0).size(), 50u);  // the trunk road along the Danube
    EXPECT_EQ(db.relationList(kListTurnRestriction).size(), 9u);
    for (const Relation &t : db.relationList(kListTurnRestriction)) {
        // A restriction whose via node is missing is not kept, so each one that was filed must
        // point to a node.
        EXPECT_NE(t.via, nullptr);
        EXPECT_TRUE(t.kind == Relation::TurnOnly || t.kind == Relation::TurnNo);
    }
    EXPECT_GT(db.poiList(kListPoi).size(), 100u);
    EXPECT_GT(poi_count(db, 14), 20); // traffic signals
    EXPECT_THAT(names_in(db, kListCity), ::testing::Contains("Krems an der Donau"));
}

TEST(OsmReaderRealData, Pbf2osmMonaco) {
    Read r = read_gz("gh-monaco.osm.gz");
    OSM &db = *r.db;
    EXPECT_EQ(r.report.nodes, 13739);
    EXPECT_EQ(routable_ways(db), 866);
    EXPECT_GT(poi_count(db, 35), 150); // the trees along the streets
    EXPECT_GT(poi_count(db, 50), 10);  // restaurants
    // no bounds element: the window is the nodes' box
    EXPECT_NEAR(db.saveLatMin, 43.5137, 0.0001);
    EXPECT_NEAR(db.saveLonMin, 7.3830, 0.0001);
    EXPECT_NEAR(db.saveLonMax, 7.5028, 0.0001);
    // The northern edge is only bracketed to within 0.02 degrees, unlike the three edges checked
    // above.
    EXPECT_GT(db.saveLatMax, 43.74);
    EXPECT_LT(db.saveLatMax, 43.76);
}

TEST(OsmReaderRealData, SmallExtracts) {
    // These extracts are stored uncompressed, so they go through the file name interface, and the
    // helper itself checks that each one opens and reads.
    Read hw = read_file_named("gh-hohe-warte.osm");
    EXPECT_EQ(hw.db->poiList(kListPeak).size(), 23u);
    EXPECT_EQ(hw.db->poiList(kListSaddle).size(), 7u);
    EXPECT_EQ(routable_ways(*hw.db), 3);

    Read bz = read_file_named("gh-bautzen.osm");
    EXPECT_EQ(bz.report.ways, 97);
    EXPECT_EQ(bz.db->wayList(0).size(), 31u); // the motorway
    EXPECT_EQ(bz.db->wayList(1).size(), 16u);

    Read pl = read_file_named("osmnx-planet_10.068_48.135_10.071_48.137.osm");
    EXPECT_EQ(pl.report.relations, 3);
    EXPECT_EQ(pl.db->relationList(kListForest).size(), 1u);
    EXPECT_EQ(pl.db->relationList(kListForest).front().name, "Kirchberger Holz");
}

// The same extract as written by osmconvert (the file itself), in JOSM's and Overpass's
// manner, and by osmium and osmconvert when they are installed, gives the same database.
TEST(OsmReaderRealData, SameDatabaseFromEveryWriter) {
    const std::string original = gunzip(kOsmData + "gh-andorra.osm.gz").toStdString();
    // Catches a failed or partial unpacking before an almost empty text is used as the reference.
    ASSERT_GT(original.size(), 10000000u);
    Read base = read_text(original);
    const auto reference = snapshot(*base.db);

    // Swapping all double quotes for apostrophes keeps the document well formed only as long as no
    // value holds a bare apostrophe. Here they are written as &#39;, which stays untouched. The
    // second pass then puts a space before the end of each empty element that closes with an
    // attribute.
    std::string josm = replace_all(replace_all(original, "\"", "'"), "'/>", "' />");
    // The temporary Read lives until the end of the whole statement, so its database is still
    // there while snapshot walks it; what snapshot returns are independent strings.
    expect_same(reference, snapshot(*read_text(josm).db), "JOSM style");
    josm.clear();
    const std::string overpass = replace_all(original, "&#39;", "'");
    // Each replacement shortens the text by four characters, so an equal size would mean that
    // nothing was replaced and the comparison proved nothing.
    ASSERT_NE(overpass.size(), original.size());
    expect_same(reference, snapshot(*read_text(overpass).db), "bare apostrophes");

    QTemporaryDir tmp;
    const QString plain = tmp.filePath("a.osm");
    {
        // The inner block closes the file at its end, so all of the text is on disk before another
        // program opens it.
        QFile f(plain);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(original.data(), qint64(original.size()));
    }
    // Both tools convert the same plain file into the temporary folder, which is removed with its
    // contents when tmp goes out of scope.
    const struct {
        const char *tool;
        QStringList args;
    } writers[] = {
        {"osmium", {"cat", plain, "-f", "osm", "-o", tmp.filePath("osmium.osm"), "--overwrite"}},
        {"osmconvert", {plain, "-o=" + tmp.filePath("osmconvert.osm")}},
    };
    for (const auto &w : writers) {
        // A tool that is not installed is passed over without failing, so this part may check one
        // writer, both or neither.
        if (QStandardPaths::findExecutable(w.tool).isEmpty())
            continue;
        // Waits for the tool to finish; a nonzero result covers both an error exit and a failed
        // start, and ends the test before a missing output file is read.
        ASSERT_EQ(QProcess::execute(w.tool, w.args), 0) << w.tool;
        // The argument "cat" occurs only in the osmium call and so tells which output file to
        // open.
        QFile f(w.args.contains("cat") ? tmp.filePath("osmium.osm") : tmp.filePath("osmconvert.osm"));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        OSM db;
        read_osm_stream(db, f);
        expect_same(reference, snapshot(db), w.tool);
    }
}

} // namespace
