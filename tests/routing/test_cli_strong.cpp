/*
 * Runs the strong command of montavio-cli as a child process and holds its JSON, error text and
 * exit codes against what the library computes in this process. For the demo region a
 * StrongCalculation with the same start, end and settings gives the expected tracks, matched to
 * the tool's list by step index. Runs without an end, with a settings file and with bad arguments
 * or unreadable databases follow.
 */
#include "network/mvo_file.h"
#include "network/osm.h"
#include "routing/strong_calc.h"
#include "common/settings.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

struct CliResult {
    int status = -1;
    QJsonObject json;
    QString out, err;
};

// Reading the output empties the process's buffer, so the text is kept in out and the JSON is
// parsed from that copy. Output that is no JSON object leaves json empty, and lookups in it then
// give 0 or an empty array instead of failing.
CliResult cli(const QStringList &args) {
    QProcess p;
    p.start(MONTAVIO_CLI, QStringList{"strong"} + args);
    p.waitForFinished(120000);
    CliResult r;
    r.status = p.exitCode();
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.json = QJsonDocument::fromJson(r.out.toUtf8()).object();
    r.err = QString::fromLocal8Bit(p.readAllStandardError());
    return r;
}

} // namespace

// The tool gives the window's results: the same steps, lengths and crossroads.
TEST(CliStrong, ResultsOfTheDemoRegionAsJson) {
    const QString mvo = MONTAVIO_DATA "/demo/andorra.mvo";
    OSM db;
    if (!load_mvo_file(db, mvo).complete)
        GTEST_SKIP() << "no demo database";
    float km = 1e10f;
    KOO *a = db.nearest_crossroad(42.57013, 1.48727, 0, 4, km);
    km = 1e10f;
    KOO *b = db.nearest_crossroad(42.50612, 1.53173, 0, 4, km);
    StrongRequest req;
    req.network = &db;
    req.start = a;
    req.end = b;
    req.settings = STRONGsettings::defaults(STRONGsettings::M);
    // The M defaults and step 60 have to match --kind m and --step 60 below, or the two sides
    // would sort tracks into different steps.
    req.settings.step = 60;
    StrongResults expected;
    StrongCalculation(req, expected).run();

    const CliResult r = cli({"--db", mvo, "--from", QString::number(a->id()), "--to", QString::number(b->id()), "--kind",
                       "m", "--step", "60"});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    const QJsonArray list = r.json["results"].toArray();
    // Steps without a track are empty optionals and the tool leaves them out, so the list is
    // counted against the filled ones and each entry carries its own index.
    int present = 0;
    for (const auto &t : expected.results)
        present += t.has_value();
    ASSERT_EQ(list.size(), present);
    ASSERT_GT(present, 3);
    for (const QJsonValue &v : list) {
        const QJsonObject o = v.toObject();
        const int i = o["index"].toInt();
        ASSERT_TRUE(expected.results[size_t(i)]);
        const Track &t = *expected.results[size_t(i)];
        EXPECT_NEAR(o["length_km"].toDouble(), t.length(), 0.001);
        // Step i covers ascents from i * 60 up to (i + 1) * 60 metres, so index 3 means 180 to
        // 240; the 0.1 leaves room for rounding.
        EXPECT_GE(o["ascent_m"].toDouble(), i * 60 - 0.1);
        EXPECT_LT(o["ascent_m"].toDouble(), (i + 1) * 60 + 0.1);
        EXPECT_GE(o["points"].toDouble(), 0.0);
        const QJsonArray ids = o["crossroads"].toArray();
        ASSERT_GE(ids.size(), 2);
        EXPECT_EQ(qint64(ids.first().toDouble()), a->id());
        EXPECT_EQ(qint64(ids.last().toDouble()), b->id());
    }
    // an open end in c-mode gives results from the start
    const CliResult open = cli({"--db", mvo, "--from", QString::number(a->id()), "--kind", "c"});
    ASSERT_EQ(open.status, 0) << open.err.toStdString();
    EXPECT_GT(open.json["results"].toArray().size(), 0);

    // the records of a window settings file: an s-mode of 100 Hm steps up to 1000 Hm
    QTemporaryDir dir;
    // The zeroed buffer ends right behind the C record; just the S record is filled in, at its own
    // offset.
    QByteArray stored(int(settings_layout::kStrongC + STRONGsettings::kRecordSize), '\0');
    STRONGsettings s = STRONGsettings::defaults(STRONGsettings::S);
    s.step = 100;
    s.maxTotal = 1000;
    s.toBytes(reinterpret_cast<uint8_t *>(stored.data()) + settings_layout::kStrongS);
    QFile file(dir.filePath("settings.stg"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(stored) == stored.size());
    file.close();
    const CliResult mine =
        cli({"--db", mvo, "--from", QString::number(a->id()), "--kind", "s", "--settings", file.fileName()});
    ASSERT_EQ(mine.status, 0) << mine.err.toStdString();
    const QJsonArray steps = mine.json["results"].toArray();
    ASSERT_GT(steps.size(), 3);
    for (const auto &v : steps) {
        const int i = v.toObject()["index"].toInt();
        // No --step is given, so the steps come from the file: 1000 / 100 makes 10 the highest
        // index.
        EXPECT_LE(i, 10);
        EXPECT_GE(v.toObject()["ascent_m"].toDouble(), i * 100 - 0.1);
        EXPECT_LT(v.toObject()["ascent_m"].toDouble(), (i + 1) * 100 + 0.1);
    }
    // a file too short to hold the records: one line why
    ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(stored.left(600)) == 600);
    // WriteOnly cut off the old content, so the file is now exactly 600 bytes long once closed.
    file.close();
    const CliResult shortFile =
        cli({"--db", mvo, "--from", QString::number(a->id()), "--kind", "c", "--settings", file.fileName()});
    EXPECT_EQ(shortFile.status, 1);
    EXPECT_TRUE(shortFile.err.startsWith("strong: cannot read the STRONG settings from"))
        << shortFile.err.toStdString();
}

