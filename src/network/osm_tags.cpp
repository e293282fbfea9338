/*
 * Derives classes, flags and labels from the key and value pairs of OSM elements. NodeTags,
 * WayTags and RelationTags collect the tags of one element at a time: reset comes first, then
 * apply once for each tag, and the results are read last, for ways through finalTyp and
 * finalFlags. Nodes and ways also run their tags through update_poi_kind. Several rules let a
 * later tag override an earlier one, so changing the order of the tests or of the calls can change
 * the result.
 */
#include "network/osm_tags.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <initializer_list>

using namespace std::literals;

namespace osm_tags {
namespace {

bool one_of(std::string_view v, std::initializer_list<std::string_view> list) {
    for (std::string_view s : list)
        if (v == s)
            return true;
    return false;
}

// Strips blanks and one leading '+', which std::from_chars does not accept: ' +5 ' becomes '5'.
// With a second sign the '+' stays, so that '+-5' remains unreadable.
std::string_view trimmed(std::string_view t) {
    auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!t.empty() && ws(t.front()))
        t.remove_prefix(1);
    while (!t.empty() && ws(t.back()))
        t.remove_suffix(1);
    if (t.size() > 1 && t.front() == '+' && t[1] != '-' && t[1] != '+')
        t.remove_prefix(1);
    return t;
}

} // namespace

bool parse_int(std::string_view text, int64_t &out) {
    text = trimmed(text);
    int64_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // The whole text has to be the number: '50 km' and '12.5' fail, and so does a value beyond 64
    // bits. out is written only on success.
    if (ec != std::errc() || end != text.data() + text.size() || text.empty())
        return false;
    out = v;
    return true;
}

// Does not depend on the locale and expects a decimal point, so '2,5' fails. 'inf' and 'nan' are
// accepted; callers that need a finite number must test for it.
bool parse_double(std::string_view text, double &out) {
    text = trimmed(text);
    double v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty())
        return false;
    out = v;
    return true;
}

// Unreadable text cannot be told from a real 0 here; parse_int makes the difference visible.
int64_t int_value(std::string_view text) {
    int64_t v = 0;
    return parse_int(text, v) ? v : 0;
}

double double_value(std::string_view text) {
    double v = 0;
    return parse_double(text, v) ? v : 0.0;
}

void update_poi_kind(int &kind, std::string_view k, std::string_view v) {
    // set replaces what came before, raise only moves kind upwards. A castle (45) and a place of
    // worship (52) give 52 in either order, but a restaurant tag after them sets 50.
    auto set = [&](int value) { kind = value; };
    auto raise = [&](int value) { kind = std::max(kind, value); };
    if (k == "highway"sv) {
        if (v == "give_way"sv)
            set(kGiveWay);
        else if (v == "stop"sv)
            set(kStop);
        else if (v == "traffic_signals"sv)
            set(kSignals);
        else if (v == "bus_stop"sv)
            set(22);
    } else if (k == "amenity"sv) {
        // A shelter replaces a bench and a bench does not replace a shelter, so the two together
        // give 38 in either order.
        if (v == "restaurant"sv)
            set(50);
        else if (v == "cafe"sv)
            set(42);
        else if (one_of(v, {"pub"sv, "bar"sv, "biergarten"sv}))
            set(43);
        else if (one_of(v, {"food_court"sv, "fast_food"sv, "ice_cream"sv}))
            set(51);
        else if (v == "fuel"sv)
            set(30);
        else if (v == "place_of_worship"sv)
            raise(52);
        else if (v == "parking"sv)
            set(21);
        else if (v == "shelter"sv)
            set(38);
        else if (v == "bench"sv && kind != 38)
            set(36);
    } else if (k == "shop"sv) {
        if (one_of(v, {"supermarket"sv, "beverages"sv, "convenience"sv}))
            set(31);
        else if (one_of(v, {"bakery"sv, "general"sv, "kiosk"sv, "pastry"sv}))
            set(32);
    } else if (k == "information"sv) {
        if (v == "map"sv)
            set(40);
        else if (v == "board"sv)
            set(39);
        else if (v == "guidepost"sv)
            set(64);
    } else if (k == "natural"sv) {
        if (v == "cave_entrance"sv)
            set(61);
        else if (v == "tree"sv)
            set(35);
        else if (v == "spring"sv)
            set(70);
    } else if (k == "tourism"sv) {
        if (v == "viewpoint"sv)
            set(60);
        else if (v == "picnic_site"sv && kind != 38)
            set(36);
    } else if (k == "waterway"sv) {
        if (v == "waterfall"sv)
            set(71);
    } else if (k == "building"sv) {
        // A plain building is a fallback: a kind from 20 up is kept, and a later set replaces the
        // 37.
        if (v == "yes"sv && kind < 20)
            set(37);
        else if (v == "church"sv)
            raise(52);
    } else if (k == "landuse"sv) {
        if (kind < 20)
            set(37);
    } else if (k == "historic"sv) {
        if (v == "memorial"sv)
            raise(44);
        else if (v == "castle"sv)
            raise(45);
        else if (v == "ruins"sv)
            raise(53);
    } else if (k == "generator:source"sv) {
        if (v == "wind"sv)
            raise(57);
    } else if (k == "museum"sv) {
        // The key alone counts here, whatever its value.
        raise(44);
    } else if (k == "man_made"sv) {
        if (v == "tower"sv)
            raise(47);
    } else if (k == "railway"sv) {
        if (v == "tram_stop"sv)
            set(22);
    } else if (k == "barrier"sv) {
        if (one_of(v, {"gate"sv, "swing_gate"sv, "lift_gate"sv}))
            set(62);
    } else if (k == "power"sv) {
        if (v == "substation"sv)
            set(kSuppressed);
    }
}

