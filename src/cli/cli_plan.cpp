// montavio-cli plan: a planning script (one JSON object per line) played on the planning
// session the window uses, the final track as JSON on standard output.
#include "cli/cli_common.h"
#include "cli/cli_places.h"
#include "cli/cli_registry.h"

#include "formats/gpx_writer.h"
#include "network/osm.h"
#include "planning/planning_session.h"
#include "profile/least_time.h"
#include "routing/strong_calc.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <memory>
#include <optional>

namespace {

// A click picks a junction or anchor of the track within this distance, as a mouse pick of a
// few pixels at street zoom does.
constexpr double kPickKm = 0.015;

// The texts a step reports when it could not do what it was asked.
bool is_failure_text(const QString &t) {
    static const char *const prefixes[] = {"No crossroad of way types",
                                           "No road network to route on",
                                           "No crossroad near the click",
                                           kFoundNoWay,
                                           "Found no way",
                                           "min. time needs travel times",
                                           "The track ends off the road network",
                                           "The track has changed since the STRONG calculation"};
    for (const char *p : prefixes)
        if (t.startsWith(QLatin1String(p)))
            return true;
    return false;
}

std::optional<RoutingMode> mode_named(const QString &name) {
    static const std::pair<const char *, RoutingMode> modes[] = {
        {"short", RoutingMode::Short},
        {"flat", RoutingMode::Flat},
        {"time", RoutingMode::MinTime},
        {"strong_m", RoutingMode::StrongM},
        {"strong_s", RoutingMode::StrongS},
        {"strong_c", RoutingMode::StrongC},
        {"salesman", RoutingMode::Saleman},
        {"way_editing", RoutingMode::WayEditing},
        {"strong_layer", RoutingMode::StrongLayerView}};
    for (const auto &[n, m] : modes)
        if (name == QLatin1String(n))
            return m;
    return std::nullopt;
}

std::optional<RoutingMode> strong_kind(const QString &kind) {
    if (kind == "m")
        return RoutingMode::StrongM;
    if (kind == "s")
        return RoutingMode::StrongS;
    if (kind == "c")
        return RoutingMode::StrongC;
    return std::nullopt;
}

bool position(const QJsonValue &v, double &lat, double &lon) {
    const QJsonArray a = v.toArray();
    if (a.size() != 2 || !a[0].isDouble() || !a[1].isDouble())
        return false;
    lat = a[0].toDouble();
    lon = a[1].toDouble();
    return std::abs(lat) <= 90 && std::abs(lon) <= 180;
}

// The anchors of the track in track order: its start, every anchored crossroad, its end.
std::vector<const TrackNode *> anchors_of(const Track &t) {
    std::vector<const TrackNode *> out;
    for (const TrackNode &n : t.nodes)
        if (&n == &t.nodes.front() || &n == &t.nodes.back() || n.anchor != 0)
            out.push_back(&n);
    return out;
}

class ScriptPlayer {
  public:
    explicit ScriptPlayer(Planner &p) : p_(p) {
        p_.setQuestions(&answers_);
        QObject::connect(&p_, &Planner::status, [this](const QString &t) {
            last_ = t;
            if (is_failure_text(t) && failed_.isEmpty())
                failed_ = t;
        });
        QObject::connect(&p_, &Planner::failure, [this](const QString &t) {
            if (failed_.isEmpty())
                failed_ = t;
        });
    }

    // One script line; false with the reason when it cannot be done.
    bool play(const QJsonObject &o, QString &error) {
        failed_.clear();
        answers_.messages.clear();
        if (o.size() != 1) {
            error = "expected one action per line";
            return false;
        }
        const QString action = o.begin().key();
        const QJsonValue v = o.begin().value();
        if (!act(action, v, error))
            return false;
        settle();
        for (const auto &[title, text] : answers_.messages)
            if (title == "Error" && failed_.isEmpty())
                failed_ = text.trimmed();
        if (!failed_.isEmpty()) {
            error = failed_.section('\n', 0, 0);
            return false;
        }
        return true;
    }
    QString lastStatus() const { return last_; }

  private:
    // A STRONG calculation runs in its thread: the next line sees its end, as a user waits.
    void settle() {
        if (p_.STRONGstate == 1)
            p_.waitStrong(-1);
    }

