// The menu entries of the height data tools and the summit ranking: what they ask, what they
// hand to the libraries and what they report.
#include "window_fixture.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QThreadPool>

#include <gtest/gtest.h>

namespace {

const QString kTiles = QStringLiteral(MONTAVIO_TEST_DATA "/hgt");

class ElevationActionsTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        // A fatal failure in the base SetUp() only leaves that function, so without this check the
        // next line could use a window that was not created.
        if (HasFatalFailure())
            return;
        window->saveSettingsOnExit = false;
    }

    QAction *entry(const char *menu, const char *text) { return window->action(menu, text); }
};

TEST_F(ElevationActionsTest, EntriesAreEnabled) {
    for (const char *text : {"correct hgt-Files", "merge hgt-Files", "DGM20 to SRTM066", "DGM2 to SRTM018",
                             "DGM50 to SRTM066"})
        EXPECT_TRUE(entry("Data Processing", text)->isEnabled()) << text;
    for (const char *text : {"Summitranking - split", "Summitranking - calc", "Summitrankung - merge"})
        EXPECT_TRUE(entry("WebSiteCalculation", text)->isEnabled()) << text;
}

// Works on a copy in the temporary folder, so the shared test tile stays as it is. The queued
// reply answers the folder question; the message box that follows needs none.
TEST_F(ElevationActionsTest, CorrectionReportsInItsMessageBox) {
    ASSERT_TRUE(QFile::copy(kTiles + "/N49E011.hgt", dir.filePath("N49E011.hgt")));
    dialogs.replies.push_back(dir.path());
    entry("Data Processing", "correct hgt-Files")->trigger();
    ASSERT_EQ(dialogs.asked.size(), 2u);
    EXPECT_EQ(dialogs.asked[0].kind, "directory");
    EXPECT_EQ(dialogs.asked[0].title, "select SRTM3 data directory");
    EXPECT_EQ(dialogs.asked[1].kind, "message");
    EXPECT_EQ(dialogs.asked[1].title, "hgt-correction");
    EXPECT_EQ(dialogs.asked[1].text,
              QString("20 corrected points in %1.\n").arg(QDir::toNativeSeparators(dir.filePath("N49E011.hgt"))));

    // Cancelled: nothing happens.
    dialogs.asked.clear();
    // The only reply was used up above, so the folder question now counts as cancelled and no
    // message box follows it.
    entry("Data Processing", "correct hgt-Files")->trigger();
    EXPECT_EQ(dialogs.asked.size(), 1u);
}

TEST_F(ElevationActionsTest, MergeNeedsExactlyTwoFiles) {
    QFile a(dir.filePath("a.hgt")), b(dir.filePath("b.hgt"));
    ASSERT_TRUE(a.open(QIODevice::WriteOnly) && b.open(QIODevice::WriteOnly));
    // The length is passed because the data holds zero bytes, at which a plain C string would end.
    // Read as big-endian 16-bit heights, a holds 16 and 0, b holds 48 and 32.
    a.write(QByteArray("\x00\x10\x00\x00", 4));
    b.write(QByteArray("\x00\x30\x00\x20", 4));
    a.close();
    b.close();
    dialogs.replies.push_back(QStringList{a.fileName()});
    entry("Data Processing", "merge hgt-Files")->trigger();
    EXPECT_FALSE(QFile::exists(a.fileName() + ".merged"));
    EXPECT_EQ(dialogs.asked.back().title, "merge hgt files");
    EXPECT_EQ(dialogs.asked.back().text, "SRTM height data (*.hgt)");

    dialogs.replies.push_back(QStringList{a.fileName(), b.fileName()});
    entry("Data Processing", "merge hgt-Files")->trigger();
    QFile merged(a.fileName() + ".merged");
    ASSERT_TRUE(merged.open(QIODevice::ReadOnly));
    // The first height is the mean, (16 + 48) / 2 = 32. For the second, a has 0 and b has 32, and
    // the result is 32 rather than 16, so the zero is not averaged in.
    EXPECT_EQ(merged.readAll(), QByteArray("\x00\x20\x00\x20", 4));
    EXPECT_TRUE(window->information->text().endsWith("written"));
}

