// montavio-cli plan against the planning session driven directly: the same script gives the
// same track crossroad for crossroad in every mode, and clicks in short mode give the routes
// of montavio-cli route between the clicked places.
#include "../core_app.h"
#include "../town_streets.h"
#include "common/settings.h"
#include "formats/track_files.h"
#include "planning/planning_session.h"
#include "routing/strong_calc.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// Runs planning scripts through the command-line program and compares the outcome with the same
// actions made on a planner in this process. Each Step holds both forms of one action, so a list
// of steps yields the script text for plan() and the calls for a session from direct(). The two
// tracks are then compared as lists of crossroad ids. Other tests check a clicked tour against
// separately routed legs, and the error text for lines that fail. The temporary directory of the
// fixture holds the files that pass between the two sides.
const QString kDemo = QString(MONTAVIO_DATA) + "/demo/andorra.mvo";

struct Pos {
    double lat, lon;
};
constexpr Pos kA{42.5078, 1.5211}, kB{42.5058, 1.5250}, kC{42.5100, 1.5285}, kD{42.5045, 1.5200};
constexpr Pos kField{42.5200, 1.5600};

struct CliRun {
    int status = -1;
    // Stays an empty object when standard output holds no JSON object; a lookup by key then gives
    // an empty array or 0 instead of failing.
    QJsonObject json;
    QString err;
};

// Runs one script in a child process and blocks until it ends, ten minutes at most. The directory
// must exist, since the default settings are written there anew on each call; extra arguments go
// after the fixed ones.
CliRun plan(const QStringList &lines, const QString &dir, QStringList extra = {}) {
    QProcess p;
    // the window's settings of whoever runs the tests stay out
    const QString settings = dir + "/defaults.stg";
    Settings s;
    set_defaults(s);
    save_settings(s, settings);
    p.start(MONTAVIO_CLI, QStringList{"plan", "--db", kDemo, "--script", "-", "--settings", settings, "--hgt",
                                      QString(MONTAVIO_DATA) + "/hgt"} +
                              extra);
    p.write((lines.join('\n') + '\n').toUtf8());
    // Ends the child's input after the buffered lines are written. Without it, a reader waiting
    // for the end of the script would never see it.
    p.closeWriteChannel();
    p.waitForFinished(600000);
    return {p.exitCode(), QJsonDocument::fromJson(p.readAllStandardOutput()).object(),
            QString::fromLocal8Bit(p.readAllStandardError())};
}

// JSON numbers arrive as doubles, so ids come back exact only up to 2^53.
QList<qint64> ids_of(const QJsonArray &a) {
    QList<qint64> out;
    for (const QJsonValue &v : a)
        out << qint64(v.toDouble());
    return out;
}

// The track's crossroads as a user reads them off the map: its start, then every node on
// the network where the profile has a point.
QList<qint64> crossroads_of(const Track &t) {
    QList<qint64> out;
    // The loop must take nodes by reference, because the start is recognised by its address. That
    // keeps the start even when it has no neighbours or no profile point; any other node needs
    // both, and a profileIndex of 0 counts as a point.
    for (const TrackNode &n : t.nodes)
        if (&n == &t.nodes.front() || (n.point->neighbours && n.profileIndex >= 0))
            out << qint64(n.point->id());
    return out;
}

// Seventeen significant digits bring a double back unchanged from text, so the script and the
// direct call use exactly the same position.
QString at(Pos x) {
    return QString("[%1, %2]").arg(x.lat, 0, 'g', 17).arg(x.lon, 0, 'g', 17);
}

