// What every subcommand of montavio-cli shares, run as a script runs it: height folders that do
// not serve are errors, figures carry no float noise, the web viewer is published without build
// files, and montavio's own --help needs no display.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace {

// The tests start the built executables as child processes and judge them by what an Outcome holds
// and by the files left on disk. cli() sets up the environment for montavio-cli and passes on to
// run(), which waits for the end and collects both streams; the help test calls run() directly
// because it needs environments of its own. Tests that write files do so in a temporary folder of
// their own, so they depend on no order.
struct Outcome {
    // Stays -1 for a run that crashed or did not finish in time. The tests expect 0, 1 or 2, so
    // such a run cannot pass for an expected result.
    int code = -1;
    QString out, err;
};

Outcome run(const QString &program, const QStringList &args, const QProcessEnvironment &env) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    // Five minutes is the limit for one run. waitForFinished also returns false for a program that
    // could not be started, so that case takes this branch too.
    if (!p.waitForFinished(300000)) {
        p.kill();
        // Waits for the killed child to be gone before the QProcess is destroyed.
        p.waitForFinished();
        // ADD_FAILURE instead of a FAIL or ASSERT macro: those return without a value, which a
        // function returning an Outcome does not allow.
        ADD_FAILURE() << "still running: " << args.join(' ').toStdString();
        return {};
    }
    // exitCode() means something only after a normal exit, so a crash is mapped to -1 first.
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            QString::fromUtf8(p.readAllStandardOutput()), QString::fromLocal8Bit(p.readAllStandardError())};
}

Outcome cli(const QStringList &args) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    return run(MONTAVIO_CLI, args, env);
}

const QString kDemo = QString(MONTAVIO_DATA) + "/demo/andorra.mvo";
const QString kHgt = QString(MONTAVIO_DATA) + "/hgt";

// Numbers of a JSON text whose decimals go beyond what their unit holds, as "key=value".
QStringList noisy_numbers(const QString &json) {
    // At most one suffix fits a key: "length_km" ends in "_km" but not in "_m", so the order of
    // the map does not matter.
    static const std::map<QString, int> decimals = {{"_km", 3}, {"_m", 1}, {"_s", 1}, {"_w", 1}};
    // Groups: key, whole part, decimals, exponent. It matches only compact JSON, with no space
    // after the colon, and only numbers that directly follow a key, not the elements of an array.
    static const QRegularExpression number("\"(\\w+)\":(-?\\d+)(?:\\.(\\d+))?([eE][-+]?\\d+)?");
    QStringList noisy;
    for (auto it = number.globalMatch(json); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        const QString key = m.captured(1);
        int allowed = -1; // ids, counts and scores: not a figure of a unit
        for (const auto &[suffix, places] : decimals)
            if (key.endsWith(suffix))
                allowed = places;
        // "length_km":12.3400001 has 7 decimals where 3 are allowed and is listed as
        // length_km=12.3400001. An exponent counts as noise whatever the decimals, so
        // "time_s":1e-05 is listed too.
        if (allowed >= 0 && (!m.captured(4).isEmpty() || m.captured(3).size() > allowed))
            noisy << key + "=" + m.captured(0).section(':', 1);
    }
    return noisy;
}

} // namespace

