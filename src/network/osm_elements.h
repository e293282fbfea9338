#pragma once
// Turns the elements of an extract into the network's records, whatever the file format: the
// XML reader and the PBF reader hand each node, way and relation with its tags to one
// ElementBuilder, so that the same data gives the same database in any form.
#include "network/osm_tags.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class OSM;
struct KOO;

class ElementBuilder {
public:
    explicit ElementBuilder(OSM &db) : db_(db) {}

    // Before the first element: the save window is empty (0, 0, 0, 0) until the file sets it.
    void begin();
    // After the last element: a file without a box or bounds line gets the box of its nodes,
    // else it would save no crossroad at all.
    void finish();
    void set_window(double latMin, double latMax, double lonMin, double lonMax);

    // A node: its position, then its tags into nodeTags, then finish_node.
    void place_node(KOO *node, double lat, double lon);
    void finish_node(KOO *node);
    // A way: its node references into refs and its tags into wayTags, then finish_way.
    void finish_way(int64_t id);
    // A relation: begin_relation, its members and its tags into relTags, then finish_relation.
    void begin_relation();
    void way_member(int64_t ref, std::string_view role);
    void via_member(int64_t ref);
    void finish_relation();

    // Tag values as the XML reader sees them: labels still carry their entities.
    osm_tags::NodeTags nodeTags;
    osm_tags::WayTags wayTags;
    osm_tags::RelationTags relTags;
    std::vector<int64_t> refs;

private:
    void add_entry(int list, KOO *node, float value, const std::string &label);

    OSM &db_;
    double latMin_ = 90, latMax_ = -90, lonMin_ = 180, lonMax_ = -180; // nodes placed
    std::vector<int64_t> members_;
    int fromCount_ = 0, toCount_ = 0, fromPos_ = -1, toPos_ = -1;
    KOO *via_ = nullptr;
    int64_t viaId_ = 0;
};
