// montavio-cli salesman: the window's tour planning without a window, on a small network and on
// the demo region.
#include "network/mvo_file.h"
#include "routing/route_search.h"

#include "networks.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>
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

    // a customer beyond the way-type window: one line naming it, exit 1
    CliRun cut = salesman(QStringList{"--db", file, "--customer", id('D') + ":" + id('E'), "--customer",
                                   id('G') + ":" + id('H')});
    EXPECT_EQ(cut.status, 1);
    EXPECT_TRUE(cut.err.contains("customer 1") && cut.err.count('\n') == 1) << cut.err.toStdString();
    CliRun unreachable = salesman(QStringList{"--db", file, "--types", "0..8", "--customer", id('D') + ":" + id('E'),
                                           "--customer", id('G') + ":" + id('H')});
    EXPECT_EQ(unreachable.status, 1);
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
    auto degree = [](const KOO *k) {
        int d = 0;
        for (const Neighbour *l = k->neighbours->head; l; l = l->next)
            d += l->way && l->way->typ <= 4 && l->to;
        return d;
    };
    QStringList args = {"--db", demo};
    std::set<std::pair<int64_t, int64_t>> pieceLinks;
    std::vector<std::vector<int64_t>> pieces;
    for (const auto &[lat, lon] : std::vector<std::pair<double, double>>{
             {42.5078, 1.5211}, {42.5058, 1.5250}, {42.5045, 1.5200}, {42.5100, 1.5285}}) {
        // the crossroad nearest the spot with such a street
        KOO *k = nullptr;
        const Neighbour *street = nullptr;
        double best = 1e9;
        db.forEachNode([&](KOO *c) {
            if (!c->neighbours || degree(c) < 3)
                return;
            const double d = std::hypot(c->lat - lat, c->lon - lon);
            if (d >= best)
                return;
            for (const Neighbour *l = c->neighbours->head; l; l = l->next)
                if (l->way && l->way->typ <= 4 && l->to && l->to != c && l->to->neighbours && degree(l->to) >= 3 &&
                    !pieceLinks.count(std::minmax(c->id(), l->to->id()))) {
                    k = c, street = l, best = d;
                    return;
                }
        });
        ASSERT_TRUE(street) << "no street between two crossroads at " << lat << "," << lon;
        pieces.push_back({k->id(), street->to->id()});
        pieceLinks.insert(std::minmax(k->id(), street->to->id()));
        args << "--customer" << QString("%1:%2").arg(k->id()).arg(street->to->id());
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
