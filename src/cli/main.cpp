// montavio-cli: the program's work without a window, one subcommand per run.
#include "cli/cli_registry.h"

#include <QGuiApplication>

#include <cstdio>
#include <cstdlib>

// The tool's own messages are one line each on standard error; the toolkit's notes about the
// desktop environment (no runtime folder, plugin features) would only add noise.
static void quiet_toolkit(QtMsgType type, const QMessageLogContext &, const QString &text) {
    if (type == QtCriticalMsg || type == QtFatalMsg) {
        std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
        if (type == QtFatalMsg)
            std::abort();
    }
}

int main(int argc, char **argv) {
    qInstallMessageHandler(quiet_toolkit);
    // Map images need fonts and painting, but never a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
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
    if (name == "--help" || name == "help") {
        out << "usage: montavio-cli <command> [options]\n";
        for (const CliCommand &c : cli_commands())
            out << "  " << c.usage << "\n";
        return 0;
    }
    for (const CliCommand &c : cli_commands())
        if (name == QLatin1String(c.name)) {
            if (args.contains("--help") || args.contains("-h")) {
                out << "usage: montavio-cli " << c.usage << "\n";
                return 0;
            }
            const int status = c.run(args, out, err);
            out.flush();
            err.flush();
            return status;
        }
    err << "unknown command '" << name << "'\n";
    usage();
    return 2;
}
