#include "network/osm_reader.h"

#include "network/osm.h"
#include "network/osm_elements.h"
#include "network/osm_tags.h"

#include <QBuffer>
#include <QByteArray>
#include <QFile>

#include "network/compressed_input.h"
#include "network/osm_pbf.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

using namespace std::literals;
using namespace osm_tags;

namespace {

// ---------------------------------------------------------------- markup scanner
//
// Streams the file through one large buffer and hands out one markup item at a time
// (start tag, end tag, comment or declaration) with its attributes as views into the buffer,
// so nothing is allocated per element. The usual one-element-per-line layout reads exactly as
// a line scanner would, and other layouts (several elements on a line, values holding
// apostrophes or '>') read correctly too.

constexpr size_t kChunk = size_t(1) << 22;
// No OSM start tag comes near this; longer markup is garbage and is skipped.
constexpr size_t kMaxMarkup = size_t(1) << 20;
constexpr int kMaxAttributes = 32;

struct Markup {
    enum Type { Start, End, Other } type = Other;
    std::string_view name;
    std::string_view text; // from '<' to '>'
    bool selfClosing = false;
    int count = 0;
    std::string_view attrName[kMaxAttributes];
    std::string_view attrValue[kMaxAttributes];

    const std::string_view *attr(std::string_view n) const {
        for (int i = 0; i < count; ++i)
            if (attrName[i] == n)
                return &attrValue[i];
        return nullptr;
    }
};

inline bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
inline bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ':' || c == '_' ||
           c == '-' || c == '.' || (unsigned char)c >= 0x80;
}

enum class Parse { Ok, NeedMore, Bad };

// Parses the markup at b (b[0] == '<'). On Bad, `len` is how far to skip; a '<' met inside
// markup ends it there, which keeps scanning of garbage linear.
Parse parse_markup(const char *b, const char *e, Markup &m, size_t &len) {
    const char *p = b + 1;
    if (p >= e)
        return Parse::NeedMore;
    m.type = Markup::Other;
    m.count = 0;
    m.selfClosing = false;
    m.name = {};
    if (*p == '!' || *p == '?') {
        const bool comment = e - p >= 3 && p[1] == '-' && p[2] == '-';
        if (*p == '!' && !comment && e - p < 3)
            return Parse::NeedMore;
        const std::string_view rest(p, size_t(e - p));
        const size_t close = comment ? rest.find("-->"sv, 3) : rest.find('>');
        if (close == std::string_view::npos)
            return Parse::NeedMore;
        len = size_t(p - b) + close + (comment ? 3 : 1);
        m.text = {b, len};
        return Parse::Ok;
    }
    if (*p == '/') {
        m.type = Markup::End;
        ++p;
    } else {
        m.type = Markup::Start;
    }
    const char *n = p;
    while (p < e && is_name_char(*p))
        ++p;
    if (p >= e)
        return Parse::NeedMore;
    if (p == n) {
        len = size_t(p - b);
        return Parse::Bad;
    }
    m.name = {n, size_t(p - n)};
    for (;;) {
        while (p < e && is_space(*p))
            ++p;
        if (p >= e)
            return Parse::NeedMore;
        const char c = *p;
        if (c == '>') {
            len = size_t(p + 1 - b);
            break;
        }
        if (c == '<') {
            len = size_t(p - b);
            return Parse::Bad;
        }
        if (c == '/') {
            if (p + 1 >= e)
                return Parse::NeedMore;
            if (p[1] == '>') {
                m.selfClosing = true;
                len = size_t(p + 2 - b);
                break;
            }
            ++p;
            continue;
        }
        const char *an = p;
        while (p < e && !is_space(*p) && *p != '=' && *p != '>' && *p != '/' && *p != '<')
            ++p;
        if (p >= e)
            return Parse::NeedMore;
        if (p == an) { // a stray '=' or similar
            ++p;
            continue;
        }
        const std::string_view aname(an, size_t(p - an));
        while (p < e && is_space(*p))
            ++p;
        if (p >= e)
            return Parse::NeedMore;
        if (*p != '=')
            continue; // attribute without a value
        ++p;
        while (p < e && is_space(*p))
            ++p;
        if (p >= e)
            return Parse::NeedMore;
        const char *vs;
        const char *ve;
        if (*p == '\'' || *p == '"') {
            // a value ends at its own quote: the other quote character is part of it
            const char q = *p++;
            vs = p;
            while (p < e && *p != q && *p != '<')
                ++p;
            if (p >= e)
                return Parse::NeedMore;
            if (*p == '<') {
                len = size_t(p - b);
                return Parse::Bad;
            }
            ve = p++;
        } else {
            vs = p;
            while (p < e && !is_space(*p) && *p != '>' && *p != '<')
                ++p;
            if (p >= e)
                return Parse::NeedMore;
            ve = p;
        }
        if (m.count < kMaxAttributes) {
            m.attrName[m.count] = aname;
            m.attrValue[m.count] = {vs, size_t(ve - vs)};
            ++m.count;
        }
    }
    m.text = {b, len};
    return Parse::Ok;
}

