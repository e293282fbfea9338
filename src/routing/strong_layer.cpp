/*
 * Turns the label tree of one step into a heat value per link, and saves and loads such layers.
 * Creating a layer collects the forward links and hands them to the weighting, which picks one
 * route per grid cell, counts how many of these use each link and scales by the largest count.
 * Weighting can be repeated on an existing layer for another step or grid. Files name links by the
 * ids of their two ends, so loading needs the network to find them again.
 */
#include "routing/strong_layer.h"

#include "common/save_file.h"
#include "network/osm.h"
#include "routing/strong_calc.h"

#include <QDataStream>
#include <QFile>
#include <QIODevice>

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

namespace {

// Two 8-byte ids and a 4-byte heat.
constexpr int64_t kRecordBytes = 20;

// Routes use links in either direction, but the layer holds forward ones; mapping both to one
// pointer adds their counts together.
Neighbour *forward_copy(Neighbour *l) { return l->backward && l->reverse ? l->reverse : l; }

// The box starts inverted so that the first linked crossroad sets all four sides. Without any it
// stays inverted, which the weighting recognises as no box.
void network_box(const OSM &db, STRONGlayer &layer) {
    layer.latMin = 90;
    layer.latMax = -90;
    layer.lonMin = 180;
    layer.lonMax = -180;
    db.forEachNode([&](KOO *k) {
        if (!k->neighbours)
            return;
        layer.latMin = std::min(layer.latMin, k->lat);
        layer.latMax = std::max(layer.latMax, k->lat);
        layer.lonMin = std::min(layer.lonMin, k->lon);
        layer.lonMax = std::max(layer.lonMax, k->lon);
    });
}

} // namespace

std::unique_ptr<STRONGlayer> create_STRONGlayer(const OSM &network, const StrongTrees &trees, int32_t step,
                                                double gridFactor) {
    auto layer = std::make_unique<STRONGlayer>();
    network_box(network, *layer);
    network.forEachLink([&](KOO *, Neighbour *l) {
        if (l->backward == 0)
            layer->entries.push_back({l, 0.0f});
    });
    reweight_STRONGlayer(*layer, network, trees, step, gridFactor);
    return layer;
}

// Sets each entry's heat to its route count divided by the largest count, so values run from 0 to
// 1. An invalid step or an empty grid leaves all heats at 0.
void reweight_STRONGlayer(STRONGlayer &layer, const OSM &network, const StrongTrees &trees, int32_t step,
                          double gridFactor) {
    // a loaded layer carries no box: lay the grid over the network
    if (!(layer.latMin <= layer.latMax && layer.lonMin <= layer.lonMax))
        network_box(network, layer);
    // The grid is laid over a widened copy of the box, so the same step always gives the
    // same weights however often the layer was re-weighted before.
    const double latMin = layer.latMin - 0.01, latMax = layer.latMax + 0.01;
    // The margin also keeps crossroads on the box edge inside the grid: without it the easternmost
    // would get row == rows and be dropped. It keeps the spans above zero for a single crossroad
    // as well.
    const double lonMin = layer.lonMin - 0.01, lonMax = layer.lonMax + 0.01;
    const double latSpan = latMax - latMin, lonSpan = lonMax - lonMin;
    // Columns divide latitude and rows longitude, at about 111 km per degree and gridFactor cells
    // per km. A span of 1.02 degrees at factor 1 gives trunc(113.22) = 113 columns.
    const double columns = std::trunc(latSpan * 111.0 * gridFactor);
    // Degrees of longitude shrink with the cosine of the latitude: at 60 degrees the same 1.02
    // degrees give only 56 rows.
    const double rows = std::trunc(std::cos((latMin + latMax) / 2 * kPi / 180.0) * lonSpan * 111.0 * gridFactor);

    std::unordered_map<const Neighbour *, uint32_t> counter;
    for (const StrongLayerEntry &e : layer.entries)
        if (e.link)
            counter.emplace(e.link, 0u);
    std::unordered_set<uint64_t> taken;
    const bool stepValid = step >= 0 && step < trees.stepCount;
    if (stepValid && rows >= 1 && columns >= 1) {
        network.forEachNode([&](KOO *k) {
            const int64_t label = trees.labelOf(k, step);
            if (label < 0)
                return;
            const StrongLabel &l = trees.labels[size_t(label)];
            // Roots and unsettled labels have no route. They are left out before the cell is
            // taken, so another crossroad in it can still supply one.
            if (l.arc < 0 || l.pred < 0)
                return;
            const double row = std::floor((k->lon - lonMin) / lonSpan * rows);
            const double column = std::floor((k->lat - latMin) / latSpan * columns);
            if (!(row >= 0 && row < rows && column >= 0 && column < columns))
                return;
            // The key is unique because column is below columns: with 113 columns, row 2 and
            // column 5 give 231.
            if (!taken.insert(uint64_t(row) * uint64_t(columns) + uint64_t(column)).second)
                return;
            // one route per cell: the chain of its first crossroad, guarded against cycles
            // that a damaged file could hold
            int64_t at = label;
            for (size_t guard = 0; at >= 0 && guard <= trees.labels.size(); ++guard) {
                const StrongLabel &c = trees.labels[size_t(at)];
                if (c.arc < 0)
                    break;
                // Links that are not part of the layer are passed over rather than added to the
                // counter.
                const auto it = counter.find(forward_copy(trees.arcLinks[size_t(c.arc)]));
                if (it != counter.end())
                    ++it->second;
                at = c.pred;
            }
        });
    }
    uint32_t largest = 0;
    for (const auto &[link, n] : counter)
        largest = std::max(largest, n);
    // A link used by 3 routes when the largest count is 12 gets 0.25. With no routes at all, the
    // test on largest avoids dividing by zero.
    for (StrongLayerEntry &e : layer.entries)
        e.heat = e.link && largest > 0 ? float(double(counter[e.link]) / largest) : 0.0f;
    // The hottest links end up last, and equal heats keep their previous order.
    std::stable_sort(layer.entries.begin(), layer.entries.end(),
                     [](const StrongLayerEntry &a, const StrongLayerEntry &b) { return a.heat < b.heat; });
}

