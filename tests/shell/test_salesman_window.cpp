// The salesman in the window: the window's search lives from the load, so the customers'
// blocking has to reach it. Town streets with a way round them: the tour rides each piece
// once, in its own direction, and no connection runs along a piece.
#include "window_fixture.h"

#include "../town_streets.h"
#include "formats/track_files.h"
#include "network/osm.h"

#include <QTest>

#include <map>

TEST_F(DemoRegionTest, SalesmanConnectionsKeepOffThePieces) {
    QStringList files;
    std::vector<town::Street> streets = town::streets(*window->network, town::kSpots);
    std::map<std::pair<const KOO *, const KOO *>, int> used;
    for (const town::Street &s : streets) {
        ASSERT_TRUE(s.link);
        files << dir.filePath(QString("street%1.mvt").arg(files.size()));
        ASSERT_TRUE(write_mvt(Track::fromLinks({s.link}), files.back()));
        used[std::minmax<const KOO *>(s.from, s.link->to)] = 0;
    }
    // a route first, so the window's search holds its copy of the network before the salesman
    ASSERT_TRUE(window->router->pairRoute(streets[0].from, streets[1].from, 4, 0));

    QTest::keyClick(window.get(), Qt::Key_A);
    dialogs.replies = {QStringList(), files, true}; // no diary files, the customers, a closed tour
    QTest::keyClick(window.get(), Qt::Key_Return);
    const Track &tour = window->track.committed;
    ASSERT_FALSE(tour.empty()) << window->statusRight.toStdString();
    for (const Neighbour *l : tour.links())
        if (l) {
            const auto key = std::minmax<const KOO *>(l->reverse->to, l->to);
            if (used.count(key))
                ++used[key];
        }
    for (const auto &[link, count] : used)
        EXPECT_EQ(count, 1) << link.first->id() << "-" << link.second->id();
}
