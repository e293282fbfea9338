/*
 * Turns the argument list into calls on the main window, one after another. take_settings_argument
 * is meant to run first, since an argument it left in the list would be treated as an unknown
 * file. run_arguments carries the map window from one argument to the next and learns about
 * failures from a counter on the main window, which it resets at the start. The help functions
 * need no window at all.
 */
#include "shell/command_line.h"

#include "network/osm_reader.h"
#include "shell/mainwindow.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <cstring>

namespace {

double number_or_zero(const QString &text) {
    bool ok = false;
    const double v = text.toDouble(&ok);
    return ok ? v : 0.0;
}

} // namespace

QString take_settings_argument(QStringList &arguments) {
    static const QString option = QStringLiteral("--settings=");
    QString file;
    // erase returns the position after the removed element, so the iterator advances only in the
    // other branch. If the option occurs more than once, all are removed and the last one counts.
    for (auto it = arguments.begin(); it != arguments.end();)
        if (it->startsWith(option)) {
            file = it->mid(option.size());
            it = arguments.erase(it);
        } else {
            ++it;
        }
    return file;
}

CommandLineResult run_arguments(MainWindow &window, const QStringList &arguments) {
    // Patterns are searched anywhere in the argument, in this order.
    static const QRegularExpression importRx("(-r=)(.+)");
    static const QRegularExpression saveRx("(-d=)(.+)");
    // The commas are groups too, so the values sit at even numbers: "-m=800,600,a.png" gives 800
    // in group 2, 600 in group 4 and a.png in group 6.
    static const QRegularExpression mapRx("(-m=)(\\d+)(,)(\\d+)(,)(.+)");
    static const QRegularExpression climbRx("(-a=)(.+)");
    static const QRegularExpression boxRx(
        "(-b=)(-?\\d+\\.?\\d*)(,)(-?\\d+\\.?\\d*)(,)(-?\\d+\\.?\\d*)(,)(-?\\d+\\.?\\d*)");

    // Lives across the whole loop: a -b= argument affects only those after it, and stays in force
    // until the next one.
    CommandWindow box;
    bool boxGiven = false;
    CommandLineResult result;
    window.argumentRun = true;
    window.argumentFailures = 0;
    // Both exits go through here, so argumentRun is switched off again either way. A failure
    // overrides the exit code only after "close"; otherwise the caller has to look at failed.
    auto finish = [&] {
        window.argumentRun = false;
        result.failed = window.argumentFailures > 0;
        if (result.failed && result.closed)
            result.exitCode = 2;
        return result;
    };
    for (const QString &arg : arguments) {
        QRegularExpressionMatch m;
        if ((m = importRx.match(arg)).hasMatch()) {
            window.process_osm_file(m.captured(2));
            continue;
        }
        if ((m = saveRx.match(arg)).hasMatch()) {
            // boxGiven tells a window the user set from the default values in box.
            window.save_mvo_window(m.captured(2), box.latMin, box.latMax, box.lonMin, box.lonMax, boxGiven);
            window.edited = false;
            continue;
        }
        if ((m = mapRx.match(arg)).hasMatch()) {
            window.render_map_file(m.captured(6), m.captured(2).toInt(), m.captured(4).toInt(), box);
            continue;
        }
        if ((m = climbRx.match(arg)).hasMatch()) {
            window.analyse_climbs_batch(m.captured(2), box);
            continue;
        }
        if ((m = boxRx.match(arg)).hasMatch()) {
            // Longitude comes first in the argument: "-b=7.5,47,8.5,48" sets lonMin 7.5, latMin
            // 47, lonMax 8.5 and latMax 48.
            box.lonMin = number_or_zero(m.captured(2));
            box.latMin = number_or_zero(m.captured(4));
            box.lonMax = number_or_zero(m.captured(6));
            box.latMax = number_or_zero(m.captured(8));
            boxGiven = true;
            continue;
        }
        if (arg == "close") {
            result.closed = true;
            // close() returns false when the window refuses to close, which gives 0 instead of 1.
            // Arguments after this one are not handled in either case.
            result.exitCode = window.close() ? 1 : 0;
            return finish();
        }
        // Only the file name is searched for the dot, so one in a folder name isn't taken for a
        // suffix: "rides.gpx/tour" has none. The comparisons below are case-sensitive.
        const QString fileName = QFileInfo(arg).fileName();
        const int dot = fileName.lastIndexOf('.');
        const QString suffix = dot >= 0 ? fileName.mid(dot + 1) : QString();
        if (suffix == "mvo") {
            window.load_mvo_into_window(arg);
        } else if (suffix == "gpx" || suffix == "fit") {
            window.analyse_file(arg);
        } else if (is_osm_file_name(arg)) {
            window.process_osm_file(arg);
        } else {
            window.dialogs().message("Unknown argument", arg, UserDialogs::Icon::Warning);
            ++window.argumentFailures; // the message itself already reached standard error
        }
    }
    return finish();
}

bool asks_for_help(int argc, const char *const *argv) {
    // Starts at 1 to skip the program name, and needs an exact match.
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0)
            return true;
    return false;
}

QString command_line_help() {
    // Written by hand, so a change to the patterns or suffixes in run_arguments must be repeated
    // here.
    return QStringLiteral(
        "usage: montavio [ARGUMENT ...]\n"
        "Without arguments the main window opens. Arguments are worked through in order:\n"
        "  -r=FILE.osm                       import an OpenStreetMap extract\n"
        "  -b=LONMIN,LATMIN,LONMAX,LATMAX    set the window for the following -d=, -m=, -a=\n"
        "  -d=FILE.mvo                       save the database for the window\n"
        "  -m=W,H,FILE.png                   render a map image of the window\n"
        "  -a=DIR                            run the climb analysis of the window into DIR\n"
        "  FILE.mvo                          load a database\n"
        "  FILE.gpx, FILE.fit                analyse a recorded ride as the track\n"
        "  FILE.osm                          import an OpenStreetMap extract\n"
        "  close                             end the program\n"
        "  --settings=FILE                   settings from FILE, not written back; no start-up\n"
        "                                    database is loaded (the batch starts its children so)\n"
        "  -h, --help                        print this text and end\n"
        "Failures are printed on standard error, one line each. Exit codes: 0 normal end, 1 after\n"
        "close closed the window, 2 when any argument failed.\n"
        "The headless tool montavio-cli does the same work without a window (montavio-cli --help).\n");
}