bool write_STRONGlayer(QIODevice &device, const STRONGlayer &layer) {
    QDataStream out(&device);
    out.setByteOrder(QDataStream::LittleEndian);
    // By default QDataStream writes a float as 8 bytes, which would break the 20-byte record; the
    // reader has to use the same setting.
    out.setFloatingPointPrecision(QDataStream::SinglePrecision);
    out << qint32(layer.entries.size());
    for (const StrongLayerEntry &e : layer.entries) {
        const Neighbour *l = e.link;
        // An entry without a usable link is still written, with -1 for both ids, so that the count
        // at the front stays true.
        const bool ok = l && l->way && l->to && l->firstIndex >= 0 && l->firstIndex < l->way->pointCount();
        // the link's lower-index end is where the forward copy starts
        out << qint64(ok ? l->way->points[size_t(l->firstIndex)]->id() : -1) << qint64(ok ? l->to->id() : -1)
            << e.heat;
    }
    return out.status() == QDataStream::Ok;
}

bool save_STRONGlayer_file(const QString &path, const STRONGlayer &layer, QString *error) {
    return montavio::saveFileAtomically(path, [&layer](QIODevice &d) { return write_STRONGlayer(d, layer); }, error);
}

// Gives a null pointer and a reason when the data is damaged. A link this network lacks is no
// error: its entry stays, with a null link.
std::unique_ptr<STRONGlayer> read_STRONGlayer(QIODevice &device, const OSM &network, QString *error) {
    auto fail = [&](const QString &why) {
        if (error)
            *error = why;
        return std::unique_ptr<STRONGlayer>();
    };
    QDataStream in(&device);
    in.setByteOrder(QDataStream::LittleEndian);
    in.setFloatingPointPrecision(QDataStream::SinglePrecision);
    // The size is taken before the count is read, so the 4 in the expected size covers the count:
    // three entries make 64 bytes. For a sequential device -1 turns both size checks off.
    const int64_t size = device.isSequential() ? -1 : device.size() - device.pos();
    qint32 count = 0;
    in >> count;
    if (in.status() != QDataStream::Ok)
        return fail("the file ends before its entry count");
    if (count < 0)
        return fail(QString("the entry count %1 is negative").arg(count));
    const int64_t expected = 4 + int64_t(count) * kRecordBytes;
    if (size >= 0 && size < expected)
        return fail(QString("the file is truncated: %1 bytes of %2").arg(size).arg(expected));
    if (size > expected)
        return fail(QString("%1 unexpected bytes after the entries").arg(size - expected));
    auto layer = std::make_unique<STRONGlayer>();
    // The reservation is capped at 1 << 24 entries; a longer list grows as its records arrive.
    layer->entries.reserve(size_t(std::min<int64_t>(count, 1 << 24)));
    for (qint32 i = 0; i < count; ++i) {
        qint64 from = 0, to = 0;
        float heat = 0;
        in >> from >> to >> heat;
        if (in.status() != QDataStream::Ok)
            return fail(QString("the file is truncated in entry %1").arg(i));
        StrongLayerEntry e{nullptr, heat};
        // the first link to the stored end; a forward copy first, as the writer stores those
        if (const KOO *k = network.find_node(from); k && k->neighbours)
            for (Neighbour *l = k->neighbours->head; l; l = l->next)
                if (l->to && l->to->id() == to && (!e.link || (e.link->backward && !l->backward)))
                    e.link = l;
        layer->entries.push_back(e);
    }
    return layer;
}

std::unique_ptr<STRONGlayer> load_STRONGlayer_file(const QString &path, const OSM &network, QString *error) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        if (error)
            *error = f.errorString();
        return nullptr;
    }
    return read_STRONGlayer(f, network, error);
}