TEST(CliConventions, HeightFoldersThatDoNotServeAreErrors) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString missing = dir.filePath("no-such-folder");
    const QString empty = dir.filePath("empty");
    ASSERT_TRUE(QDir().mkpath(empty));
    QFile note(empty + "/README.txt"); // a folder with files, but no tile
    ASSERT_TRUE(note.open(QIODevice::WriteOnly));
    note.close();
    const QString osm = QString(MONTAVIO_TEST_DATA) + "/osm/gh-bautzen.osm";
    const QString box = "1.50,42.50,1.55,42.55";
    for (const QString &folder : {missing, empty}) {
        // The other arguments name existing data and outputs inside the temporary folder, which
        // leaves the height folder as the reason to fail.
        const QList<QStringList> commands = {
            {"import", "--osm", osm, "--hgt", folder, "--out", dir.filePath("x.mvo")},
            {"render", "--db", kDemo, "--hgt", folder, "--box", box, "--size", "20,20", "--out",
             dir.filePath("x.png")},
            {"tiles", "--db", kDemo, "--hgt", folder, "--box", box, "--zoom", "12", "--out",
             dir.filePath("tiles")},
            {"climbs", "--db", kDemo, "--hgt", folder},
            {"summits", "--hgt", folder, "--cell", "42,1"},
            {"batch-plan", "--region", osm, "--out", dir.filePath("batch"), "--hgt", folder},
        };
        for (const QStringList &args : commands) {
            SCOPED_TRACE(args.join(' ').toStdString());
            const Outcome r = cli(args);
            EXPECT_EQ(r.code, 2);
            EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
            // Exactly one line break: a second line fails, and so does a message that does not end
            // its line.
            EXPECT_EQ(r.err.count('\n'), 1) << r.err.toStdString();
            EXPECT_TRUE(r.err.startsWith(args.first() + ": height folder " + folder)) << r.err.toStdString();
        }
    }
    // All twelve runs shared these output names, so one check after the loops covers them.
    // QFile::exists is true for folders as well, which "tiles" and "batch" would be.
    for (const char *left : {"x.mvo", "x.png", "tiles", "batch"})
        EXPECT_FALSE(QFile::exists(dir.filePath(left))) << left;

    // tiles missing inside a folder that holds others stay a warning
    const Outcome monaco = cli({"import", "--osm", QString(MONTAVIO_TEST_DATA) + "/osm/gh-monaco.osm.gz",
                                "--hgt", kHgt, "--out", dir.filePath("monaco.mvo")});
    EXPECT_EQ(monaco.code, 0) << monaco.err.toStdString();
    EXPECT_TRUE(monaco.err.contains("import: warning: ")) << monaco.err.toStdString();
    EXPECT_TRUE(QFile::exists(dir.filePath("monaco.mvo")));
}

TEST(CliConventions, FiguresCarryNoFloatNoise) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile script(dir.filePath("tour.jsonl"));
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write("{\"click\": [42.5078, 1.5211]}\n{\"click\": [42.5058, 1.5250]}\n{\"key\": \"T\"}\n"
                 "{\"click\": [42.5100, 1.5285]}\n");
    // Closing flushes the script to disk before the child opens it by name.
    script.close();
    const QList<QStringList> commands = {
        {"plan", "--db", kDemo, "--script", script.fileName()},
        {"route", "--db", kDemo, "--from", "42.5063,1.5218", "--to", "42.567,1.598", "--mode", "flat"},
        {"route", "--db", kDemo, "--from", "42.5063,1.5218", "--to", "42.567,1.598", "--mode", "time"},
        {"strong", "--db", kDemo, "--from", "42.57013,1.48727", "--to", "42.50612,1.53173", "--step", "100"},
        {"salesman", "--db", kDemo, "--customer", "42.5078,1.5211:42.5085,1.5235", "--customer",
         "42.5058,1.5250:42.5050,1.5240"},
        {"climbs", "--db", kDemo, "--hgt", kHgt},
        {"analyse", QString(MONTAVIO_TEST_DATA) + "/gpx/gh-test1.gpx"},
        {"summits", "--hgt", QString(MONTAVIO_TEST_DATA) + "/hgt", "--cell", "42,1", "--top", "5"},
    };
    int withDecimals = 0;
    for (const QStringList &args : commands) {
        SCOPED_TRACE(args.join(' ').toStdString());
        const Outcome r = cli(args);
        ASSERT_EQ(r.code, 0) << r.err.toStdString();
        // fromJson gives a null document for text that does not parse, so the pattern checks below
        // run on valid JSON only.
        ASSERT_FALSE(QJsonDocument::fromJson(r.out.toUtf8()).isNull()) << r.out.toStdString();
        // the check itself must see figures: in every output, and with decimals in most
        EXPECT_TRUE(r.out.contains(QRegularExpression("\"\\w+_(km|m|s|w)\":-?\\d"))) << r.out.toStdString();
        // Adds 1 for an output with at least one decimal figure, else 0. Without this count,
        // output rounded to whole numbers would pass the noise check unnoticed.
        withDecimals += r.out.contains(QRegularExpression("\"\\w+_(km|m|s|w)\":-?\\d+\\.\\d"));
        EXPECT_EQ(noisy_numbers(r.out), QStringList()) << r.out.left(400).toStdString();
    }
    EXPECT_GE(withDecimals, 5);
}

