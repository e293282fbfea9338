// The WebSiteCalculation menu: batches over whole regions, run by the queue of the webdata
// library in worker threads; the window only starts them and shows their state.
#include "shell/mainwindow.h"

#include "map/map_tiles.h"
#include "map/map_view.h"
#include "webdata/batch_settings.h"
#include "webdata/webdata.h"

#include <QDir>
#include <QFileInfo>

#include <cmath>

BatchSettings &MainWindow::batchSettings() {
    // The settings are read from disk on first use only. Later calls return the same object, so
    // changes made through the reference are seen by every user of it.
    if (!batchSettings_) {
        batchSettings_ = std::make_unique<BatchSettings>();
        load_batch_settings(*batchSettings_, batch_settings_path(settingsPath()));
    }
    return *batchSettings_;
}

QString MainWindow::batchBaseFolder(bool ask) {
    BatchSettings &b = batchSettings();
    // With ask false the stored folder is returned even if it is empty, and no dialog opens. An
    // empty result means that there is no base folder.
    if (!b.baseFolder().isEmpty() || !ask)
        return b.baseFolder();
    const QString chosen = dialogs().existingDirectory("select batch base directory");
    if (chosen.isEmpty())
        return {};
    // The path goes into a field of fixed size, and the longest one accepted is a character
    // shorter than kFieldSize. A rejected path is not used for this run either.
    if (!b.setBaseFolder(chosen)) {
        dialogs().message("Warning", path_too_long_text(chosen, BatchSettings::kFieldSize - 1),
                          UserDialogs::Icon::Warning);
        return {};
    }
    QString error;
    // A failed save is only reported: the folder is already set in memory and serves for this
    // session.
    if (!save_batch_settings(b, batch_settings_path(settingsPath()), &error)) {
        statusRight = QString("The batch settings could not be written: %1").arg(error);
        show_status();
    }
    return chosen;
}

bool MainWindow::prepareBatch() {
    // This test comes before anything is changed, because the context and log path set below
    // belong to the queue that is still working.
    if (webData && webData->busy()) {
        statusRight = "A batch is running; wait until it has finished.";
        show_status();
        return false;
    }
    const QString base = batchBaseFolder(true);
    if (base.isEmpty()) {
        statusRight = "No batch base directory is set.";
        show_status();
        return false;
    }
    // The queue is created once and kept, and the connection is made with it. Connecting on every
    // start would deliver each status text several times.
    if (!webData) {
        webData = std::make_unique<WebDataQueue>();
        connect(webData.get(), &WebDataQueue::status, this, [this](const QString &text) {
            statusRight = text;
            show_status();
        });
    }
    BatchSettings &b = batchSettings();
    // The context is filled anew for every batch, so changed settings take effect at the next
    // start.
    BatchContext &c = webData->context;
    c.base = base;
    c.converter = resolve_converter(b.converter(), base);
    c.program = effective_program(b);
    c.srtm3Folder = settings.folder(0);
    // The path must be set before log_line can be called below.
    webData->logPath = QDir(base).filePath("batch.log");
    // The children read the window's settings as they are now, and no start-up database.
    if (QString error; !save_settings(settings, child_settings_path(base), &error))
        webData->log_line(QString("The settings for the batch could not be written: %1").arg(error));
    return true;
}

void MainWindow::split_europe_pbf() {
    if (!prepareBatch())
        return;
    // The braces make a list of one command, since start takes a list.
    webData->start({split_command(0, 0, 0)});
}

void MainWindow::read_europe() {
    if (!prepareBatch())
        return;
    webData->start(import_commands(webData->context.base, 9, 241, 297, 106, 200));
}

void MainWindow::CA_europe() {
    if (!prepareBatch())
        return;
    // The numbers match those in read_europe, so both batches cover the same range; change them
    // together.
    webData->start(climb_commands(webData->context.base, 9, 241, 297, 106, 200));
}

void MainWindow::STRONG_europe() {
    if (!prepareBatch())
        return;
    webData->start(strong_commands(webData->context.base, mapSettings(), 240, 298, 169, 201),
                   kStrongExtraPlaces);
}

void MainWindow::generate_tiles() {
    if (!prepareBatch())
        return;
    // The world is 512 tiles wide, so a tile spans 0.703125 degrees. Longitude 169 on the shifted
    // scale gives 240.36 and thus x0 = 240; 179 gives 254.58 and x1 = 254.
    const double d = 360.0 / 512;
    const int x0 = int(std::floor(169 / d)), x1 = int(std::floor(179 / d));
    // Rows count from the north, so the higher latitude, 52, supplies the smaller index y0 and 36
    // supplies y1.
    const int y0 = int(std::floor((180 - mercator(52)) / d)), y1 = int(std::floor((180 - mercator(36)) / d));
    webData->start(tile_commands(webData->context.base, mapSettings(), x0, x1, y0, y1));
}

void MainWindow::zoom14_collection() {
    // The copying runs right here rather than in the queue, so the base folder is all it needs and
    // prepareBatch is not called.
    const QString base = batchBaseFolder(true);
    if (base.isEmpty()) {
        statusRight = "No batch base directory is set.";
        show_status();
        return;
    }
    QStringList errors;
    const int copied = collect_zoomed_tiles(base, zoomed_tile_regions(), &errors);
    statusRight = QString("%1 tiles copied to %2").arg(copied).arg(QDir::toNativeSeparators(QDir(base).filePath(kZoomedFolder)));
    // Only the first error is spelled out, next to the number of all of them, to keep the status
    // line short.
    if (!errors.isEmpty())
        statusRight += QString(", %1 could not be copied: %2").arg(errors.size()).arg(errors.first());
    show_status();
}

void MainWindow::batch_settings() {
    BatchSettings &b = batchSettings();
    // All three choosers open one after the other, and cancelling one does not skip the rest.
    const QString base = dialogs().existingDirectory("select batch base directory");
    const QString converter = dialogs().openFileName("select osmconvert", "osmconvert (osmconvert*)");
    const QString program = dialogs().openFileName("select the program started by the batch", "program (*)");
    // A cancelled choice keeps the value it had.
    for (auto [value, set] : {std::pair{base, &BatchSettings::setBaseFolder},
                              std::pair{converter, &BatchSettings::setConverter},
                              std::pair{program, &BatchSettings::setProgram}})
        if (!value.isEmpty() && !(b.*set)(value)) {
            // Each value is applied on its own, so a path that is too long brings a warning
            // without holding back the other two.
            dialogs().message("Warning", path_too_long_text(value, BatchSettings::kFieldSize - 1),
                              UserDialogs::Icon::Warning);
        }
    QString error;
    // Saving happens even if all three choosers were cancelled. The status then shows the values
    // in force, with osmconvert standing in for an empty converter.
    if (!save_batch_settings(b, batch_settings_path(settingsPath()), &error))
        statusRight = QString("The batch settings could not be written: %1").arg(error);
    else
        statusRight = QString("Batch base %1, converter %2, program %3")
                          .arg(b.baseFolder().isEmpty() ? "not set" : b.baseFolder(),
                               b.converter().isEmpty() ? "osmconvert" : b.converter(), effective_program(b));
    show_status();
}