// One script line and the planner calls a user's action makes.
struct Step {
    QString json;
    // Captures its arguments by value, since the step is run long after the function that built it
    // has returned.
    std::function<void(Planner &, FixedAnswers &)> apply;
};
Step click(Pos x) {
    return {QString("{\"click\": %1}").arg(at(x)),
            [=](Planner &p, FixedAnswers &) { p.click(x.lat, x.lon); }};
}
Step ctrlClick(Pos x) {
    return {QString("{\"ctrl_click\": %1}").arg(at(x)),
            [=](Planner &p, FixedAnswers &) { p.click(x.lat, x.lon, true); }};
}
// The name goes into the script and the enum value to the planner; the two must mean the same
// mode, or the comparison sets different modes side by side.
Step mode(const char *name, RoutingMode m) {
    return {QString("{\"mode\": \"%1\"}").arg(name), [=](Planner &p, FixedAnswers &) { p.setMode(m); }};
}
Step keyT() {
    return {"{\"key\": \"T\"}", [](Planner &p, FixedAnswers &) { p.prepareLeastTime(); }};
}
Step backspace() {
    return {"{\"key\": \"Backspace\"}", [](Planner &p, FixedAnswers &) { p.backspace(1); }};
}
// One script line stands for n undo calls, so the count of script lines stays the count of steps.
Step undo(int n) {
    return {QString("{\"undo\": %1}").arg(n), [=](Planner &p, FixedAnswers &) {
                for (int i = 0; i < n; ++i)
                    p.undo();
            }};
}
Step redo(int n) {
    return {QString("{\"redo\": %1}").arg(n), [=](Planner &p, FixedAnswers &) {
                for (int i = 0; i < n; ++i)
                    p.redo();
            }};
}
Step types(int lo, int hi) {
    return {QString("{\"types\": [%1, %2]}").arg(lo).arg(hi), [=](Planner &p, FixedAnswers &) {
                p.setTypeMin(lo);
                p.setTypeOrMax(hi);
            }};
}
// Anchor n (0 the start) pressed, moved to a position and let go.
Step drag(int n, Pos to) {
    return {QString("{\"drag\": {\"anchor\": %1, \"to\": %2}}").arg(n).arg(at(to)),
            [=](Planner &p, FixedAnswers &) {
                int seen = 0;
                const Track &t = p.track.committed;
                // Counts the start, the end and every node with a nonzero anchor, each once even
                // if it is both an end and an anchor. For n = 1 the start is passed over at seen =
                // 0 and the next counted node is taken.
                for (const TrackNode &node : t.nodes)
                    if (&node == &t.nodes.front() || &node == &t.nodes.back() || node.anchor)
                        if (seen++ == n) {
                            // A failed ASSERT returns from this lambda only: the preview and its
                            // acceptance are skipped, but the caller goes on with the next step.
                            ASSERT_TRUE(p.beginDrag(node.point->lat, node.point->lon, 0.001));
                            break;
                        }
                p.previewAt(to.lat, to.lon);
                p.acceptPreview();
            }};
}
// A STRONG run from the track's end to a position, one result taken (-1: the one the mode picks).
Step strong(const char *kind, RoutingMode m, Pos to, int accept) {
    // With accept = 3 the script gets a further "accept": 3 entry; with -1 the key is left out
    // altogether, so the program makes its own choice.
    const QString acceptText = accept < 0 ? QString() : QString(", \"accept\": %1").arg(accept);
    return {QString("{\"strong\": {\"kind\": \"%1\", \"to\": %2%3}}").arg(kind, at(to), acceptText),
            [=](Planner &p, FixedAnswers &) {
                p.setMode(m);
                p.click(to.lat, to.lon);
                // The results must be there before any of them can be paged to or accepted.
                ASSERT_TRUE(p.waitStrong(600000));
                if (accept >= 0) {
                    ASSERT_EQ(p.STRONGstate, 2);
                    // Paging is relative, so the wanted index is turned into a distance: with
                    // result 1 shown, accept = 3 pages by 2.
                    p.pageStrongResult(accept - p.selectedIndex);
                    ASSERT_EQ(p.selectedIndex, accept);
                }
                p.acceptStrong(); // the result shown (m-mode has taken its steepest one itself)
            }};
}
Step salesman(const QStringList &customers, Pos to) {
    // The separator closes one quoted name and opens the next, so files a and b become ["a", "b"].
    // An empty list would give one empty name, not an empty array.
    return {QString("{\"salesman\": {\"customers\": [\"%1\"], \"to\": %2}}")
                .arg(customers.join("\", \""), at(to)),
            [=](Planner &p, FixedAnswers &answers) {
                // The file answer has to be in place before the mode and the click, and is cleared
                // afterwards so that later steps do not find these customers.
                answers.files = customers;
                p.setMode(RoutingMode::Saleman);
                p.click(to.lat, to.lon);
                answers.files.clear();
            }};
}

