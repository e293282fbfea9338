// Track exchange slots of the main window: the program's track files, GPX export, recordings
// analysed or imported onto the network, the training diary and the course-point window.
// Each slot asks for a file and hands the work to the formats library.
#include "shell/mainwindow.h"

#include "elevation/height_server.h"
#include "formats/course_point_widget.h"
#include "formats/gpx_writer.h"
#include "formats/recording.h"
#include "formats/recording_analysis.h"
#include "formats/track_files.h"
#include "formats/training_diary.h"
#include "map/map_widget.h"
#include "network/osm.h"
#include "profile/plot2d.h"
#include "profile/power_analysis.h"
#include "profile/power_model.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>

namespace {

const char *const kGpxFilter = "GPS exchange format (*.gpx)";

} // namespace

void MainWindow::createCoursePointEditor() {
    coursePointEditor = new GCrsPntWidget(this);
    // dialogs() is called on each request rather than stored, so the editor uses whichever dialogs
    // the window has at that moment.
    coursePointEditor->chooseFile = [this](const QString &title, const QString &filter, bool save) {
        return save ? dialogs().saveFileName(title, filter) : dialogs().openFileName(title, filter);
    };
    coursePointEditor->report = [this](const QString &text) {
        statusRight = text;
        show_status();
    };
}

bool MainWindow::trackUnsaved() const {
    // Comparing keys instead of keeping a changed flag means that an edit taken back to the saved
    // state no longer counts as unsaved. An empty track never does.
    return !track.committed.empty() && track_key(track.committed) != savedTrackKey_;
}

// The key is that of the committed track, so call this only once that track, not a preview,
// matches what is on file.
void MainWindow::markTrackSaved() { savedTrackKey_ = track_key(track.committed); }

void MainWindow::fitTrack() {
    if (!track.committed.empty()) {
        const Track::Box b = track.committed.boundingBox();
        // Each side gets 5 % of the extent, but at least 0.002. An extent of 0.1 is padded by
        // 0.005, while 0.02 would give 0.001 and is raised to 0.002. The minimum also gives a
        // track of a single point a view with some area.
        const double padLat = std::max(0.002, 0.05 * (b.latMax - b.latMin));
        const double padLon = std::max(0.002, 0.05 * (b.lonMax - b.lonMin));
        map->setView(b.latMin - padLat, b.latMax + padLat, b.lonMin - padLon, b.lonMax + padLon);
        map->fitView();
    }
    render_map();
}

// The result is false in every case, so a caller can report the failure and return it in one
// statement.
bool MainWindow::reportWriteFailure(const QString &path, const QString &error) {
    statusRight = QString("%1 could not be written: %2").arg(path, error);
    show_status();
    report_failure(QString("Cannot write %1: %2").arg(QDir::toNativeSeparators(path), error));
    return false;
}

// --- the program's track files

void MainWindow::save_mvt() {
    const QString name = dialogs().saveFileName("save MVO track", "MVO track(*.mvt)");
    if (name.isEmpty())
        return;
    QString error;
    if (!write_mvt(track.shown(), name, &error)) {
        reportWriteFailure(name, error);
        return;
    }
    // shown() may have been a preview. Marking would then record the committed track as saved
    // although a different one was written.
    if (!track.preview)
        markTrackSaved();
    statusRight = QString("track saved as %1").arg(name);
    show_status();
}

void MainWindow::load_mvt() {
    const QString name = dialogs().openFileName("load MVO track", "MVO track(*.mvt)");
    if (name.isEmpty())
        return;
    MvtReadResult r;
    Track t = read_mvt(*network, name, &r);
    // This has to be read before the move below, after which t no longer tells whether anything
    // was loaded.
    const bool any = !t.empty();
    planner->replaceTrack(std::move(t), true);
    if (!any) {
        planner->undo(); // brings back the track pushed before loading
        statusRight = r.opened ? QString("%1 holds no track of this network").arg(name)
                               : QString("%1 could not be opened.").arg(name);
        show_status();
        return;
    }
    // The key is taken after replaceTrack, so it belongs to the loaded track, which then does not
    // count as edited.
    markTrackSaved();
    refreshPowerAndProfile();
    update_map_track();
    // A file that breaks off at a fault still delivers the points read before it; the status names
    // the fault, and dropped points are added to either text.
    statusRight = r.complete ? QString("%1 loaded").arg(name) : QString("%1 loaded up to a fault: %2").arg(name, r.error);
    if (r.dropped > 0)
        statusRight += QString(" (%1 points not in this network)").arg(r.dropped);
    show_status();
}

void MainWindow::save_track_binary() {
    const QString name = dialogs().saveFileName("save binary track", "MVO binary track(*.trk)");
    if (name.isEmpty())
        return;
    QString error;
    if (!write_trk(track.shown(), name, &error))
        reportWriteFailure(name, error);
}

void MainWindow::save_track_binaryPlus() {
    const QString name = dialogs().saveFileName("save binaryPlus track", "MVO binaryPlus track (*.src)");
    if (name.isEmpty())
        return;
    QString error;
    if (!write_src(track.shown(), name, &error))
        reportWriteFailure(name, error);
}

