#include "network/osm_pbf.h"

#include "network/osm.h"
#include "network/osm_elements.h"
#include "network/osm_reader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <osmium/io/pbf_input.hpp>
#include <osmium/io/reader.hpp>
#include <osmium/thread/pool.hpp>
#include <osmium/osm/node.hpp>
#include <osmium/osm/relation.hpp>
#include <osmium/osm/way.hpp>
#include <protozero/pbf_reader.hpp>

#include <algorithm>
#include <cstring>
#ifdef Q_OS_LINUX
#include <sys/stat.h>
#include <unistd.h>
#endif
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// The decoder opens the file itself and leaves it open when the data ends in a fault, so a
// program that reads many damaged files would run out of file handles. This closes what was
// opened on the file during the reading and is still open once the decoder is gone (Linux;
// elsewhere nothing is done).
class OpenedDuring {
public:
    explicit OpenedDuring(const QString &path) {
#ifdef Q_OS_LINUX
        struct stat st;
        if (::stat(QFile::encodeName(path).constData(), &st) != 0)
            return;
        dev_ = st.st_dev;
        ino_ = st.st_ino;
        known_ = true;
        before_ = handles_on_file();
#else
        Q_UNUSED(path);
#endif
    }
    OpenedDuring(const OpenedDuring &) = delete;
    OpenedDuring &operator=(const OpenedDuring &) = delete;
    // at the end of the reading, once the decoder is gone
    ~OpenedDuring() {
#ifdef Q_OS_LINUX
        if (!known_)
            return;
        for (int fd : handles_on_file())
            if (!std::binary_search(before_.begin(), before_.end(), fd))
                ::close(fd);
#endif
    }

private:
#ifdef Q_OS_LINUX
    // The handles open on the file; other threads' handles come and go and are left alone.
    std::vector<int> handles_on_file() const {
        std::vector<int> fds;
        const QDir dir(QStringLiteral("/proc/self/fd"));
        for (const QString &name : dir.entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)) {
            bool ok = false;
            const int fd = name.toInt(&ok);
            struct stat st;
            if (ok && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == dev_ && st.st_ino == ino_)
                fds.push_back(fd);
        }
        std::sort(fds.begin(), fds.end());
        return fds;
    }
    dev_t dev_ = 0;
    ino_t ino_ = 0;
    bool known_ = false;
    std::vector<int> before_;
#endif
};

// Walks the file's blob framing (a 4-byte big-endian header length, a BlobHeader message, the
// blob) without decoding any blob. A BlobHeader that carries no type string is not caught by the
// decoder before it compares that missing string, so such a file is cut where that header
// begins. Returns the number of bytes that may be decoded (the whole size when all is well) and
// names the fault in `why`.
qint64 readable_prefix(const QString &path, QString &why) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return -1; // the decoder names the open error itself
    const qint64 size = f.size();
    qint64 at = 0;
    std::string header;
    while (at + 4 <= size) {
        unsigned char len[4];
        if (!f.seek(at) || f.read(reinterpret_cast<char *>(len), 4) != 4)
            break;
        const quint32 headerSize = quint32(len[0]) << 24 | quint32(len[1]) << 16 | quint32(len[2]) << 8 | len[3];
        if (headerSize > 64 * 1024 || at + 4 + qint64(headerSize) > size)
            break; // the decoder reports both as errors of its own
        header.resize(headerSize);
        if (f.read(header.data(), headerSize) != qint64(headerSize))
            break;
        bool typed = false;
        qint64 dataSize = 0;
        try {
            protozero::pbf_reader msg{header.data(), header.size()};
            while (msg.next()) {
                if (msg.tag() == 1 && msg.wire_type() == protozero::pbf_wire_type::length_delimited) {
                    msg.get_view();
                    typed = true;
                } else if (msg.tag() == 3 && msg.wire_type() == protozero::pbf_wire_type::varint) {
                    dataSize = msg.get_int32();
                } else {
                    msg.skip();
                }
            }
        } catch (const std::exception &) {
            break; // a malformed header: the decoder stops on it cleanly
        }
        if (!typed) {
            why = QStringLiteral("PBF format error: BlobHeader without a type at byte %1").arg(at);
            return at;
        }
        if (dataSize <= 0)
            break;
        at += 4 + qint64(headerSize) + dataSize;
    }
    return size;
}

// Tag texts as an XML file of the same data carries them (the builder decodes labels), so that
// both forms give the same database.
std::string_view xml_text(const char *s, std::string &scratch) {
    if (!std::strpbrk(s, "&\"'<>\n\r\t"))
        return s;
    scratch.clear();
    for (; *s; ++s) {
        switch (*s) {
        case '&': scratch += "&amp;"; break;
        case '"': scratch += "&quot;"; break;
        case '\'': scratch += "&apos;"; break;
        case '<': scratch += "&lt;"; break;
        case '>': scratch += "&gt;"; break;
        case '\n': scratch += "&#xA;"; break;
        case '\r': scratch += "&#xD;"; break;
        case '\t': scratch += "&#x9;"; break;
        default: scratch += *s; break;
        }
    }
    return scratch;
}

