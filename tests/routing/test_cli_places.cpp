// Places and "no route" across the routing subcommands of montavio-cli: ids and LAT,LON alike,
// exit 3 with one line that says why, the JSON still on standard output.
#include "network/mvo_file.h"

#include "networks.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

struct CliRun {
    int status = -1;
    QString out, err;
    QJsonObject json;
};

CliRun cli(const QStringList &args) {
    QProcess p;
    p.start(MONTAVIO_CLI, args);
    EXPECT_TRUE(p.waitForFinished(120000));
    CliRun r;
    r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromLocal8Bit(p.readAllStandardError());
    r.json = QJsonDocument::fromJson(r.out.toUtf8()).object();
    return r;
}

QString position(const KOO *k) {
    return QString("%1,%2").arg(k->lat + 0.0002, 0, 'f', 6).arg(k->lon, 0, 'f', 6);
}

} // namespace

// A-B-C-D and its detour E-F in the routing window; G-H a way of type 9, outside 0..4.
TEST(CliPlaces, IdsAndPositionsAlikeAndNoRouteSaysWhy) {
    testnet::Picture p({"A-B-C-D", "|     |", "E-----F   G-H"}, {{'B', 40}, {'C', 50}}, {{"GH", 9}});
    QTemporaryDir dir;
    const QString db = dir.filePath("net.mvo");
    ASSERT_TRUE(save_mvo_file(p.db, db, 46, 48, 10, 12));
    auto id = [&](char c) { return QString::number(p.at[c]->id()); };
    auto pos = [&](char c) { return position(p.at[c]); };
    const QString outsideG =
        QString("crossroad %1 lies only on way types 9..9, outside the routing window 0..4 (--types)")
            .arg(id('G'));

    struct Case {
        QStringList args;
        int status;
        QString says; // on standard error; empty: nothing there
    };
    const Case cases[] = {
        // ids and positions alike, in every subcommand that takes a place
        {{"route", "--from", id('A'), "--to", id('D')}, 0, ""},
        {{"route", "--from", pos('A'), "--to", pos('D')}, 0, ""},
        {{"strong", "--from", id('A'), "--to", id('D'), "--step", "20"}, 0, ""},
        {{"strong", "--from", pos('A'), "--to", pos('D'), "--step", "20"}, 0, ""},
        {{"salesman", "--from", pos('A'), "--customer", pos('C') + ":" + id('B'), "--customer",
          id('E') + ":" + pos('F')},
         0,
         ""},
        // a position near G snaps to the nearest crossroad inside the window, as a click does
        {{"route", "--from", id('A'), "--to", pos('G')}, 0, ""},
        // ends outside the window, and no connection inside it
        {{"route", "--from", id('A'), "--to", id('G')}, 3, "route: no route: " + outsideG},
        {{"route", "--from", id('A'), "--to", id('G'), "--types", "0..9"},
         3,
         "route: no route: no connection within way types 0..9"},
        {{"route", "--from", id('A'), "--to", id('D'), "--types", "5..10"},
         3,
         QString("route: no route: crossroad %1 lies only on way types 4..4, outside the routing window "
                 "5..10 (--types)")
             .arg(id('A'))},
        {{"strong", "--from", id('A'), "--to", id('G')}, 3, "strong: no route: " + outsideG},
        {{"strong", "--from", id('G')}, 3, "strong: no route: " + outsideG},
        {{"strong", "--from", id('A'), "--to", id('H'), "--types", "0..9"},
         3,
         "strong: no route: no connection within way types 0..9"},
        {{"salesman", "--customer", id('A') + ":" + id('B'), "--customer", id('G') + ":" + id('H')},
         3,
         QString("salesman: customer 1 (%1:%2) is no route: ").arg(id('G'), id('H')) + outsideG},
        // places that name nothing stay failures of their own
        {{"route", "--from", "91,1", "--to", id('D')}, 1, "route: bad position '91,1' (expected LAT,LON)"},
        {{"strong", "--from", "12345", "--to", id('D')}, 1, "strong: unknown crossroad id '12345'"},
    };
    std::map<QString, QJsonArray> routes; // crossroads of the found routes, by subcommand and ends
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const CliRun r = cli(QStringList{c.args.first(), "--db", db} + c.args.mid(1));
        EXPECT_EQ(r.status, c.status) << r.err.toStdString();
        if (c.says.isEmpty())
            EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();
        else
            EXPECT_TRUE(r.err.startsWith(c.says)) << r.err.toStdString();
        EXPECT_LE(r.err.count('\n'), 1) << r.err.toStdString();
        if (c.status == 1) {
            EXPECT_TRUE(r.out.isEmpty());
            continue;
        }
        if (c.args.first() == "salesman")
            continue; // a tour that cannot be planned has no JSON to give
        ASSERT_FALSE(r.json.isEmpty()) << "the JSON stays on standard output: " << r.out.toStdString();
        if (c.args.first() == "route") {
            EXPECT_EQ(r.json["found"].toBool(), c.status == 0);
            if (c.status == 0)
                routes["route " + c.args[2] + " " + c.args[4]] = r.json["crossroads"].toArray();
        }
        if (c.args.first() == "strong") {
            EXPECT_EQ(r.json["results"].toArray().isEmpty(), c.status == 3);
            if (c.status == 0)
                routes["strong " + c.args[2] + " " + c.args[4]] = r.json["results"].toArray();
        }
    }
    // the same route, whether the ends were named by id or by position
    EXPECT_EQ(routes["route " + id('A') + " " + id('D')], routes["route " + pos('A') + " " + pos('D')]);
    EXPECT_EQ(routes["route " + id('A') + " " + id('D')].size(), 4);
    EXPECT_EQ(routes["strong " + id('A') + " " + id('D')], routes["strong " + pos('A') + " " + pos('D')]);
    EXPECT_FALSE(routes["strong " + id('A') + " " + id('D')].isEmpty());
    const QJsonArray toNearG = routes["route " + id('A') + " " + pos('G')];
    ASSERT_FALSE(toNearG.isEmpty());
    EXPECT_EQ(qint64(toNearG.last().toDouble()), p.at['F']->id());

    // no route and a GPX file asked for: nothing is written
    const CliRun gpx =
        cli({"route", "--db", db, "--from", id('A'), "--to", id('G'), "--gpx", dir.filePath("x.gpx")});
    EXPECT_EQ(gpx.status, 3);
    EXPECT_TRUE(gpx.err.contains("nothing written to")) << gpx.err.toStdString();
    EXPECT_FALSE(QFile::exists(dir.filePath("x.gpx")));
}

// Every subcommand that can find no route names exit 3 in its --help.
TEST(CliPlaces, HelpDocumentsTheExitCodes) {
    for (const char *command : {"route", "strong", "salesman"}) {
        const CliRun r = cli({command, "--help"});
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(r.out.contains("3: no route")) << r.out.toStdString();
        EXPECT_TRUE(r.out.contains("ID|LAT,LON")) << r.out.toStdString();
    }
}