// Each test gets its own fixture and so its own temporary directory, which is deleted with its
// files when the test ends.
class CliPlanTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ensure_core_app();
        ASSERT_TRUE(dir.isValid());
    }
    // Uses the same defaults, elevation folder and demo region as plan(), so the two sides differ
    // only in how they are driven. Loading is checked with EXPECT because ASSERT cannot be used in
    // a function that returns a value.
    std::unique_ptr<PlanningSession> direct() {
        Settings s;
        set_defaults(s);
        auto session = std::make_unique<PlanningSession>(s, QString(MONTAVIO_DATA) + "/hgt");
        EXPECT_TRUE(session->load(kDemo).complete);
        return session;
    }
    QTemporaryDir dir;
};

TEST_F(CliPlanTest, ScriptGivesTheTrackOfThePlannerDrivenDirectly) {
    // customers for the salesman: town streets as track files
    QStringList customers;
    {
        const auto session = direct();
        for (const town::Street &s : town::streets(session->network, town::kSpots)) {
            ASSERT_TRUE(s.link);
            // The size is read before the name is appended, so the files are numbered from
            // street0.
            customers << dir.filePath(QString("street%1.mvt").arg(customers.size()));
            ASSERT_TRUE(write_mvt(Track::fromLinks({s.link}), customers.back()));
        }
    }
    const Pos start{42.5120, 1.5180}, end{42.5030, 1.5300};
    struct Case {
        const char *name;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"short, undo, redo, backspace",
         {click(kA), click(kB), click(kC), undo(1), redo(1), backspace(), click(kD)}},
        {"flat with an anchor drag",
         {mode("flat", RoutingMode::Flat), click(kA), click(kB), click(kC), drag(1, kD), undo(1), redo(1)}},
        {"least time after T, a beeline", {keyT(), click(kA), click(kC), ctrlClick(kField), click(kB)}},
        {"way types 0..6", {types(0, 6), click(kA), click(kC), click(kD)}},
        {"STRONG s result taken",
         {click(kA), strong("s", RoutingMode::StrongS, kC, 3), mode("short", RoutingMode::Short), click(kD)}},
        {"STRONG c, the result shown", {click(kA), strong("c", RoutingMode::StrongC, kC, -1), click(kD)}},
        {"STRONG m",
         {click(kA), strong("m", RoutingMode::StrongM, kC, -1), mode("short", RoutingMode::Short),
          click(kB)}},
        {"salesman tour", {click(start), salesman(customers, end)}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QStringList lines;
        for (const Step &s : c.steps)
            lines << s.json;
        const CliRun cli = plan(lines, dir.path());
        ASSERT_EQ(cli.status, 0) << cli.err.toStdString();

        const auto session = direct();
        FixedAnswers answers;
        session->planner.setQuestions(&answers);
        for (const Step &s : c.steps)
            s.apply(session->planner, answers);
        session->planner.waitStrong(600000); // a last click in a STRONG mode: its results stay unaccepted
        const Track &t = session->planner.track.committed;
        ASSERT_FALSE(t.empty());
        EXPECT_EQ(ids_of(cli.json["crossroads"].toArray()), crossroads_of(t));
        // A length rounded to three decimals may be off by 0.0005, which this tolerance admits.
        EXPECT_NEAR(cli.json["length_km"].toDouble(), t.length(), 0.0006);
        EXPECT_EQ(cli.json["steps"].toArray().size(), lines.size());
    }
}

