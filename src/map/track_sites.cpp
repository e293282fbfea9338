#include "map/track_sites.h"

#include "network/osm.h"
#include "track/track.h"

#include <charconv>
#include <cmath>

namespace {

// Fixed notation, the fewest digits that read back as the same value in its own precision:
// a float height carries no digits of its double conversion, a small distance no exponent.
template <class T> QString shortest_decimal(T value) {
    if (!std::isfinite(value) || value == 0)
        return QStringLiteral("0");
    char buf[400];
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    return QString::fromLatin1(buf, int(r.ptr - buf));
}

// The profile height at x. Where the profile holds a distance twice (a link end) the
// interpolation has no step to work with, and the first point at that distance is used.
float height_along(const Track &track, double x) {
    if (const std::optional<float> h = track.heightAt(x))
        return *h;
    for (const ProfilePoint &p : track.profile)
        if (!(p.dist < x))
            return p.height;
    return track.profile.empty() ? 0.0f : track.profile.back().height;
}

struct SiteClass {
    const char *name;
    int list;
    double reachKm;
};

constexpr SiteClass kClasses[] = {{"Metropolis", kListMetropolis, 7},
                                  {"city", kListCity, 2},
                                  {"town", kListTown, 1},
                                  {"village", kListVillage, 0.5},
                                  {"locality", kListLocality, 0.2},
                                  {"col", kListSaddle, 0.1},
                                  {"peak", kListPeak, 5}};

} // namespace

QString sites_along_track(const OSM &db, const Track &track, int *count) {
    QString out;
    int listed = 0;
    for (const SiteClass &c : kClasses) {
        out += QLatin1String(c.name);
        out += QLatin1String("\n################\n");
        for (const auto &[value, e] : db.poiList(c.list)) {
            if (!e.node || !e.node->positionKnown() ||
                !track.nearTrack(e.node->lat, e.node->lon, c.reachKm / 111))
                continue;
            double side = 0;
            const double x = track.project(e.node->lat, e.node->lon, &side);
            out += QString("\t%1\t%2\t%3\t%4\t%5\n")
                       .arg(shortest_decimal(e.node->lat), shortest_decimal(e.node->lon), shortest_decimal(x),
                            shortest_decimal(height_along(track, x)), shortest_decimal(side));
            ++listed;
        }
    }
    if (count)
        *count = listed;
    return out;
}