class Scanner {
public:
    Scanner(QIODevice &in, const OsmReadOptions &options) : in_(in), options_(options) {
        total_ = in.isSequential() ? 0 : in.size();
        // small inputs get a small buffer: tests and the fuzzer read many tiny documents
        cap_ = total_ > 0 ? std::clamp<size_t>(size_t(total_) + 1, 4096, kChunk) : kChunk;
        buf_.reset(new char[cap_]);
    }

    // Next markup item, or false at the end of the input.
    bool next(Markup &m) {
        for (;;) {
            const char *b = buf_.get() + pos_;
            const char *e = buf_.get() + end_;
            const void *lt = b < e ? std::memchr(b, '<', size_t(e - b)) : nullptr;
            if (!lt) {
                pos_ = end_;
                if (!refill())
                    return false;
                continue;
            }
            pos_ = size_t(static_cast<const char *>(lt) - buf_.get());
            size_t len = 0;
            const Parse r = parse_markup(buf_.get() + pos_, e, m, len);
            if (r == Parse::Ok) {
                pos_ += len;
                return true;
            }
            if (r == Parse::Bad) {
                pos_ += std::max<size_t>(len, 1);
                continue;
            }
            if (end_ - pos_ > kMaxMarkup) { // never closes: skip what was scanned
                pos_ += 1;
                continue;
            }
            if (!refill()) {
                truncated_ = true;
                pos_ = end_;
                return false;
            }
        }
    }

    bool truncated() const { return truncated_; }
    int64_t bytesRead() const { return done_; }

private:
    // Keeps the unread part [pos_, end_) and appends more input; false at the end of input.
    bool refill() {
        if (eof_)
            return false;
        if (pos_ > 0) {
            std::memmove(buf_.get(), buf_.get() + pos_, end_ - pos_);
            end_ -= pos_;
            pos_ = 0;
        }
        if (end_ == cap_) {
            std::unique_ptr<char[]> bigger(new char[cap_ * 2]);
            std::memcpy(bigger.get(), buf_.get(), end_);
            buf_ = std::move(bigger);
            cap_ *= 2;
        }
        const qint64 n = in_.read(buf_.get() + end_, qint64(cap_ - end_));
        if (n <= 0) {
            eof_ = true;
            return false;
        }
        end_ += size_t(n);
        done_ += n;
        if (options_.progress)
            options_.progress(done_, total_);
        return true;
    }

    QIODevice &in_;
    const OsmReadOptions &options_;
    std::unique_ptr<char[]> buf_;
    size_t cap_ = 0;
    size_t pos_ = 0, end_ = 0;
    bool eof_ = false, truncated_ = false;
    int64_t done_ = 0, total_ = 0;
};

// ---------------------------------------------------------------- the reader

class Reader {
public:
    Reader(OSM &db, QIODevice &in, ReadReport &report, const OsmReadOptions &options)
        : db_(db), scan_(in, options), report_(report), options_(options) {}

