#pragma once
// Records of the road network: nodes, ways, directed links with their shared height
// profiles, and the entries of the place, point-of-interest and relation lists.
// All records are owned by the OSM database object and keep their addresses for life.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct Neighbour;
struct Way;

// One route-search label of a crossroad. Empty: both null. Pending: `link` is the queue
// entry, `via` null. Settled: `link` is the predecessor label (null at the root), `via` the
// arrival link. The search owns the meaning; see routing/route_search.h.
struct Label {
    void *link = nullptr;
    Neighbour *via = nullptr;
};

// The route-search fields after `head` are scratch owned and laid out by the route search
// (routing/route_search.h): labels live in its arrays, these fields point into them.
struct NeighbourList {
    Neighbour *head = nullptr;
    Label *search = nullptr;         // forward labels of this crossroad (searchSlots of them)
    Label *searchBackward = nullptr; // backward labels (searchSlots of them)
    uint32_t searchIndex = 0;        // the crossroad's number in the route search's copy of the network
    uint16_t searchSize = 0;         // slot numbers in use (both halves), as the search counts them
    uint16_t searchSlots = 0;        // labels this crossroad holds per half
    uint8_t bestSlotFwd = 0;
    uint8_t bestSlotBwd = 0;
    float bestCostFwd = 0;
    float bestCostBwd = 0;
};

// A node: an OSM node, a way point, a crossroad or a place. The id and the state share one
// 64-bit word (ids fit in 56 bits), which keeps a plain way point at 32 bytes.
struct KOO {
    explicit KOO(int64_t id = -1) { setId(id); }
    double lon = 200.0; // 200 means "position not yet known"
    double lat = 200.0;
    NeighbourList *neighbours = nullptr; // only on crossroads

    int64_t id() const { return packed_ >> 8; }
    int8_t state() const { return int8_t(uint8_t(packed_ & 0xff)); }
    void setId(int64_t id) { packed_ = int64_t(uint64_t(id) << 8) | int64_t(uint8_t(state())); }
    // The word is stored whole: a loader thread may look ids up while another marks crossroads.
    void setState(int8_t s) {
        __atomic_store_n(&packed_, (packed_ & ~int64_t(0xff)) | int64_t(uint8_t(s)), __ATOMIC_RELAXED);
    }
    // id() for lookups that may run beside setState on another thread.
    int64_t sharedId() const { return __atomic_load_n(&packed_, __ATOMIC_RELAXED) >> 8; }
    bool positionKnown() const { return lat != 200.0; }

private:
    int64_t packed_ = 0xff; // id 0, state -1 until setId
};
static_assert(sizeof(KOO) == 32, "plain way points must stay small");

struct HeightSample {
    float height = 0; // metres
    float dist = 0;   // km from the link's lower-index end
};

// Neighbour flag bits.
enum NeighbourFlag : uint8_t {
    kBicycleAllowed = 0x01,
    kPriorityRoad = 0x02,
    kGiveWayAtEnd = 0x04,
    kStopAtEnd = 0x08,
    kSignalsAtEnd = 0x10,
    kAccessForbidden = 0x20,
    kBicycleForbidden = 0x40,
    kOneWayAgainst = 0x80,
};

// One directed link from a crossroad to the next along one way. Every link exists twice,
// once in each direction; the height profile is shared and owned by the forward copy.
struct Neighbour {
    int32_t backward = 0; // 1: runs against the way's point order
    Way *way = nullptr;
    KOO *to = nullptr;
    Neighbour *reverse = nullptr;
    float ascent = 0;
    float length = 0;
    float weight = 0;
    int32_t pointCount = 0;
    int32_t sampleCount = 0;
    int32_t firstIndex = 0; // index of the link's lower-index end in way->points
    uint8_t flags = 0;
    HeightSample *samples = nullptr;
    Neighbour *next = nullptr;
    std::unique_ptr<std::vector<Neighbour *>> bans; // arriving over one of these forbids this link

    KOO *const *firstPoint() const;
    // Height at the link's start as travelled in this direction.
    float startHeight() const;
    float endHeight() const;
    bool isBanned(const Neighbour *arrival) const;
};

struct Way {
    int64_t id = -1;
    std::vector<KOO *> points; // a closed outline repeats its first node at the end
    float latMin = 90, lonMin = 180, latMax = -90, lonMax = -180;
    int8_t typ = -1;
    std::string name;
    uint8_t routeYellow = 0, routeBicycle = 0, routeRed = 0, routeGreen = 0, routeBlue = 0, routeBlack = 0;
    uint8_t steps = 0, tunnel = 0, bridge = 0;
    uint8_t wayFlags = 0;

    int32_t pointCount() const { return int32_t(points.size()); }
    void computeBox();
};

struct WayEntry {
    Way *way = nullptr;
    std::string name;
};

struct PoiEntry {
    KOO *node = nullptr;
    float value = 0;
    std::string name;
};

struct Relation {
    enum Kind : int8_t { TurnOnly = 1, TurnNo = 2, Route = 9, Forest = 13, Water = 14 };
    std::vector<Way *> members;       // resolved members (null where unknown)
    std::vector<int64_t> memberIds;   // member way ids as read
    int8_t kind = 0;
    std::string name;
    int32_t symbol = 0; // 1 blue, 2 yellow, 3 green, 4 red, 5 black, 6 bicycle, 0 none
    KOO *via = nullptr;
    int64_t viaId = 0;
};
