/*
 * Turns tracks into the bytes of three file formats and reads two of them back. A writer builds
 * its bytes in memory and hands them to the atomic save; a reader loads the whole file up to the
 * size limit and passes it to a parser. The parsers check a record count against the bytes left
 * before they reserve memory or loop, so the reads inside the loops cannot run out of data. They
 * set complete only after the last byte, and a fault returns what was read before it. The thinned
 * copy picks by rank but writes in track order.
 */
#include "formats/track_files.h"

#include "common/save_file.h"
#include "formats/byte_reader.h"
#include "network/osm.h"
#include "profile/plot_scale.h"

#include <QFileInfo>

#include <cmath>

namespace {

// Id 8 + anchor 2 + distance 4 + profile index 4 bytes. It must match the writes in mvt_bytes and
// the reads in parse_mvt, since the check of the node count relies on it.
constexpr int kNodeRecordBytes = 18;
constexpr int kProfileRecordBytes = 8;
constexpr int32_t kSrcMaxProfile = 500;

QString at_byte(std::size_t pos) { return QString("byte %1").arg(pos); }

} // namespace

// --- .mvt

QByteArray mvt_bytes(const Track &track) {
    ByteWriter w;
    // The 8 bytes are the two counts: 2 nodes and 3 profile points take 8 + 36 + 24 = 68 bytes.
    w.bytes.reserve(8 + track.nodeCount() * kNodeRecordBytes + track.profileCount() * kProfileRecordBytes);
    w.write(int32_t(track.nodeCount()));
    for (const TrackNode &n : track.nodes) {
        // A node without a point gets id -1, which parse_mvt turns back into a null point and
        // drops, so such a node does not survive a round trip.
        w.write(int64_t(n.point ? n.point->id() : -1));
        w.write(uint16_t(n.anchor));
        w.write(float(n.dist));
        w.write(int32_t(n.profileIndex));
    }
    w.write(int32_t(track.profileCount()));
    for (const ProfilePoint &p : track.profile) {
        w.write(float(p.dist));
        w.write(float(p.height));
    }
    return w.bytes;
}

bool write_mvt(const Track &track, const QString &path, QString *error) {
    return montavio::saveBytesAtomically(path, mvt_bytes(track), error);
}