TEST(CliConventions, WebPublishesTheViewerAndNothingElse) {
    const QDir build(QString(MONTAVIO_BUILD_DIR) + "/web");
    if (!QFile::exists(build.filePath("leaflet/leaflet.js")))
        GTEST_SKIP() << "the web viewer is not built (npm missing)";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const Outcome r = cli({"web", "--base", dir.path()});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    // The initialiser belongs to expected alone; published starts empty.
    QSet<QString> published, expected = {"index.html", "viewer.js", "viewer.css", "montavio-index.json"};
    for (QDirIterator it(dir.path(), QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
        published << QDir(dir.path()).relativeFilePath(it.next());
    // Paths are taken relative to the build's web folder, so they begin with "leaflet/" just as
    // the published ones do.
    for (QDirIterator it(build.filePath("leaflet"), QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
        expected << build.relativeFilePath(it.next());
    // Comparing sets catches a file that was not published as well as one too many.
    EXPECT_EQ(published, expected);
    // The expected names come from the build itself, so a style sheet missing there would be
    // missing from both sets and the comparison would still hold.
    EXPECT_TRUE(published.contains("leaflet/leaflet.css"));
    // For the same reason a build file inside the leaflet folder would be in both sets; this loop
    // rejects it by name.
    for (const QString &f : published)
        EXPECT_FALSE(f.contains("cmake", Qt::CaseInsensitive) || f.startsWith("npm/") ||
                     f.contains("CMakeFiles"))
            << f.toStdString();
}

// A damaged extract: the reader's own notes may go to standard output, but standard error holds
// the one English line a script reads.
TEST(CliConventions, DamagedExtractGivesOneEnglishLine) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile whole(QString(MONTAVIO_TEST_DATA) + "/osm/gh-monaco.osm.gz");
    ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
    QFile cut(dir.filePath("cut.osm.gz"));
    ASSERT_TRUE(cut.open(QIODevice::WriteOnly));
    // Half of the compressed file: the gzip header is intact, but the stream breaks off inside the
    // data.
    cut.write(whole.read(whole.size() / 2));
    cut.close();
    QFile pbf(dir.filePath("broken.osm.pbf"));
    ASSERT_TRUE(pbf.open(QIODevice::WriteOnly));
    // A PBF file starts with a four-byte big-endian header length. Here it reads 0x7f7f7f7f, about
    // 2.1 billion, in a file of 64 bytes.
    pbf.write(QByteArray(64, '\x7f'));
    pbf.close();
    for (const QString &file : {cut.fileName(), pbf.fileName(), dir.filePath("missing.osm")}) {
        SCOPED_TRACE(file.toStdString());
        const Outcome r = cli({"import", "--osm", file, "--hgt", kHgt, "--out", dir.filePath("x.mvo")});
        // An extract that cannot be read ends with 1, unlike the 2 of an unusable height folder.
        EXPECT_EQ(r.code, 1);
        // warnings (height tiles missing) may come first; the failure is the one line besides them
        QStringList failures = r.err.split('\n', Qt::SkipEmptyParts);
        failures.erase(std::remove_if(failures.begin(), failures.end(),
                                      [](const QString &l) { return l.startsWith("import: warning: "); }),
                       failures.end());
        // Must stop the test on a mismatch, since failures[0] is read next.
        ASSERT_EQ(failures.size(), 1) << r.err.toStdString();
        EXPECT_TRUE(failures[0].startsWith("import: ")) << r.err.toStdString();
        EXPECT_TRUE(failures[0].contains(QFileInfo(file).fileName())) << r.err.toStdString();
        // Checked on the raw text because the split above drops the final line break.
        EXPECT_TRUE(r.err.endsWith('\n'));
        // only the German notes of the reader go to standard output
        EXPECT_FALSE(r.err.contains("Fehler")) << r.err.toStdString();
        EXPECT_FALSE(QFile::exists(dir.filePath("x.mvo")));
    }
}

// The window program's usage: printed and done, with the offscreen platform and with no
// platform or display at all.
TEST(AppHelp, PrintsTheArgumentsWithoutADisplay) {
    QProcessEnvironment offscreen = QProcessEnvironment::systemEnvironment();
    offscreen.insert("QT_QPA_PLATFORM", "offscreen");
    QProcessEnvironment bare = QProcessEnvironment::systemEnvironment();
    // Removes what the test inherits from a desktop session, which would otherwise supply the
    // display that this case has to do without.
    for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        bare.remove(name);
    for (const QProcessEnvironment &env : {offscreen, bare})
        for (const char *flag : {"--help", "-h"}) {
            // Not through cli(), which would set the offscreen platform in the bare case too.
            const Outcome r = run(MONTAVIO_APP, {flag}, env);
            EXPECT_EQ(r.code, 0) << r.err.toStdString();
            for (const char *line : {"-r=FILE.osm", "-b=LONMIN,LATMIN,LONMAX,LATMAX", "-d=FILE.mvo",
                                     "-m=W,H,FILE.png", "-a=DIR", "FILE.gpx, FILE.fit", "close"})
                EXPECT_TRUE(r.out.contains(line)) << line;
            EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();
        }
}
