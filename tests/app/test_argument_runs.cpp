// The program run with arguments, as a script runs it: every failure reaches standard error as
// one line naming the file, and a run with a failure ends with exit code 2.
#include "network/mvo_file.h"
#include "network/osm.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

struct Outcome {
    int exitCode = -1;
    QStringList errorLines; // the program's own lines on standard error
    QString allErrors;
};

// The executable is copied into a fresh folder so that its settings file starts from the
// defaults and no run leaves one behind in the build tree.
class ArgumentRuns : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        exe = dir.filePath("montavio");
        ASSERT_TRUE(QFile::copy(MONTAVIO_APP, exe));
    }

    Outcome run(const QStringList &args) {
        QProcess p;
        p.setWorkingDirectory(dir.path());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        p.setProcessEnvironment(env);
        p.start(exe, args);
        EXPECT_TRUE(p.waitForFinished(120000));
        Outcome r;
        r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.allErrors = QString::fromLocal8Bit(p.readAllStandardError());
        for (const QString &line : r.allErrors.split('\n'))
            if (line.startsWith("montavio: ") && !line.startsWith("montavio: warning: "))
                r.errorLines << line;
        return r;
    }

    QString path(const QString &name) const { return dir.filePath(name); }

    void write(const QString &name, const QByteArray &bytes) {
        QFile f(path(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }

    static QByteArray gunzip(const QString &file) {
        QProcess gzip;
        gzip.start("gzip", {"-dc", file});
        gzip.waitForFinished(60000);
        return gzip.readAllStandardOutput();
    }

    QTemporaryDir dir;
    QString exe;
};

TEST_F(ArgumentRuns, EachFailureIsOneLineOnStandardErrorAndExitCodeTwo) {
    QFile demo(QString(MONTAVIO_DATA) + "/demo/andorra.mvo");
    ASSERT_TRUE(demo.open(QIODevice::ReadOnly));
    const QByteArray mvo = demo.readAll();
    write("cut.mvo", mvo.left(mvo.size() / 3));
    write("garbage.osm", QByteArray(4000, '\x07') + "no markup at all");
    const QByteArray monaco = gunzip(QString(MONTAVIO_TEST_DATA) + "/osm/gh-monaco.osm.gz");
    ASSERT_GT(monaco.size(), 100000);
    write("cut.osm", monaco.left(monaco.size() / 2));
    const QString demoPath = demo.fileName();

    struct Case {
        const char *what;
        QStringList args;
        QString named; // the file the line must name
        QString reason;
    };
    const QString noDir = path("no-such-folder");
    const std::vector<Case> cases = {
        {"missing database", {path("missing.mvo"), "close"}, "missing.mvo", "no such file"},
        {"truncated database", {path("cut.mvo"), "close"}, "cut.mvo", "loaded up to a fault"},
        {"missing extract", {"-r=" + path("missing.osm"), "close"}, "missing.osm", "does not exist"},
        {"garbage extract", {path("garbage.osm"), "close"}, "garbage.osm", "no OpenStreetMap data"},
        {"truncated extract", {"-r=" + path("cut.osm"), "close"}, "cut.osm", "truncated"},
        {"failed save", {demoPath, "-d=" + noDir + "/x.mvo", "close"}, "x.mvo", "Cannot write"},
        {"failed map image", {demoPath, "-m=200,100," + noDir + "/x.png", "close"}, "x.png", "Cannot write"},
        {"unknown argument", {"--frobnicate", "close"}, "--frobnicate", "Unknown argument"},
    };
    for (const Case &c : cases) {
        const Outcome r = run(c.args);
        EXPECT_EQ(r.exitCode, 2) << c.what << "\n" << r.allErrors.toStdString();
        if (c.reason == "Unknown argument") { // reported by the batch message provider
            EXPECT_TRUE(r.allErrors.contains(c.named)) << c.what;
            continue;
        }
        ASSERT_EQ(r.errorLines.size(), 1) << c.what << "\n" << r.allErrors.toStdString();
        EXPECT_TRUE(r.errorLines[0].contains(c.named)) << c.what << ": " << r.errorLines[0].toStdString();
        EXPECT_TRUE(r.errorLines[0].contains(c.reason)) << c.what << ": " << r.errorLines[0].toStdString();
    }
    // a failure in a run without "close" still ends the program with 2 when the window closes;
    // the same runs without a failure exit as before: 1 after "close" closed the window
    const Outcome good = run({demoPath, "-m=200,100," + path("ok.png"), "close"});
    EXPECT_EQ(good.exitCode, 1) << good.allErrors.toStdString();
    EXPECT_TRUE(good.errorLines.isEmpty()) << good.allErrors.toStdString();
    EXPECT_TRUE(QFile::exists(path("ok.png")));
}

int crossroads_in(const QString &mvo) {
    OSM db;
    const MvoLoadResult r = load_mvo_file(db, mvo);
    EXPECT_TRUE(r.complete) << mvo.toStdString();
    return db.count_crossroads();
}

QByteArray bytes_of(const QString &file) {
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST_F(ArgumentRuns, ExtractWithoutBoundsImportsARoutableNetwork) {
    const QByteArray monaco = gunzip(QString(MONTAVIO_TEST_DATA) + "/osm/gh-monaco.osm.gz");
    ASSERT_FALSE(monaco.contains("<bounds"));
    write("monaco.osm", monaco);
    QByteArray withBounds = monaco;
    const int root = withBounds.indexOf("<osm");
    const int afterRoot = withBounds.indexOf('>', root) + 1;
    withBounds.insert(afterRoot, "\n <bounds minlat=\"43.5\" minlon=\"7.3\" maxlat=\"43.8\" maxlon=\"7.6\"/>");
    write("bounded.osm", withBounds);

    // the typical batch call, with and without a window
    const Outcome boxed = run({"-r=" + path("monaco.osm"), "-b=7.38,43.51,7.51,43.76", "-d=" + path("boxed.mvo"), "close"});
    EXPECT_EQ(boxed.exitCode, 1) << boxed.allErrors.toStdString();
    // no tile folder is set: the missing tile is named
    EXPECT_TRUE(boxed.allErrors.contains("N43E007.hgt")) << boxed.allErrors.toStdString();
    const Outcome plain = run({"-r=" + path("monaco.osm"), "-d=" + path("plain.mvo"), "close"});
    EXPECT_EQ(plain.exitCode, 1) << plain.allErrors.toStdString();
    const Outcome bounded = run({"-r=" + path("bounded.osm"), "-d=" + path("bounded.mvo"), "close"});
    EXPECT_EQ(bounded.exitCode, 1) << bounded.allErrors.toStdString();

    const int n = crossroads_in(path("plain.mvo"));
    EXPECT_GT(n, 200);
    EXPECT_EQ(crossroads_in(path("boxed.mvo")), n);
    EXPECT_EQ(bytes_of(path("bounded.mvo")), bytes_of(path("plain.mvo")));

    // an explicit window decides what is saved, whatever the file said
    const Outcome half = run({"-r=" + path("bounded.osm"), "-b=7.40,43.70,7.425,43.80", "-d=" + path("half.mvo"), "close"});
    EXPECT_EQ(half.exitCode, 1);
    const int inHalf = crossroads_in(path("half.mvo"));
    EXPECT_GT(inHalf, 0);
    EXPECT_LT(inHalf, n);

    // and the command-line router finds a way across the imported town
    QProcess cli;
    cli.start(MONTAVIO_CLI, {"route", "--db", path("plain.mvo"), "--from", "43.735,7.42", "--to", "43.74,7.425"});
    ASSERT_TRUE(cli.waitForFinished(60000));
    EXPECT_EQ(cli.exitCode(), 0) << cli.readAllStandardError().toStdString();
    const QJsonObject result = QJsonDocument::fromJson(cli.readAllStandardOutput()).object();
    EXPECT_TRUE(result["found"].toBool());
    EXPECT_GT(result["length_km"].toDouble(), 0.5);
}

} // namespace
