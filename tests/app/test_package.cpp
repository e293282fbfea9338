// The Debian package: built by CPack from this build, it holds the executables, the data, the
// desktop file and the icon, lintian accepts it, and the unpacked program keeps its settings in
// the user's configuration folder.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Builds the package with CPack in a temporary folder, inspects the archive with dpkg and lintian,
// then unpacks it and runs its programs from there. The listing is checked before unpacking, and
// the checks on single files read the unpacked tree, so extraction must come first. External tools
// go through one helper that returns their output as text and, on request, their exit code. The
// last part runs with a home folder of its own, so that the place where settings are written can
// be observed.
QString output_of(const QString &program, const QStringList &args, const QString &cwd = QString(),
                  int *code = nullptr,
                  const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment()) {
    QProcess p;
    // An empty path, the default, leaves the child in the directory of the test process.
    p.setWorkingDirectory(cwd);
    p.setProcessEnvironment(env);
    p.start(program, args);
    p.waitForFinished(600000);
    // A crash is reported as -1. Callers that pass no pointer judge the run by its text alone.
    if (code)
        *code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    // The two streams are joined one after the other, standard output first, and not in the order
    // in which they were written.
    return QString::fromLocal8Bit(p.readAllStandardOutput() + p.readAllStandardError());
}