    bool act(const QString &action, const QJsonValue &v, QString &error) {
        double lat = 0, lon = 0;
        if (action == "click" || action == "ctrl_click") {
            if (!position(v, lat, lon)) {
                error = "expected [LAT, LON]";
                return false;
            }
            click(lat, lon, action == "ctrl_click");
            return true;
        }
        if (action == "key")
            return key(v.toString(), error);
        if (action == "undo" || action == "redo") {
            const int n = v.isDouble() ? v.toInt(-1) : -1;
            if (n < 1) {
                error = "expected a count of at least 1";
                return false;
            }
            for (int i = 0; i < n; ++i)
                action == "undo" ? p_.undo() : p_.redo();
            return true;
        }
        if (action == "mode") {
            const std::optional<RoutingMode> m = mode_named(v.toString());
            if (!m) {
                error =
                    QString("unknown mode '%1' (short, flat, time, strong_m, strong_s, strong_c, salesman, "
                            "way_editing, strong_layer)")
                        .arg(v.toString());
                return false;
            }
            p_.setMode(*m);
            return true;
        }
        if (action == "types") {
            const QJsonArray a = v.toArray();
            const int lo = a.size() == 2 ? a[0].toInt(-1) : -1, hi = a.size() == 2 ? a[1].toInt(-1) : -1;
            if (lo < 0 || hi < lo || hi > 10) {
                error = "expected [MIN, MAX] with 0 <= MIN <= MAX <= 10";
                return false;
            }
            p_.setTypeMin(lo);
            p_.setTypeOrMax(hi);
            return true;
        }
        if (action == "drag")
            return drag(v.toObject(), error);
        if (action == "strong")
            return strong(v.toObject(), error);
        if (action == "salesman")
            return salesman(v.toObject(), error);
        error = QString("unknown action '%1'").arg(action);
        return false;
    }

    void click(double lat, double lon, bool ctrl) {
        // the junction or anchor under the pointer, as the window's hover finds it
        int kind = 0;
        KOO *junction = p_.junctionAt(lat, lon, 0.01, kPickKm, &kind);
        p_.click(lat, lon, ctrl, junction);
    }

    bool key(const QString &name, QString &error) {
        static const std::pair<const char *, RoutingMode> modeKeys[] = {
            {"K", RoutingMode::Short},      {"F", RoutingMode::Flat},           {"B", RoutingMode::StrongM},
            {"C", RoutingMode::StrongC},    {"S", RoutingMode::StrongS},        {"A", RoutingMode::Saleman},
            {"E", RoutingMode::WayEditing}, {"L", RoutingMode::StrongLayerView}};
        const QString k = name.size() == 1 ? name.toUpper() : name;
        for (const auto &[n, m] : modeKeys)
            if (k == QLatin1String(n)) {
                p_.setMode(m);
                return true;
            }
        if (k.size() == 1 && k[0].isDigit()) {
            p_.setTypeOrMax(k == "0" ? 10 : k.toInt());
            return true;
        }
        if (k == "T")
            p_.prepareLeastTime();
        else if (k == "Z")
            p_.undo();
        else if (k == "Y")
            p_.redo();
        else if (k == "M")
            p_.toggleMarkedOnly();
        else if (k == "R")
            p_.toggleTrafficHints();
        else if (k == "N")
            p_.toggleTreePreview();
        else if (k == "Return" || k == "Enter")
            p_.enter();
        else if (k == "Backspace")
            p_.backspace(1);
        else if (k == "ctrl+Backspace")
            p_.backspace(10);
        else if (k == "Delete")
            p_.deleteKey();
        else if (k == "Escape")
            p_.stopStrong();
        else if (k == "PageUp" || k == "PageDown")
            p_.pageStrongResult(k == "PageUp" ? 1 : -1);
        else {
            error = QString("unknown key '%1'").arg(name);
            return false;
        }
        return true;
    }

    // {"anchor": N, "to": [LAT, LON]}: anchor N (0 the start) is dragged to the crossroad
    // nearest the position and let go there.
    bool drag(const QJsonObject &o, QString &error) {
        double lat = 0, lon = 0;
        const int n = o["anchor"].toInt(-1);
        if (n < 0 || !position(o["to"], lat, lon)) {
            error = "expected {\"anchor\": N, \"to\": [LAT, LON]}";
            return false;
        }
        const std::vector<KOO *> anchors = p_.anchors();
        if (n >= int(anchors.size())) {
            error = QString("no anchor %1: the track has %2").arg(n).arg(anchors.size());
            return false;
        }
        const KOO *a = anchors[size_t(n)];
        if (!p_.beginDrag(a->lat, a->lon, 0.001)) {
            error = QString("anchor %1 cannot be dragged in this mode").arg(n);
            return false;
        }
        p_.previewAt(lat, lon);
        p_.acceptPreview();
        return true;
    }