// ---------------------------------------------------------------- nodes

void NodeTags::reset() {
    // The reader uses one object for node after node, so a field left out here would carry over to
    // the next one.
    place = peak = saddle = hasPopulation = backward = false;
    population = 0;
    kind = 0;
    placeValue.clear();
    name.clear();
    geoName.clear();
    langName.clear();
    hasName = hasGeoName = hasLangName = false;
}

// Only the first matching test of the chain counts, but update_poi_kind sees every tag. Texts are
// copied, since the views passed in may point into a buffer that is refilled later.
void NodeTags::apply(std::string_view k, std::string_view v) {
    if (k == "place"sv) {
        placeValue.assign(v);
        place = true;
    } else if (k == "tourism"sv && (v == "alpine_hut"sv || v == "attraction"sv)) {
        place = true;
        // Both tourism values are stored under this one name. The place key writes the same field,
        // so the later of the two tags stays.
        placeValue.assign("alpine_hut"sv);
    } else if (k == "natural"sv && v == "peak"sv) {
        peak = true;
    } else if ((k == "natural"sv && v == "saddle"sv) || (k == "mountain_pass"sv && v == "yes"sv)) {
        saddle = true;
    } else if (k == "name"sv) {
        name.assign(v);
        hasName = true;
    } else if (k == "openGeoDB:name"sv) {
        geoName.assign(v);
        hasGeoName = true;
    } else if (k.starts_with("name:"sv)) {
        // The language is not looked at; the last such tag stays.
        langName.assign(v);
        hasLangName = true;
    } else if (k == "population"sv) {
        // Unreadable text gives 0, and hasPopulation is set all the same.
        population = int_value(v);
        hasPopulation = true;
    } else if (k == "direction"sv && v == "backward"sv) {
        backward = true;
    }
    update_poi_kind(kind, k, v);
}

// The flags decide and not the length, so an empty name tag still hides the other two. The view
// points into this object and is valid until the next reset or apply.
std::string_view NodeTags::rawLabel() const {
    if (hasName)
        return name;
    if (hasGeoName)
        return geoName;
    if (hasLangName)
        return langName;
    return {};
}

// ---------------------------------------------------------------- ways

void WayTags::reset() {
    // 98 lies above the classes that apply assigns, so the first call of lower takes effect. A
    // width of -1 means that no width tag was met.
    typ = 98;
    score = 0;
    width = -1;
    kind = 0;
    flags = 0;
    steps = tunnel = bridge = keepBicycleBothWays = climbingAccess = false;
    label.clear();
}

