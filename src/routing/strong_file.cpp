// The ".sca" file of a STRONG calculation: its label trees and the ends of its results.
#include "routing/strong_calc.h"

#include "common/save_file.h"
#include "network/osm.h"

#include <QDataStream>
#include <QFile>
#include <QIODevice>

#include <limits>

namespace {

// Larger step counts are no calculation the settings can ask for (maxTotal / step + 1 with
// a 32-bit maximum is possible, but no file of such a run would fit in memory anyway).
constexpr int32_t kMaxSteps = 1 << 20;
// Bytes of one level in the file: 8 + 8 + 4. The struct below may be larger in memory through
// padding, so sizeof would not do.
constexpr int64_t kLevelBytes = 20;

// A label as the file holds it: predecessor crossroad id, way id and predecessor step. Ids are
// used because label and arc indexes mean something only within one run.
struct Level {
    int64_t pred, way;
    int32_t slot;
};

} // namespace

// Writes the label trees by ids and, for each step, the crossroad where its result ends. The
// tracks themselves are not stored, since the reader can rebuild them from the trees.
bool write_strong_file(QIODevice &device, const StrongResults &r) {
    const StrongTrees &T = r.trees;
    const int32_t N = T.stepCount;
    QDataStream out(&device);
    out.setByteOrder(QDataStream::LittleEndian);
    out << qint32(N) << qint32(T.crossroads.size());
    for (size_t x = 0; x < T.crossroads.size(); ++x) {
        out << qint64(T.crossroads[x]->id());
        for (int32_t s = 0; s < N; ++s) {
            const StrongLabel &l = T.labels[x * size_t(N) + size_t(s)];
            // Roots and unsettled labels both have a negative arc and are written as the same -1
            // triple, so the file does not tell them apart.
            const Neighbour *via = l.arc >= 0 ? T.arcLinks[size_t(l.arc)] : nullptr;
            if (via && via->way && l.pred >= 0)
                out << qint64(T.crossroadOf(l.pred)->id()) << qint64(via->way->id) << qint32(T.stepOf(l.pred));
            else
                out << qint64(-1) << qint64(-1) << qint32(-1);
        }
        if (out.status() != QDataStream::Ok)
            return false;
    }
    for (int32_t s = 0; s < N; ++s) {
        const int64_t label = size_t(s) < r.resultLabels.size() && size_t(s) < r.results.size() && r.results[size_t(s)]
                                  ? r.resultLabels[size_t(s)]
                                  : -1;
        // The crossroad id is enough, as the position in this list gives the step.
        out << qint64(label >= 0 ? T.crossroadOf(label)->id() : -1);
    }
    return out.status() == QDataStream::Ok;
}

bool write_strong_file(const QString &path, const StrongResults &results, QString *error) {
    return montavio::saveFileAtomically(
        path, [&results](QIODevice &d) { return write_strong_file(d, results); }, error);
}

