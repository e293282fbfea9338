// montavio-cli web: puts the web viewer into a folder written by the batch (tiles, climb web
// data) and writes the index the page reads: where the tiles are, their zoom levels and box,
// and the climb data sets.
#include "cli/cli_common.h"
#include "cli/cli_registry.h"

#include "common/save_file.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

// The viewer's files: beside an installed program, else those gathered by the build.
QString viewer_folder() {
    const QString installed = QCoreApplication::applicationDirPath() + "/../share/montavio/web";
    if (QFileInfo::exists(installed + "/index.html"))
        return installed;
    return QStringLiteral(MONTAVIO_WEB_DIR);
}

// What the page loads: its own files and Leaflet's dist folder. The build gathers them in a
// folder that also holds build files (CMake's, npm's), so nothing else is copied.
const QStringList kPageFiles = {"index.html", "viewer.js", "viewer.css"};
const QString kLeafletFolder = "leaflet";

bool copy_file(const QString &source, const QString &target, QString &error) {
    QFile in(source);
    if (!QDir().mkpath(QFileInfo(target).absolutePath()) || !in.open(QIODevice::ReadOnly)) {
        error = QString("cannot copy %1").arg(QDir::toNativeSeparators(source));
        return false;
    }
    QString why;
    if (!montavio::saveBytesAtomically(target, in.readAll(), &why)) {
        error = QString("cannot write %1: %2").arg(QDir::toNativeSeparators(target), why);
        return false;
    }
    return true;
}

bool copy_viewer(const QString &from, const QString &to, QString &error) {
    for (const QString &page : kPageFiles)
        if (!copy_file(QDir(from).filePath(page), QDir(to).filePath(page), error))
            return false;
    const QString leaflet = QDir(from).filePath(kLeafletFolder);
    QDirIterator it(leaflet, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString source = it.next();
        if (!copy_file(source, QDir(to).filePath(QDir(from).relativeFilePath(source)), error))
            return false;
    }
    return true;
}

double latitude_of_row(double y, int zoom) {
    const double ordinate = 180.0 - y * 360.0 / std::ldexp(1.0, zoom); // Mercator ordinate in degrees
    return std::atan(std::sinh(ordinate * M_PI / 180.0)) * 180.0 / M_PI;
}

int run(const QStringList &args, QTextStream &out, QTextStream &err) {
    CliOptions opt;
    QString error;
    if (!opt.parse(args, {"base"}, error)) {
        err << "web: " << error << "\n";
        return 2;
    }
    const QString base = opt.value("base");
    if (base.isEmpty() || !QFileInfo(base).isDir()) {
        err << "web: --base must name an existing folder\n";
        return 2;
    }
    const QString viewer = viewer_folder();
    bool complete = QFileInfo::exists(viewer + "/leaflet/leaflet.js");
    for (const QString &page : kPageFiles)
        complete = complete && QFileInfo::exists(QDir(viewer).filePath(page));
    if (!complete) {
        err << "web: the viewer's files are missing in " << QDir::toNativeSeparators(viewer) << "\n";
        return 1;
    }
    if (!copy_viewer(viewer, base, error)) {
        err << "web: " << error << "\n";
        return 1;
    }

    // Tiles: the zoom levels present and, at the lowest, the box of the tiles there.
    const QDir tiles(QDir(base).filePath("Tiles"));
    int minZoom = INT_MAX, maxZoom = -1;
    for (const QString &z : tiles.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool ok = false;
        const int zoom = z.toInt(&ok);
        if (ok && zoom >= 0 && zoom <= 22) {
            minZoom = std::min(minZoom, zoom);
            maxZoom = std::max(maxZoom, zoom);
        }
    }
    QJsonArray bounds{-85.0, -180.0, 85.0, 180.0};
    if (maxZoom >= 0) {
        int xMin = INT_MAX, xMax = -1, yMin = INT_MAX, yMax = -1;
        const QDir level(tiles.filePath(QString::number(minZoom)));
        for (const QString &x : level.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            for (const QString &y : QDir(level.filePath(x)).entryList({"*.png"}, QDir::Files)) {
                const int xi = x.toInt(), yi = QFileInfo(y).baseName().toInt();
                xMin = std::min(xMin, xi), xMax = std::max(xMax, xi);
                yMin = std::min(yMin, yi), yMax = std::max(yMax, yi);
            }
        if (xMax >= 0) {
            const double n = std::ldexp(1.0, minZoom);
            // degrees to six decimals, a tenth of a metre
            bounds = QJsonArray{json_rounded(latitude_of_row(yMax + 1, minZoom), 6),
                                json_rounded(xMin * 360.0 / n - 180.0, 6),
                                json_rounded(latitude_of_row(yMin, minZoom), 6),
                                json_rounded((xMax + 1) * 360.0 / n - 180.0, 6)};
        }
    } else {
        minZoom = 9, maxZoom = 14;
    }
    // Climb data sets anywhere below the folder.
    QJsonArray climbs;
    QDirIterator it(base, {"*-BinaryList.src"}, QDir::Files, QDirIterator::Subdirectories);
    QStringList sets;
    while (it.hasNext()) {
        const QString rel = QDir(base).relativeFilePath(it.next());
        sets << rel.left(rel.size() - int(qstrlen("-BinaryList.src")));
    }
    sets.sort();
    for (const QString &s : sets)
        climbs.append(s);

    QJsonObject index{{"tiles", "Tiles"}, {"minZoom", minZoom}, {"maxZoom", maxZoom}, {"bounds", bounds},
                      {"climbs", climbs}};
    const QString indexPath = QDir(base).filePath("montavio-index.json");
    if (!montavio::saveBytesAtomically(indexPath, QJsonDocument(index).toJson(), &error)) {
        err << "web: cannot write " << QDir::toNativeSeparators(indexPath) << ": " << error << "\n";
        return 1;
    }
    out << QJsonDocument(index).toJson(QJsonDocument::Compact) << "\n";
    return 0;
}

const CliRegistration registration({"web", "web --base FOLDER   (the viewer and its index into a batch folder)", run});

} // namespace
