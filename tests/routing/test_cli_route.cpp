/*
 * Runs montavio-cli as a child process and judges it only by what a caller sees: exit status, JSON
 * on standard output and text on standard error. The routing tests draw a small Picture network,
 * save it into a temporary directory and hand the file to the program. Crossroads are named by ids
 * taken from the network in memory, so these tests also need the ids to survive saving and
 * loading. Expected paths, lengths and climbs come from the same picture.
 */
#include "network/mvo_file.h"
#include "profile/power_parameters.h"
#include "routing/route_search.h"

#include "networks.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstring>
#include <map>

namespace {

// json is an empty object when standard output held no JSON object, which the error test relies
// on.
struct CliRun {
    int status = -1;
    QJsonObject json;
    QString err;
};

CliRun cli(const QStringList &args) {
    QProcess p;
    p.start(MONTAVIO_CLI, args);
    p.waitForFinished(60000);
    CliRun r;
    r.status = p.exitCode();
    r.json = QJsonDocument::fromJson(p.readAllStandardOutput()).object();
    r.err = QString::fromLocal8Bit(p.readAllStandardError());
    return r;
}

// JSON numbers arrive as doubles; going through qint64 prints plain digits that compare equal to
// the id strings built from the network.
QStringList ids(const QJsonObject &o) {
    QStringList out;
    for (const QJsonValue &v : o["crossroads"].toArray())
        out << QString::number(qint64(v.toDouble()));
    return out;
}

} // namespace

TEST(CliRoute, RoutesBetweenCrossroadsOfASavedDatabase) {
    // The upper road climbs 0, 50, 60 and back to 0 m, because crossroads without a height entry
    // lie at 0. The detour over E and F stays level but is longer, and G-H touches neither.
    testnet::Picture p({"A-B-C-D",
                        "|     |",
                        "|     |",
                        "E-----F   G-H"},
                       {{'B', 50}, {'C', 60}});
    QTemporaryDir dir;
    const QString file = dir.filePath("net.mvo");
    ASSERT_TRUE(save_mvo_file(p.db, file, 46, 48, 10, 12));
    auto id = [&](char c) { return QString::number(p.at[c]->id()); };

    struct Case {
        QStringList extra;
        QString from, to;
        bool found;
        QString via; // crossroads passed, by name
    };
    // About 11 m north of A, so the program has to snap to the crossroad. The latitude uses the
    // default format of six significant digits, which 47.0001 just fills; a smaller offset would
    // be rounded away.
    const QString aPos = QString("%1,%2").arg(p.at['A']->lat + 0.0001).arg(p.at['A']->lon, 0, 'f', 6);
    // Every way in this picture has typ 4, so the window 5..10 leaves nothing to ride on, while G
    // is out of reach in any window.
    const Case cases[] = {
        {{}, id('A'), id('D'), true, "ABCD"},
        {{"--mode", "short"}, aPos, id('D'), true, "ABCD"},
        {{"--mode", "flat"}, id('A'), id('D'), true, "AEFD"},
        {{"--types", "5..10"}, id('A'), id('D'), false, ""},
        {{}, id('A'), id('G'), false, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.extra.join(' ').toStdString() + " " + c.from.toStdString());
        const CliRun r = cli(QStringList{"route", "--db", file, "--from", c.from, "--to", c.to} + c.extra);
        ASSERT_EQ(r.status, c.found ? 0 : 3) << r.err.toStdString(); // 3: no route
        EXPECT_EQ(r.json["found"].toBool(), c.found);
        // An empty via leaves this list empty, so a route that was not found must also report no
        // crossroads.
        QStringList want;
        for (QChar ch : c.via)
            want << id(ch.toLatin1());
        EXPECT_EQ(ids(r.json), want);
        if (c.found && c.via == "ABCD") {
            const float len = p.link('A', 'B')->length + p.link('B', 'C')->length + p.link('C', 'D')->length;
            EXPECT_NEAR(r.json["length_km"].toDouble(), len, 5.01e-4); // to the metre
            // Only rises count: 50 m up to B plus 10 m up to C, and nothing for the drop to D.
            EXPECT_NEAR(r.json["ascent_m"].toDouble(), 60.0, 1e-3);
        }
    }
}

