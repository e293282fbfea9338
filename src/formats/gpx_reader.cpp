/*
 * Scans GPX text directly instead of building an XML tree. parse_gpx walks each line from tag to
 * tag: one lambda reads attributes from the text between tag starts, the other reads the value of
 * a known element. Both write into a single current point, which is copied to the result at each
 * closing tag of a track or route point. The helpers above it decide by local name and namespace
 * whether an element counts, with prefixes learned from the declarations met so far.
 */
#include "formats/gpx_reader.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

namespace {

bool is_quote(char c) { return c == '"' || c == '\''; }
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The number at the start of s (blanks before it skipped).
bool number_at(std::string_view s, double &value) {
    std::size_t i = 0;
    while (i < s.size() && is_space(s[i]))
        ++i;
    if (i < s.size() && s[i] == '+')
        ++i;
    const char *b = s.data() + i, *e = s.data() + s.size();
    double v;
    const auto res = std::from_chars(b, e, v);
    if (res.ec != std::errc() || !std::isfinite(v))
        return false;
    value = v;
    return true;
}

// Days from 1970-01-01 to a Gregorian date (Howard Hinnant's algorithm).
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
    // The year is counted from March, which puts the leap day at its end. For 1970-01-01 y becomes
    // 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 - 719468 is 0.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    // The factor 153 / 5 spreads the 30- and 31-day months: April, one month after March, gives
    // (153 + 2) / 5 = 31 days before it. The -3 wraps as unsigned, yet the sum comes out right, 0
    // for March.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + int64_t(doe) - 719468;
}

// What a namespace means to the reader.
enum class Ns : uint8_t { Gpx, TrackPoint, Power, GarminGpx, Other };

// The elements the reader takes values from.
enum class Field : uint8_t { None, Ele, Time, HeartRate, Cadence, Power, Temperature };

// Matches on a part of the URI, so http and https, and the different versions behind the matched
// part, give the same result.
Ns namespace_of_uri(std::string_view uri) {
    auto has = [&](std::string_view part) { return uri.find(part) != std::string_view::npos; };
    if (has("topografix.com/GPX/1/"))
        return Ns::Gpx;
    if (has("garmin.com/xmlschemas/TrackPointExtension/v"))
        return Ns::TrackPoint;
    if (has("garmin.com/xmlschemas/PowerExtension/v"))
        return Ns::Power;
    if (has("garmin.com/xmlschemas/GpxExtensions/v"))
        return Ns::GarminGpx;
    return Ns::Other;
}

// The prefixes a file binds. A prefix it never declares (files cut out of larger ones, hand-made
// files) is taken by the name its writers conventionally give it.
class Namespaces {
public:
    // A default namespace is not kept: it changes within the file (an extension element may
    // declare its own), and unprefixed names are told apart by themselves.
    void bind(std::string_view prefix, std::string_view uri) {
        if (prefix.empty())
            return;
        const Ns ns = namespace_of_uri(uri);
        // A repeated prefix takes its new meaning from here on; bindings have no element scope and
        // are not undone at a closing tag.
        for (auto &b : bindings_)
            if (b.first == prefix) {
                b.second = ns;
                return;
            }
        if (bindings_.size() < kMaxBindings)
            bindings_.emplace_back(std::string(prefix), ns);
    }
    Ns resolve(std::string_view prefix) const {
        if (prefix.empty())
            return Ns::Gpx;
        // Declared bindings come before the conventional names, so a file that binds ns3 to
        // another URI does not have it taken for the track point extension.
        for (const auto &b : bindings_)
            if (b.first == prefix)
                return b.second;
        if (prefix == "gpxtpx" || prefix == "ns3" || prefix == "tpx")
            return Ns::TrackPoint;
        if (prefix == "gpxpx" || prefix == "pwr")
            return Ns::Power;
        if (prefix == "gpxx")
            return Ns::GarminGpx;
        return Ns::Other;
    }

private:
    static constexpr std::size_t kMaxBindings = 64; // a hostile file cannot make lookups slow
    std::vector<std::pair<std::string, Ns>> bindings_;
};

// The field an element of this local name may give; its namespace decides (field_in).
Field field_named(std::string_view local) {
    switch (local.size()) {
    case 2:
        return local == "hr" ? Field::HeartRate : Field::None;
    case 3:
        return local == "ele" ? Field::Ele : local == "cad" ? Field::Cadence : Field::None;
    case 4:
        return local == "time" ? Field::Time : Field::None;
    case 5:
        return local == "atemp" ? Field::Temperature : local == "power" ? Field::Power : Field::None;
    case 11:
        return local == "Temperature" ? Field::Temperature : Field::None;
    case 12:
        return local == "PowerInWatts" ? Field::Power : Field::None;
    default:
        return Field::None;
    }
}

