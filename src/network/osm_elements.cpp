/*
 * Collects one element's tags and references at a time and files the result in the lists of the
 * database. The reader fills nodeTags, wayTags, relTags and refs between calls, and each finish
 * method turns them into records; only begin_relation clears its own tags, so the reader resets
 * the others before each node or way. Ways may refer to nodes not read yet, but a turn restriction
 * needs its via node placed beforehand. The box of placed nodes grows alongside and serves as the
 * save window if none was set.
 */
#include "network/osm_elements.h"

#include "network/osm.h"
#include "network/osm_reader.h"

#include <algorithm>

using namespace std::literals;
using namespace osm_tags;

void ElementBuilder::begin() {
    db_.saveLatMin = db_.saveLatMax = db_.saveLonMin = db_.saveLonMax = 0;
    // An inside-out box: the first placed node replaces all four limits, and as long as latMin_
    // exceeds latMax_ no node has been placed.
    latMin_ = 90, latMax_ = -90, lonMin_ = 180, lonMax_ = -180;
}

void ElementBuilder::finish() {
    const bool noWindow = db_.saveLatMin == 0 && db_.saveLatMax == 0 && db_.saveLonMin == 0 && db_.saveLonMax == 0;
    // Without this test a file with no placed node would get the inside-out box as its window.
    if (noWindow && latMin_ <= latMax_)
        set_window(latMin_, latMax_, lonMin_, lonMax_);
}

void ElementBuilder::set_window(double latMin, double latMax, double lonMin, double lonMax) {
    db_.saveLatMin = latMin;
    db_.saveLatMax = latMax;
    db_.saveLonMin = lonMin;
    db_.saveLonMax = lonMax;
}

void ElementBuilder::place_node(KOO *node, double lat, double lon) {
    node->lat = lat;
    node->lon = lon;
    latMin_ = std::min(latMin_, lat);
    latMax_ = std::max(latMax_, lat);
    lonMin_ = std::min(lonMin_, lon);
    lonMax_ = std::max(lonMax_, lon);
}

void ElementBuilder::add_entry(int list, KOO *node, float value, const std::string &label) {
    db_.poiList(list).emplace(value, PoiEntry{node, value, label});
    node->setState(3);
}

void ElementBuilder::finish_node(KOO *node) {
    NodeTags &t = nodeTags;
    const std::string label = decode_xml_text(t.rawLabel());
    // An unnamed place or peak is dropped here, while kind is kept, so an unnamed point of
    // interest is still filed below.
    if (label.empty())
        t.place = t.peak = false;
    if (t.place && t.hasPopulation && !t.saddle && t.population >= 1) {
        // The count outranks the place value except between 51 and 3000, where a "town" stays a
        // town: 2000 gives kListTown for a town and kListVillage for anything else, but 40 gives
        // kListLocality even for a town.
        const int64_t p = t.population;
        const int list = p >= 100001                ? kListMetropolis
                         : p >= 10001               ? kListCity
                         : p >= 3001                ? kListTown
                         : t.placeValue == "town"sv ? kListTown
                         : p < 51                   ? kListLocality
                                                    : kListVillage;
        add_entry(list, node, float(p), label);
    } else if (t.place && !t.hasPopulation && !t.saddle) {
        // With no count, a nominal population stands in as the sort value; each one falls in the
        // range that selects the same list above, such as 5000 for kListTown.
        const std::string_view v = t.placeValue;
        if (v == "city"sv)
            add_entry(kListMetropolis, node, 500000, label);
        else if (v == "town"sv)
            add_entry(kListTown, node, 5000, label);
        else if (v == "suburb"sv || v == "village"sv)
            add_entry(kListVillage, node, 500, label);
        else if (v == "hamlet"sv || v == "locality"sv || v == "alpine_hut"sv || v == "isolated_dwelling"sv)
            add_entry(kListLocality, node, 20, label);
    }
    if (t.saddle && !label.empty())
        add_entry(kListSaddle, node, 20, label);
    if (t.peak && !label.empty() && !t.saddle)
        add_entry(kListPeak, node, 0, label);
    int kind = t.kind;
    if (kind > 0 && kind < kSuppressed) {
        // Relies on each of these three kinds being directly followed by its backward counterpart.
        if (t.backward && (kind == kGiveWay || kind == kStop || kind == kSignals))
            ++kind;
        add_entry(kListPoi, node, float(kind), label);
    }
}

