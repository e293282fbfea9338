// montavio-cli import: an OpenStreetMap extract and height tiles into a database file, the same
// pipeline as the program's -r= followed by -d=.
#include "cli/cli_places.h"
#include "cli/cli_registry.h"

#include "network/mvo_file.h"
#include "network/osm.h"
#include "network/osm_import.h"

#include <QDir>
#include <QFileInfo>

#include <memory>
#include <unistd.h>

namespace {

// Reads four numbers in the order west, south, east, north and demands a real extent on both axes:
// 10,46,12,48 passes, while 170,-10,-170,10 across the date line does not, since 170 is not below
// -170. v may be partly overwritten when the result is false.
bool parse_box(const QString &text, double v[4]) {
    const QStringList p = text.split(',');
    if (p.size() != 4)
        return false;
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        v[i] = p[i].toDouble(&ok);
        if (!ok)
            return false;
    }
    return v[0] < v[2] && v[1] < v[3];
}

// Checks the options, imports into a fresh network and saves it only after an import without a
// fault. Returns 2 for a bad call and 1 when importing or saving fails. Nothing is written to out;
// progress, warnings and errors share err.
int run(const QStringList &args, QTextStream &out, QTextStream &err) {
    Q_UNUSED(out);
    CliOptions opt;
    QString error;
    if (!opt.parse(args, {"osm", "hgt", "resolution", "box", "out"}, error)) {
        err << "import: " << error << "\n";
        return 2;
    }
    const QString osm = opt.value("osm"), target = opt.value("out");
    if (osm.isEmpty() || target.isEmpty()) {
        err << "import: --osm and --out are required\n";
        return 2;
    }
    HeightResolution resolution = HeightResolution::SRTM3;
    if (opt.value("resolution") == "1")
        resolution = HeightResolution::SRTM1;
    else if (!opt.value("resolution").isEmpty() && opt.value("resolution") != "3") {
        err << "import: --resolution must be 1 or 3\n";
        return 2;
    }
    // --hgt may be left out; import_osm_file then gets an empty folder name.
    if (const QString hgt = opt.value("hgt"); !hgt.isEmpty()) {
        if (const QString problem = height_folder_problem(hgt); !problem.isEmpty()) {
            err << "import: " << problem << "\n";
            return 2;
        }
    }
    // The program's command window: the whole world unless a box is given, which then also
    // decides what is saved.
    double box[4] = {-180, -90, 180, 90};
    const bool boxGiven = !opt.value("box").isEmpty();
    if (boxGiven && !parse_box(opt.value("box"), box)) {
        err << "import: --box must be LONMIN,LATMIN,LONMAX,LATMAX\n";
        return 2;
    }

    // Stage texts with a share of the work, only for a person watching a terminal.
    const bool terminal = isatty(STDERR_FILENO);
    int stage = 0;
    constexpr int kStages = 7;
    ImportCallbacks hooks;
    // Each status text counts as one more stage: the second of 7 shows 2 * 100 / 7 = 28%. The cap
    // keeps further texts at 100. The carriage return and erase code let a text replace the one
    // before it.
    hooks.status = [&](const QString &text) {
        ++stage;
        if (terminal) {
            err << QString("\r\033[K%1% %2").arg(std::min(100, stage * 100 / kStages), 3).arg(text);
            err.flush();
        }
    };
    // Clears the progress line first so that the message does not run into it.
    hooks.message = [&](const QString &title, const QString &text) {
        err << (terminal ? "\r\033[K" : "") << "import: " << title << ": " << text << "\n";
    };
    // The ranked peaks go beside the database instead of into the current folder.
    hooks.summitListPath = QFileInfo(target).absoluteDir().filePath("pointssortiert.txt");

    auto db = std::make_unique<OSM>();
    ImportOutcome outcome;
    const bool ok = import_osm_file(*db, osm, resolution, opt.value("hgt"), hooks, nullptr, &outcome);
    if (terminal)
        err << "\n";
    for (const QString &w : outcome.warnings)
        err << "import: warning: " << w << "\n";
    // ok alone is not enough: an import can return true and still name a fault, and then nothing
    // is saved either.
    if (!ok || !outcome.fault.isEmpty()) {
        err << "import: " << (ok ? outcome.fault : outcome.error) << "\n";
        return 1;
    }
    // Set only for a given box; otherwise the network keeps the save limits it has.
    if (boxGiven) {
        db->saveLonMin = box[0];
        db->saveLatMin = box[1];
        db->saveLonMax = box[2];
        db->saveLatMax = box[3];
    }
    // box holds its longitudes first in each pair, but the call takes both latitudes and then both
    // longitudes.
    if (!save_mvo_file(*db, target, box[1], box[3], box[0], box[2], &error)) {
        err << "import: cannot write " << QDir::toNativeSeparators(target) << ": " << error << "\n";
        return 1;
    }
    return 0;
}

const CliRegistration registration({"import",
                                    "import --osm FILE.osm --hgt FOLDER [--resolution 1|3] "
                                    "[--box LONMIN,LATMIN,LONMAX,LATMAX] --out FILE.mvo",
                                    run});

} // namespace
