// Recordings and GPX from scripts: montavio-cli analyse and route --gpx, and the program
// with a recording as its argument.
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Feeds recordings and route requests to the command-line tool and to the application, and judges
// them by exit code, standard output and standard error. Each test calls the same helper, which
// keeps the two streams apart because the analysis is JSON on standard output while messages
// belong on standard error. The tests share no files they write, so they can run in any order.
struct ProcessRun {
    int code = -1;
    QByteArray out;
    QString err;
};

ProcessRun run(const QString &program, const QStringList &args, const QString &cwd = QString()) {
    QProcess p;
    // Without a folder the child inherits the directory of the test process.
    if (!cwd.isEmpty())
        p.setWorkingDirectory(cwd);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    p.setProcessEnvironment(env);
    p.start(program, args);
    EXPECT_TRUE(p.waitForFinished(120000));
    // A crash becomes -1, which is neither 0 nor one of the application's codes checked below.
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput(),
            QString::fromLocal8Bit(p.readAllStandardError())};
}

QString data(const QString &name) { return QString(MONTAVIO_TEST_DATA) + "/" + name; }

} // namespace

TEST(TrackExchangeRuns, AnalysePrintsOneObjectWithNullsForMissingFields) {
    const ProcessRun ride = run(MONTAVIO_CLI, {"analyse", data("fit/Edge810-Vector-2013-08-16-15-35-10.fit")});
    ASSERT_EQ(ride.code, 0) << ride.err.toStdString();
    // Output that is not a JSON object parses to an empty object, and every key check below then
    // fails.
    const QJsonObject o = QJsonDocument::fromJson(ride.out).object();
    for (const char *key : {"points", "dropped_samples", "distance_km", "duration_s", "moving_s", "ascent_m",
                            "mean_power_w", "max_power_w", "np_w", "mean_hr", "trimp"})
        EXPECT_TRUE(o.contains(key)) << key;
    EXPECT_GT(o["points"].toInt(), 4000);
    EXPECT_EQ(o["dropped_samples"].toInt(), 0);
    // the Coros ride has 967 records without a position
    const ProcessRun coros = run(MONTAVIO_CLI, {"analyse", data("fit/coros-pace-2-cycling-misaligned-fields.fit")});
    ASSERT_EQ(coros.code, 0) << coros.err.toStdString();
    EXPECT_EQ(QJsonDocument::fromJson(coros.out).object()["dropped_samples"].toInt(), 967);
    // A null would fail here: this ride has power data, so the mean must be a number.
    EXPECT_TRUE(o["mean_power_w"].isDouble());
    // Moving time is a part of the total time and can at most equal it.
    EXPECT_GE(o["duration_s"].toDouble(), o["moving_s"].toDouble());

    const ProcessRun walk = run(MONTAVIO_CLI, {"analyse", data("gpx/srtmpy/setnjica-kod-karojbe.gpx")});
    ASSERT_EQ(walk.code, 0);
    const QJsonObject w = QJsonDocument::fromJson(walk.out).object();
    // The walk has no power or heart rate. isNull is false for an absent key, so this demands a
    // printed null and not a left-out field.
    EXPECT_TRUE(w["mean_power_w"].isNull());
    EXPECT_TRUE(w["mean_hr"].isNull());
    EXPECT_TRUE(w["trimp"].isNull());
    EXPECT_GT(w["distance_km"].toDouble(), 1);

    const ProcessRun missing = run(MONTAVIO_CLI, {"analyse", "/nonexistent/ride.fit"});
    EXPECT_NE(missing.code, 0);
    // A script reading standard output must not receive half an object when the file can't be
    // read.
    EXPECT_TRUE(missing.out.isEmpty());
    EXPECT_EQ(missing.err.trimmed().count('\n'), 0) << missing.err.toStdString();
    EXPECT_TRUE(run(MONTAVIO_CLI, {"analyse", "--help"}).out.contains("analyse FILE.gpx|FILE.fit"));
}

TEST(TrackExchangeRuns, RouteWritesTheSameGpxAsTheWindow) {
    QTemporaryDir dir;
    const QString gpx = dir.filePath("route.gpx");
    // Positions are given as latitude, longitude, the reverse of the longitude-first order of a
    // box.
    const ProcessRun r = run(MONTAVIO_CLI, {"route", "--db", QString(MONTAVIO_DATA) + "/demo/andorra.mvo", "--from",
                                     "42.5063,1.5218", "--to", "42.53,1.56", "--gpx", gpx});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    QFile f(gpx);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    EXPECT_TRUE(text.contains("<name>route</name>"));
    // More than ten points shows that the course of the road was written and not just the two
    // ends.
    EXPECT_GT(text.count("<trkpt "), 10);
    // The check against the GPX schema runs only where xmllint is installed. The text checks above
    // hold without it.
    if (!QStandardPaths::findExecutable("xmllint").isEmpty()) {
        const ProcessRun lint = run("xmllint", {"--noout", "--schema", data("schema/gpx.xsd"), gpx});
        EXPECT_EQ(lint.code, 0) << lint.err.toStdString();
    }
    // The request is the same as the successful one except for the output path, so the failure can
    // only come from writing the file.
    const ProcessRun bad = run(MONTAVIO_CLI, {"route", "--db", QString(MONTAVIO_DATA) + "/demo/andorra.mvo", "--from",
                                       "42.5063,1.5218", "--to", "42.53,1.56", "--gpx", "/nonexistent-dir/x.gpx"});
    EXPECT_NE(bad.code, 0);
    EXPECT_TRUE(bad.err.contains("/nonexistent-dir/x.gpx"));
}

TEST(TrackExchangeRuns, RecordingArgumentsAreAnalysed) {
    QTemporaryDir dir;
    const QString exe = dir.filePath("montavio");
    // The copy makes the temporary folder the program's own folder, apart from the build.
    ASSERT_TRUE(QFile::copy(MONTAVIO_APP, exe));
    // the height question and the unsaved-track question are answered No
    const ProcessRun ok = run(exe, {data("fit/garmin-fenix-5-bike.fit"), "close"}, dir.path());
    EXPECT_EQ(ok.code, 1) << ok.err.toStdString();
    EXPECT_FALSE(ok.err.contains("not available"));
    const ProcessRun bad = run(exe, {dir.filePath("missing.gpx"), "close"}, dir.path());
    // The application answers 1 after a normal scripted run and 2 when the recording can't be
    // opened, so the exact code matters here.
    EXPECT_EQ(bad.code, 2);
    EXPECT_TRUE(bad.err.contains("missing.gpx"));
}