// A file that can't be opened reads as an empty string, so a check for required text fails with
// its own message.
QString read_file(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Errors and warnings fail; info, pedantic and overridden tags may stay.
void expect_lintian_clean(const QString &deb) {
    // A missing lintian counts as a failure, while a missing cpack or dpkg only skips the test.
    if (QStandardPaths::findExecutable("lintian").isEmpty()) {
        ADD_FAILURE() << "lintian missing (tools/deps.sh installs it)";
        return;
    }
    int code = -1;
    const QString report = output_of("lintian", {"--fail-on", "error,warning", deb}, QString(), &code);
    // Tag lines begin with a letter and a colon, E for errors and W for warnings. Picking them out
    // keeps the failure message short, and the exit code is checked separately.
    const QStringList complaints = report.split('\n').filter(QRegularExpression("^[EW]: "));
    EXPECT_EQ(code, 0) << report.toStdString();
    EXPECT_TRUE(complaints.isEmpty()) << complaints.join('\n').toStdString();
}

// What lintian does not judge: the computed dependencies, the viewer shipped once, the
// desktop file's type defined, and the data licences named in the copyright file.
void expect_debian_details(const QString &deb, const QString &root) {
    const QString depends = output_of("dpkg", {"-f", deb, "Depends"});
    for (const char *package : {"libqt5widgets5", "zlib1g", "libbz2-1.0", "fonts-liberation"})
        EXPECT_TRUE(depends.contains(package)) << package << " in " << depends.toStdString();
    const QString recommends = output_of("dpkg", {"-f", deb, "Recommends"});
    for (const char *package : {"osmctools", "parallel"})
        EXPECT_TRUE(recommends.contains(package)) << package << " in " << recommends.toStdString();

    const QString list = output_of("dpkg", {"-c", deb});
    // The line end in the pattern ties the match to the end of a path, so ".map" in the middle of
    // a name doesn't count.
    EXPECT_FALSE(list.contains(".map\n")) << "source maps shipped";
    EXPECT_FALSE(list.contains("leaflet-src")) << "second copy of Leaflet shipped";

    const QString desktop = read_file(root + "/usr/share/applications/montavio.desktop");
    const QRegularExpressionMatch mime =
        QRegularExpression("^MimeType=(.*)$", QRegularExpression::MultilineOption).match(desktop);
    // A desktop file without a MimeType line claims no types, so there is nothing to define.
    if (mime.hasMatch()) {
        QString defined;
        // The definitions may be spread over several files, so their text is joined before the
        // search. Subfolders are not entered.
        for (QDirIterator it(root + "/usr/share/mime/packages", {"*.xml"}, QDir::Files); it.hasNext();)
            defined += read_file(it.next());
        // The list is usually closed by a semicolon. Without SkipEmptyParts, "a/b;c/d;" would give
        // a third, empty type that no file defines.
        for (const QString &type : mime.captured(1).split(';', Qt::SkipEmptyParts))
            EXPECT_TRUE(defined.contains("type=\"" + type + "\""))
                << "undefined MIME type " << type.toStdString();
    }

    const QString copyright = read_file(root + "/usr/share/doc/montavio/copyright");
    EXPECT_TRUE(
        copyright.startsWith("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"));
    // The line ends on both sides demand the whole line, so a longer licence name that begins the
    // same way is no match.
    for (const char *licence : {"Expat", "ODbL-1.0", "public-domain", "BSD-2-clause", "CC0-1.0"})
        EXPECT_TRUE(copyright.contains(QString("\nLicense: ") + licence + "\n")) << licence;
}

TEST(Package, HoldsTheProgramPassesLintianAndRunsUnpacked) {
    if (QStandardPaths::findExecutable("cpack").isEmpty() || QStandardPaths::findExecutable("dpkg").isEmpty())
        GTEST_SKIP() << "cpack or dpkg missing";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    int code = -1;
    // CPack runs in the build folder, where its configuration lies, and -B sends the result to the
    // temporary folder. Packages left from earlier builds therefore can't be picked up.
    const QString log = output_of("cpack", {"-G", "DEB", "-B", dir.path()}, MONTAVIO_BUILD_DIR, &code);
    ASSERT_EQ(code, 0) << log.toStdString();
    const QStringList debs = QDir(dir.path()).entryList({"montavio_*.deb"});
    // Exactly one match is needed before the first entry is taken below.
    ASSERT_EQ(debs.size(), 1) << log.toStdString();
    const QString deb = dir.filePath(debs[0]);

    const QString list = output_of("dpkg", {"-c", deb});
    for (const char *file :
         {"./usr/bin/montavio", "./usr/bin/montavio-cli", "./usr/share/montavio/demo/andorra.mvo",
          "./usr/share/montavio/hgt/N42E001.hgt", "./usr/share/montavio/symbols/",
          "./usr/share/applications/montavio.desktop", "./usr/share/icons/hicolor/scalable/apps/montavio.svg",
          "./usr/share/montavio/web/index.html", "./usr/share/montavio/web/leaflet/leaflet.js"})
        EXPECT_TRUE(list.contains(file)) << file;

    const QString root = dir.filePath("root");
    // dpkg -x only extracts the files. Nothing is installed on the system, no maintainer script
    // runs and no root rights are needed.
    ASSERT_EQ(QProcess::execute("dpkg", {"-x", deb, root}), 0);
    expect_debian_details(deb, root);
    expect_lintian_clean(deb);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QString home = dir.filePath("home");
    QDir().mkpath(home);
    env.insert("HOME", home);
    // When this variable is set it takes precedence over ~/.config, and the settings would land
    // outside the temporary home.
    env.remove("XDG_CONFIG_HOME");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    const QString usage =
        output_of(root + "/usr/bin/montavio-cli", {"route", "--help"}, dir.path(), &code, env);
    EXPECT_EQ(code, 0) << usage.toStdString();
    EXPECT_TRUE(usage.contains("route --db")) << usage.toStdString();

    // the installed program opens its demo region and keeps its settings in ~/.config
    const QString png = dir.filePath("demo.png");
    // No database is named on the command line, so the picture depends on the program finding its
    // packaged demo data relative to the unpacked tree.
    const QString run =
        output_of(root + "/usr/bin/montavio", {"-b=1.40,42.42,1.79,42.66", "-m=300,200," + png, "close"},
                  dir.path(), &code, env);
    // As in its other scripted runs, 1 is the application's code for success.
    EXPECT_EQ(code, 1) << run.toStdString();
    EXPECT_TRUE(QFile::exists(png));
    EXPECT_TRUE(QFile::exists(home + "/.config/montavio/settings.stg"));
    // In a real installation this folder belongs to root, so settings beside the executable could
    // not be written by a normal user.
    EXPECT_FALSE(QFile::exists(root + "/usr/bin/settings.stg"));
}

} // namespace
