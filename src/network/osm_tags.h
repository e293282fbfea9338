#pragma once
// Tag tables of the OSM reader: how each tag (key, value) of a node, way or relation changes
// what the reader builds. Tags are compared by key and value, so every writer's quoting and
// spacing reads alike. Tags are applied in file order; later tags may override earlier ones.
#include <cstdint>
#include <string>
#include <string_view>

namespace osm_tags {

// Kinds of point of interest with a meaning of their own.
constexpr int kGiveWay = 10, kStop = 12, kSignals = 14, kSuppressed = 98;

// Point-of-interest kind, updated by every tag of a node or way (starts at 0).
void update_poi_kind(int &kind, std::string_view key, std::string_view value);

// Whole-value decimal conversions; text that is not a number gives false.
bool parse_int(std::string_view text, int64_t &out);
bool parse_double(std::string_view text, double &out);
int64_t int_value(std::string_view text);   // 0 for text that is not a number
double double_value(std::string_view text); // 0 for text that is not a number

struct NodeTags {
    bool place = false, peak = false, saddle = false, hasPopulation = false, backward = false;
    int64_t population = 0;
    int kind = 0;
    std::string placeValue;
    // Label candidates as written (entities still encoded).
    std::string name, geoName, langName;
    bool hasName = false, hasGeoName = false, hasLangName = false;

    void reset();
    void apply(std::string_view key, std::string_view value);
    std::string_view rawLabel() const;
};

struct WayTags {
    int typ = 98;
    int score = 0; // surface quality: positive better
    double width = -1;
    int kind = 0;
    uint8_t flags = 0;
    bool steps = false, tunnel = false, bridge = false, keepBicycleBothWays = false, climbingAccess = false;
    std::string label; // ref wins over name (entities still encoded)

    void reset();
    void apply(std::string_view key, std::string_view value);
    // The final typ after the corrections that need all tags.
    int finalTyp() const;
    uint8_t finalFlags() const;
};

struct RelationTags {
    bool forest = false, water = false, route = false, restriction = false, exceptBicycle = false;
    bool hasRestrictionValue = false, hasName = false;
    std::string restrictionValue, name;
    int symbol = 0;

    void reset();
    void apply(std::string_view key, std::string_view value);
};

} // namespace osm_tags
