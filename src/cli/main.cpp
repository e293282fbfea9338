// montavio-cli: the program's work without a window, one subcommand per run.
#include "cli/cli_registry.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include <memory>

int main(int argc, char **argv) {
    bool gui = false;
    if (argc > 1)
        for (const CliCommand &c : cli_commands())
            gui |= c.needsGui && QLatin1String(c.name) == QLatin1String(argv[1]);
    if (gui && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    std::unique_ptr<QCoreApplication> application =
        gui ? std::make_unique<QGuiApplication>(argc, argv) : std::make_unique<QCoreApplication>(argc, argv);
    QCoreApplication &app = *application;
    QTextStream out(stdout), err(stderr);
    QStringList args = app.arguments().mid(1);
    auto usage = [&] {
        err << "usage: montavio-cli <command> [options]\n";
        for (const CliCommand &c : cli_commands())
            err << "  " << c.usage << "\n";
    };
    if (args.isEmpty()) {
        usage();
        return 2;
    }
    const QString name = args.takeFirst();
    for (const CliCommand &c : cli_commands())
        if (name == QLatin1String(c.name)) {
            const int status = c.run(args, out, err);
            out.flush();
            err.flush();
            return status;
        }
    err << "unknown command '" << name << "'\n";
    usage();
    return 2;
}
