#include "formats/gpx_reader.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>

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
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + int64_t(doe) - 719468;
}

} // namespace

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
    GpxPoint cur;
    const char *const begin = bytes.constData();
    const char *const end = begin + bytes.size();
    const char *p = begin;
    int line = 1;
    bool latSeen = false, lonSeen = false; // first occurrence in a piece counts

    // The text of an element whose start tag ends at `from`, up to its closing tag within the
    // line; false when the closing tag is not on the line.
    auto element = [&](const char *from, const char *lineEnd, std::string_view closing, std::string_view &text) {
        const std::string_view rest(from, std::size_t(lineEnd - from));
        const std::size_t close = rest.find(closing);
        if (close == std::string_view::npos)
            return false;
        text = rest.substr(0, close);
        return true;
    };

    while (p < end) {
        const char *lineEnd = static_cast<const char *>(std::memchr(p, '\n', std::size_t(end - p)));
        if (!lineEnd)
            lineEnd = end;
        latSeen = lonSeen = false;
        const char *q = p;
        while (q < lineEnd) {
            // next '<' or 'l' (the only characters that start something we read)
            const char *lt = static_cast<const char *>(std::memchr(q, '<', std::size_t(lineEnd - q)));
            const char *scanEnd = lt ? lt : lineEnd;
            // attributes before the next tag start
            for (const char *a = q; a + 5 < scanEnd; ++a) {
                if (*a != 'l' || a == begin || !is_space(a[-1]))
                    continue;
                const bool isLat = a[1] == 'a' && a[2] == 't', isLon = a[1] == 'o' && a[2] == 'n';
                if (!(isLat || isLon) || a[3] != '=' || !is_quote(a[4]))
                    continue;
                const char *v = a + 5;
                const char *vEnd = v;
                while (vEnd < lineEnd && !is_quote(*vEnd))
                    ++vEnd;
                double value;
                if (isLat && !latSeen) {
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
            if (!lt)
                break;
            const std::string_view tag(lt + 1, std::size_t(lineEnd - lt - 1));
            std::string_view text;
            double value;
            if (tag.starts_with("/trkpt>") || tag.starts_with("/rtept>")) {
                cur.line = line;
                r.points.push_back(cur);
                latSeen = lonSeen = false;
                q = lt + 8;
                continue;
            }
            if (tag.starts_with("ele>")) {
                if (element(lt + 5, lineEnd, "</ele>", text) && number_at(text, value))
                    cur.height = value;
            } else if (tag.starts_with("power>")) {
                if (element(lt + 7, lineEnd, "</power>", text) && number_at(text, value))
                    cur.power = value;
            } else if (tag.starts_with("gpxtpx:hr>")) {
                if (element(lt + 11, lineEnd, "</gpxtpx:hr>", text) && number_at(text, value))
                    cur.heartRate = value;
            } else if (tag.starts_with("time>")) {
                int64_t t;
                if (element(lt + 6, lineEnd, "</time>", text) && gpx_time_seconds(text.data(), text.size(), t))
                    cur.time = t;
            }
            q = lt + 1;
        }
        p = lineEnd + 1;
        ++line;
    }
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