    void run() {
        build_.begin();
        Markup m;
        bool have = scan_.next(m);
        while (have) {
            // An element reader that meets the start of the next element hands it back in m.
            bool handedBack = false;
            if (m.type == Markup::Start && m.name == "node"sv)
                handedBack = read_node(m);
            else if (m.type == Markup::Start && m.name == "way"sv)
                handedBack = read_way(m);
            else if (m.type == Markup::Start && m.name == "relation"sv)
                handedBack = read_relation(m);
            else if (m.name == "osm"sv)
                (m.type == Markup::End ? report_.rootClosed : report_.rootOpened) = true;
            else
                read_box(m);
            if (!handedBack)
                have = scan_.next(m);
        }
        report_.truncated = report_.truncated || scan_.truncated();
        report_.bytes = scan_.bytesRead();
        build_.finish();
    }

private:
    enum class Want { Text, Double, Integer };

    void problem(Want want, const Markup &m) {
        ++report_.problems;
        const QString text = QString::fromUtf8(m.text.data(), int(std::min<size_t>(m.text.size(), 998)));
        if (report_.firstProblem.isEmpty())
            report_.firstProblem = text;
        if (report_.problems > options_.maxReports)
            return;
        const char *pattern = want == Want::Text     ? "Could not char value from '%1'"
                              : want == Want::Double ? "Could not extract double value from '%1'"
                                                     : "Could not extract integer value from '%1'";
        const QString message = QString::fromLatin1(pattern).arg(text);
        if (options_.report)
            options_.report(QStringLiteral("Error"), message);
        else
            std::fprintf(stderr, "Error: %s\n", message.toUtf8().constData());
    }

    bool integer_attr(const Markup &m, std::string_view name, int64_t &out) {
        const std::string_view *v = m.attr(name);
        if (!v) {
            problem(Want::Integer, m);
            return false;
        }
        out = int_value(*v);
        return true;
    }

    static bool is_element_start(const Markup &m) {
        return m.type == Markup::Start && (m.name == "node"sv || m.name == "way"sv || m.name == "relation"sv);
    }

    // Walks the children of an element until its end tag. Returns 1 for a child handed to f,
    // 0 at the end tag, -1 when the next element starts first (left in m), -2 at end of input.
    template <class F> int children(std::string_view element, Markup &m, F &&f) {
        while (scan_.next(m)) {
            if (m.type == Markup::End && m.name == element)
                return 0;
            if (is_element_start(m))
                return -1; // end tag missing: the element ends here
            if (m.type == Markup::Start)
                f(m);
        }
        report_.truncated = true;
        return -2;
    }

    void tag_of(const Markup &m, std::string_view &k, std::string_view &v, bool &ok) {
        const std::string_view *key = m.attr("k"sv);
        const std::string_view *value = m.attr("v"sv);
        ok = key && value;
        if (!ok) {
            problem(Want::Text, m);
            return;
        }
        k = *key;
        v = *value;
    }

    bool read_node(Markup &m) {
        ++report_.nodes;
        int64_t id = 0;
        const bool haveId = integer_attr(m, "id"sv, id);
        KOO *node = nullptr;
        if (haveId) {
            node = db_.find_or_add_node(id);
            const std::string_view *lat = m.attr("lat"sv);
            const std::string_view *lon = m.attr("lon"sv);
            double la = 0, lo = 0;
            if (lat && lon && parse_double(*lat, la) && parse_double(*lon, lo) && std::isfinite(la) &&
                std::isfinite(lo))
                build_.place_node(node, la, lo);
            else
                problem(Want::Double, m);
        }
        if (m.selfClosing)
            return false;
        build_.nodeTags.reset();
        const int end = children("node"sv, m, [&](const Markup &c) {
            if (c.name != "tag"sv)
                return;
            std::string_view k, v;
            bool ok;
            tag_of(c, k, v, ok);
            if (ok)
                build_.nodeTags.apply(k, v);
        });
        if (node)
            build_.finish_node(node);
        return end == -1;
    }

