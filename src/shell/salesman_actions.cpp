// The main window's travelling-salesman driver: customers from track files, the tour solved
// by the routing library and appended to the track.
#include "shell/mainwindow.h"

#include "formats/track_files.h"
#include "routing/salesman.h"

#include <QLocale>

// Returns true only when a tour was appended; the earlier exits come before the track is touched.
// A null start means that the user may choose a closed trip.
bool MainWindow::salesman(KOO *start, KOO *end) {
    if (strongBusy())
        return false;
    statusRight = "Travelling-Salesman-Problem processing ...";
    show_status();
    const QStringList files = dialogs().openFileNames("Salesman customers", "MVO track (*.mvt)");
    if (files.isEmpty())
        return false;
    // customers[i] is read from files[i]. This shared order lets the indices reported later be
    // turned back into file names.
    std::vector<Track> customers;
    QString failed;
    // Goes on after a failed file, so that one message can name all of them.
    for (const QString &f : files) {
        customers.push_back(read_mvt(*network, f));
        if (customers.back().empty())
            failed += f + " could not be loaded into current data set.\n";
    }
    if (!failed.isEmpty()) {
        dialogs().message("Error", failed, UserDialogs::Icon::Critical);
        report_failure(failed.trimmed());
        // Setting the current mode again replaces the "processing" status text.
        setMode(mode);
        return false;
    }
    SalesmanProblem problem(*router, std::move(customers), start, end, int8_t(settings.routeTypeMax()),
                            int8_t(settings.routeTypeMin()));
    // The indices count customers in file order, so they index files directly.
    auto unreachable = [&](const std::vector<int> &which) {
        QString text = "Salesman could not be solved, because followings customers could not be reached:\n";
        for (int i : which)
            text += files[i] + "\n";
        dialogs().message("Error", text, UserDialogs::Icon::Critical);
        report_failure(text.trimmed());
        setMode(mode);
    };
    if (!problem.unreachable().empty()) {
        unreachable(problem.unreachable());
        return false;
    }
    // With a start given, the question is skipped and the trip stays open.
    const bool closed =
        !start && dialogs().question("Sales man goal", "Calculated closed trip to reach start again?");
    const SalesmanTour tour = problem.solve(closed);
    if (tour.estimate)
        dialogs().message("Warning",
                          QString("Maximum heap size of N=%1 was exceeded. This is an estimated solution, not precise!")
                              .arg(QString::number(tour.heapCap, 'g', QLocale::FloatingPointShortest)),
                          UserDialogs::Icon::Warning);
    if (!tour.found) {
        // every order needs a leg that does not exist (the end is out of reach)
        std::vector<int> all(files.size());
        // Lists every customer as unreachable: three files give 0, 1, 2.
        for (int i = 0; i < int(all.size()); ++i)
            all[size_t(i)] = i;
        unreachable(all);
        return false;
    }
    track.dropPreview();
    track.appendSegment(problem.assemble(tour, closed));
    setMode(mode);
    refreshPowerAndProfile();
    update_map_track();
    return true;
}
