#include "shell/command_line.h"
#include "shell/mainwindow.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char *argv[]) {
    // before the application: the usage needs no display and must not wait for one
    if (asks_for_help(argc, argv)) {
        std::fputs(command_line_help().toLocal8Bit().constData(), stdout);
        return 0;
    }
    QApplication app(argc, argv);
    // Arguments run unattended: nothing may wait for a user while they are handled.
    BatchDialogs batch;
    QStringList arguments = app.arguments().mid(1);
    const QString ownSettings = take_settings_argument(arguments);
    MainWindow window(nullptr, ownSettings, ownSettings.isEmpty());
    if (!ownSettings.isEmpty())
        window.saveSettingsOnExit = false;
    window.show();
    if (arguments.isEmpty())
        return app.exec();
    window.setDialogs(&batch);
    const CommandLineResult r = run_arguments(window, arguments);
    if (r.closed) {
        // teardown runs unattended as well; a settings file that cannot be written fails the run
        const bool saved = window.teardown();
        return saved ? r.exitCode : 2;
    }
    window.setDialogs(nullptr);
    const int code = app.exec();
    return r.failed ? 2 : code;
}
