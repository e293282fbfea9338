/*
 * Loads OpenStreetMap XML into the database in one forward pass. Splitter cuts the input into
 * pieces and runs parse_markup over them, Scanner hands out the resulting markup items one at a
 * time, and Reader turns these into calls on an ElementBuilder. The items are views into the
 * buffer of the current piece, so text that must outlive a step has to be copied before the next
 * item is fetched. read_file works only after set_file_name has accepted a name; it sends .pbf
 * files to read_pbf_file and the others, unpacked on the way where needed, through
 * read_osm_stream.
 */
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
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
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

// No OSM start tag comes near this; longer markup is garbage and is skipped.
constexpr size_t kMaxMarkup = size_t(1) << 20;
// Attributes past this number are still scanned, so that the end of the tag is found, but they are
// not stored.
constexpr int kMaxAttributes = 32;

// One markup item as parse_markup finds it.
struct Parsed {
    // The arrays have a fixed size, so one Parsed serves item after item without allocating.
    // Entries from count on are leftovers of earlier items.
    enum Type { Start, End, Other } type = Other;
    std::string_view name;
    std::string_view text; // from '<' to '>'
    bool selfClosing = false;
    int count = 0;
    std::string_view attrName[kMaxAttributes];
    std::string_view attrValue[kMaxAttributes];
};

// One markup item as the reader sees it: its attributes are name, value pairs in the array of
// the piece of input it was found in.
struct Markup {
    using Type = Parsed::Type;
    static constexpr Type Start = Parsed::Start, End = Parsed::End, Other = Parsed::Other;
    Type type = Other;
    bool selfClosing = false;
    int count = 0;
    std::string_view name;
    std::string_view text;
    const std::string_view *attrs = nullptr;

    // Searches the pairs in file order, so of two attributes with the same name the first wins.
    // Name i is at 2 * i with its value right behind it: the second attribute has its name in
    // attrs[2] and its value in attrs[3]. Null means that the attribute is missing, which differs
    // from an empty value.
    const std::string_view *attr(std::string_view n) const {
        for (int i = 0; i < count; ++i)
            if (attrs[2 * i] == n)
                return &attrs[2 * i + 1];
        return nullptr;
    }
};

inline bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
// Bytes from 0x80 up are parts of UTF-8 sequences and are accepted, so non-ASCII names stay whole.
// The cast is needed because plain char may be signed, which would make these bytes negative.
inline bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ':' || c == '_' ||
           c == '-' || c == '.' || (unsigned char)c >= 0x80;
}

// Ok: m and len describe a complete item. NeedMore: the text ends before the item does, so the
// call has to be repeated from the same '<' with more text behind it. Bad: this is no usable
// markup, and only len has a meaning.
enum class Parse { Ok, NeedMore, Bad };