void MainWindow::convert_binary_to_binaryPlus() {
    const QStringList files = dialogs().openFileNames("open MVO data", "Montavio data (*.trk)");
    // the conversions load tiles of their own: the window's grid stays as it is
    HeightServer heights;
    heights.setSource(heightServer->resolution(), heightServer->folder());
    for (const QString &f : files) {
        statusRight = QString("Loading %1 ...").arg(f);
        show_status();
        QString error;
        // An empty result signals failure. It is reported for that file alone, and the loop goes
        // on with the next one.
        if (convert_trk_to_src(heights, f, &error).isEmpty()) {
            statusRight = QString("%1 could not be converted: %2").arg(f, error);
            show_status();
            report_failure(statusRight);
        }
    }
}

// --- GPX export

bool MainWindow::writeGpx(const Track &t, const QString &name) {
    QString error;
    // The course point rows of the editor go into the file with the track. Marking the track as
    // saved is left to the caller, because this also writes mere segments.
    if (!write_gpx(t, name, coursePointEditor->rowList, &error))
        return reportWriteFailure(name, error);
    statusRight = QString("track saved as %1").arg(name);
    show_status();
    return true;
}

void MainWindow::save_gpx() {
    const QString name = dialogs().saveFileName("save track", kGpxFilter);
    if (name.isEmpty() || track.shown().empty())
        return;
    // The write comes first in the condition, so a failed one leaves the track unsaved.
    if (writeGpx(track.shown(), name) && !track.preview)
        markTrackSaved();
}

void MainWindow::save_segment_gpx() {
    const QString name = dialogs().saveFileName("save track", kGpxFilter);
    if (name.isEmpty() || track.shown().empty())
        return;
    // The cuts work on a copy; the shown track keeps its full length.
    Track segment = track.shown();
    // The visible range of the profile bounds the segment. The end is cut first, while distances
    // still count from the track's own start: for a plot from 10 to 25, everything after 25 goes,
    // then everything before 10.
    segment.cutAfterDistance(profilePlot->get_xmax());
    segment.cutBeforeDistance(profilePlot->get_xmin());
    writeGpx(segment, name);
}

// --- recordings

bool MainWindow::analyse_file(const QString &path) { return planner->analyseRecording(path); }

void MainWindow::analyse_gpx() {
    const QString name = dialogs().openFileName("analyse gpx", "GPS exchange format (*.gpx *fit)");
    if (!name.isEmpty())
        analyse_file(name);
}

void MainWindow::import_gpx() {
    const QString name = dialogs().openFileName("analyse gpx", kGpxFilter);
    if (!name.isEmpty())
        planner->importRecording(name);
}

void MainWindow::training_diary() {
    const QStringList files =
        dialogs().openFileNames("training diary entry from fit files", "Flexible and Interoperable Data Transfer (*.fit)");
    if (files.isEmpty())
        return;
    // A separate height server with the window's resolution and folder keeps the diary's tile
    // loading away from the grid in use.
    HeightServer heights;
    heights.setSource(heightServer->resolution(), heightServer->folder());
    // The callback puts progress texts into the status line while the files are being worked
    // through.
    const TrainingDiary diary = make_training_diary(files, &heights, powerParameters(), [this](const QString &s) {
        statusRight = s;
        show_status();
    });
    QApplication::clipboard()->setText(diary.table());
    statusRight = QString("training diary of %1 files on the clipboard").arg(diary.filesRead);
    // A non-empty stoppedAt names the file at which the run ended; the table already on the
    // clipboard covers what was read until then.
    if (!diary.stoppedAt.isEmpty())
        statusRight += QString("; stopped at %1: no samples").arg(diary.stoppedAt);
    show_status();
}

// --- course points

void MainWindow::on_actionGarmin_Course_Points_triggered() {
    // The menu entry is a toggle: a visible editor is emptied and hidden, a hidden one is filled
    // from the committed track and shown.
    if (coursePointEditor->isVisible()) {
        coursePointEditor->table()->setRowCount(0);
        coursePointEditor->hide();
        return;
    }
    coursePointEditor->alignWithTrack(track.committed.coursePointNumbers());
    coursePointEditor->show();
}

void MainWindow::openCoursePoint(int number, double distanceKm) {
    // Unlike the menu entry this never hides the editor. It passes on the number and distance of
    // one point as well.
    coursePointEditor->alignWithTrack(track.committed.coursePointNumbers(), number, distanceKm);
    coursePointEditor->show();
}

MainWindow::SaveResult MainWindow::saveTrackThroughDialog() {
    const QString name = dialogs().saveFileName("save track", kGpxFilter);
    if (name.isEmpty())
        return SaveResult::Cancelled;
    QString error;
    // The committed track is written even while a preview is shown, since that is the one
    // trackUnsaved judges. writeGpx is not used because a failure here needs a modal message and
    // its own result.
    if (write_gpx(track.committed, name, coursePointEditor->rowList, &error)) {
        markTrackSaved();
        return SaveResult::Saved;
    }
    dialogs().message("Error", QString("%1 could not be written: %2").arg(name, error), UserDialogs::Icon::Critical);
    return SaveResult::Failed;
}

bool MainWindow::askToSaveTrack() {
    // As with the database, a failed save asks again until the track is saved or declined.
    while (trackUnsaved() && dialogs().question("Track has been edited", "Do you want to save the track as gpx-file?")) {
        const SaveResult r = saveTrackThroughDialog();
        if (r != SaveResult::Failed)
            return r == SaveResult::Saved;
    }
    // After a No the track is still unsaved, so this gives false, just as a cancelled chooser
    // does. True means that no unsaved edits remain.
    return !trackUnsaved();
}
