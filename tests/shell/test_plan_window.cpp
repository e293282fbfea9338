// A planning script played as mouse and key events on the real window gives the track that
// montavio-cli plan gives for the same script: clicks, undo and redo, Backspace, a flat mode
// with an anchor drag, least time after T, and a STRONG result paged and accepted.
#include "window_fixture.h"

#include "map/map_view.h"
#include "map/map_widget.h"
#include "network/osm.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMouseEvent>
#include <QProcess>
#include <QTest>

#include <cmath>
#include <vector>

namespace {

struct Pos {
    double lat, lon;
};
// Crossroads of Andorra la Vella, a few hundred metres apart.
constexpr Pos kA{42.5078, 1.5211}, kB{42.5058, 1.5250}, kC{42.5100, 1.5285}, kD{42.5045, 1.5200};

// One step of a script: what the window is sent and the script line for montavio-cli.
struct Step {
    enum Kind { Click, Key, Drag } kind;
    Pos at{};           // Click, Drag: where (Drag: where the anchor is dropped)
    Qt::Key key{};      // Key
    const char *line{}; // Key: the script line
    int anchor = 0;     // Drag
};
Step click(Pos p) {
    return {Step::Click, p};
}
Step key(Qt::Key k, const char *line) {
    return {Step::Key, {}, k, line};
}
Step drag(int anchor, Pos to) {
    return {Step::Drag, to, {}, nullptr, anchor};
}

class PlanWindowTest : public DemoRegionTest {
  protected:
    void SetUp() override {
        DemoRegionTest::SetUp();
        if (!HasFatalFailure())
            zoomToPlaces();
    }
    // Street zoom over the places, so that the window picks junctions within about the 15 m
    // the script's clicks use (5 pixels of 3 m).
    void zoomToPlaces() {
        map = window->map;
        const double latMid = 42.5072, lonMid = 1.5243, mpp = 3.0;
        const double halfLat = mpp * map->height() / 2 / 111200.0;
        const double halfLon = mpp * map->width() / 2 / (111200.0 * std::cos(latMid * M_PI / 180));
        map->setView(latMid - halfLat, latMid + halfLat, lonMid - halfLon, lonMid + halfLon);
        map->fitView();
        window->render_map();
    }

    QPoint pixelAt(double lat, double lon) const {
        const MapView &v = map->view();
        return QPoint(int(std::floor(v.lonToX(lon))), int(std::floor(v.latToY(lat)))) -
               QPoint((v.width - map->width()) / 2, (v.height - map->height()) / 2);
    }
    // The position the window reads at a pixel: the script uses it, so both start alike.
    Pos at(QPoint p) const {
        Pos x;
        map->latLonAtPixel(p.x(), p.y(), x.lat, x.lon);
        return x;
    }
    void mouse(QEvent::Type type, QPoint p, Qt::MouseButton button, Qt::MouseButtons buttons) {
        QMouseEvent e(type, p, map->mapTo(window.get(), p), map->mapToGlobal(p), button, buttons,
                      Qt::NoModifier);
        QApplication::sendEvent(map, &e);
    }
    static QString pos(Pos x) { return QString("[%1, %2]").arg(x.lat, 0, 'g', 17).arg(x.lon, 0, 'g', 17); }