    // {"kind": "m"|"s"|"c", "to": [LAT, LON], "accept": N}: the results present (of clicks in
    // a STRONG mode), else a calculation from the track's end (to the crossroad nearest "to",
    // or with an open end); result N (else the one shown) joins the track.
    bool strong(const QJsonObject &o, QString &error) {
        const std::optional<RoutingMode> kind = strong_kind(o["kind"].toString("s"));
        if (!kind) {
            error = QString("unknown STRONG kind '%1' (m, s or c)").arg(o["kind"].toString());
            return false;
        }
        if (p_.STRONGstate == 0) {
            if (p_.mode != *kind)
                p_.setMode(*kind);
            if (!clickToOrEnter(o, error))
                return false;
            settle();
            if (!failed_.isEmpty())
                return true; // reported by play()
            if (*kind == RoutingMode::StrongM && p_.STRONGstate == 0 && !o.contains("accept"))
                return true; // m-mode takes its steepest result by itself
        }
        if (p_.STRONGstate != 2 || !p_.STRONGresults) {
            error = "no STRONG results to choose from";
            return false;
        }
        if (o.contains("accept")) {
            const int want = o["accept"].toInt(-1);
            if (want != p_.selectedIndex)
                p_.pageStrongResult(want - p_.selectedIndex);
            if (want != p_.selectedIndex) {
                QStringList present;
                for (int i = 0; i < p_.STRONGresults->count(); ++i)
                    if (p_.STRONGresults->results[size_t(i)] && present.size() <= 20)
                        present << (present.size() < 20 ? QString::number(i) : QString("..."));
                error = QString("no STRONG result %1 (results: %2)").arg(want).arg(present.join(", "));
                return false;
            }
        }
        p_.acceptStrong();
        return true;
    }

    // A STRONG run or a tour ends at the crossroad nearest "to" (a click there), or without
    // "to" at an open end (Return).
    bool clickToOrEnter(const QJsonObject &o, QString &error) {
        if (!o.contains("to")) {
            p_.enter();
            return true;
        }
        double lat = 0, lon = 0;
        if (!position(o["to"], lat, lon)) {
            error = "expected \"to\": [LAT, LON]";
            return false;
        }
        click(lat, lon, false);
        return true;
    }

    // {"customers": [FILE.mvt, ...], "to": [LAT, LON], "closed": BOOL}: the customers ridden
    // from the track's end to the crossroad nearest "to", or without "to" an open tour (a
    // closed one when "closed" says so), as mode A does.
    bool salesman(const QJsonObject &o, QString &error) {
        answers_.files.clear();
        for (const QJsonValue &f : o["customers"].toArray())
            answers_.files << f.toString();
        if (answers_.files.isEmpty()) {
            error = "expected \"customers\": [FILE.mvt, ...]";
            return false;
        }
        answers_.answers[kClosedTripQuestion] = o["closed"].toBool(false);
        if (p_.mode != RoutingMode::Saleman)
            p_.setMode(RoutingMode::Saleman);
        const Track before = p_.track.committed;
        if (!clickToOrEnter(o, error))
            return false;
        answers_.files.clear();
        if (failed_.isEmpty() && answers_.messages.empty() &&
            p_.track.committed.nodeCount() == before.nodeCount() &&
            p_.track.committed.length() == before.length()) {
            error = "no tour: the salesman needs the track's end on the network";
            return false;
        }
        return true;
    }