// Parses the markup at b (b[0] == '<'). On Bad, `len` is how far to skip; a '<' met inside
// markup ends it there, which keeps scanning of garbage linear.
Parse parse_markup(const char *b, const char *e, Parsed &m, size_t &len) {
    const char *p = b + 1;
    if (p >= e)
        return Parse::NeedMore;
    m.type = Parsed::Other;
    m.count = 0;
    m.selfClosing = false;
    m.name = {};
    if (*p == '!' || *p == '?') {
        const bool comment = e - p >= 3 && p[1] == '-' && p[2] == '-';
        // With so few characters it is still open whether a comment begins here, and a '>' inside
        // a comment must not end it.
        if (*p == '!' && !comment && e - p < 3)
            return Parse::NeedMore;
        const std::string_view rest(p, size_t(e - p));
        // The search starts behind the opening dashes of a comment, so that they cannot serve as
        // the closing ones, as in '<!-->'. For '<!-- a -->' close is 6 and len becomes 1 + 6 + 3 =
        // 10.
        const size_t close = comment ? rest.find("-->"sv, 3) : rest.find('>');
        if (close == std::string_view::npos)
            return Parse::NeedMore;
        len = size_t(p - b) + close + (comment ? 3 : 1);
        m.text = {b, len};
        return Parse::Ok;
    }
    if (*p == '/') {
        m.type = Parsed::End;
        ++p;
    } else {
        m.type = Parsed::Start;
    }
    const char *n = p;
    while (p < e && is_name_char(*p))
        ++p;
    // A name that touches the end of the text may go on in the next piece, so it is not accepted
    // yet. The same holds for the attribute names and values below.
    if (p >= e)
        return Parse::NeedMore;
    if (p == n) {
        // No name follows. For '<<' len is 1, so scanning resumes at the second '<', which may
        // start real markup.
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
            // A '/' that does not close the tag is passed over like a space.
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
            // Steps over the closing quote; the view holds neither of the quotes.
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

// A piece of the input with the markup items found in it. The items refer into `text`, so a
// piece stays as it is until the reader has gone through all of its items.
struct Piece {
    std::unique_ptr<char[]> text;
    size_t cap = 0;
    std::vector<Markup> items;
    // Offsets and not pointers, because attrs may move in memory while it grows.
    std::vector<uint32_t> firstAttr; // of each item, in attrs
    std::vector<std::string_view> attrs;
    int64_t done = 0;       // input bytes read up to the end of this piece
    bool last = false;      // no piece follows
    bool truncated = false; // the input ended inside markup
};

// Cuts the input into pieces and finds the markup in each. A markup item cut by the end of a
// piece starts the next one.
class Splitter {
public:
    explicit Splitter(QIODevice &in) : in_(in) {
        // 0 stands for an unknown size, as a sequential device cannot tell it.
        total_ = in.isSequential() ? 0 : in.size();
        // small inputs get small pieces: tests and the fuzzer read many tiny documents
        readSize_ = total_ > 0 ? std::clamp<size_t>(size_t(total_) + 1, 4096, kPiece) : kPiece;
    }

    int64_t total() const { return total_; }

    // Puts the carry of the previous piece first, adds up to readSize_ new bytes and parses as far
    // as complete items go. The calls depend on one another through carry_, eof_ and done_, so
    // they must come from one thread at a time and in input order.
    void fill(Piece &p) {
        p.items.clear();
        p.firstAttr.clear();
        p.attrs.clear();
        p.truncated = p.last = false;
        const size_t need = carry_.size() + readSize_;
        // The buffer is reused while it is large enough. It has to reach its full size now, since
        // the items found below will point into it.
        if (p.cap < need) {
            p.text.reset(new char[need]);
            p.cap = need;
        }
        char *const buf = p.text.get();
        if (!carry_.empty())
            std::memcpy(buf, carry_.data(), carry_.size());
        size_t end = carry_.size();
        carry_.clear();
        if (!eof_) {
            // Nothing read and a read error both count as the end of the input. A short read does
            // not, so the end is noticed only by a further read that brings nothing.
            const qint64 n = in_.read(buf + end, qint64(readSize_));
            if (n <= 0)
                eof_ = true;
            else {
                end += size_t(n);
                done_ += n;
            }
        }
        // Copied into the piece because the worker may already have moved done_ on when the reader
        // asks for it.
        p.done = done_;
        size_t pos = 0;
        Parsed m;
        while (pos < end) {
            const void *lt = std::memchr(buf + pos, '<', end - pos);
            // Character data between the items is dropped; OSM XML keeps its data in attributes.
            if (!lt) {
                pos = end;
                break;
            }
            pos = size_t(static_cast<const char *>(lt) - buf);
            size_t len = 0;
            const Parse r = parse_markup(buf + pos, buf + end, m, len);
            if (r == Parse::Ok) {
                Markup &item = p.items.emplace_back();
                item.type = m.type;
                item.selfClosing = m.selfClosing;
                item.count = m.count;
                item.name = m.name;
                item.text = m.text;
                p.firstAttr.push_back(uint32_t(p.attrs.size()));
                for (int i = 0; i < m.count; ++i) {
                    p.attrs.push_back(m.attrName[i]);
                    p.attrs.push_back(m.attrValue[i]);
                }
                pos += len;
            } else if (r == Parse::Bad) {
                // Skipping at least one byte guarantees that the loop ends.
                pos += std::max<size_t>(len, 1);
            } else if (end - pos > kMaxMarkup) { // never closes: skip what was scanned
                // Only the '<' is given up, so tags inside the unfinished stretch are still found.
                // This also bounds carry_: at most kMaxMarkup bytes, 1 MiB, move on to the next
                // piece.
                pos += 1;
            } else if (eof_) {
                // No further input can complete this item. Dropping the rest leaves carry_ empty,
                // which makes this piece the last.
                p.truncated = true;
                pos = end;
            } else {
                break; // read on in the next piece
            }
        }
        // The next piece may use another buffer, so the unfinished end is copied out of this one.
        carry_.assign(buf + pos, buf + end);
        p.last = eof_ && carry_.empty();
        // Only now has attrs stopped growing, so pointers into it stay valid until the piece is
        // filled again.
        for (size_t i = 0; i < p.items.size(); ++i)
            p.items[i].attrs = p.attrs.data() + p.firstAttr[i];
    }

private:
    static constexpr size_t kPiece = size_t(1) << 19;

    QIODevice &in_;
    int64_t total_ = 0, done_ = 0;
    size_t readSize_ = kPiece;
    std::vector<char> carry_; // the unparsed end of the last piece
    bool eof_ = false;
};

// Hands out one markup item at a time. With two threads the input is read and split on a
// thread of its own while the reader stores what it has; the items are the same either way.
class Scanner {
public:
    Scanner(QIODevice &in, const OsmReadOptions &options) : split_(in), options_(options) {
        int threads = options.threads;
        if (threads <= 0) // large inputs only: a thread costs more than it saves on a small one
            threads = split_.total() > 0 && split_.total() < (int64_t(8) << 20)
                          ? 1
                          : int(std::min(2u, std::max(1u, std::thread::hardware_concurrency())));
        if (threads >= 2) {
            // A number above 2 works like 2. The free list is filled before the worker starts, so
            // this needs no lock.
            try {
                for (Piece &p : pool_)
                    free_.push_back(&p);
                worker_ = std::thread([this] { produce(); });
            } catch (const std::system_error &) {
                // No thread could be started. worker_ stays unjoinable, and advance then fills the
                // pieces itself.
                free_.clear();
            }
        }
    }
    ~Scanner() {
        // The worker may be waiting for a free piece when reading ends early, so it is told to
        // stop before the join. It must be gone before the members it uses are destroyed.
        if (worker_.joinable()) {
            {
                std::lock_guard lock(mutex_);
                stop_ = true;
            }
            changed_.notify_all();
            worker_.join();
        }
    }
    Scanner(const Scanner &) = delete;
    Scanner &operator=(const Scanner &) = delete;

    // Next markup item, or false at the end of the input.
    bool next(Markup &m) {
        // A loop, because a piece can hold no items, for example when it lies inside a long
        // comment. The call may give the current piece back for refilling, so views from an
        // earlier item must not be used after it. At the end cur_ stays on the last piece, and
        // further calls return false again.
        while (!cur_ || at_ == cur_->items.size()) {
            if (cur_ && cur_->last)
                return false;
            advance();
        }
        m = cur_->items[at_++];
        return true;
    }

    // Only the last piece can carry this mark, so ask once next has returned false.
    bool truncated() const { return cur_ && cur_->truncated; }
    int64_t bytesRead() const { return cur_ ? cur_->done : 0; }

private:
    void advance() {
        at_ = 0;
        if (!worker_.joinable()) {
            cur_ = &pool_[0];
            split_.fill(*cur_);
        } else {
            std::unique_lock lock(mutex_);
            if (cur_)
                free_.push_back(cur_);
            // One condition variable serves both directions: the worker waits on it for a free
            // piece, the reader for a ready one.
            changed_.notify_all();
            changed_.wait(lock, [&] { return !ready_.empty(); });
            cur_ = ready_.front();
            ready_.pop_front();
        }
        // Runs on the reader's thread with the lock already released, so a slow callback does not
        // block the worker's access to the queues.
        if (options_.progress)
            options_.progress(cur_->done, split_.total());
    }

    void produce() {
        for (;;) {
            Piece *p;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return stop_ || !free_.empty(); });
                if (stop_)
                    return;
                p = free_.front();
                free_.pop_front();
            }
            // Done without the lock: a piece taken from free_ belongs to this thread alone until
            // it is pushed to ready_. That is what lets both threads work at the same time.
            split_.fill(*p);
            {
                std::lock_guard lock(mutex_);
                ready_.push_back(p);
            }
            changed_.notify_all();
            // Still readable after the hand-over, since the reader does not write to a piece.
            if (p->last)
                return;
        }
    }

    Splitter split_;
    const OsmReadOptions &options_;
    // Enough for one piece with the reader, one being filled and one waiting in between.
    Piece pool_[3];
    Piece *cur_ = nullptr;
    size_t at_ = 0;
    std::thread worker_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Piece *> free_, ready_;
    bool stop_ = false;
};

