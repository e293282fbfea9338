// montavio-cli and the window share one settings file: a rider saved by the window is the
// rider `route --mode time` rides, wherever the program is installed.
#include "common/settings.h"
#include "network/mvo_file.h"
#include "profile/power_parameters.h"

#include "networks.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

double route_time(const QString &cli, const QStringList &args, const QString &configHome) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", configHome);
    p.setProcessEnvironment(env);
    p.start(cli, args);
    p.waitForFinished(60000);
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    return QJsonDocument::fromJson(p.readAllStandardOutput()).object()["time_s"].toDouble();
}

} // namespace

TEST(CliSettingsFile, AnInstalledCliRidesTheRiderTheWindowSaved) {
    // an installed layout: bin/ beside share/montavio/, the configuration in a home of its own
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkpath("bin") && QDir(dir.path()).mkpath("share/montavio"));
    const QString cli = dir.filePath("bin/montavio-cli");
    ASSERT_TRUE(QFile::copy(MONTAVIO_CLI, cli));
    const QString config = dir.filePath("config");
    const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", config.toLocal8Bit());
    const QString windowFile = settings_file_path_in(dir.filePath("bin"));
    qputenv("XDG_CONFIG_HOME", oldConfig);
    EXPECT_EQ(windowFile, config + "/montavio/settings.stg");

    testnet::Picture p({"A-B-C-D"}, {{'B', 50}, {'C', 60}});
    const QString mvo = dir.filePath("net.mvo");
    ASSERT_TRUE(save_mvo_file(p.db, mvo, 46, 48, 10, 12));
    const QStringList args{"route",
                           "--db",
                           mvo,
                           "--from",
                           QString::number(p.at['A']->id()),
                           "--to",
                           QString::number(p.at['D']->id()),
                           "--mode",
                           "time"};
    Settings slow;
    set_defaults(slow);
    power_parameters_of(slow.powerParameters()).Pmax = 150;
    // a file beside the installed program is not the user's
    ASSERT_TRUE(save_settings(slow, dir.filePath("bin/settings.stg")));
    const double usual = route_time(cli, args, config);
    ASSERT_GT(usual, 0);
    // the window saves its settings where the installed tool reads them
    ASSERT_TRUE(save_settings(slow, windowFile));
    EXPECT_GT(route_time(cli, args, config), usual * 1.05);
}

TEST(CliSettingsFile, TheBuildTreesCliReadsTheWindowsFileInTheAppFolder) {
    // build/src/app/montavio and build/src/cli/montavio-cli: a rider set in the window started
    // from the build tree is the one the tool beside it rides
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkpath("src/app") && QDir(dir.path()).mkpath("src/cli"));
    QFile program(dir.filePath("src/app/montavio"));
    ASSERT_TRUE(program.open(QIODevice::WriteOnly));
    program.close();
    program.setPermissions(program.permissions() | QFileDevice::ExeOwner);
    const QString windowFile = settings_file_path_in(dir.filePath("src/app"));
    EXPECT_EQ(windowFile, dir.filePath("src/app/settings.stg"));
    EXPECT_EQ(settings_file_path_in(dir.filePath("src/cli")), windowFile);
    // a portable copy keeps both programs in one folder and the file beside them
    EXPECT_EQ(settings_file_path_in(dir.filePath("src")), dir.filePath("src/settings.stg"));
}
