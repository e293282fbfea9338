// Main window slots of the height data tools and the summit ranking: each asks for its files
// through the dialogs and hands the work to the elevation or summits library.
#include "shell/mainwindow.h"

#include "elevation/dem_convert.h"
#include "elevation/tile_repair.h"
#include "summits/summit_files.h"
#include "summits/summit_ranking.h"

#include <QDir>
#include <QFileInfo>

namespace {

// The ranking folder is not part of the settings record, so each action asks for it.
const char *const kRankingFolderCaption = "select summit ranking directory";

} // namespace

void MainWindow::showStatus(const QString &text) {
    statusRight = text;
    show_status();
}

// Shared by the three conversion slots below, which differ only in their two numbers. An empty
// folder means the dialog was cancelled, and nothing is changed.
void MainWindow::convertDgmFolder(int spacing, int samplesPerDegree) {
    const QString folder = dialogs().existingDirectory("select DGM data directory");
    if (folder.isEmpty())
        return;
    // The callback puts progress texts in the status line while the conversion runs; the summary
    // then replaces the last of them.
    const DgmConversionResult r =
        convertDgm(folder, spacing, samplesPerDegree, [this](const QString &text) { showStatus(text); });
    showStatus(dgmConversionSummary(r));
}

// A degree of latitude is about 111 km, so 20000 samples lie roughly 5.6 m apart and 5500 roughly
// 20 m. The 20 and 50 spacings therefore produce equally dense output.
void MainWindow::DGM2_to_SRTM018() { convertDgmFolder(2, 20000); }
void MainWindow::DGM20_to_SRTM066() { convertDgmFolder(20, 5500); }
void MainWindow::DGM50_to_SRTM066() { convertDgmFolder(50, 5500); }

void MainWindow::correct_hgt() {
    const QString folder = dialogs().existingDirectory("select SRTM3 data directory");
    if (folder.isEmpty())
        return;
    showStatus(QString("Correcting hgt files in %1 ...").arg(QDir::toNativeSeparators(folder)));
    const TileRepairReport report = correctTiles(folder);
    // Clears the "Correcting" text before the message box opens, since the result appears only
    // there.
    showStatus(QString());
    dialogs().message("hgt-correction", report.text());
}

void MainWindow::merge_hgt_files() {
    const QStringList files = dialogs().openFileNames("merge hgt files", "SRTM height data (*.hgt)");
    // Merging needs exactly two files; a cancelled dialog or any other number ends here without a
    // message.
    if (files.size() != 2)
        return;
    // The output path is chosen by mergeTiles and reported back, so the status can name it on
    // failure too.
    const TileMergeResult r = mergeTiles(files[0], files[1]);
    const QString out = QDir::toNativeSeparators(r.outputPath);
    showStatus(r.ok ? QString("%1 written").arg(out) : QString("%1 could not be written: %2").arg(out, r.error));
}

void MainWindow::summitranking_split() {
    const QString folder = dialogs().existingDirectory(kRankingFolderCaption);
    if (folder.isEmpty())
        return;
    const QString gazetteer = QDir(folder).filePath("allCountries.txt");
    showStatus(QString("Splitting %1 ...").arg(QDir::toNativeSeparators(gazetteer)));
    const summits::SplitResult r = summits::splitGazetteer(gazetteer, folder);
    // The order matters: a gazetteer that couldn't be opened is reported by name, errors from a
    // split that did start come next, and the counts are shown only if both tests pass.
    if (!r.opened)
        showStatus(QString("%1 could not be read.").arg(QDir::toNativeSeparators(gazetteer)));
    else if (!r.errors.isEmpty())
        showStatus(r.errors.join("; "));
    else
        showStatus(QString("%1 names filed into %2 cell gazetteers").arg(r.entries).arg(r.cellFiles));
}

void MainWindow::summitranking_calc() {
    const QString folder = dialogs().existingDirectory(kRankingFolderCaption);
    if (folder.isEmpty())
        return;
    const std::vector<summits::RankingCell> cells = summits::defaultRankingRegion();
    // The status below says "started", not finished: the outcome arrives through the callback,
    // which writes to a log file and to the status line. The callback captures this, so the window
    // must still exist whenever it is called.
    summits::startSummitRanking(cells, settings.folder(0), folder, this,
                                [this](const QString &file, const QString &text) { log_calc(file, text); });
    showStatus(QString("Summit ranking of %1 cells started").arg(cells.size()));
}

void MainWindow::summitranking_collect() {
    const QString folder = dialogs().existingDirectory(kRankingFolderCaption);
    if (folder.isEmpty())
        return;
    // Lists from an earlier run are kept in their own sub-folder; without it the ranking folder's
    // own lists are collected.
    const QString lists = QFileInfo(summits::collectFolder(folder)).isDir() ? summits::collectFolder(folder) : folder;
    // All lists come from one folder, either the sub-folder or the ranking folder, never a mixture
    // of both.
    const summits::CollectResult r = summits::collectSummits(lists);
    const QString out = QDir::toNativeSeparators(r.outputPath);
    showStatus(r.written ? QString("%1 summits of %2 lists written to %3").arg(r.linesCopied).arg(r.listsRead).arg(out)
                         : QString("%1 could not be written: %2").arg(out, r.error));
}

void MainWindow::log_calc(QString logfilename, QString message) {
    QString error;
    // The message is appended exactly as given, line breaks included; only the copy for the status
    // line is trimmed. If the file can't be written, the error takes the place of the message
    // there.
    if (!summits::appendToFile(logfilename, message, &error)) {
        showStatus(QString("%1 could not be written: %2").arg(QDir::toNativeSeparators(logfilename), error));
        return;
    }
    showStatus(message.trimmed());
}