Track parse_mvt(const OSM &db, const QByteArray &bytes, MvtReadResult *result) {
    MvtReadResult local;
    MvtReadResult &r = result ? *result : local;
    r.opened = true;
    r.complete = false;
    r.dropped = 0;
    Track t;
    ByteReader in(bytes);
    // Every return after this point goes through finish, so a partial track is made consistent
    // too. With 3 records of which 2 were dropped the track is emptied; a file that holds a
    // single, known node keeps it.
    auto finish = [&]() {
        // indices into a profile that was not read (or is damaged) would point past it
        for (TrackNode &n : t.nodes)
            if (n.profileIndex < -1 || n.profileIndex >= t.profileCount())
                n.profileIndex = -1;
        if (r.dropped > 0 && t.nodeCount() <= 1)
            t.reset();
        return t;
    };
    int32_t nodeCount = 0;
    if (!in.read(nodeCount)) {
        r.fail("node count", at_byte(in.pos()), "unexpected end of file");
        return finish();
    }
    // The sign is tested first, as the cast would make a negative count huge. Dividing the
    // remaining bytes avoids the overflow a product could have: 40 bytes left admit at most 2
    // nodes.
    if (nodeCount < 0 || std::size_t(nodeCount) > in.remaining() / kNodeRecordBytes) {
        r.fail("node count", at_byte(0), QString("%1 records do not fit in the file").arg(nodeCount));
        return finish();
    }
    t.nodes.reserve(std::size_t(nodeCount));
    for (int32_t i = 0; i < nodeCount; ++i) {
        int64_t id = -1;
        TrackNode n;
        in.read(id);
        in.read(n.anchor);
        in.read(n.dist);
        in.read(n.profileIndex);
        // The nodes before this one are kept, but as no profile has been read yet, finish clears
        // their profile indices. The distance starts 8 bytes back, before the index.
        if (!std::isfinite(n.dist)) {
            r.fail(QString("distance of node %1").arg(i), at_byte(in.pos() - 8), "not a number");
            return finish();
        }
        // The record has been read completely by now, so skipping it leaves the reader at the
        // start of the next one.
        n.point = id == -1 ? nullptr : db.find_node(id);
        if (!n.point || !n.point->positionKnown()) {
            ++r.dropped;
            continue;
        }
        t.nodes.push_back(n);
    }
    int32_t profileCount = 0;
    if (!in.read(profileCount)) {
        r.fail("profile count", at_byte(in.pos()), "unexpected end of file");
        return finish();
    }
    if (profileCount < 0 || std::size_t(profileCount) > in.remaining() / kProfileRecordBytes) {
        r.fail("profile count", at_byte(in.pos() - 4),
               QString("%1 records do not fit in the file").arg(profileCount));
        return finish();
    }
    t.profile.reserve(std::size_t(profileCount));
    for (int32_t i = 0; i < profileCount; ++i) {
        ProfilePoint p;
        in.read(p.dist);
        in.read(p.height);
        if (!std::isfinite(p.dist) || !std::isfinite(p.height)) {
            r.fail(QString("profile point %1").arg(i), at_byte(in.pos() - 8), "not a number");
            return finish();
        }
        t.profile.push_back(p);
    }
    // Surplus bytes do not discard anything: the full track is returned, with complete still
    // false.
    if (!in.atEnd()) {
        r.fail("end of track", at_byte(in.pos()), QString("%1 bytes left over").arg(in.remaining()));
        return finish();
    }
    // Dropped nodes do not count as a fault, so a caller that needs every node must look at
    // dropped as well as complete.
    r.complete = true;
    r.error.clear();
    return finish();
}

Track read_mvt(const OSM &db, const QString &path, MvtReadResult *result) {
    MvtReadResult local;
    MvtReadResult &r = result ? *result : local;
    QByteArray bytes;
    if (!read_whole_file(path, kTrackFileMaxBytes, bytes, r))
        return Track();
    return parse_mvt(db, bytes, &r);
}

// --- .trk

QByteArray trk_bytes(const Track &track) {
    ByteWriter w;
    w.write(int32_t(track.nodeCount()));
    for (const TrackNode &n : track.nodes) {
        // A missing point is written as 0, 0 so that the number of positions still agrees with the
        // count.
        w.write(float(n.point ? n.point->lat : 0.0));
        w.write(float(n.point ? n.point->lon : 0.0));
    }
    return w.bytes;
}

bool write_trk(const Track &track, const QString &path, QString *error) {
    return montavio::saveBytesAtomically(path, trk_bytes(track), error);
}

LatLonList parse_trk(const QByteArray &bytes, ReadReport *report) {
    ReadReport local;
    ReadReport &r = report ? *report : local;
    r.opened = true;
    r.complete = false;
    LatLonList out;
    ByteReader in(bytes);
    int32_t count = 0;
    if (!in.read(count)) {
        r.fail("node count", at_byte(0), "unexpected end of file");
        return out;
    }
    if (count < 0 || std::size_t(count) > in.remaining() / 8) {
        r.fail("node count", at_byte(0), QString("%1 positions do not fit in the file").arg(count));
        return out;
    }
    out.lat.reserve(std::size_t(count));
    out.lon.reserve(std::size_t(count));
    for (int32_t i = 0; i < count; ++i) {
        float lat, lon;
        in.read(lat);
        in.read(lon);
        // Written as a negated range test so that NaN, for which every comparison is false, is
        // refused as well.
        if (!(lat >= -90 && lat <= 90 && lon >= -180 && lon <= 180)) {
            r.fail(QString("position %1").arg(i), at_byte(in.pos() - 8), "outside the globe");
            return out;
        }
        out.lat.push_back(lat);
        out.lon.push_back(lon);
    }
    if (!in.atEnd()) {
        r.fail("end of track", at_byte(in.pos()), QString("%1 bytes left over").arg(in.remaining()));
        return out;
    }
    r.complete = true;
    return out;
}

