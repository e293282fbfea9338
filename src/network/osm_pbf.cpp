#include "network/osm_pbf.h"

#include "network/osm.h"
#include "network/osm_elements.h"
#include "network/osm_reader.h"

#include <QFileInfo>

#include <osmium/io/pbf_input.hpp>
#include <osmium/io/reader.hpp>
#include <osmium/osm/node.hpp>
#include <osmium/osm/relation.hpp>
#include <osmium/osm/way.hpp>

#include <cstring>
#include <exception>
#include <string>

namespace {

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

bool read_pbf_file(OSM &db, const QString &path, ReadReport *givenReport, QString *error) {
    ReadReport local;
    ReadReport &report = givenReport ? *givenReport : local;
    PbfReader reader(db, report);
    reader.build_.begin();
    bool started = false;
    try {
        osmium::io::File file(QFile::encodeName(path).toStdString(), "pbf");
        osmium::io::Reader in(file);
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