    // Plays the steps on the window and returns the script of what was played.
    QStringList play(const std::vector<Step> &steps) {
        QStringList script;
        for (const Step &s : steps) {
            switch (s.kind) {
            case Step::Click: {
                const QPoint p = pixelAt(s.at.lat, s.at.lon);
                mouse(QEvent::MouseMove, p, Qt::NoButton, Qt::NoButton);
                mouse(QEvent::MouseButtonPress, p, Qt::LeftButton, Qt::LeftButton);
                mouse(QEvent::MouseButtonRelease, p, Qt::LeftButton, Qt::NoButton);
                script << QString("{\"click\": %1}").arg(pos(at(p)));
                break;
            }
            case Step::Key:
                QTest::keyClick(window.get(), s.key);
                script << s.line;
                break;
            case Step::Drag: {
                const std::vector<KOO *> anchors = window->planner->anchors();
                EXPECT_LT(s.anchor, int(anchors.size()));
                if (s.anchor >= int(anchors.size()))
                    break;
                const QPoint from = pixelAt(anchors[size_t(s.anchor)]->lat, anchors[size_t(s.anchor)]->lon);
                const QPoint to = pixelAt(s.at.lat, s.at.lon);
                mouse(QEvent::MouseMove, from, Qt::NoButton, Qt::NoButton);
                mouse(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
                EXPECT_TRUE(window->following) << "no drag began at anchor " << s.anchor;
                mouse(QEvent::MouseMove, (from + to) / 2, Qt::NoButton, Qt::LeftButton);
                mouse(QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
                mouse(QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
                script << QString("{\"drag\": {\"anchor\": %1, \"to\": %2}}").arg(s.anchor).arg(pos(at(to)));
                break;
            }
            }
            EXPECT_TRUE(wait_until([&] { return window->STRONGstate != 1; }, 600000));
        }
        return script;
    }

    QList<qint64> windowCrossroads() const {
        QList<qint64> out;
        const Track &t = window->track.committed;
        for (const TrackNode &n : t.nodes)
            if (&n == &t.nodes.front() || (n.point->neighbours && n.profileIndex >= 0))
                out << qint64(n.point->id());
        return out;
    }

    QList<qint64> cliCrossroads(const QStringList &script) {
        // the settings the window started with: the defaults
        Settings defaults;
        set_defaults(defaults);
        EXPECT_TRUE(save_settings(defaults, dir.filePath("plan.stg")));
        QProcess p;
        p.start(MONTAVIO_CLI,
                {"plan", "--db", QString(MONTAVIO_DATA) + "/demo/andorra.mvo", "--script", "-", "--settings",
                 dir.filePath("plan.stg"), "--hgt", QString(MONTAVIO_DATA) + "/hgt"});
        p.write((script.join('\n') + '\n').toUtf8());
        p.closeWriteChannel();
        EXPECT_TRUE(p.waitForFinished(600000));
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
        QList<qint64> out;
        for (const QJsonValue &v :
             QJsonDocument::fromJson(p.readAllStandardOutput()).object()["crossroads"].toArray())
            out << qint64(v.toDouble());
        return out;
    }

    MAP *map = nullptr;
};

TEST_F(PlanWindowTest, ScriptAsWindowEventsGivesTheTrackOfMontavioCliPlan) {
    struct Case {
        const char *name;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"short clicks, Z, Y, Backspace",
         {key(Qt::Key_K, "{\"key\": \"K\"}"), click(kA), click(kB), click(kC),
          key(Qt::Key_Z, "{\"undo\": 1}"), key(Qt::Key_Y, "{\"redo\": 1}"),
          key(Qt::Key_Backspace, "{\"key\": \"Backspace\"}"), click(kD)}},
        {"flat with an anchor drag",
         {key(Qt::Key_F, "{\"mode\": \"flat\"}"), click(kA), click(kB), click(kC), drag(1, kD)}},
        {"least time after T", {key(Qt::Key_T, "{\"key\": \"T\"}"), click(kA), click(kC), click(kD)}},
        {"STRONG s result paged and accepted",
         {key(Qt::Key_K, "{\"key\": \"K\"}"), click(kA), key(Qt::Key_S, "{\"key\": \"S\"}"), click(kC),
          key(Qt::Key_PageDown, "{\"key\": \"PageDown\"}"), key(Qt::Key_PageDown, "{\"key\": \"PageDown\"}"),
          key(Qt::Key_Return, "{\"key\": \"Return\"}")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QStringList script = play(c.steps);
        const QList<qint64> shown = windowCrossroads();
        ASSERT_GT(shown.size(), 2);
        // the script starts in short mode, as a fresh window does
        EXPECT_EQ(cliCrossroads(QStringList{"{\"key\": \"K\"}"} + script), shown);
        // a fresh window for the next case
        window.reset();
        window = std::make_unique<MainWindow>(nullptr, dir.filePath("fresh.stg"));
        window->setDialogs(&dialogs);
        openDemoRegion();
        ASSERT_FALSE(HasFatalFailure());
        zoomToPlaces();
    }
}

} // namespace
