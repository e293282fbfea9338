#pragma once
// Picture symbols: point-of-interest pictures with their names, and route marking pictures
// repeated along the ways whose names carry them.
#include "map/map_canvas.h"

#include <QHash>
#include <QImage>
#include <QString>
#include <QStringList>

class OSM;

// Pictures by path, read once per render; a missing file is remembered as a null image.
class SymbolCache {
public:
    explicit SymbolCache(QString folder) : folder_(std::move(folder)) {}
    const QImage &poi(int kind);
    const QImage &route(const QString &name);
    bool hasRoute(const QString &name) { return !route(name).isNull(); }
    const QString &folder() const { return folder_; }

private:
    const QImage &load(const QString &path);
    QString folder_;
    QHash<QString, QImage> images_;
};

// The parts of a way name that may name route pictures.
QStringList route_symbol_parts(const QString &name);
// True for names whose band is grey: first part a non-zero integer, one character, or "-Fl".
bool grey_symbol_band(const QString &name);

void draw_poi_symbols(MapCanvas &c, OSM &db, SymbolCache &symbols);
void draw_route_symbols(MapCanvas &c, OSM &db, SymbolCache &symbols);