template <class Tags> void apply_tags(const osmium::TagList &list, Tags &tags) {
    std::string key, value;
    for (const osmium::Tag &t : list) {
        const std::string_view k = xml_text(t.key(), key);
        tags.apply(k, xml_text(t.value(), value));
    }
}

class PbfReader {
public:
    PbfReader(OSM &db, ReadReport &report) : db_(db), report_(report) {}

    void node(const osmium::Node &n) {
        ++report_.nodes;
        KOO *k = db_.find_or_add_node(n.id());
        if (n.location().valid())
            build_.place_node(k, n.location().lat(), n.location().lon());
        else
            ++report_.problems;
        if (n.tags().empty())
            return; // a node without tags has no child elements to finish
        build_.nodeTags.reset();
        apply_tags(n.tags(), build_.nodeTags);
        build_.finish_node(k);
    }

    void way(const osmium::Way &w) {
        ++report_.ways;
        if (w.nodes().empty())
            return;
        build_.wayTags.reset();
        build_.refs.clear();
        for (const osmium::NodeRef &r : w.nodes())
            build_.refs.push_back(r.ref());
        apply_tags(w.tags(), build_.wayTags);
        build_.finish_way(w.id());
    }

    void relation(const osmium::Relation &r) {
        ++report_.relations;
        if (r.members().empty() && r.tags().empty())
            return;
        build_.begin_relation();
        for (const osmium::RelationMember &m : r.members()) {
            if (m.type() == osmium::item_type::way)
                build_.way_member(m.ref(), m.role());
            else if (m.type() == osmium::item_type::node)
                build_.via_member(m.ref());
        }
        apply_tags(r.tags(), build_.relTags);
        build_.finish_relation();
    }

private:
    OSM &db_;
    ReadReport &report_;

public:
    ElementBuilder build_{db_};
};

} // namespace

bool read_pbf_file(OSM &db, const QString &path, ReadReport *givenReport, QString *error, int threads) {
    ReadReport local;
    ReadReport &report = givenReport ? *givenReport : local;
    PbfReader reader(db, report);
    reader.build_.begin();
    bool started = false;
    QString cutWhy;
    const qint64 prefix = readable_prefix(path, cutWhy);
    std::vector<char> head; // the readable part of a file that must be cut, read from memory
    const OpenedDuring opened(path); // declared before the decoder, so it ends after it
    try {
        osmium::io::File file(QFile::encodeName(path).toStdString(), "pbf");
        if (!cutWhy.isEmpty()) {
            if (prefix == 0)
                throw std::runtime_error(cutWhy.toStdString());
            QFile f(path);
            if (!f.open(QIODevice::ReadOnly))
                throw std::runtime_error(f.errorString().toStdString());
            head.resize(size_t(prefix));
            if (f.read(head.data(), prefix) != prefix)
                throw std::runtime_error(f.errorString().toStdString());
            file = osmium::io::File(head.data(), head.size(), "pbf");
        }
        // Metadata (versions, users, times) is not needed: not decoding it saves a good share.
        std::optional<osmium::thread::Pool> pool;
        if (threads > 0)
            pool.emplace(threads);
        osmium::io::Reader in = pool ? osmium::io::Reader(file, *pool, osmium::io::read_meta::no)
                                     : osmium::io::Reader(file, osmium::io::read_meta::no);
        const osmium::io::Header header = in.header();
        started = true;
        for (const osmium::Box &b : header.boxes())
            if (b.valid())
                reader.build_.set_window(b.bottom_left().lat(), b.top_right().lat(), b.bottom_left().lon(),
                                         b.top_right().lon());
        while (osmium::memory::Buffer buffer = in.read()) {
            for (const osmium::memory::Item &item : buffer) {
                switch (item.type()) {
                case osmium::item_type::node: reader.node(static_cast<const osmium::Node &>(item)); break;
                case osmium::item_type::way: reader.way(static_cast<const osmium::Way &>(item)); break;
                case osmium::item_type::relation:
                    reader.relation(static_cast<const osmium::Relation &>(item));
                    break;
                default: break;
                }
            }
        }
        in.close();
        if (!cutWhy.isEmpty()) {
            report.inputError = cutWhy;
            report.truncated = true;
        }
    } catch (const std::exception &e) {
        const QString why = QString::fromUtf8(e.what());
        if (!started) {
            if (error)
                *error = why;
            return false;
        }
        report.inputError = why;
        report.truncated = true;
    }
    reader.build_.finish();
    report.bytes = QFileInfo(path).size();
    report.rootOpened = report.rootClosed = true; // no document element in this format
    return true;
}