    bool read_way(Markup &m) {
        ++report_.ways;
        int64_t id = 0;
        const bool haveId = integer_attr(m, "id"sv, id);
        if (m.selfClosing)
            return false; // no node references: ignored
        build_.wayTags.reset();
        build_.refs.clear();
        const int end = children("way"sv, m, [&](const Markup &c) {
            if (c.name == "nd"sv) {
                int64_t ref = 0;
                if (integer_attr(c, "ref"sv, ref))
                    build_.refs.push_back(ref);
            } else if (c.name == "tag"sv) {
                std::string_view k, v;
                bool ok;
                tag_of(c, k, v, ok);
                if (ok)
                    build_.wayTags.apply(k, v);
            }
        });
        if (haveId && !build_.refs.empty())
            build_.finish_way(id);
        return end == -1;
    }

    bool read_relation(Markup &m) {
        ++report_.relations;
        if (m.selfClosing)
            return false;
        build_.begin_relation();
        const int end = children("relation"sv, m, [&](const Markup &c) {
            if (c.name == "member"sv) {
                const std::string_view *type = c.attr("type"sv);
                const std::string_view *role = c.attr("role"sv);
                if (type && *type == "way"sv) {
                    int64_t ref = 0;
                    if (integer_attr(c, "ref"sv, ref))
                        build_.way_member(ref, role ? *role : std::string_view());
                } else if (type && *type == "node"sv && role) {
                    int64_t ref = 0;
                    if (integer_attr(c, "ref"sv, ref))
                        build_.via_member(ref);
                }
            } else if (c.name == "tag"sv) {
                std::string_view k, v;
                bool ok;
                tag_of(c, k, v, ok);
                if (ok)
                    build_.relTags.apply(k, v);
            }
        });
        build_.finish_relation();
        return end == -1;
    }

    // Save window from a "bbox=" text anywhere, a <bound box=...> or a <bounds> element.
    void read_box(const Markup &m) {
        const std::string_view text = m.text;
        const size_t bbox = text.find("bbox="sv);
        if (bbox != std::string_view::npos) {
            double v[4];
            if (four_numbers(text.substr(bbox + 5), v))
                set_window(v[1], v[3], v[0], v[2]);
        } else if (m.type == Markup::Start && m.name == "bound"sv) {
            if (const std::string_view *box = m.attr("box"sv)) {
                double v[4];
                if (four_numbers(*box, v))
                    set_window(v[0], v[2], v[1], v[3]);
            }
        }
        if (m.type == Markup::Start && m.name == "bounds"sv) {
            const std::string_view names[4] = {"minlat"sv, "maxlat"sv, "minlon"sv, "maxlon"sv};
            double *fields[4] = {&db_.saveLatMin, &db_.saveLatMax, &db_.saveLonMin, &db_.saveLonMax};
            for (int i = 0; i < 4; ++i) {
                const std::string_view *v = m.attr(names[i]);
                if (!v)
                    problem(Want::Double, m);
                else
                    *fields[i] = double_value(*v);
            }
        }
    }

    void set_window(double latMin, double latMax, double lonMin, double lonMax) {
        build_.set_window(latMin, latMax, lonMin, lonMax);
    }

    // Four comma-separated numbers, ending at a quote or at the end of the text.
    static bool four_numbers(std::string_view s, double out[4]) {
        if (!s.empty() && (s.front() == '\'' || s.front() == '"'))
            s.remove_prefix(1);
        const size_t q = s.find_first_of("'\""sv);
        if (q != std::string_view::npos)
            s = s.substr(0, q);
        for (int i = 0; i < 4; ++i) {
            const size_t comma = s.find(',');
            if ((comma == std::string_view::npos) != (i == 3))
                return false;
            if (!parse_double(s.substr(0, comma), out[i]))
                return false;
            if (i < 3)
                s.remove_prefix(comma + 1);
        }
        return true;
    }

    OSM &db_;
    ElementBuilder build_{db_};
    Scanner scan_;
    ReadReport &report_;
    const OsmReadOptions &options_;
};