// Whether an element of namespace ns gives the field its name suggests. Unprefixed extension
// elements count whatever the default namespace is: GPX itself has no element of these names.
bool field_in(Field f, Ns ns, bool prefixed, std::string_view local) {
    // An unprefixed name is accepted without looking at ns, which resolve() reports as Gpx for it;
    // otherwise a bare "hr" would fail the tests below.
    if (!prefixed)
        return true;
    switch (f) {
    case Field::Ele:
    case Field::Time:
        return ns == Ns::Gpx;
    case Field::HeartRate:
    case Field::Cadence:
        return ns == Ns::TrackPoint;
    case Field::Power:
        return ns == Ns::Power || ns == Ns::TrackPoint;
    // The two spellings belong to different extensions: atemp to the track point one, Temperature
    // to Garmin's GpxExtensions.
    case Field::Temperature:
        return local == "atemp" ? ns == Ns::TrackPoint : ns == Ns::GarminGpx;
    case Field::None:
        break;
    }
    return false;
}

// Bytes from 0x80 up are not name characters here, so a name ends at the first non-ASCII byte. The
// colon is included, which keeps prefix and local name together until parse_gpx splits them.
constexpr std::array<bool, 256> kNameChars = [] {
    std::array<bool, 256> t{};
    for (int c = 0; c < 256; ++c)
        t[std::size_t(c)] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                            c == ':' || c == '_' || c == '-' || c == '.';
    return t;
}();
// The cast matters where char is signed: a byte above 0x7f would otherwise become a negative
// index.
bool is_name_char(char c) { return kNameChars[uint8_t(c)]; }

} // namespace

// The characters between the digit groups are skipped unchecked. "1970-01-02T01:01:01" gives 86400
// + 3600 + 60 + 1 = 90061. On false, seconds is left alone, so the caller keeps the time it had.
bool gpx_time_seconds(const char *t, std::size_t size, int64_t &seconds) {
    if (size < 19)
        return false;
    auto digits = [&](int from, int count, int &v) {
        v = 0;
        for (int i = from; i < from + count; ++i) {
            if (t[i] < '0' || t[i] > '9')
                return false;
            v = v * 10 + (t[i] - '0');
        }
        return true;
    };
    int y, mo, d, h, mi, s;
    if (!digits(0, 4, y) || !digits(5, 2, mo) || !digits(8, 2, d) || !digits(11, 2, h) || !digits(14, 2, mi) ||
        !digits(17, 2, s))
        return false;
    if (mo < 1 || mo > 12 || d < 1 || d > 31)
        return false;
    seconds = days_from_civil(y, unsigned(mo), unsigned(d)) * 86400 + h * 3600 + mi * 60 + s;
    return true;
}