TEST(CliStrong, BadArgumentsGiveOneLineAndAnExitCode) {
    const QString mvo = MONTAVIO_DATA "/demo/andorra.mvo";
    struct Case {
        QStringList args;
        int status;
    };
    // Status 2 is for arguments refused as such, like the reversed window 4..2; status 1 is for
    // well-formed ones whose crossroad or database cannot be found.
    const Case cases[] = {{{"--db", mvo}, 2},
                          {{"--db", mvo, "--from", "1", "--kind", "x"}, 2},
                          {{"--db", mvo, "--from", "1", "--step", "0"}, 2},
                          {{"--db", mvo, "--from", "1", "--types", "4..2"}, 2},
                          {{"--db", mvo, "--from", "123456789012"}, 1},
                          {{"--db", "/no/such.mvo", "--from", "1"}, 1}};
    for (const Case &c : cases) {
        const CliResult r = cli(c.args);
        EXPECT_EQ(r.status, c.status) << c.args.join(' ').toStdString();
        EXPECT_EQ(r.err.trimmed().count('\n'), 0) << r.err.toStdString();
        EXPECT_TRUE(r.err.startsWith("strong: ") || r.err.contains("strong")) << r.err.toStdString();
        EXPECT_TRUE(r.out.isEmpty());
    }
    // a database that cannot be opened: the line says why
    for (const QString &db : {QString("/no/such.mvo"), QString(MONTAVIO_DATA)}) {
        // The second path is a folder, so it exists and still cannot be read as a database.
        const CliResult r = cli({"--db", db, "--from", "1"});
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(r.err.startsWith("strong: cannot read " + db + ": ")) << r.err.toStdString();
    }
    const CliResult help = cli({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE((help.out + help.err).contains("--from ID"));
}