TEST_F(ElevationActionsTest, DgmConversionAsksForItsFolderAndReports) {
    for (const char *text : {"DGM2 to SRTM018", "DGM20 to SRTM066", "DGM50 to SRTM066"}) {
        // Starting each pass with an empty record lets the count below show that the folder
        // question is the only dialog: missing data is reported in the status line.
        dialogs.asked.clear();
        dialogs.replies.push_back(dir.path()); // no terrain-model files there
        entry("Data Processing", text)->trigger();
        ASSERT_EQ(dialogs.asked.size(), 1u);
        EXPECT_EQ(dialogs.asked[0].title, "select DGM data directory");
        EXPECT_TRUE(window->information->text().startsWith("no terrain-model data")) << text;
    }
}

TEST_F(ElevationActionsTest, SummitRankingSplitCalcAndCollect) {
    const QString ranking = dir.filePath("ranking");
    ASSERT_TRUE(QDir().mkpath(ranking));
    // The split reads allCountries.txt from the chosen folder and writes its files beside it,
    // named by whole degrees without padding, as in N42E1.txt.
    ASSERT_TRUE(QFile::copy(QString(MONTAVIO_TEST_DATA) + "/summits/allCountries.txt",
                            QDir(ranking).filePath("allCountries.txt")));
    dialogs.replies.push_back(ranking);
    entry("WebSiteCalculation", "Summitranking - split")->trigger();
    EXPECT_EQ(dialogs.asked.back().title, "select summit ranking directory");
    EXPECT_TRUE(QFile::exists(QDir(ranking).filePath("N42E1.txt")));
    EXPECT_TRUE(window->information->text().contains("names filed"));

    // The built-in region (latitudes 49-50, longitudes 12-18) has no tiles here: 14 log lines.
    ASSERT_TRUE(window->settings.setFolder(0, kTiles));
    dialogs.replies.push_back(ranking);
    entry("WebSiteCalculation", "Summitranking - calc")->trigger();
    // The calculation runs on the global thread pool. Wait for the workers first, then let the
    // event loop deliver what they posted to the main thread; otherwise the log and the status
    // text could still be incomplete.
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    QFile log(QDir(ranking).filePath("status.txt"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = log.readAll().split('\n');
    // Two latitudes times seven longitudes give 14 lines. Each ends in a newline, so split()
    // returns 15 parts, the last one empty, and the loop stops before it.
    EXPECT_EQ(lines.size(), 15);
    for (int i = 0; i < 14; ++i)
        EXPECT_TRUE(lines[i].endsWith("\tno STRM3")) << lines[i].toStdString();
    EXPECT_TRUE(window->information->text().endsWith("no STRM3"));

    // Without the sub-folder of kept lists, the ranking folder's own lists are collected.
    QFile list(QDir(ranking).filePath("N42E1.lst"));
    ASSERT_TRUE(list.open(QIODevice::WriteOnly));
    // The merge has to drop the header line: WorldSummits.txt is expected to hold the data row
    // alone, byte for byte.
    list.write("Index\tlar\tlon\theight\tprominence\tNewIndex\n500\t42.5\t1.5\t2000\t300\t600\t1\tA\t\n");
    list.close();
    dialogs.replies.push_back(ranking);
    entry("WebSiteCalculation", "Summitrankung - merge")->trigger();
    QFile world(QDir(ranking).filePath("WorldSummits.txt"));
    ASSERT_TRUE(world.open(QIODevice::ReadOnly));
    EXPECT_EQ(world.readAll(), QByteArray("500\t42.5\t1.5\t2000\t300\t600\t1\tA\t\n"));
}

TEST_F(ElevationActionsTest, LogFileThatCannotBeWrittenIsReported) {
    window->log_calc(dir.filePath("no/folder/status.txt"), "12:00:00\t49\t12\tno STRM3\n");
    EXPECT_TRUE(window->information->text().contains("could not be written"));
}

} // namespace
