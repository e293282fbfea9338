// montavio-cli summits: the ranked summits of one 1 x 1 degree cell, as a JSON array.
#include "cli/cli_common.h"
#include "cli/cli_places.h"
#include "cli/cli_registry.h"

#include "elevation/height_server.h"
#include "summits/summit_ranking.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace {

// Used by the help text and the registration alike, so both name the same options.
constexpr const char *kUsage = "summits --hgt FOLDER --cell LAT,LON [--gazetteer FILE] [--top N]";

// Accepts any point of a cell and rounds it down to the cell's south-west corner: "46.5,-7.2"
// gives 46 and -8, where plain truncation would give -7. The upper limits are excluded, as 90 or
// 180 would name a cell off the globe. The range test is written as a negation so that "nan" fails
// it too. lat and lon are left alone on failure.
bool parseCell(const QString &text, int &lat, int &lon)
{
    const QStringList parts = text.split(',');
    if (parts.size() != 2)
        return false;
    bool okLat = false, okLon = false;
    const double a = parts[0].trimmed().toDouble(&okLat), b = parts[1].trimmed().toDouble(&okLon);
    if (!okLat || !okLon || !(a >= -90 && a < 90 && b >= -180 && b < 180))
        return false;
    lat = int(std::floor(a));
    lon = int(std::floor(b));
    return true;
}

// Tests the options, the gazetteer and the height folder before the ranking starts. An unusable
// height folder returns 2 like a bad argument, while an unreadable gazetteer or a missing tile
// returns 1.
int run(const QStringList &args, QTextStream &out, QTextStream &err)
{
    if (args.contains(QStringLiteral("--help"))) {
        out << "usage: montavio-cli " << kUsage << "\n"
            << "Ranks the summits of the 1 x 1 degree cell LAT,LON from the SRTM3 tiles in FOLDER (flooding 1.5\n"
            << "degrees around it) and prints them best first as a JSON array; names come from a gazetteer\n"
            << "(\"lat<TAB>lon<TAB>name\" lines, or the world layout with the name in field 2 and latitude and\n"
            << "longitude in fields 5 and 6).\n";
        return 0;
    }
    CliOptions opt;
    QString error;
    if (!opt.parse(args, {"hgt", "cell", "gazetteer", "top"}, error)) {
        err << "summits: " << error << "\n";
        return 2;
    }
    const QString folder = opt.value("hgt");
    if (folder.isEmpty() || opt.value("cell").isEmpty()) {
        err << "summits: --hgt and --cell are required\n";
        return 2;
    }
    int lat = 0, lon = 0;
    if (!parseCell(opt.value("cell"), lat, lon)) {
        err << "summits: bad cell '" << opt.value("cell") << "' (expected LAT,LON)\n";
        return 2;
    }
    // -1 means no limit. A given 0 is valid and prints an empty array, which is why the loop below
    // tests for top >= 0.
    int top = -1;
    if (!opt.value("top").isEmpty()) {
        bool ok = false;
        top = opt.value("top").toInt(&ok);
        if (!ok || top < 0) {
            err << "summits: bad --top '" << opt.value("top") << "'\n";
            return 2;
        }
    }
    const QString gazetteer = opt.value("gazetteer");
    if (!gazetteer.isEmpty() && !QFileInfo(gazetteer).isReadable()) {
        err << "summits: cannot read " << gazetteer << "\n";
        return 1;
    }
    if (const QString problem = height_folder_problem(folder); !problem.isEmpty()) {
        err << "summits: " << problem << "\n";
        return 2;
    }

    // The gazetteer is passed as a function, so the file is read only if rankSummits asks for
    // names. Without the option the function returns an empty list.
    const summits::CellRanking ranking = summits::rankSummits(lat, lon, folder, [&] {
        return gazetteer.isEmpty() ? std::vector<summits::GazetteerEntry>{} : summits::readGazetteerFile(gazetteer);
    });
    // Only a missing tile is treated as an error. With other states the peaks are printed as they
    // are, so a cell without summits gives [] and exit code 0.
    if (ranking.status == summits::CellStatus::NoSrtm) {
        err << "summits: no SRTM3 tile " << tileName(lat, lon) << " in " << QDir::toNativeSeparators(folder) << "\n";
        return 1;
    }
    QJsonArray list;
    for (const summits::PeakRecord &p : ranking.peaks) {
        // The limit cuts the list in the order of the ranking, so it keeps the first entries.
        if (top >= 0 && list.size() >= top)
            break;
        QJsonObject o;
        // sample positions to six decimals, the scores to three
        o["lat"] = json_rounded(p.lat, 6);
        o["lon"] = json_rounded(p.lon, 6);
        o["height_m"] = json_m(p.height);
        o["prominence_m"] = json_m(p.prominence);
        o["dominance"] = json_rounded(p.dominance, 3);
        o["score"] = json_rounded(p.score, 3);
        QJsonArray names;
        for (const summits::SummitName &n : p.names)
            names.append(QString::fromUtf8(n.name));
        o["names"] = names;
        list.append(o);
    }
    out << QJsonDocument(list).toJson(QJsonDocument::Compact) << "\n";
    return 0;
}

const CliRegistration registration({"summits", kUsage, run});

} // namespace