LatLonList read_trk(const QString &path, ReadReport *report) {
    ReadReport local;
    ReadReport &r = report ? *report : local;
    QByteArray bytes;
    if (!read_whole_file(path, kTrackFileMaxBytes, bytes, r))
        return {};
    return parse_trk(bytes, &r);
}

// --- .src

std::vector<int32_t> node_display_ranks(const Track &track) {
    const Track::Series s = track.nodeLatLon();
    const std::size_t n = s.first.size();
    if (n == 0)
        return {};
    // One cosine, from the middle node, serves the whole track. At latitude 60 a degree of
    // longitude then counts half a degree of latitude.
    const double c = std::cos(s.first[n / 2] * M_PI / 180.0);
    // display_ranks measures in the plane (1000 x, y)
    std::vector<double> x(n), y(n);
    for (std::size_t i = 0; i < n; ++i) {
        // Dividing by 1000 cancels the factor display_ranks puts on x, so both axes are in degrees
        // of latitude.
        x[i] = s.first[i] / 1000.0;
        y[i] = s.second[i] * c;
    }
    return display_ranks(x, y);
}

std::vector<int32_t> profile_display_ranks(const Track &track) {
    const Track::Series s = track.profileXY();
    const std::size_t n = s.first.size();
    // (dist, 1000 height) is (1000 x, y) scaled by 1000 with x = dist / 1e6, y = height
    std::vector<double> x(n);
    for (std::size_t i = 0; i < n; ++i)
        x[i] = s.first[i] / 1e6;
    return display_ranks(x, s.second);
}

QByteArray src_bytes(const Track &track) {
    // Integer division: 95 nodes keep those ranked below 9, and a track of fewer than 10 nodes
    // keeps none.
    const int32_t k = track.nodeCount() / 10;
    const std::vector<int32_t> nodeRanks = node_display_ranks(track);
    const std::vector<int32_t> profileRanks = profile_display_ranks(track);
    std::vector<int32_t> nodes, points;
    for (int32_t i = 0; i < track.nodeCount(); ++i)
        if (nodeRanks[std::size_t(i)] < k)
            nodes.push_back(i);
    // Up to 500 profile points are all kept whatever their rank. Both loops run by index, so the
    // chosen entries stay in order along the track.
    const bool allProfile = track.profileCount() <= kSrcMaxProfile;
    for (int32_t i = 0; i < track.profileCount(); ++i)
        if (allProfile || profileRanks[std::size_t(i)] < kSrcMaxProfile)
            points.push_back(i);
    ByteWriter w;
    w.write(int32_t(1));
    w.write(int32_t(12));
    // Where the profile section starts: 12 bytes of header, 4 for the node count and 12 per node,
    // so 124 for 9 nodes. It has to follow any change to the node record.
    w.write(int32_t(16 + 12 * int32_t(nodes.size())));
    w.write(int32_t(nodes.size()));
    for (int32_t i : nodes) {
        const TrackNode &n = track.nodes[std::size_t(i)];
        w.write(float(n.point->lat));
        w.write(float(n.point->lon));
        w.write(float(n.dist));
    }
    w.write(int32_t(points.size()));
    for (int32_t i : points) {
        const ProfilePoint &p = track.profile[std::size_t(i)];
        w.write(float(p.dist));
        w.write(float(p.height));
    }
    return w.bytes;
}

bool write_src(const Track &track, const QString &path, QString *error) {
    return montavio::saveBytesAtomically(path, src_bytes(track), error);
}