void append_utf8(std::string &out, uint32_t cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

// Decodes the reference at s[0] == '&'; returns its length, or 0 if it is not one.
size_t decode_reference(std::string_view s, std::string &out) {
    const size_t semi = s.find(';');
    if (semi == std::string_view::npos || semi < 2 || semi > 10)
        return 0;
    const std::string_view body = s.substr(1, semi - 1);
    static constexpr std::pair<std::string_view, char> named[] = {
        {"amp"sv, '&'}, {"lt"sv, '<'}, {"gt"sv, '>'}, {"quot"sv, '"'}, {"apos"sv, '\''}};
    for (const auto &[n, c] : named)
        if (body == n) {
            out += c;
            return semi + 1;
        }
    if (body[0] != '#' || body.size() < 2)
        return 0;
    uint32_t cp = 0;
    const bool hex = body[1] == 'x' || body[1] == 'X';
    const std::string_view digits = body.substr(hex ? 2 : 1);
    if (digits.empty())
        return 0;
    for (char c : digits) {
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (hex && c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return 0;
        cp = cp * (hex ? 16 : 10) + uint32_t(d);
        if (cp > 0x10FFFF)
            return 0;
    }
    if (cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    append_utf8(out, cp);
    return semi + 1;
}

} // namespace

std::string decode_xml_text(std::string_view text) {
    if (text.find('&') == std::string_view::npos)
        return std::string(text);
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        if (text[i] == '&') {
            const size_t n = decode_reference(text.substr(i), out);
            if (n) {
                i += n;
                continue;
            }
        }
        out += text[i++];
    }
    return out;
}

bool is_osm_file_name(const QString &path) {
    for (const char *suffix : {".osm", ".osm.gz", ".osm.bz2", ".osm.pbf", ".pbf"})
        if (path.endsWith(QLatin1String(suffix)))
            return true;
    return false;
}

bool set_file_name(OSM &db, const QString &path) {
    if (is_osm_file_name(path)) {
        db.fileName = path;
        db.loadState = 1;
        return true;
    }
    std::printf("%s ist keien .osm-Datei!\n", path.toUtf8().constData());
    std::fflush(stdout);
    db.loadState = 0;
    return false;
}

bool read_file(OSM &db, ReadReport *report, const OsmReadOptions &options) {
    if (db.loadState <= 0) {
        std::printf("Initialisieren korrekten Dateinamen mit OSM(fileName)!\n");
        std::fflush(stdout);
        return false;
    }
    if (db.fileName.endsWith(QLatin1String(".pbf"))) {
        QString error;
        if (!read_pbf_file(db, db.fileName, report, &error)) {
            std::printf("Fehler beim öffnen der Datei %s\n", db.fileName.toUtf8().constData());
            std::fflush(stdout);
            if (report)
                report->inputError = error;
            return false;
        }
        db.loadState = 2;
        return true;
    }
    QFile file(db.fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        std::printf("Fehler beim öffnen der Datei %s\n", db.fileName.toUtf8().constData());
        std::fflush(stdout);
        return false;
    }
    DecompressingDevice::Format format;
    if (compression_of(db.fileName, format)) {
        DecompressingDevice plain(file, format);
        ReadReport local;
        ReadReport &r = report ? *report : local;
        read_osm_stream(db, plain, &r, options);
        if (plain.damaged())
            r.inputError = plain.errorString();
    } else {
        read_osm_stream(db, file, report, options);
    }
    db.loadState = 2;
    return true;
}

void read_osm_stream(OSM &db, QIODevice &in, ReadReport *report, const OsmReadOptions &options) {
    ReadReport local;
    Reader reader(db, in, report ? *report : local, options);
    reader.run();
}

void read_osm_text(OSM &db, std::string_view text, ReadReport *report, const OsmReadOptions &options) {
    QByteArray bytes = QByteArray::fromRawData(text.data(), int(text.size()));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    read_osm_stream(db, buffer, report, options);
}
