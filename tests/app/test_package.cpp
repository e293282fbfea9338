// The Debian package: built by CPack from this build, it holds the executables, the data, the
// desktop file and the icon, and the unpacked program keeps its settings in the user's
// configuration folder.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

QString output_of(const QString &program, const QStringList &args, const QString &cwd = QString(),
                  int *code = nullptr, const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment()) {
    QProcess p;
    p.setWorkingDirectory(cwd);
    p.setProcessEnvironment(env);
    p.start(program, args);
    p.waitForFinished(600000);
    if (code)
        *code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return QString::fromLocal8Bit(p.readAllStandardOutput() + p.readAllStandardError());
}

TEST(Package, HoldsTheProgramAndRunsUnpacked) {
    if (QStandardPaths::findExecutable("cpack").isEmpty() || QStandardPaths::findExecutable("dpkg").isEmpty())
        GTEST_SKIP() << "cpack or dpkg missing";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    int code = -1;
    const QString log = output_of("cpack", {"-G", "DEB", "-B", dir.path()}, MONTAVIO_BUILD_DIR, &code);
    ASSERT_EQ(code, 0) << log.toStdString();
    const QStringList debs = QDir(dir.path()).entryList({"montavio_*.deb"});
    ASSERT_EQ(debs.size(), 1) << log.toStdString();
    const QString deb = dir.filePath(debs[0]);

    const QString list = output_of("dpkg", {"-c", deb});
    for (const char *file : {"./usr/bin/montavio", "./usr/bin/montavio-cli", "./usr/share/montavio/demo/andorra.mvo",
                             "./usr/share/montavio/hgt/N42E001.hgt", "./usr/share/montavio/symbols/",
                             "./usr/share/applications/montavio.desktop",
                             "./usr/share/icons/hicolor/scalable/apps/montavio.svg",
                             "./usr/share/montavio/web/index.html", "./usr/share/montavio/web/leaflet/leaflet.js"})
        EXPECT_TRUE(list.contains(file)) << file;
    const QString depends = output_of("dpkg", {"-f", deb, "Depends"});
    EXPECT_TRUE(depends.contains("libqt5widgets5")) << depends.toStdString();

    const QString root = dir.filePath("root");
    ASSERT_EQ(QProcess::execute("dpkg", {"-x", deb, root}), 0);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QString home = dir.filePath("home");
    QDir().mkpath(home);
    env.insert("HOME", home);
    env.remove("XDG_CONFIG_HOME");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    const QString usage = output_of(root + "/usr/bin/montavio-cli", {"route", "--help"}, dir.path(), &code, env);
    EXPECT_EQ(code, 0) << usage.toStdString();
    EXPECT_TRUE(usage.contains("route --db")) << usage.toStdString();

    // the installed program opens its demo region and keeps its settings in ~/.config
    const QString png = dir.filePath("demo.png");
    const QString run = output_of(root + "/usr/bin/montavio", {"-b=1.40,42.42,1.79,42.66", "-m=300,200," + png, "close"},
                                  dir.path(), &code, env);
    EXPECT_EQ(code, 1) << run.toStdString();
    EXPECT_TRUE(QFile::exists(png));
    EXPECT_TRUE(QFile::exists(home + "/.config/montavio/settings.stg"));
    EXPECT_FALSE(QFile::exists(root + "/usr/bin/settings.stg"));
}

} // namespace
