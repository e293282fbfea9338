// The program run with arguments, as a script runs it: every failure reaches standard error as
// one line naming the file, and a run with a failure ends with exit code 2.
#include "common/settings.h"
#include "network/mvo_file.h"
#include "network/osm.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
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

    // fileSizeLimitKb > 0: the run may write files of at most that size (writes beyond fail
    // with EFBIG, as on a full disk).
    Outcome run(const QStringList &args, int fileSizeLimitKb = 0) {
        QProcess p;
        p.setWorkingDirectory(dir.path());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        p.setProcessEnvironment(env);
        if (fileSizeLimitKb > 0) {
            // The toolkit's PNG writer does not free its buffers after a write error; a leak
            // check of sanitizer builds would report that, not ours.
            if (env.contains("ASAN_OPTIONS"))
                env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":detect_leaks=0");
            p.setProcessEnvironment(env);
            // sh -c 'trap "" XFSZ; ulimit -f N; exec "$0" "$@"' exe args...: the ignored signal
            // is inherited, so the write fails instead of killing the program
            QStringList shellArgs{"-c", QString("trap '' XFSZ; ulimit -f %1; exec \"$0\" \"$@\"")
                                            .arg(fileSizeLimitKb * 2), // dash counts 512-byte blocks
                                  exe};
            p.start("/bin/sh", shellArgs + args);
        } else {
            p.start(exe, args);
        }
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

QByteArray bytes_of(const QString &file) {
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST_F(ArgumentRuns, ASaveThatFailsMidwayKeepsThePreviousFile) {
    const QString demo = QString(MONTAVIO_DATA) + "/demo/andorra.mvo";
    // earlier versions of each file, and the settings of a first run
    ASSERT_EQ(run({"close"}).exitCode, 1);
    QFile settings(path("settings.stg"));
    ASSERT_TRUE(settings.open(QIODevice::ReadWrite));
    QByteArray oldSettings = settings.readAll();
    ASSERT_EQ(oldSettings.size(), 2912);
    oldSettings[2000] = char(oldSettings[2000] ^ 0x5a); // a byte no default has: shows a rewrite
    settings.seek(0);
    settings.write(oldSettings);
    settings.close();
    const QByteArray oldMvo(300000, 'm'), oldPng(200000, 'p');
    write("keep.mvo", oldMvo);
    write("keep.png", oldPng);
    const QStringList before = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);

    struct Case {
        const char *what;
        QStringList args;
        int limitKb;
        QString file, line;
        QByteArray old;
    };
    const std::vector<Case> cases = {
        {".mvo", {demo, "-d=" + path("keep.mvo"), "close"}, 100, "keep.mvo", "Cannot write the database", oldMvo},
        {"PNG", {demo, "-b=1.40,42.42,1.79,42.66", "-m=1200,900," + path("keep.png"), "close"}, 8, "keep.png",
         "Cannot write the map image", oldPng},
        {"settings.stg", {"close"}, 2, "settings.stg", "Cannot write the settings file", oldSettings},
    };
    for (const Case &c : cases) {
        // every run rewrites the settings at its end, so their "old" state is the one before the run
        const QByteArray old = bytes_of(path(c.file));
        ASSERT_EQ(old.size(), c.old.size()) << c.what;
        const Outcome r = run(c.args, c.limitKb);
        EXPECT_EQ(r.exitCode, 2) << c.what << "\n" << r.allErrors.toStdString();
        ASSERT_EQ(r.errorLines.size(), 1) << c.what << "\n" << r.allErrors.toStdString();
        EXPECT_TRUE(r.errorLines[0].contains(c.line)) << r.errorLines[0].toStdString();
        EXPECT_TRUE(r.errorLines[0].contains(c.file)) << r.errorLines[0].toStdString();
        EXPECT_EQ(bytes_of(path(c.file)), old) << c.what;
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), before) << c.what;
    }
    // without the limit the same runs succeed and replace the files
    const Outcome ok = run({demo, "-d=" + path("keep.mvo"), "-m=1200,900," + path("keep.png"), "close"});
    EXPECT_EQ(ok.exitCode, 1) << ok.allErrors.toStdString();
    EXPECT_GT(bytes_of(path("keep.mvo")).size(), 1000000);
    EXPECT_NE(bytes_of(path("keep.mvo")), oldMvo);
    EXPECT_TRUE(bytes_of(path("keep.png")).startsWith("\x89PNG"));
    EXPECT_NE(bytes_of(path("settings.stg")), oldSettings);
}

int crossroads_in(const QString &mvo) {
    OSM db;
    const MvoLoadResult r = load_mvo_file(db, mvo);
    EXPECT_TRUE(r.complete) << mvo.toStdString();
    return db.count_crossroads();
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

// --settings=FILE: the run reads FILE, loads no start-up database and writes no settings back,
// while a start without it loads the start-up database of its own settings file.
TEST_F(ArgumentRuns, OwnSettingsLoadNoStartUpDatabaseAndAreNotWrittenBack) {
    Settings s;
    load_settings(s, dir.filePath("none.stg")); // a first start's settings
    ASSERT_TRUE(s.setStartFile(MONTAVIO_DATA "/demo/andorra.mvo"));
    ASSERT_TRUE(save_settings(s, dir.filePath("settings.stg"))); // the portable program's own
    ASSERT_TRUE(save_settings(s, dir.filePath("given.stg")));
    const QByteArray given = [&] {
        QFile f(dir.filePath("given.stg"));
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();

    EXPECT_EQ(run({"-d=" + dir.filePath("own.mvo"), "close"}).exitCode, 1);
    OSM own;
    ASSERT_TRUE(load_mvo_file(own, dir.filePath("own.mvo")).complete);
    EXPECT_GT(own.count_crossroads(), 100); // the start-up database

    const Outcome child = run({"--settings=" + dir.filePath("given.stg"), "-d=" + dir.filePath("child.mvo"), "close"});
    EXPECT_EQ(child.exitCode, 1) << child.allErrors.toStdString();
    OSM empty;
    load_mvo_file(empty, dir.filePath("child.mvo"));
    EXPECT_EQ(empty.count_crossroads(), 0);
    QFile f(dir.filePath("given.stg"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), given); // not written back
    // A settings file that is not there counts as a first start and is not made.
    EXPECT_EQ(run({"--settings=" + dir.filePath("missing.stg"), "close"}).exitCode, 1);
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("missing.stg")));
}

} // namespace