TEST_F(CliPlanTest, ShortClicksGiveTheRoutesBetweenTheClickedPlaces) {
    const CliRun planned = plan({click(kA).json, click(kB).json, click(kC).json}, dir.path(),
                                {"--gpx", dir.filePath("tour.gpx")});
    ASSERT_EQ(planned.status, 0) << planned.err.toStdString();
    QList<qint64> routed;
    for (auto [from, to] : {std::pair{kA, kB}, std::pair{kB, kC}}) {
        QProcess p;
        // Here arg() keeps six significant digits, enough for 42.5078 and 1.5211; a finer position
        // would be rounded and might route from another place.
        p.start(MONTAVIO_CLI, {"route", "--db", kDemo, "--from", QString("%1,%2").arg(from.lat).arg(from.lon),
                               "--to", QString("%1,%2").arg(to.lat).arg(to.lon)});
        ASSERT_TRUE(p.waitForFinished(60000));
        const QList<qint64> leg =
            ids_of(QJsonDocument::fromJson(p.readAllStandardOutput()).object()["crossroads"].toArray());
        ASSERT_FALSE(leg.isEmpty());
        // Each later leg begins where the last one ended: 1, 2, 3 followed by 3, 4 becomes 1, 2,
        // 3, 4.
        routed += routed.isEmpty() ? leg : leg.mid(1); // B once
    }
    EXPECT_EQ(ids_of(planned.json["crossroads"].toArray()), routed);
    // two clicked legs, and the GPX holds the track
    EXPECT_EQ(planned.json["segments"].toArray().size(), 2);
    QFile gpx(dir.filePath("tour.gpx"));
    ASSERT_TRUE(gpx.open(QIODevice::ReadOnly));
    EXPECT_TRUE(gpx.readAll().contains("<trkpt"));
}

TEST_F(CliPlanTest, ALineThatCannotBeDoneNamesItsNumberAndStops) {
    struct Case {
        QStringList lines;
        int line;
        const char *reason;
    };
    const Case cases[] = {
        {{click(kA).json, "{\"click\": [42.5, \"x\"]}"}, 2, "expected [LAT, LON]"},
        {{click(kA).json, "{\"click\": 1"}, 2, ""}, // not JSON
        {{click(kA).json, "", click(kB).json, "{\"fly\": 1}"}, 4, "unknown action 'fly'"},
        {{click(kA).json, click(kB).json, drag(5, kC).json}, 3, "no anchor 5"},
        // far outside the loaded network: not a missing network
        {{click(kA).json, click(Pos{10.0, 10.0}).json}, 2, "No crossroad near the click: the loaded road network lies elsewhere."},
        {{mode("time", RoutingMode::MinTime).json, click(kA).json, click(kB).json},
         3,
         "min. time needs travel times"},
        {{click(kA).json, "{\"strong\": {\"kind\": \"x\"}}"}, 2, "unknown STRONG kind"},
        {{click(kA).json, "{\"salesman\": {\"customers\": [\"/nonexistent.mvt\"], \"to\": [42.51, 1.5285]}}"},
         2,
         "/nonexistent.mvt could not be loaded"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.lines.join(" | ").toStdString());
        const CliRun r = plan(c.lines, dir.path());
        EXPECT_EQ(r.status, 1);
        // Exactly one newline means a single message, with nothing reported for later lines.
        EXPECT_EQ(r.err.count('\n'), 1) << r.err.toStdString();
        EXPECT_TRUE(r.err.startsWith(QString("plan: line %1: %2").arg(c.line).arg(c.reason)))
            << r.err.toStdString();
    }
}

} // namespace