GpxReadResult parse_gpx(const QByteArray &bytes) {
    GpxReadResult r;
    r.opened = true;
    // Lives through the whole parse and is never reset, which is how values carry over between
    // points.
    GpxPoint cur;
    Namespaces ns;
    const char *const begin = bytes.constData();
    const char *const end = begin + bytes.size();
    const char *p = begin;
    int line = 1;
    bool latSeen = false, lonSeen = false; // first occurrence in a piece counts

    // lat='..', lon='..' and namespace declarations in the text between tag starts.
    auto attributes = [&](const char *from, const char *to, const char *lineEnd) {
        // The bound keeps a[1] to a[5] readable without further tests.
        for (const char *a = from; a + 5 < to; ++a) {
            // The blank required before the name keeps "minlat" from being read as lat, and the
            // test against begin keeps a[-1] inside the buffer.
            if ((*a != 'l' && *a != 'x') || a == begin || !is_space(a[-1]))
                continue;
            const std::string_view rest(a, std::size_t(lineEnd - a));
            if (*a == 'x') {
                if (!rest.starts_with("xmlns"))
                    continue;
                std::size_t i = 5;
                std::string_view prefix;
                if (i < rest.size() && rest[i] == ':') {
                    const std::size_t from = ++i;
                    while (i < rest.size() && is_name_char(rest[i]))
                        ++i;
                    prefix = rest.substr(from, i - from);
                }
                if (i + 1 >= rest.size() || rest[i] != '=' || !is_quote(rest[i + 1]))
                    continue;
                const std::size_t uri = i + 2;
                std::size_t uriEnd = uri;
                while (uriEnd < rest.size() && !is_quote(rest[uriEnd]))
                    ++uriEnd;
                ns.bind(prefix, rest.substr(uri, uriEnd - uri));
                // Together with the loop's own step this lands on the closing quote, so the text
                // of the URI is not searched for attributes.
                a += uriEnd - 1;
                continue;
            }
            const bool isLat = a[1] == 'a' && a[2] == 't', isLon = a[1] == 'o' && a[2] == 'n';
            if (!(isLat || isLon) || a[3] != '=' || !is_quote(a[4]))
                continue;
            const char *v = a + 5;
            const char *vEnd = v;
            while (vEnd < lineEnd && !is_quote(*vEnd))
                ++vEnd;
            double value;
            if (isLat && !latSeen) {
                // Set before the number is parsed: an unreadable first value still blocks a second
                // lat in the same piece, and the previous latitude stays.
                latSeen = true;
                if (number_at(std::string_view(v, std::size_t(vEnd - v)), value))
                    cur.lat = value;
            } else if (isLon && !lonSeen) {
                lonSeen = true;
                if (number_at(std::string_view(v, std::size_t(vEnd - v)), value))
                    cur.lon = value;
            }
            a = vEnd - 1 < a ? a : vEnd - 1;
        }
    };

    // The value of a field element whose name ends at `nameEnd`: the text after its start tag
    // up to the next tag, which must be its closing tag on this line (else the value is not
    // read). Returns where scanning goes on.
    auto read_field = [&](Field f, std::string_view qname, const char *nameEnd, const char *lineEnd) {
        const char *gt = static_cast<const char *>(std::memchr(nameEnd, '>', std::size_t(lineEnd - nameEnd)));
        // An empty element has no text. Returning nameEnd lets the main loop go on through the
        // rest of that tag.
        if (!gt || gt[-1] == '/')
            return nameEnd;
        const char *close = static_cast<const char *>(std::memchr(gt + 1, '<', std::size_t(lineEnd - gt - 1)));
        // A closing tag is three characters longer than the name, six for "ele". Testing the
        // length first keeps memcmp and the last index within the line. On a mismatch scanning
        // resumes right after the start tag, so a nested element is still found.
        if (!close || std::size_t(lineEnd - close) < qname.size() + 3 || close[1] != '/' ||
            std::memcmp(close + 2, qname.data(), qname.size()) != 0 || close[qname.size() + 2] != '>')
            return gt + 1;
        const char *after = close + qname.size() + 3;
        const std::string_view text(gt + 1, std::size_t(close - gt - 1));
        double value;
        int64_t t;
        // Time goes first because its text is a date; number_at would take only the year from it.
        switch (f) {
        case Field::Time:
            if (gpx_time_seconds(text.data(), text.size(), t))
                cur.time = t;
            return after;
        case Field::None:
            return after;
        default:
            break;
        }
        // An unreadable value is stepped over, and the current point keeps what it had.
        if (!number_at(text, value))
            return after;
        switch (f) {
        case Field::Ele:
            cur.height = value;
            break;
        case Field::HeartRate:
            cur.heartRate = value;
            break;
        case Field::Cadence:
            cur.cadence = value;
            break;
        case Field::Power:
            cur.power = value;
            break;
        case Field::Temperature:
            cur.temperature = value;
            break;
        default:
            break;
        }
        return after;
    };

    while (p < end) {
        const char *lineEnd = static_cast<const char *>(std::memchr(p, '\n', std::size_t(end - p)));
        if (!lineEnd)
            lineEnd = end;
        // A new line counts as a new piece for the attributes, so a lat further down replaces the
        // earlier one.
        latSeen = lonSeen = false;
        const char *q = p;
        while (q < lineEnd) {
            const char *lt = static_cast<const char *>(std::memchr(q, '<', std::size_t(lineEnd - q)));
            // This text starts behind the previous tag's name, so it holds that tag's attributes.
            // For a point with lat and lon followed by ele on one line, the position is read when
            // the scan reaches ele, and so before the closing tag stores the point.
            attributes(q, lt ? lt : lineEnd, lineEnd);
            if (!lt)
                break;
            const char *name = lt + 1;
            const bool closing = name < lineEnd && *name == '/';
            if (closing)
                ++name;
            const char *nameEnd = name;
            while (nameEnd < lineEnd && is_name_char(*nameEnd))
                ++nameEnd;
            const std::string_view qname(name, std::size_t(nameEnd - name));
            const std::size_t colon = qname.find(':');
            const std::string_view prefix = colon == std::string_view::npos ? std::string_view() : qname.substr(0, colon);
            const std::string_view local = colon == std::string_view::npos ? qname : qname.substr(colon + 1);
            // Moves at least past the "<", so a tag with an empty name, such as a comment or
            // declaration, cannot hold the loop in place.
            q = nameEnd > lt + 1 ? nameEnd : lt + 1;
            if (closing) {
                // Only track and route points are stored; the end of a waypoint adds nothing.
                if ((local == "trkpt" || local == "rtept") && ns.resolve(prefix) == Ns::Gpx) {
                    cur.line = line;
                    r.points.push_back(cur);
                    // Lets the next point on the same line set its own position.
                    latSeen = lonSeen = false;
                }
                continue;
            }
            const Field f = field_named(local);
            if (f != Field::None && field_in(f, ns.resolve(prefix), !prefix.empty(), local))
                q = read_field(f, qname, nameEnd, lineEnd);
        }
        p = lineEnd + 1;
        ++line;
    }
    // The scan has no failure of its own: text without points, or empty input, gives a complete
    // result with an empty list.
    r.complete = true;
    return r;
}

GpxReadResult read_gpx(const QString &path) {
    GpxReadResult r;
    QByteArray bytes;
    if (!read_whole_file(path, kGpxMaxBytes, bytes, r))
        return r;
    return parse_gpx(bytes);
}
