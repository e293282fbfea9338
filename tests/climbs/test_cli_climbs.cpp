// montavio-cli climbs on the demo region: JSON best first, lengths recomputable from the
// database, settings file, errors.
#include "climbs/climb_settings.h"
#include "network/mvo_file.h"
#include "network/osm.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Runs the climb search of the command-line tool on the demo database and checks its JSON against
// the data it came from. The first test loads the same database in-process and rebuilds each
// climb's length from the links between its crossroads. The others change the search by a settings
// file or a type window, and check exit codes and messages for bad input. All go through one
// helper that keeps results and messages apart.
struct CliRun {
    int status = -1;
    QByteArray out, err;
};

CliRun cli(const QStringList &args) {
    QProcess p;
    p.start(MONTAVIO_CLI, args);
    p.waitForFinished(120000);
    return {p.exitCode(), p.readAllStandardOutput(), p.readAllStandardError()};
}

const QString kDemo = QStringLiteral(MONTAVIO_DATA "/demo/andorra.mvo");

} // namespace

TEST(CliClimbs, BestFirstWithLengthsRecomputableFromTheDatabase) {
    const CliRun r = cli({"climbs", "--db", kDemo, "--hgt", MONTAVIO_DATA "/hgt"});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    // A successful run prints nothing but the JSON, so scripts can treat text on standard error as
    // trouble.
    EXPECT_TRUE(r.err.isEmpty());
    const QJsonArray climbs = QJsonDocument::fromJson(r.out).array();
    ASSERT_GE(climbs.size(), 20);
    OSM db;
    ASSERT_TRUE(load_mvo_file(db, kDemo).complete);
    // Starts far above a real score so that the first climb passes the order check.
    double previous = 1e30;
    int checked = 0;
    for (const QJsonValue &v : climbs) {
        const QJsonObject c = v.toObject();
        const QString name = c["name"].toString();
        SCOPED_TRACE(name.toStdString());
        EXPECT_FALSE(name.isEmpty());
        const double P = c["score"].toDouble(), A = c["height_m"].toDouble(), L = c["length_km"].toDouble();
        EXPECT_LE(P, previous);
        previous = P;
        // The score is the height in metres squared over the length in metres: 600 m over 10 km
        // gives 360000 / 10000 = 36. The tolerance, 0.056 for that score, allows for rounded
        // values in the JSON.
        EXPECT_NEAR(P, A * A / (L * 1000), 0.02 + 1e-3 * P);
        // Sum the links between consecutive crossroads, less the parts outside the climb.
        const QJsonArray ids = c["crossroads"].toArray();
        ASSERT_GE(ids.size(), 2);
        double sum = 0;
        bool unique = true;
        for (int i = 1; i < ids.size(); ++i) {
            const KOO *a = db.find_node(ids[i - 1].toVariant().toLongLong());
            const KOO *b = db.find_node(ids[i].toVariant().toLongLong());
            // Both crossroads must exist in the loaded database, and the first needs a neighbour
            // list before its head can be read.
            ASSERT_TRUE(a && b && a->neighbours);
            int links = 0;
            // All links to the next crossroad are counted but only the first adds its length. With
            // two or more, the sum may belong to the wrong road, and the climb is left out of the
            // length check.
            for (const Neighbour *l = a->neighbours->head; l; l = l->next)
                if (l->to == b) {
                    ++links;
                    if (links == 1)
                        sum += l->length;
                }
            ASSERT_GE(links, 1);
            unique = unique && links == 1;
        }
        if (!unique)
            continue; // parallel ways between two crossroads: the route is not told by its crossroads
        ++checked;
        // A climb may begin and end between crossroads. Links of 5.0 km with an offset of 0.3 km
        // and a cut of 0.2 km leave 4.5 km, and 2 m of rounding is allowed.
        EXPECT_NEAR(sum - c["start_offset_km"].toDouble() - c["end_cut_km"].toDouble(), L, 2e-3);
    }
    // Keeps the length check from being skipped for too many climbs. Of 25 climbs, at least 22
    // must have been compared.
    EXPECT_GE(checked, climbs.size() * 9 / 10);
}

TEST(CliClimbs, SettingsFileGivesTheParameters) {
    QTemporaryDir dir;
    QByteArray image(2912, '\0');
    ClimbSettings cs;
    set_climb_defaults(cs);
    // One value differs from the defaults, so its effect on the results shows that the file was
    // used.
    cs.minHm = 600;
    // The struct is copied byte for byte, so this image depends on its memory layout and on this
    // offset. A change to either has to be made here too.
    std::memcpy(image.data() + 1960, &cs, sizeof cs);
    image[492] = 0;
    image[493] = 4;
    QFile f(dir.filePath("settings.stg"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(image);
    f.close();
    const CliRun r = cli({"climbs", "--db", kDemo, "--settings", f.fileName()});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    const QJsonArray climbs = QJsonDocument::fromJson(r.out).array();
    // An empty list would pass the loop below without checking anything.
    ASSERT_FALSE(climbs.isEmpty());
    for (const QJsonValue &v : climbs)
        EXPECT_GT(v.toObject()["height_m"].toDouble(), 600);
    // A window of tracks only finds other climbs than the roads.
    const CliRun tracks = cli({"climbs", "--db", kDemo, "--types", "6..6"});
    ASSERT_EQ(tracks.status, 0);
    EXPECT_NE(QJsonDocument::fromJson(tracks.out).array(), QJsonDocument::fromJson(r.out).array());
}

TEST(CliClimbs, ErrorsAreOneLineWithAStatus) {
    struct Case {
        QStringList args;
        int status;
    };
    // Status 2 stands for a wrong command line, such as a missing value or the reversed window
    // 5..2. Status 1 stands for a well-formed call whose file can't be read.
    const Case cases[] = {
        {{"climbs"}, 2},
        {{"climbs", "--db"}, 2},
        {{"climbs", "--db", "/nonexistent/x.mvo"}, 1},
        {{"climbs", "--db", kDemo, "--types", "5..2"}, 2},
        {{"climbs", "--db", kDemo, "--settings", "/nonexistent/settings.stg"}, 1},
    };
    for (const Case &c : cases) {
        const CliRun r = cli(c.args);
        EXPECT_EQ(r.status, c.status) << c.args.join(' ').toStdString();
        // Exactly one line end: the message is a single, finished line.
        EXPECT_EQ(r.err.count('\n'), 1) << r.err.toStdString();
        EXPECT_TRUE(r.out.isEmpty());
    }
    const CliRun help = cli({"climbs", "--help"});
    EXPECT_EQ(help.status, 0);
    // Requested help is a result, so it goes to standard output with status 0, unlike the errors
    // above.
    EXPECT_TRUE(help.out.startsWith("usage: montavio-cli climbs --db"));
}