// ---------------------------------------------------------------- the reader

class Reader {
public:
    Reader(OSM &db, QIODevice &in, ReadReport &report, const OsmReadOptions &options)
        : db_(db), scan_(in, options), report_(report), options_(options) {}

    // Handles the items outside of elements; the read functions consume what lies inside node, way
    // and relation. Items not recognised here, comments and declarations included, go to read_box
    // because they may carry the save window.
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
            // Fetching again after a hand-back would lose an element whose predecessor lacks its
            // end tag.
            if (!handedBack)
                have = scan_.next(m);
        }
        // children has already set the flag if the input ended between the tags of an element; the
        // scanner adds the case of an end inside a tag.
        report_.truncated = report_.truncated || scan_.truncated();
        report_.bytes = scan_.bytesRead();
        build_.finish();
    }

private:
    enum class Want { Text, Double, Integer };

    // Counts the problem, keeps the markup of the first one and passes on no more than maxReports:
    // with 10, the eleventh is only counted. want chooses nothing but the wording.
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

    // Only a missing attribute is a problem here and returns false, with out left as it was. Text
    // that is no integer becomes 0 through int_value and returns true.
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
        // End tags with another name are skipped, so <tag ...></tag> works like a self-closing
        // child. m is overwritten here, so the element's own attributes must have been read before
        // the call.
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

    // Sets k and v only if both attributes are there; an empty value is accepted. The text is
    // passed as written in the file, with references such as &amp; still in place.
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

    // Uses the node's own attributes first, since m no longer holds them once children runs. A
    // node without an id is not stored, but its children are still consumed so that they are not
    // taken for items outside of elements.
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
            // parse_double accepts 'inf' and 'nan', hence the extra test for finite values. A node
            // with unusable coordinates stays in the database without being placed.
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

    // Collects references and tags first and hands the way over after its last child, so a way cut
    // short by a missing end tag or by the end of the input is still passed on with what it had.
    // One without an id or without references is dropped.
    bool read_way(Markup &m) {
        ++report_.ways;
        int64_t id = 0;
        const bool haveId = integer_attr(m, "id"sv, id);
        if (m.selfClosing)
            return false; // no node references: ignored
        // The builder is shared by all ways, so what the previous one left must be cleared.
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

    // The relation's own id is not read. A way member without a role is passed on with an empty
    // one, while a node member counts only if it has a role attribute, whose text is not examined.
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
            // This form puts longitude first: bbox=9,48,10,49 gives the latitudes 48 to 49 and the
            // longitudes 9 to 10.
            double v[4];
            if (four_numbers(text.substr(bbox + 5), v))
                set_window(v[1], v[3], v[0], v[2]);
        } else if (m.type == Markup::Start && m.name == "bound"sv) {
            if (const std::string_view *box = m.attr("box"sv)) {
                // Here latitude comes first, so the same window is written 48,9,49,10.
                double v[4];
                if (four_numbers(*box, v))
                    set_window(v[0], v[2], v[1], v[3]);
            }
        }
        if (m.type == Markup::Start && m.name == "bounds"sv) {
            const std::string_view names[4] = {"minlat"sv, "maxlat"sv, "minlon"sv, "maxlon"sv};
            // The attributes are stored one by one, so a missing one is reported and leaves its
            // field unchanged while the others still take effect.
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
            // The first three numbers need a comma behind them and the fourth must have none, so
            // both three and five numbers are refused. out may be partly filled by then.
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
    // Initialised from db_, so it has to stay declared after it.
    ElementBuilder build_{db_};
    Scanner scan_;
    ReadReport &report_;
    const OsmReadOptions &options_;
};