// Reads in two passes: first all records, to learn which crossroads this network has, then the
// labels, whose predecessors may come later in the file than they do. Results are traced last,
// from the finished trees.
bool read_strong_file(QIODevice &device, OSM &network, StrongResults &r, QString *error) {
    // Each failure clears what was read so far, so the caller never sees half-built trees.
    auto fail = [&](const QString &why) {
        r.clear();
        if (error)
            *error = why;
        return false;
    };
    r.clear();
    QDataStream in(&device);
    in.setByteOrder(QDataStream::LittleEndian);
    qint32 N = 0, count = 0;
    in >> N >> count;
    if (in.status() != QDataStream::Ok)
        return fail("the file ends before its step count");
    if (N < 1 || N > kMaxSteps)
        return fail(QString("the step count %1 is out of range").arg(N));
    if (count < 0)
        return fail(QString("the crossroad count %1 is negative").arg(count));
    // Labels refer to each other by int32 index, as in the calculation; the product is formed in
    // 64 bits so that it cannot overflow.
    if (int64_t(count) * N >= int64_t(std::numeric_limits<int32_t>::max()))
        return fail(QString("%1 crossroads of %2 steps are more labels than a calculation holds").arg(count).arg(N));
    // every size is known from the two counts: check them against the file before reading
    const int64_t expected = 8 + int64_t(count) * (8 + kLevelBytes * N) + 8 * int64_t(N);
    // The 8 header bytes are already consumed, hence the + 8. Two crossroads of three steps need 8
    // + 2 * (8 + 60) + 24 = 168 bytes. A sequential device has no size to compare, so there only
    // the stream status reveals a short file.
    if (!device.isSequential()) {
        const int64_t size = device.size() - device.pos() + 8;
        if (size < expected)
            return fail(QString("the file is truncated: %1 bytes of %2").arg(size).arg(expected));
        if (size > expected)
            return fail(QString("%1 unexpected bytes after the results").arg(size - expected));
    }

    StrongTrees &T = r.trees;
    T.stepCount = N;
    std::vector<Level> levels; // of the known crossroads, in their order
    for (qint32 c = 0; c < count; ++c) {
        qint64 id = 0;
        in >> id;
        KOO *k = network.find_node(id);
        // Unknown, unlinked or repeated crossroads are not taken over, but their levels must still
        // be read to reach the next record. Only levels of accepted ones are kept, so levels stays
        // aligned with crossroads.
        const bool known = k && k->neighbours && !T.index.count(k);
        if (known) {
            T.index.emplace(k, int32_t(T.crossroads.size()));
            T.crossroads.push_back(k);
        }
        for (qint32 s = 0; s < N; ++s) {
            qint64 pred = 0, way = 0;
            qint32 slot = 0;
            in >> pred >> way >> slot;
            if (known)
                levels.push_back({pred, way, slot});
        }
        if (in.status() != QDataStream::Ok)
            return fail(QString("the file is truncated in crossroad record %1").arg(c));
    }

    T.labels.assign(T.crossroads.size() * size_t(N), StrongLabel{});
    std::unordered_map<const Neighbour *, int32_t> arcOf;
    for (size_t x = 0; x < T.crossroads.size(); ++x) {
        KOO *k = T.crossroads[x];
        for (int32_t s = 0; s < N; ++s) {
            const Level &lv = levels[x * size_t(N) + size_t(s)];
            StrongLabel &label = T.labels[x * size_t(N) + size_t(s)];
            // Former roots and unsettled labels both become roots here. Neither yields a route,
            // because its chain has no links.
            if (lv.pred == -1) {
                label = {-1, StrongLabel::kRootArc};
                continue;
            }
            // the link from the predecessor along the stored way; a label whose predecessor
            // this network lacks stays unsettled, so no route is built through it
            for (Neighbour *l = k->neighbours->head; l; l = l->next) {
                // The search runs over the links leaving this crossroad, while a label stores the
                // link arriving at it; hence the reverse is required and is what gets recorded.
                if (!l->to || !l->way || !l->reverse || l->to->id() != lv.pred || l->way->id != lv.way)
                    continue;
                // Only the predecessor's index is checked. Whether its chain reaches a root is
                // left to traceback(), which also ends on cycles.
                const int64_t pred = lv.slot >= 0 && lv.slot < N ? T.labelOf(l->to, lv.slot) : -1;
                if (pred < 0)
                    break;
                // Arc indexes are handed out anew in order of first use, so they can differ from
                // those of the saved run; labels sharing a link share its index.
                const auto [it, added] = arcOf.emplace(l->reverse, int32_t(T.arcLinks.size()));
                if (added)
                    T.arcLinks.push_back(l->reverse);
                label = {int32_t(pred), it->second};
                break;
            }
        }
    }
    std::vector<Level>().swap(levels);

    r.results.assign(size_t(N), std::nullopt);
    r.resultLabels.assign(size_t(N), -1);
    for (qint32 s = 0; s < N; ++s) {
        qint64 id = -1;
        in >> id;
        if (in.status() != QDataStream::Ok)
            return fail("the file is truncated in the result list");
        if (id == -1)
            continue;
        // A crossroad missing from this network has no label, so its step simply stays without a
        // result.
        const int64_t label = T.labelOf(network.find_node(id), s);
        if (label < 0)
            continue;
        // If the chain is broken, the result stays absent and its label stays -1, so the two lists
        // agree.
        r.results[size_t(s)] = T.route(label);
        if (r.results[size_t(s)])
            r.resultLabels[size_t(s)] = label;
    }
    return true;
}

bool read_strong_file(const QString &path, OSM &network, StrongResults &results, QString *error) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        // Old results go even when the file cannot be opened, the same as for a damaged one.
        results.clear();
        if (error)
            *error = f.errorString();
        return false;
    }
    return read_strong_file(f, network, results, error);
}