TEST(CliRoute, ErrorsGoToStandardErrorWithNonZeroStatus) {
    testnet::Picture p({"A-B"});
    QTemporaryDir dir;
    const QString file = dir.filePath("net.mvo");
    ASSERT_TRUE(save_mvo_file(p.db, file, 46, 48, 10, 12));
    QFile broken(dir.filePath("broken.mvo"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("\x01\x02\x03", 3);
    broken.close();
    const QString a = QString::number(p.at['A']->id());
    // Each argument list carries a single flaw, and the same existing crossroad serves as both
    // ends elsewhere, so no other mistake can cause the failure.
    const QStringList bad[] = {
        {"route", "--db", dir.filePath("missing.mvo"), "--from", a, "--to", a},
        {"route", "--db", broken.fileName(), "--from", a, "--to", a},
        {"route", "--db", file, "--from", "999999", "--to", a},
        {"route", "--db", file, "--from", a},
        {"route", "--db", file, "--from", a, "--to", a, "--mode", "fast"},
        {"route", "--db", file, "--from", a, "--to", a, "--types", "4..2"},
        {"nonsense"},
    };
    for (const QStringList &args : bad) {
        SCOPED_TRACE(args.join(' ').toStdString());
        const CliRun r = cli(args);
        EXPECT_NE(r.status, 0);
        EXPECT_FALSE(r.err.isEmpty());
        EXPECT_TRUE(r.json.isEmpty());
    }
}

TEST(CliRoute, TimeModeRoutesByTravelTimeAndEveryModeReportsIt) {
    // A-B-C-D crosses a 60 m hill within about 450 m; A-E-F-D is level and about 1.1 km long
    testnet::Picture p({"A-B-C-D",
                        "|     |",
                        "|     |",
                        "E-----F"},
                       {{'B', 50}, {'C', 60}});
    QTemporaryDir dir;
    const QString file = dir.filePath("net.mvo");
    ASSERT_TRUE(save_mvo_file(p.db, file, 46, 48, 10, 12));
    auto id = [&](char c) { return QString::number(p.at[c]->id()); };
    // Both directions climb 60 m in total, but D to C rises 60 m over the same distance in which A
    // to B rises 50 m, so each direction is tested for itself.
    for (const auto &[from, to] : {std::pair{'A', 'D'}, std::pair{'D', 'A'}}) {
        std::map<QString, CliRun> runs;
        for (const QString mode : {"short", "flat", "time"}) {
            runs[mode] = cli({"route", "--db", file, "--from", id(from), "--to", id(to), "--mode", mode});
            ASSERT_EQ(runs[mode].status, 0) << runs[mode].err.toStdString();
            ASSERT_TRUE(runs[mode].json["found"].toBool());
            // A missing time_s would read as 0, so the lower bound also proves that modes which do
            // not search by time still report one.
            EXPECT_GT(runs[mode].json["time_s"].toDouble(), 30) << mode.toStdString();
        }
        const double fast = runs["time"].json["time_s"].toDouble();
        // The route searched by time may tie with another mode but never lose to it; flat can take
        // the same level detour.
        EXPECT_LE(fast, runs["short"].json["time_s"].toDouble());
        EXPECT_LE(fast, runs["flat"].json["time_s"].toDouble());
    }
    // the level detour is quicker both ways, while short keeps to the hill
    const CliRun there = cli({"route", "--db", file, "--from", id('A'), "--to", id('D'), "--mode", "time"});
    const CliRun back = cli({"route", "--db", file, "--from", id('D'), "--to", id('A'), "--mode", "time"});
    // Without --mode the program has to behave as in short mode and keep to the hill.
    const CliRun shortest = cli({"route", "--db", file, "--from", id('D'), "--to", id('A')});
    EXPECT_EQ(ids(there.json), (QStringList{id('A'), id('E'), id('F'), id('D')}));
    EXPECT_EQ(ids(back.json), (QStringList{id('D'), id('F'), id('E'), id('A')}));
    EXPECT_EQ(ids(shortest.json), (QStringList{id('D'), id('C'), id('B'), id('A')}));
    // a slower rider from a settings file takes longer; an unreadable file is an error
    QFile stg(dir.filePath("settings.stg"));
    ASSERT_TRUE(stg.open(QIODevice::WriteOnly));
    QByteArray image(2912, '\0');
    PowerParameters slow = default_power_parameters();
    slow.Pmax = 150;
    // The rider is copied byte for byte to offset 2736, so this image depends on the memory layout
    // of PowerParameters, which must fit into the 176 bytes left up to 2912.
    std::memcpy(image.data() + 2736, &slow, sizeof slow);
    stg.write(image);
    stg.close();
    const CliRun slower = cli({"route", "--db", file, "--from", id('A'), "--to", id('D'), "--mode", "time",
                               "--settings", stg.fileName()});
    ASSERT_EQ(slower.status, 0) << slower.err.toStdString();
    // Mode and ends match the earlier run, so only the rider differs; the 5 % margin keeps a
    // rounding difference from passing as a slower ride.
    EXPECT_GT(slower.json["time_s"].toDouble(), there.json["time_s"].toDouble() * 1.05);
    // No time mode is requested here: a settings file that cannot be read fails the command even
    // when the route is searched by length.
    const CliRun unreadable = cli({"route", "--db", file, "--from", id('A'), "--to", id('D'), "--settings",
                                   dir.filePath("none.stg")});
    EXPECT_NE(unreadable.status, 0);
    EXPECT_TRUE(unreadable.err.startsWith("route: cannot read the rider from")) << unreadable.err.toStdString();

    // the same crossroad: found, no time
    const CliRun same = cli({"route", "--db", file, "--from", id('A'), "--to", id('A'), "--mode", "time"});
    EXPECT_TRUE(same.json["found"].toBool());
    EXPECT_EQ(same.json["time_s"].toDouble(), 0);
}

TEST(CliRoute, HelpPrintsTheUsage) {
    // The process is started directly because cli() keeps only the parsed JSON and would drop the
    // usage text. Both forms must print the route usage to standard output and exit with 0.
    for (const QStringList &args : {QStringList{"--help"}, QStringList{"route", "--help"}}) {
        QProcess p;
        p.start(MONTAVIO_CLI, args);
        p.waitForFinished(60000);
        EXPECT_EQ(p.exitCode(), 0);
        const QString out = QString::fromLocal8Bit(p.readAllStandardOutput());
        EXPECT_TRUE(out.contains("route --db FILE.mvo")) << out.toStdString();
        EXPECT_TRUE(out.contains("--mode short|flat|time")) << out.toStdString();
    }
}