// The first byte carries the length mark, the following ones six bits apiece: 0xFC becomes 0xC3
// 0xBC, and 0x20AC becomes 0xE2 0x82 0xAC. The caller must have ruled out surrogates and values
// above 0x10FFFF.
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
    // Below 2 the reference is empty, as in '&;'. The longest form without leading zeros,
    // '&#x10FFFF;', has its semicolon at index 9; the limit keeps a lone '&' from pairing with a
    // semicolon far behind it.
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
        // '&#65;' gives 6 and then 65. The test after each digit keeps cp so small that the next
        // multiplication cannot overflow 32 bits.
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

// Works in a single pass and does not look at its own output again, so '&amp;lt;' becomes '&lt;'
// and not '<'. A '&' that starts no valid reference is copied, and scanning goes on with the next
// character.
std::string decode_xml_text(std::string_view text) {
    if (text.find('&') == std::string_view::npos)
        return std::string(text);
    std::string out;
    // A reference is never shorter than its UTF-8 text, so the output fits.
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
    // The comparison is case-sensitive, so 'x.OSM' is refused.
    for (const char *suffix : {".osm", ".osm.gz", ".osm.bz2", ".osm.pbf", ".pbf"})
        if (path.endsWith(QLatin1String(suffix)))
            return true;
    return false;
}

