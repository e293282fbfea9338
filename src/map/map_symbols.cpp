/*
 * Draws pictures onto a map canvas in two independent passes, one for points of interest and one
 * for the markings along named ways. Each pass asks the cache for an image, scales it by the
 * product `c.s * c.z`, and records the space it uses in the canvas occupancy. Whatever is drawn
 * later therefore has to work around it.
 */
#include "map/map_symbols.h"

#include "map/map_labels.h"
#include "network/osm.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

// The application folder is known only once a QCoreApplication exists, so the installed folders
// are tried under that condition, the first existing one winning. The built-in data path is the
// last resort and is returned without checking that it exists.
QString default_symbol_folder() {
    if (QCoreApplication::instance()) {
        const QString appDir = QCoreApplication::applicationDirPath();
        for (const QString &folder : {appDir + "/symbols", appDir + "/../share/montavio/symbols"})
            if (QFileInfo(folder).isDir())
                return QFileInfo(folder).canonicalFilePath();
    }
    return QStringLiteral(MONTAVIO_SYMBOL_DATA) + "/symbols";
}

// The returned reference points into the hash, so finish with it before loading another path: an
// insertion may move the entries.
const QImage &SymbolCache::load(const QString &path) {
    auto it = images_.find(path);
    if (it == images_.end())
        it = images_.insert(path, QImage(path));
    return it.value();
}

const QImage &SymbolCache::poi(int kind) {
    return load(QString("%1/%2.png").arg(folder_).arg(kind));
}

const QImage &SymbolCache::route(const QString &name) {
    // The name becomes part of a file path, so separators and ".." are refused to keep the lookup
    // inside its folder. The static null image gives the returned reference something lasting to
    // point to.
    static const QImage none;
    if (name.isEmpty() || name.contains('/') || name.contains('\\') || name.contains(".."))
        return none;
    return load(folder_ + "/Heide/" + name + ".png");
}

QStringList route_symbol_parts(const QString &name) {
    // "A / B; C" gives "A", "B" and "C"; an empty name gives an empty list.
    static const QRegularExpression split("; | / | \\(|\\) ");
    return name.split(split, Qt::SkipEmptyParts);
}

bool grey_symbol_band(const QString &name) {
    const QStringList parts = route_symbol_parts(name);
    const QString first = parts.isEmpty() ? QString() : parts.front();
    bool ok = false;
    const int number = first.toInt(&ok);
    // "12" passes as a number and "0" as a single character, while "00" fails both tests. The
    // "-Fl" test looks at the whole name, not just its first part.
    return (ok && number != 0) || first.size() == 1 || name.contains("-Fl");
}

namespace {
QImage scaled_symbol(const QImage &img, double sz) {
    // A picture 120 pixels high comes out 5 * sz high: 15 pixels at sz = 3. A null image has
    // height 0 and so stays null, which callers skip.
    const int h = int(sz * 5 * img.height() / 120);
    if (h <= 0)
        return {};
    return img.scaledToHeight(h, Qt::SmoothTransformation);
}
bool red_kind(int kind) {
    switch (kind) {
    case 30: case 31: case 32: case 42: case 43: case 50: case 51: return true;
    default: return false;
    }
}
} // namespace

