// montavio-cli climbs: the climb analysis of one or more databases as a JSON array, best first.
#include "cli/cli_common.h"
#include "cli/cli_places.h"
#include "cli/cli_registry.h"

#include "climbs/climb_analysis.h"
#include "elevation/height_server.h"
#include "network/mvo_file.h"
#include "network/osm.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <memory>

namespace {

constexpr const char *kUsage = "climbs --db FILE.mvo [--db MORE.mvo ...] [--settings settings.stg] [--hgt "
                               "SRTM3-FOLDER] [--types MIN..MAX]";

// Climb parameters, way-type window and height folder of a settings file; a short file keeps
// the defaults for what it lacks.
bool read_settings_file(const QString &path, ClimbSettings &cs, int &typeMin, int &typeMax,
                        HeightResolution &resolution, QString &folder, QString &error) {
    using namespace settings_layout;
    Settings settings;
    QString reason;
    const qint64 n = cli_read_settings(path, settings, reason);
    // path is not empty here, as run calls this only with a --settings value, so a missing file is
    // an error and not a reason for defaults.
    if (n < 0) {
        error = QString("cannot read %1: %2").arg(path, reason);
        return false;
    }
    // Each part is taken over only if the file reaches to its end; otherwise the caller's value
    // stays.
    if (settings_hold(n, kClimbSettings, kClimbSettingsSize))
        cs = climb_settings_of(settings.climbSettings());
    // Testing for the upper limit covers both, given that the lower one stands before it in the
    // record.
    if (settings_hold(n, kRouteTypeMax, 1)) {
        typeMin = settings.routeTypeMin();
        typeMax = settings.routeTypeMax();
    }
    if (settings_hold(n, kHeightResolution, 1)) {
        // Clamped because the number becomes an enum value and picks the folder: a stored 7 counts
        // as 3.
        const int res = std::clamp(settings.heightResolution(), 0, 3);
        resolution = HeightResolution(res);
        folder = settings.folder(res);
    }
    return true;
}

// Later sources override earlier ones: defaults, then the settings file, then --hgt and --types.
// The merged values go into analyse with the loaded databases. Returns 2 for a bad call and 1 when
// a settings file or database cannot be read.
int run(const QStringList &args, QTextStream &out, QTextStream &err) {
    CliOptions opt;
    QString error;
    if (!opt.parse(args, {"db", "settings", "hgt", "types"}, error)) {
        err << "climbs: " << error << "\n";
        return 2;
    }
    const QStringList dbs = opt.values("db");
    if (dbs.isEmpty()) {
        err << "climbs: --db is required\n";
        return 2;
    }
    ClimbSettings cs;
    set_climb_defaults(cs);
    int lo = 0, hi = 4;
    HeightResolution resolution = HeightResolution::SRTM3;
    QString folder;
    if (!opt.value("settings").isEmpty() &&
        !read_settings_file(opt.value("settings"), cs, lo, hi, resolution, folder, error)) {
        err << "climbs: " << error << "\n";
        return 1;
    }
    // Replaces resolution and folder together, since a folder of SRTM3 tiles does not fit another
    // resolution taken from the settings.
    if (!opt.value("hgt").isEmpty()) {
        if (const QString problem = height_folder_problem(opt.value("hgt")); !problem.isEmpty()) {
            err << "climbs: " << problem << "\n";
            return 2;
        }
        resolution = HeightResolution::SRTM3;
        folder = opt.value("hgt");
    }
    if (!opt.value("types").isEmpty() && !parse_type_window(opt.value("types"), lo, hi)) {
        err << "climbs: bad type window '" << opt.value("types") << "' (expected MIN..MAX within 0..15)\n";
        return 2;
    }

    // load_databases has already written the reason when it gives null.
    const std::unique_ptr<OSM> db = load_databases("climbs", dbs, err);
    if (!db)
        return 1;
    // Without a folder the pointer stays null and analyse gets no height source.
    std::unique_ptr<HeightServer> heights;
    if (!folder.isEmpty()) {
        heights = std::make_unique<HeightServer>();
        heights->setSource(resolution, folder);
    }
    const std::vector<ClimbResult> results = analyse(*db, lo, hi, cs, heights.get());
    QJsonArray list;
    // The results come with the best last, so walking backwards lists the best first.
    for (auto it = results.rbegin(); it != results.rend(); ++it) {
        // Written as a negated >= so that a NaN score is dropped too. With a minimum of 50, 49.9
        // is skipped and 50 is listed.
        if (!(it->P >= cs.minDifficulty))
            continue; // below the minimum a climb is neither named nor kept in a layer
        QJsonArray crossroads;
        for (const KOO *k : it->crossroads())
            crossroads.append(qint64(k->id()));
        QJsonObject o;
        o["name"] = QString::fromUtf8(it->name.data(), int(it->name.size()));
        o["score"] = json_rounded(it->P, 2);
        o["height_m"] = json_m(it->ascent);
        o["length_km"] = json_km(it->length);
        o["start_offset_km"] = json_km(it->bottomOffset);
        o["end_cut_km"] = json_km(it->topCut);
        o["crossroads"] = crossroads;
        list.append(o);
    }
    // With no climb left this prints [] and still counts as success.
    out << QJsonDocument(list).toJson(QJsonDocument::Compact) << "\n";
    return 0;
}

const CliRegistration registration({"climbs", kUsage, run});

} // namespace