// A refused path leaves db.fileName as it was, but state 0 makes read_file refuse to run until a
// later call succeeds.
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

// Chooses the format by the file name alone. State 2 passes the first check as well, so the same
// file can be read again. A failed call leaves loadState unchanged.
bool read_file(OSM &db, ReadReport *report, const OsmReadOptions &options) {
    if (db.loadState <= 0) {
        std::printf("Initialisieren korrekten Dateinamen mit OSM(fileName)!\n");
        std::fflush(stdout);
        return false;
    }
    if (db.fileName.endsWith(QLatin1String(".pbf"))) {
        QString error;
        // Only the thread count is passed on; the callbacks in options play no part for this
        // format.
        if (!read_pbf_file(db, db.fileName, report, &error, options.threads)) {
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
        // Damage does not make the call fail: what was read before it stays in the database and
        // the state becomes 2, so callers should look at inputError.
        if (plain.damaged())
            r.inputError = plain.errorString();
    } else {
        read_osm_stream(db, file, report, options);
    }
    db.loadState = 2;
    return true;
}

// The element and problem counters are added to what the report already holds, so pass a fresh one
// for separate figures. A worker thread is joined when reader goes out of scope, so the device is
// not used after the return.
void read_osm_stream(OSM &db, QIODevice &in, ReadReport *report, const OsmReadOptions &options) {
    ReadReport local;
    Reader reader(db, in, report ? *report : local, options);
    reader.run();
}

void read_osm_text(OSM &db, std::string_view text, ReadReport *report, const OsmReadOptions &options) {
    // The bytes are not copied, so text must stay alive and unchanged until the call returns.
    QByteArray bytes = QByteArray::fromRawData(text.data(), int(text.size()));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    read_osm_stream(db, buffer, report, options);
}
