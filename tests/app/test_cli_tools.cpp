// montavio-cli import and render against the program's own -r= -d= and -m= on real data: the
// same files, byte for byte.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Runs the application and the command-line tool as child processes inside one temporary folder
// and compares the files they write. The unpacked OSM extract feeds both imports, and each side's
// database then feeds its own render, so the steps depend on each other in order and a failed
// setup step ends the test at once. The application must first find its tile folder in a patched
// settings file, while the tool gets the same folder as an argument. The tool's database is used
// again for the warning about missing tiles and for the error cases.
QByteArray bytes_of(const QString &file) {
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

struct Result {
    int code = -1;
    QString err;
};

// Waits up to five minutes. A crashed child gives -1 in place of its exit code, so it can't pass
// for a success with code 0. Only standard error is kept, because the checks below read files and
// messages.
Result run(const QString &program, const QStringList &args, const QString &cwd) {
    QProcess p;
    p.setWorkingDirectory(cwd);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("QT_QPA_PLATFORM"); // the command-line tool must choose a platform by itself
    p.setProcessEnvironment(env);
    p.start(program, args);
    EXPECT_TRUE(p.waitForFinished(300000));
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromLocal8Bit(p.readAllStandardError())};
}

TEST(CliTools, ImportAndRenderMatchTheProgramsArguments) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString hgt = QString(MONTAVIO_DATA) + "/hgt";
    QProcess gzip;
    // With -dc the unpacked text goes to standard output and the compressed test file stays as it
    // is.
    gzip.start("gzip", {"-dc", QString(MONTAVIO_TEST_DATA) + "/osm/gh-andorra.osm.gz"});
    ASSERT_TRUE(gzip.waitForFinished(60000));
    QFile osm(dir.filePath("andorra.osm"));
    ASSERT_TRUE(osm.open(QIODevice::WriteOnly));
    osm.write(gzip.readAllStandardOutput());
    // Closing flushes the buffered data. The child processes open this file by name and must see
    // all of it.
    osm.close();

    // the program, with its SRTM3 folder set in a fresh settings file
    const QString app = dir.filePath("montavio");
    // A copy is run because the settings file is looked for beside the executable further down.
    // That way the test changes only files in its temporary folder.
    ASSERT_TRUE(QFile::copy(MONTAVIO_APP, app));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    QProcess first;
    first.setProcessEnvironment(env);
    // This run must come before the patch below, which overwrites one field in the settings file
    // and leaves the bytes around it alone.
    first.start(app, {"close"});
    ASSERT_TRUE(first.waitForFinished(60000));
    QFile settings(dir.filePath("settings.stg"));
    // ReadWrite keeps the existing content. WriteOnly by itself would truncate the file and lose
    // all the other settings.
    ASSERT_TRUE(settings.open(QIODevice::ReadWrite));
    ASSERT_TRUE(settings.seek(640));
    // The added zero byte ends the string within the field, so a longer older value can't leave
    // its tail behind the new path.
    settings.write(hgt.toUtf8() + '\0');
    settings.close();

    // West, south, east, north in degrees. The whole box lies between 42 and 43 north and 1 and 2
    // east, so the single tile N42E001 covers it.
    const QString box = "1.40,42.42,1.79,42.66";
    QProcess program;
    program.setProcessEnvironment(env);
    program.setWorkingDirectory(dir.path());
    program.start(app, {"-r=" + osm.fileName(), "-b=" + box, "-d=" + dir.filePath("app.mvo"), "close"});
    ASSERT_TRUE(program.waitForFinished(300000));
    // The application ends a successful scripted run with 1, whereas the command-line tool ends
    // with 0.
    ASSERT_EQ(program.exitCode(), 1) << program.readAllStandardError().toStdString();
    program.start(app, {dir.filePath("app.mvo"), "-b=" + box, "-m=800,500," + dir.filePath("app.png"), "close"});
    ASSERT_TRUE(program.waitForFinished(300000));
    // Reading empties the channel, so the text is kept once for both checks that need it.
    const QString mapErr = program.readAllStandardError();
    ASSERT_EQ(program.exitCode(), 1) << mapErr.toStdString();
    EXPECT_FALSE(mapErr.contains("missing")) << "the tiles are there: " << mapErr.toStdString();

    const Result imported = run(MONTAVIO_CLI,
                                {"import", "--osm", osm.fileName(), "--hgt", hgt, "--resolution", "3", "--box", box,
                                 "--out", dir.filePath("cli.mvo")},
                                dir.path());
    ASSERT_EQ(imported.code, 0) << imported.err.toStdString();
    // The child's standard error is a pipe here, so no percentage may appear in it.
    EXPECT_FALSE(imported.err.contains('%')) << "progress only on a terminal: " << imported.err.toStdString();
    const QByteArray mvo = bytes_of(dir.filePath("app.mvo"));
    // An unreadable file comes back as an empty array, and two empty arrays are equal. The minimum
    // size keeps the comparison below from passing on nothing.
    EXPECT_GT(mvo.size(), 500000);
    EXPECT_EQ(bytes_of(dir.filePath("cli.mvo")), mvo);

    const Result rendered = run(MONTAVIO_CLI,
                                {"render", "--db", dir.filePath("cli.mvo"), "--hgt", hgt, "--box", box, "--size",
                                 "800,500", "--out", dir.filePath("cli.png")},
                                dir.path());
    ASSERT_EQ(rendered.code, 0) << rendered.err.toStdString();
    // Each picture was drawn from the database of its own side, so this compares the whole chain
    // of import and render.
    EXPECT_EQ(bytes_of(dir.filePath("cli.png")), bytes_of(dir.filePath("app.png")));
    EXPECT_FALSE(rendered.err.contains("missing")) << rendered.err.toStdString();
    // A tile folder without the tiles of the box: the picture is still made, and the missing tiles
    // and their folder are named (a folder without any tile is an error of its own).
    QDir(dir.path()).mkdir("no-tiles");
    // The tile is copied under the name of another square, 10 north 10 east. The folder then holds
    // a tile, but the lookup for 42 north 1 east finds none.
    ASSERT_TRUE(QFile::copy(QDir(hgt).filePath("N42E001.hgt"), dir.filePath("no-tiles/N10E010.hgt")));
    const Result flat = run(MONTAVIO_CLI,
                            {"render", "--db", dir.filePath("cli.mvo"), "--hgt", dir.filePath("no-tiles"),
                             "--box", box, "--size", "80,50", "--out", dir.filePath("flat.png")},
                            dir.path());
    ASSERT_EQ(flat.code, 0) << flat.err.toStdString();
    EXPECT_TRUE(flat.err.startsWith("render: warning: Height tiles missing in " +
                                    QDir::toNativeSeparators(dir.filePath("no-tiles")) + ": N42E001.hgt"))
        << flat.err.toStdString();

    // failures: a clear line and a non-zero exit, nothing written
    struct Case {
        QStringList args;
        QString says;
    };
    const std::vector<Case> failures = {
        {{"import", "--osm", dir.filePath("missing.osm"), "--out", dir.filePath("x.mvo")}, "does not exist"},
        {{"import", "--osm", osm.fileName()}, "--out are required"},
        {{"render", "--db", dir.filePath("missing.mvo"), "--box", box, "--size", "10,10", "--out",
          dir.filePath("x.png")},
         "cannot read"},
        {{"render", "--db", dir.filePath("cli.mvo"), "--box", box, "--size", "10,10", "--out",
          dir.filePath("no/such/x.png")},
         "cannot write"},
    };
    for (const Case &c : failures) {
        const Result r = run(MONTAVIO_CLI, c.args, dir.path());
        EXPECT_NE(r.code, 0) << c.args.join(' ').toStdString();
        EXPECT_TRUE(r.err.contains(c.says)) << r.err.toStdString();
        // Trimming drops the final line end, so zero remaining line breaks means at most one line
        // of message.
        EXPECT_EQ(r.err.trimmed().count('\n'), 0) << r.err.toStdString();
    }
    // These are the output names given in the first case and in the render from a missing
    // database.
    EXPECT_FALSE(QFile::exists(dir.filePath("x.mvo")));
    EXPECT_FALSE(QFile::exists(dir.filePath("x.png")));
}

} // namespace
