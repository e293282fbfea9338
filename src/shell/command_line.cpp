#include "shell/command_line.h"

#include "network/osm_reader.h"
#include "shell/mainwindow.h"

#include <QFileInfo>
#include <QRegularExpression>

namespace {

double number_or_zero(const QString &text) {
    bool ok = false;
    const double v = text.toDouble(&ok);
    return ok ? v : 0.0;
}

} // namespace

CommandLineResult run_arguments(MainWindow &window, const QStringList &arguments) {
    // Patterns are searched anywhere in the argument, in this order.
    static const QRegularExpression importRx("(-r=)(.+)");
    static const QRegularExpression saveRx("(-d=)(.+)");
    static const QRegularExpression mapRx("(-m=)(\\d+)(,)(\\d+)(,)(.+)");
    static const QRegularExpression climbRx("(-a=)(.+)");
    static const QRegularExpression boxRx(
        "(-b=)(-?\\d+\\.?\\d*)(,)(-?\\d+\\.?\\d*)(,)(-?\\d+\\.?\\d*)(,)(-?\\d+\\.?\\d*)");

    CommandWindow box;
    bool boxGiven = false;
    CommandLineResult result;
    window.argumentRun = true;
    window.argumentFailures = 0;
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
            box.lonMin = number_or_zero(m.captured(2));
            box.latMin = number_or_zero(m.captured(4));
            box.lonMax = number_or_zero(m.captured(6));
            box.latMax = number_or_zero(m.captured(8));
            boxGiven = true;
            continue;
        }
        if (arg == "close") {
            result.closed = true;
            result.exitCode = window.close() ? 1 : 0;
            return finish();
        }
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