// Unlike for nodes the tests are no single chain, so one tag can count in several. The lowest
// class usually wins: a primary road (1) that is also tagged as forest (13) stays 1.
void WayTags::apply(std::string_view k, std::string_view v) {
    auto lower = [&](int t) { typ = std::min(typ, t); };

    if (k == "name"sv) {
        // name only fills an empty label while ref replaces it, so a ref wins in either order.
        if (label.empty())
            label.assign(v);
    } else if (k == "ref"sv) {
        label.assign(v);
    }

    if (k == "highway"sv || k == "construction"sv) {
        // Gives values not listed below, such as track, a class of 9 or lower. A path or footway
        // comes out as exactly 9 even if surface=asphalt had made it 4 before; an asphalt tag that
        // follows lowers it to 4 again.
        lower(9);
        if (one_of(v, {"motorway"sv, "motorway_link"sv, "trunk"sv, "trunk_link"sv}))
            lower(0);
        else if (v == "primary"sv || v == "primary_link"sv)
            lower(1);
        else if (v == "secondary"sv || v == "secondary_link"sv)
            lower(2);
        else if (v == "tertiary"sv || v == "tertiary_link"sv)
            lower(3);
        else if (one_of(v, {"residential"sv, "unclassified"sv, "road"sv, "construction"sv, "service"sv}))
            lower(4);
        else if (v == "cycleway"sv)
            lower(5);
        else if (v == "steps"sv)
            steps = true;
        else if (v == "path"sv || v == "footway"sv)
            typ = std::max(typ, 9);
    }
    if (k == "motorroad"sv && v == "yes"sv)
        lower(0);
    if (k == "surface"sv) {
        // Paved surfaces can only lower the class, whereas compacted and fine_gravel set it to 5
        // from either side. The remaining ones change score alone.
        if (one_of(v, {"asphalt"sv, "concrete"sv, "concrete:lanes"sv, "concrete:plates"sv, "paving_stones"sv,
                       "paved"sv, "sett"sv, "cobblestone:flattened"sv, "cobblestone"sv}))
            lower(4);
        else if (v == "compacted"sv || v == "fine_gravel"sv)
            typ = 5;
        else if (one_of(v, {"earth"sv, "ground"sv, "dirt"sv}))
            score += 1;
        else if (one_of(v, {"sand"sv, "gravel"sv, "mud"sv}))
            score -= 1;
    }
    const bool roundabout = k == "junction"sv && v == "roundabout"sv;
    if (roundabout || (k == "oneway:bicycle"sv && v == "yes"sv) || (k == "oneway"sv && v == "yes"sv))
        flags |= 0x80;
    // Only remembered here and applied in finalFlags, so it does not matter whether the oneway tag
    // comes before or after.
    if (k == "oneway:bicycle"sv && v == "no"sv)
        keepBicycleBothWays = true;
    if (k == "bicycle"sv) {
        if (v == "yes"sv)
            flags |= 0x01;
        else if (v == "no"sv || v == "dismount"sv)
            flags |= 0x40;
    }
    if (k == "access"sv && one_of(v, {"no"sv, "private"sv, "military"sv}))
        flags |= 0x20;
    if (roundabout || (k == "priority_road"sv && (v == "designated"sv || v == "yes"sv)))
        flags |= 0x02;
    if (k == "smoothness"sv) {
        // Good values add to the score, but bad ones set it to -1 and wipe out what surface had
        // contributed.
        if (v == "excellent"sv || v == "good"sv)
            score += 1;
        else if (one_of(v, {"bad"sv, "very_bad"sv, "horrible"sv, "very_horrible"sv, "impassable"sv}))
            score = -1;
    }
    if (k == "mtb:scale"sv) {
        // Scale 0 lifts a negative score to 0; 1 to 4 bring it down to -1 unless it is lower
        // already.
        if (v == "0"sv)
            score = std::max(score, 0);
        else if (one_of(v, {"1"sv, "2"sv, "3"sv, "4"sv}))
            score = std::min(score, -1);
    }
    if (k == "tracktype"sv) {
        if (v == "grade1"sv)
            lower(4);
        else if (v == "grade2"sv)
            lower(5);
        else if (v == "grade3"sv)
            lower(6);
        else if (v == "grade4"sv || v == "grade5"sv)
            lower(7);
    }
    // '3 m' is not a plain number and gives 0, which finalTyp treats like a missing width.
    if (k == "width"sv)
        width = double_value(v);
    if (k == "tunnel"sv && v == "yes"sv)
        tunnel = true;
    if (k == "bridge"sv)
        bridge = true;
    if ((k == "landuse"sv && v == "forest"sv) || (k == "natural"sv && v == "wood"sv))
        lower(13);
    if ((k == "waterway"sv && v == "riverbank"sv) || (k == "landuse"sv && v == "reservoir"sv) ||
        (k == "natural"sv && v == "water"sv))
        lower(14);
    if (k == "waterway"sv && v == "river"sv)
        lower(11);
    if (k == "waterway"sv && v == "stream"sv)
        lower(12);
    if ((k == "railway"sv &&
         one_of(v, {"rail"sv, "preserved"sv, "narrow_gauge"sv, "disused"sv, "monorail"sv, "construction"sv})) ||
        (k == "aerialway"sv && one_of(v, {"cable_car"sv, "gondola"sv, "mixed_lift"sv, "chair_lift"sv})))
        lower(15);
    update_poi_kind(kind, k, v);
    if (k == "path"sv && v == "climbing_access"sv)
        climbingAccess = true;
}

