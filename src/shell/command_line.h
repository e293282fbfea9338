#pragma once
// Command-line arguments worked through in order, as batch commands on the main window.
#include <QStringList>

class MainWindow;

struct CommandLineResult {
    bool closed = false; // "close" ended the program
    int exitCode = 0;    // exit code when closed
    bool failed = false; // an argument failed: the program ends with exit code 2
};

// "--settings=FILE" among the arguments, taken out of them (empty when absent). Such a run
// reads its settings from FILE (a missing file counts as a first start), never writes them back
// and loads no start-up database: it loads exactly what its other arguments name. The
// batch's children run so, with the settings the batch wrote for them.
QString take_settings_argument(QStringList &arguments);

// Handles every argument in turn (without the program name).
CommandLineResult run_arguments(MainWindow &window, const QStringList &arguments);

// True when an argument is --help or -h. Checked before the application exists, so the usage
// prints without a display.
bool asks_for_help(int argc, const char *const *argv);
// The usage: the arguments the program works through, one line each.
QString command_line_help();
