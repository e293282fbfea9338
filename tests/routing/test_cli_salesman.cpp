// montavio-cli salesman: the window's tour planning without a window, on a small network and on
// the demo region.
#include "network/mvo_file.h"
#include "routing/route_search.h"

#include "networks.h"
#include "../town_streets.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <map>
#include <set>

namespace {

struct CliRun {
    int status = -1;
    QJsonObject json;
    QString err;
};

CliRun salesman(const QStringList &args) {
    QProcess p;
    p.start(MONTAVIO_CLI, QStringList{"salesman"} + args);
    p.waitForFinished(120000);
    CliRun r;
    r.status = p.exitCode();
    r.json = QJsonDocument::fromJson(p.readAllStandardOutput()).object();
    r.err = QString::fromLocal8Bit(p.readAllStandardError());
    return r;
}

std::vector<int64_t> ids(const QJsonObject &o) {
    std::vector<int64_t> out;
    for (const QJsonValue &v : o["crossroads"].toArray())
        out.push_back(int64_t(v.toDouble()));
    return out;
}

} // namespace

TEST(CliSalesman, ToursClosedOpenAndNamesWhatCannotBeReached) {
    testnet::Picture p({"A---B---C",
                        "|   |   |",
                        "|   |   |",
                        "D---E---F   G---H"},
                       {}, {{"GH", 8}});
    QTemporaryDir dir;
    const QString file = dir.filePath("net.mvo");
    ASSERT_TRUE(save_mvo_file(p.db, file, 46, 48, 10, 12));
    auto id = [&](char c) { return QString::number(p.at[c]->id()); };
    auto names = [&](const QJsonObject &o) {
        std::map<int64_t, char> byId;
        for (const auto &[c, k] : p.at)
            byId[k->id()] = c;
        std::string s;
        for (int64_t i : ids(o))
            s += byId.count(i) ? byId[i] : '?';
        return s;
    };
    // the pieces A->B and C->B: connections go round, never along a piece of their pair
    const QStringList pieces = {"--customer", id('A') + ":" + id('B'), "--customer", id('C') + ":" + id('B')};
    CliRun closed = salesman(QStringList{"--db", file} + pieces);
    ASSERT_EQ(closed.status, 0) << closed.err.toStdString();
    EXPECT_EQ(names(closed.json), "ABEFCBEDA");
    EXPECT_EQ(closed.json["order"].toArray(), (QJsonArray{0, 1}));
    EXPECT_FALSE(closed.json["estimate"].toBool());
    EXPECT_GT(closed.json["length_km"].toDouble(), 2.0);

    // from a start (positions work like ids), to an end
    const QString atD = QString("%1,%2").arg(p.at['D']->lat, 0, 'f', 6).arg(p.at['D']->lon, 0, 'f', 6);
    CliRun open = salesman(QStringList{"--db", file, "--from", atD, "--to", id('F')} + pieces);
    ASSERT_EQ(open.status, 0) << open.err.toStdString();
    const std::string path = names(open.json);
    EXPECT_EQ(path.front(), 'D');
    EXPECT_EQ(path.back(), 'F');
    EXPECT_NE(path.find("AB"), std::string::npos) << path;
    EXPECT_NE(path.find("CB"), std::string::npos) << path;

    // a customer beyond the way-type window: one line naming it, exit 3 (no route)
    CliRun cut = salesman(QStringList{"--db", file, "--customer", id('D') + ":" + id('E'), "--customer",
                                   id('G') + ":" + id('H')});
    EXPECT_EQ(cut.status, 3);
    EXPECT_TRUE(cut.err.contains("customer 1") && cut.err.count('\n') == 1) << cut.err.toStdString();
    CliRun unreachable = salesman(QStringList{"--db", file, "--types", "0..8", "--customer", id('D') + ":" + id('E'),
                                           "--customer", id('G') + ":" + id('H')});
    EXPECT_EQ(unreachable.status, 3);
    EXPECT_TRUE(unreachable.err.contains("could not be reached")) << unreachable.err.toStdString();
    EXPECT_EQ(salesman({"--db", file}).status, 2);
}

// Four pieces of town streets in Andorra la Vella, each a street between two crossroads with
// other streets at both ends (so that there is a way round): the tour drives each piece once,
// in its direction, and no connection runs along any piece.
TEST(CliSalesman, DemoRegionTourKeepsOffThePieces) {
    OSM db;
    const QString demo = QString(MONTAVIO_DATA) + "/demo/andorra.mvo";
    ASSERT_TRUE(load_mvo_file(db, demo).complete);
    QStringList args = {"--db", demo};
    std::set<std::pair<int64_t, int64_t>> pieceLinks;
    std::vector<std::vector<int64_t>> pieces;
    for (const town::Street &street : town::streets(db, town::kSpots)) {
        ASSERT_TRUE(street.link);
        const int64_t from = street.from->id(), to = street.link->to->id();
        pieces.push_back({from, to});
        pieceLinks.insert(std::minmax(from, to));
        args << "--customer" << QString("%1:%2").arg(from).arg(to);
    }
    CliRun r = salesman(args);
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    const std::vector<int64_t> tour = ids(r.json);
    ASSERT_GT(tour.size(), 8u);
    EXPECT_EQ(tour.front(), tour.back()) << "a closed tour";
    std::map<std::pair<int64_t, int64_t>, int> used;
    for (size_t i = 1; i < tour.size(); ++i)
        if (pieceLinks.count(std::minmax(tour[i - 1], tour[i])))
            ++used[std::minmax(tour[i - 1], tour[i])];
    for (const auto &link : pieceLinks)
        EXPECT_EQ(used[link], 1) << link.first << "-" << link.second;
    for (const std::vector<int64_t> &piece : pieces)
        EXPECT_NE(std::search(tour.begin(), tour.end(), piece.begin(), piece.end()), tour.end());
}