// Computes from the collected state without changing it. The score shifts a class only inside its
// band, 5 to 7 or 8 to 10: 6 with score 1 becomes 5, 9 with score -1 becomes 10, and 9 with score
// 2 stops at 8. Other classes ignore it.
int WayTags::finalTyp() const {
    int t = typ;
    // A stream (12) with a width of 3 becomes a river (11).
    if (width > 2.5 && t == 12)
        t = 11;
    // Has to come before the score is applied, so that steps start from 9 and end in the band 8 to
    // 10 whatever class other tags gave them.
    if (steps)
        t = std::max(t, 9);
    if (t >= 5 && t <= 7)
        t = std::clamp(t - score, 5, 7);
    else if (t >= 8 && t <= 10)
        t = std::clamp(t - score, 8, 10);
    return t;
}

uint8_t WayTags::finalFlags() const {
    // Removes the one-way bit whichever tag set it, a roundabout included: 0x82 becomes 0x02.
    return keepBicycleBothWays ? uint8_t(flags & ~0x80) : flags;
}

// ---------------------------------------------------------------- relations

void RelationTags::reset() {
    forest = water = route = restriction = exceptBicycle = false;
    hasRestrictionValue = hasName = false;
    restrictionValue.clear();
    name.clear();
    symbol = 0;
}

void RelationTags::apply(std::string_view k, std::string_view v) {
    if (k == "restriction"sv) {
        // The value is kept apart from the mark set by type=restriction, so the two tags may come
        // in either order.
        restrictionValue.assign(v);
        hasRestrictionValue = true;
    } else if ((k == "landuse"sv && v == "forest"sv) || (k == "natural"sv && v == "wood"sv)) {
        forest = true;
    } else if ((k == "waterway"sv && v == "riverbank"sv) || (k == "landuse"sv && v == "reservoir"sv) ||
               (k == "natural"sv && v == "water"sv)) {
        water = true;
    } else if (k == "route"sv && one_of(v, {"hiking"sv, "bicycle"sv, "foot"sv})) {
        route = true;
        // osmc:symbol writes the same field, so if both tags yield a symbol the later one stays.
        if (v == "bicycle"sv)
            symbol = 6;
    } else if (k == "type"sv && v == "restriction"sv) {
        restriction = true;
    } else if (k == "except"sv && v.find("bicycle"sv) != std::string_view::npos) {
        // The text is searched and not compared, so a list such as 'bus;bicycle' matches too.
        exceptBicycle = true;
    } else if (k == "name"sv && !hasName) {
        // The first name stays, unlike for nodes, where the last one does.
        name.assign(v);
        hasName = true;
    } else if (k == "osmc:symbol"sv) {
        // Three letters tell the colours apart: 'blue:white:blue_bar' gives 'blu' and 1, 'black'
        // gives 'bla' and 5. A shorter value matches nothing and leaves symbol as it was.
        const std::string_view head = v.substr(0, 3);
        if (head == "blu"sv)
            symbol = 1;
        else if (head == "yel"sv)
            symbol = 2;
        else if (head == "gre"sv)
            symbol = 3;
        else if (head == "red"sv)
            symbol = 4;
        else if (head == "bla"sv)
            symbol = 5;
    }
}

} // namespace osm_tags