    Planner &p_;
    FixedAnswers answers_;
    QString last_, failed_;
};

QJsonObject track_json(const Planner &p) {
    const Track &t = p.track.committed;
    QJsonObject result;
    result["crossroads"] = t.empty() ? QJsonArray() : crossroad_ids(t.firstPoint(), t);
    result["length_km"] = json_km(t.length());
    result["ascent_m"] = json_m(t.routingHm);
    result["time_s"] = json_s(route_travel_time(t.links(), PowerModel(p.powerModel.params()).physics()));
    QJsonArray segments;
    const std::vector<const TrackNode *> anchors = anchors_of(t);
    for (size_t i = 1; i < anchors.size(); ++i) {
        QJsonObject s;
        s["from"] = qint64(anchors[i - 1]->point->id());
        s["to"] = qint64(anchors[i]->point->id());
        s["length_km"] = json_km(anchors[i]->dist - anchors[i - 1]->dist);
        s["ascent_m"] = json_m(t.ascentBetween(anchors[i - 1]->dist, anchors[i]->dist));
        segments.append(s);
    }
    result["segments"] = segments;
    return result;
}

int run(const QStringList &args, QTextStream &out, QTextStream &err) {
    CliOptions opt;
    QString error;
    if (!opt.parse(args, {"db", "script", "gpx", "settings", "hgt"}, error)) {
        err << "plan: " << error << "\n";
        return 2;
    }
    if (opt.values("db").isEmpty() || opt.value("script").isEmpty()) {
        err << "plan: --db and --script are required\n";
        return 2;
    }
    if (const QString hgt = opt.value("hgt"); !hgt.isEmpty()) {
        if (const QString problem = height_folder_problem(hgt); !problem.isEmpty()) {
            err << "plan: " << problem << "\n";
            return 2;
        }
    }
    Settings settings;
    if (cli_read_settings(opt.value("settings"), settings, error) < 0) {
        const QString path = opt.value("settings").isEmpty() ? settings_file_path() : opt.value("settings");
        err << "plan: cannot read " << path << ": " << error << "\n";
        return 1;
    }
    QFile scriptFile;
    const QString scriptPath = opt.value("script");
    const bool opened = scriptPath == "-"
                            ? scriptFile.open(stdin, QIODevice::ReadOnly)
                            : (scriptFile.setFileName(scriptPath), scriptFile.open(QIODevice::ReadOnly));
    if (!opened) {
        err << "plan: cannot read " << scriptPath << ": " << scriptFile.errorString() << "\n";
        return 1;
    }
    const int resolution = std::clamp(settings.heightResolution(), 0, 3);
    const QString hgt = opt.value("hgt");
    PlanningSession session(settings, hgt.isEmpty() ? settings.folder(resolution) : hgt,
                            hgt.isEmpty() ? HeightResolution(resolution) : HeightResolution::SRTM3);
    for (const QString &path : opt.values("db")) {
        const MvoLoadResult r = session.load(path);
        if (!r.opened || !r.complete) {
            err << "plan: cannot read " << path << (r.error.isEmpty() ? QString() : ": " + r.error) << "\n";
            return 1;
        }
    }
    Planner &planner = session.planner;
    ScriptPlayer player(planner);
    QJsonArray steps;
    int lineNumber = 0;
    // read whole first: a pipe may deliver its lines in pieces
    const QList<QByteArray> lines = scriptFile.readAll().split('\n');
    for (const QByteArray &raw : lines) {
        const QByteArray line = raw.trimmed();
        ++lineNumber;
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        QJsonParseError parse;
        const QJsonDocument doc = QJsonDocument::fromJson(line, &parse);
        if (!doc.isObject()) {
            err << "plan: line " << lineNumber << ": "
                << (parse.error != QJsonParseError::NoError ? parse.errorString()
                                                            : QString("expected a JSON object"))
                << "\n";
            return 1;
        }
        if (!player.play(doc.object(), error)) {
            err << "plan: line " << lineNumber << ": " << error << "\n";
            return 1;
        }
        QJsonObject step;
        step["line"] = lineNumber;
        step["status"] = player.lastStatus();
        steps.append(step);
    }
    // a preview still shown at the end (an open end, a drag) is not part of the track
    QJsonObject result = track_json(planner);
    result["steps"] = steps;
    if (const QString gpx = opt.value("gpx"); !gpx.isEmpty()) {
        if (planner.track.committed.empty()) {
            err << "plan: the script planned no track, nothing written to " << gpx << "\n";
            return 1;
        }
        if (!write_gpx(planner.track.committed, gpx, {}, &error)) {
            err << "plan: cannot write " << gpx << ": " << error << "\n";
            return 1;
        }
    }
    out << QJsonDocument(result).toJson(QJsonDocument::Compact) << "\n";
    return 0;
}

const CliRegistration registration(
    {"plan",
     "plan --db FILE.mvo [--db MORE.mvo ...] --script FILE|- [--gpx OUT.gpx] [--settings settings.stg] "
     "[--hgt FOLDER]\n"
     "  plays a planning script, one JSON object per line: {\"click\": [LAT, LON]}, {\"ctrl_click\": [LAT, "
     "LON]},\n"
     "  {\"key\": \"T\"|\"Return\"|\"Backspace\"|\"Delete\"|\"PageUp\"|\"PageDown\"|\"Z\"|\"Y\"|a mode key|a "
     "digit},\n"
     "  {\"undo\": N}, {\"redo\": N}, {\"mode\": \"short|flat|time|strong_m|strong_s|strong_c|salesman\"},\n"
     "  {\"types\": [MIN, MAX]}, {\"drag\": {\"anchor\": N, \"to\": [LAT, LON]}},\n"
     "  {\"strong\": {\"kind\": \"m|s|c\", \"to\": [LAT, LON], \"accept\": N}},\n"
     "  {\"salesman\": {\"customers\": [FILE.mvt, ...], \"to\": [LAT, LON], \"closed\": false}}\n"
     "  prints the track: crossroads, length_km, ascent_m, time_s, segments and each step's status;\n"
     "  exit 0: played; 1: a file cannot be used or a line cannot be done (stderr names the line); 2: bad "
     "arguments",
     run});

} // namespace
