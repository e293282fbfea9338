// The folders file dialogs open in: the documents folder at first, then per kind of file the
// folder last used in this session.
#include "common/user_folders.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

using montavio::FileKind;

TEST(UserFolders, DialogsOfAKindShareTheirLastFolder) {
    const struct {
        const char *filterOrTitle;
        FileKind kind;
    } cases[] = {
        {"Montavio data (*.mvo)", FileKind::Databases},
        {"OpenStreetMap (*.osm *.osm.gz *.osm.bz2 *.osm.pbf)", FileKind::Extracts},
        {"GPS exchange format (*.gpx *fit)", FileKind::TracksAndRides},
        {"Flexible and Interoperable Data Transfer (*.fit)", FileKind::TracksAndRides},
        {"MVO track (*.mvt)", FileKind::TracksAndRides},
        {"Images (*.png)", FileKind::Images},
        {"climb analysis folder", FileKind::ClimbOutput},
        {"STRONG calculation (*.sca)", FileKind::Other},
    };
    // Both filter strings and plain titles are sorted by their text. "*fit" without its dot still
    // counts as a track, and a text that fits no other kind, such as the *.sca filter, gives
    // Other.
    for (const auto &c : cases)
        EXPECT_EQ(montavio::file_kind(c.filterOrTitle), c.kind) << c.filterOrTitle;

    const QString docs = montavio::documents_folder();
    EXPECT_TRUE(QFileInfo(docs).isDir()) << docs.toStdString();
    // Only this starting folder is expected to end in a separator; the remembered folders below
    // come back without one.
    EXPECT_TRUE(docs.endsWith(QDir::separator()));

    montavio::RecentFolders recent;
    EXPECT_EQ(recent.folder(FileKind::Databases), docs);
    // The last argument says whether the path is itself a folder. With false the file name is cut
    // off, so /data/maps/alps.mvo gives /data/maps; with true /data/climbs is kept whole.
    recent.remember(FileKind::Databases, "/data/maps/alps.mvo", false);
    recent.remember(FileKind::ClimbOutput, "/data/climbs", true);
    recent.remember(FileKind::Images, "", false); // a cancelled dialog changes nothing
    EXPECT_EQ(recent.folder(FileKind::Databases), "/data/maps");
    EXPECT_EQ(recent.folder(FileKind::ClimbOutput), "/data/climbs");
    EXPECT_EQ(recent.folder(FileKind::Images), docs);
    // Nothing was remembered for this kind, so it still gets the documents folder: kinds don't
    // affect each other.
    EXPECT_EQ(recent.folder(FileKind::TracksAndRides), docs);
}