void draw_poi_symbols(MapCanvas &c, OSM &db, SymbolCache &symbols) {
    const double sz = c.s * c.z;
    if (!(sz > 2))
        return;
    struct Placed {
        const PoiEntry *entry;
        QRectF rect;
    };
    // Names wait until all pictures are placed, so that no name takes a picture's space. The entry
    // pointers must stay valid until then.
    std::vector<Placed> placed;
    int lastKind = -1;
    QImage picture;
    for (const auto &[value, e] : db.poiList(kListPoi)) {
        const int kind = int(value);
        if (kind <= 0 || !e.node || !c.view.pointInView(e.node->lat, e.node->lon))
            continue;
        // Scaling is repeated only when the kind changes; -1 never matches, because kinds up to 0
        // are skipped above.
        if (kind != lastKind) {
            picture = scaled_symbol(symbols.poi(kind), sz);
            lastKind = kind;
        }
        if (picture.isNull())
            continue;
        const QPointF p = c.project(e.node->lat, e.node->lon);
        QRectF rect(0, 0, picture.width(), picture.height());
        rect.moveCenter(p);
        // The rule only shifts the picture; it is drawn either way. A picture on a tile border
        // stays where it is, so the renders of both tiles draw it at the same place.
        if (!crosses_tile_border(c.occ, rect))
            if (const auto moved = placeLabel(c.occ, rect, 0.2, c.settings.maxIntersection))
                rect = *moved;
        c.painter.drawImage(rect.topLeft(), picture);
        mark_taken(c.occ, rect);
        placed.push_back({&e, rect});
    }
    QFont font("Arial");
    font.setPointSize(std::max(1, int(2 * sz)));
    font.setWeight(QFont::Thin);
    font.setItalic(true);
    const QFontMetricsF fm(font);
    c.painter.setFont(font);
    const int flags = int(Qt::TextWordWrap) | int(Qt::AlignHCenter) | int(Qt::AlignTop);
    // Names go in reverse order, so the last picture placed gets the first choice of room.
    for (auto it = placed.rbegin(); it != placed.rend(); ++it) {
        const PoiEntry &e = *it->entry;
        if (e.name.empty())
            continue;
        const QString name = QString::fromUtf8(e.name.data(), int(e.name.size()));
        const double width = 20 * sz;
        // The huge height leaves only the width to limit the text, so the result tells how tall
        // the wrapped name is.
        const QRectF need = fm.boundingRect(QRectF(0, 0, width, 1e6), flags, name);
        const QRectF box(it->rect.center().x() - width / 2, it->rect.bottom() - 2, width, need.height());
        const auto moved = placeLabel(c.occ, box, 0.4, c.settings.maxIntersection, it->rect.center());
        // Unlike a picture, a name that finds no room is dropped.
        if (!moved)
            continue;
        const QColor colour = red_kind(int(it->entry->value)) ? QColor(Qt::red) : QColor(Qt::black);
        draw_halo_text(c.painter, *moved, flags, name, QColor(201, 201, 201, 140), colour);
    }
}

void draw_route_symbols(MapCanvas &c, OSM &db, SymbolCache &symbols) {
    const double sz = c.s * c.z;
    if (!(sz > 3))
        return;
    const int W = c.W(), H = c.H();
    db.forEachWay([&](Way *w) {
        if (w->typ < 0 || w->typ >= 98 || w->name.empty() || w->points.size() < 2 ||
            !c.view.boxInView(w->latMin, w->latMax, w->lonMin, w->lonMax))
            return;
        const QString name = QString::fromUtf8(w->name.data(), int(w->name.size()));
        for (const QString &part : route_symbol_parts(name)) {
            const QImage &raw = symbols.route(part);
            if (raw.isNull())
                continue;
            const QImage picture = scaled_symbol(raw, sz);
            if (picture.isNull())
                continue;
            QPointF last = c.project(w->points[0]->lat, w->points[0]->lon);
            // Limits are squared pixel distances: about 63 pixels from the way's start to the
            // first picture, then 200 between pictures. `last` moves only after a drawing, so a
            // blocked point just passes the chance to the next one.
            double limit = 4000;
            for (size_t i = 1; i < w->points.size(); ++i) {
                const QPointF p = c.project(w->points[i]->lat, w->points[i]->lon);
                const double dx = p.x() - last.x(), dy = p.y() - last.y();
                if (dx * dx + dy * dy <= limit)
                    continue;
                QRectF rect(0, 0, picture.width(), picture.height());
                rect.moveCenter(p);
                if ((rect.left() < 0 && rect.right() > W) || (rect.top() < 0 && rect.bottom() > H))
                    continue;
                if (!area_free(c.occ, rect))
                    continue;
                c.painter.drawImage(rect.topLeft(), picture);
                mark_taken(c.occ, rect);
                last = p;
                limit = 40000;
            }
        }
    });
}