void ElementBuilder::finish_way(int64_t id) {
    Way *way = db_.find_or_add_way(id);
    if (way->typ >= 0 && way->typ <= 15)
        db_.unfile_way(way); // the same id read again: the later copy replaces it
    way->points.clear();
    way->points.reserve(refs.size());
    // Order and repeats are kept, so a closed way starts and ends with the same node record.
    for (int64_t ref : refs)
        way->points.push_back(db_.find_or_add_node(ref));
    const WayTags &t = wayTags;
    way->name = decode_xml_text(t.label);
    way->steps = t.steps;
    way->tunnel = t.tunnel;
    way->bridge = t.bridge;
    way->wayFlags = t.finalFlags();
    way->routeBlack = t.climbingAccess ? 1 : 0;
    const int typ = t.finalTyp();
    // Only typ 0 to 15 is filed in a way list, which is what the check at the top tests when an id
    // comes again.
    if (typ <= 15) {
        way->typ = int8_t(typ);
        db_.file_way(way);
    } else if (t.kind >= 20 && t.kind < 90) {
        way->typ = int8_t(t.kind); // becomes a point of interest when the network is built
    } else {
        way->typ = 98;
    }
}

void ElementBuilder::begin_relation() {
    relTags.reset();
    members_.clear();
    fromCount_ = toCount_ = 0;
    fromPos_ = toPos_ = -1;
    via_ = nullptr;
    viaId_ = 0;
}

void ElementBuilder::way_member(int64_t ref, std::string_view role) {
    if (role == "from"sv) {
        ++fromCount_;
        // The position is taken before the push, so it is the index this member is about to get. A
        // second "from" overwrites it, but the count then rules the restriction out.
        fromPos_ = int(members_.size());
    } else if (role == "to"sv) {
        ++toCount_;
        toPos_ = int(members_.size());
    }
    members_.push_back(ref);
}

void ElementBuilder::via_member(int64_t ref) {
    viaId_ = ref;
    via_ = db_.find_node(ref);
    if (via_ && !via_->positionKnown())
        via_ = nullptr; // only referenced so far, not read from the file
}

void ElementBuilder::finish_relation() {
    const RelationTags &t = relTags;
    const bool area = (t.forest || t.water || t.route) && !members_.empty();
    const bool turn = t.restriction && via_ && fromCount_ == 1 && toCount_ == 1 && t.hasRestrictionValue &&
                      !t.exceptBicycle;
    if (!area && !turn)
        return;

    Relation r;
    r.memberIds = members_;
    r.name = decode_xml_text(t.name);
    r.symbol = t.symbol;
    int list;
    if (area) { // filed once, even when it is more than one of these
        // Forest wins over water, and water over route.
        if (t.forest) {
            list = kListForest;
            r.kind = Relation::Forest;
        } else if (t.water) {
            list = kListWater;
            r.kind = Relation::Water;
        } else {
            list = kListRoute;
            r.kind = Relation::Route;
            constexpr std::string_view prefix = "Dresdner Heide, ";
            if (std::string_view(r.name).starts_with(prefix)) {
                r.name.erase(0, prefix.size());
                if (r.symbol == 4)
                    r.symbol = 0;
            }
        }
    } else {
        list = kListTurnRestriction;
        if (fromPos_ != 0 || toPos_ != 1) { // the from-way first, the to-way second
            // Members 7 (to), 9, 5 (from) become 5, 7, 9: the rest keep their order behind the
            // pair.
            std::vector<int64_t> ordered{members_[size_t(fromPos_)], members_[size_t(toPos_)]};
            for (size_t i = 0; i < members_.size(); ++i)
                if (int(i) != fromPos_ && int(i) != toPos_)
                    ordered.push_back(members_[i]);
            r.memberIds = std::move(ordered);
        }
        r.via = via_;
        r.viaId = viaId_;
        if (t.restrictionValue.find("only_"sv) != std::string::npos)
            r.kind = Relation::TurnOnly;
        // Tested last, so a value containing both texts ends as TurnNo.
        if (t.restrictionValue.find("no_"sv) != std::string::npos)
            r.kind = Relation::TurnNo;
    }
    db_.relationList(list).push_front(std::move(r));
}
