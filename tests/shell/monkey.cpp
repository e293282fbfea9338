/*
 * Drives a real MainWindow with weighted random user input and checks the track after each event.
 * random_event draws an Event, and Session::apply has applyUnchecked turn it into mouse, wheel and
 * key events, waits for a running calculation, then returns a failure text or an empty string.
 * Dialogs opened meanwhile are answered by MonkeyDialogs from the event in progress, so the
 * answers belong to the event list and are repeated with it. Session::open has to succeed before
 * the first apply. replay runs a list in a fresh session and stops at the first failure, and
 * describe prints events as C++ initialisers.
 */
#include "monkey.h"

#include "qt_app.h"
#include "../track_invariants.h"

#include "elevation/height_server.h"
#include "formats/track_files.h"
#include "map/map_view.h"
#include "map/map_widget.h"
#include "network/geometry.h"
#include "network/osm.h"
#include "track/track.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMetaEnum>
#include <QMouseEvent>
#include <QTest>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sstream>

#if defined(__SANITIZE_ADDRESS__)
// GCC announces AddressSanitizer with a macro, Clang through __has_feature. That test sits in an
// #if of its own because a preprocessor without __has_feature could not parse the call, even
// behind a defined() check on the same line.
#define MONKEY_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MONKEY_SANITIZED 1
#endif
#endif

namespace monkey {

bool sanitizer_build() {
#ifdef MONKEY_SANITIZED
    return true;
#else
    return false;
#endif
}

// 10000 ms in a sanitizer build and 2000 ms otherwise, since instrumented code runs several times
// slower.
double event_limit_ms() { return sanitizer_build() ? 5 * 2000.0 : 2000.0; }

// ------------------------------------------------------------------ printing

namespace {

// The strings must match the enumerators, as describe puts them behind "Act::" to form source
// text. Without a default case the compiler can warn when an enumerator is added and not named
// here; "?" is left for values outside the enumeration.
const char *act_name(Act a) {
    switch (a) {
    case Act::Click: return "Click";
    case Act::CtrlClick: return "CtrlClick";
    case Act::DoubleClick: return "DoubleClick";
    case Act::AnchorDrag: return "AnchorDrag";
    case Act::Pan: return "Pan";
    case Act::ZoomBox: return "ZoomBox";
    case Act::Wheel: return "Wheel";
    case Act::Key: return "Key";
    case Act::LoadRide: return "LoadRide";
    case Act::GoTo: return "GoTo";
    case Act::DuringStrong: return "DuringStrong";
    case Act::UndoRedo: return "UndoRedo";
    }
    return "?";
}

// valueToKey returns null for a value that is no enumerator, and the bare number is printed then.
std::string key_name(int key) {
    const char *name = QMetaEnum::fromType<Qt::Key>().valueToKey(key);
    return name ? std::string("Qt::") + name : std::to_string(key);
}

// Names no modifier and the three single ones that random_event draws. A combination such as Ctrl
// with Shift matches no case and comes out as a number.
std::string modifier_name(int mods) {
    switch (mods) {
    case 0: return "0";
    case Qt::ControlModifier: return "Qt::ControlModifier";
    case Qt::ShiftModifier: return "Qt::ShiftModifier";
    case Qt::AltModifier: return "Qt::AltModifier";
    }
    return std::to_string(mods);
}

} // namespace

// Trailing zeros are dropped, zeros before another value stay, as the position tells which field
// is meant: a click with a = 0, b = 500, c = 0 prints as {Act::Click, 0, 500}.
std::string describe(const Event &e) {
    std::ostringstream s;
    s << "{Act::" << act_name(e.act);
    std::vector<std::string> args;
    if (e.act == Act::Key) {
        args = {key_name(e.a), modifier_name(e.b), std::to_string(e.c)};
    } else if (e.act == Act::DuringStrong) {
        // applyUnchecked does not read b for this event; the "0" only keeps c in the third place.
        args = {key_name(e.a), "0", std::to_string(e.c)};
    } else {
        args = {std::to_string(e.a), std::to_string(e.b), std::to_string(e.c), std::to_string(e.d)};
    }
    while (!args.empty() && args.back() == "0")
        args.pop_back();
    for (const std::string &a : args)
        s << ", " << a;
    s << "}";
    return s.str();
}

// The number behind each event is its index in the list, the same one that replay puts into its
// Failure.
std::string describe(const std::vector<Event> &events) {
    std::ostringstream s;
    for (size_t i = 0; i < events.size(); ++i)
        s << "    " << describe(events[i]) << ", // " << i << "\n";
    return s.str();
}

// ------------------------------------------------------------------ the generator

namespace {

// A weight is a share relative to the sum of its table, so an entry can be added without adjusting
// the others.
struct KeyChoice {
    int key, mods, weight;
};

// The README's key table (the recording and go-to keys have events of their own); ^ is rare,
// since the window [0 .. 0] it leaves routes on few roads.
const KeyChoice kKeys[] = {
    {Qt::Key_K, 0, 6},         {Qt::Key_F, 0, 4},         {Qt::Key_T, 0, 2},
    {Qt::Key_B, 0, 2},         {Qt::Key_C, 0, 2},         {Qt::Key_S, 0, 4},
    {Qt::Key_A, 0, 2},         {Qt::Key_E, 0, 2},         {Qt::Key_L, 0, 2},
    {Qt::Key_N, 0, 4},         {Qt::Key_M, 0, 2},         {Qt::Key_R, 0, 2},
    {Qt::Key_P, 0, 2},         {Qt::Key_Return, 0, 8},    {Qt::Key_Backspace, 0, 6},
    {Qt::Key_Backspace, Qt::ControlModifier, 2},          {Qt::Key_Delete, 0, 2},
    {Qt::Key_Z, 0, 6},         {Qt::Key_Y, 0, 6},         {Qt::Key_AsciiCircum, 0, 1},
    {Qt::Key_Escape, 0, 2},    {Qt::Key_PageUp, 0, 4},    {Qt::Key_PageDown, 0, 4},
    {Qt::Key_PageUp, Qt::ShiftModifier, 2},               {Qt::Key_PageDown, Qt::ControlModifier, 2},
    {Qt::Key_Plus, 0, 2},      {Qt::Key_Minus, 0, 2},     {Qt::Key_Left, 0, 2},
    {Qt::Key_Right, 0, 2},     {Qt::Key_Up, 0, 2},        {Qt::Key_Down, 0, 2},
    {Qt::Key_0, 0, 12}, // a digit, drawn below
};

// Keys pressed while a STRONG calculation runs.
const int kDuringStrong[] = {Qt::Key_Escape, Qt::Key_Z, Qt::Key_Y, Qt::Key_Backspace, Qt::Key_Delete,
                             Qt::Key_K,      Qt::Key_PageUp, Qt::Key_Return, Qt::Key_N};

struct ActChoice {
    Act act;
    int weight;
};
// The weights add up to 104, so they are not percentages: a key press is drawn 45 times in 104 on
// average, a ride is loaded once in 104.
const ActChoice kActs[] = {
    {Act::Click, 22},   {Act::CtrlClick, 4}, {Act::DoubleClick, 1},  {Act::AnchorDrag, 12},
    {Act::Pan, 2},      {Act::ZoomBox, 1},   {Act::Wheel, 3},        {Act::Key, 45},
    {Act::LoadRide, 1}, {Act::GoTo, 2},      {Act::DuringStrong, 2}, {Act::UndoRedo, 9},
};

// Picks an entry with a probability in proportion to its weight. The weights must not be negative
// and must add up to at least 1, otherwise the range 0 to total - 1 is invalid for the
// distribution.
template <class T, size_t N> const T &weighted(std::mt19937 &rng, const T (&table)[N]) {
    int total = 0;
    for (const T &t : table)
        total += t.weight;
    int r = std::uniform_int_distribution<int>(0, total - 1)(rng);
    // Walks the table and takes each weight off r until r falls inside one. In kActs r = 24 is not
    // below 22 (Click), leaves 2, and 2 is below 4, so CtrlClick is returned. Since r is less than
    // the total, the loop always finds an entry.
    for (const T &t : table) {
        if (r < t.weight)
            return t;
        r -= t.weight;
    }
    return table[N - 1];
}

} // namespace

// Positions are thousandths of the map's width and height, which pixel() converts, so an event
// does not depend on the window size. Each draw advances rng: one draw more or less in any case
// changes all events that follow for the same seed.
Event random_event(std::mt19937 &rng) {
    auto in = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    const Act act = weighted(rng, kActs).act;
    Event e{act};
    switch (act) {
    case Act::Click:
    case Act::CtrlClick:
    case Act::DoubleClick:
        e.a = in(30, 970);
        e.b = in(30, 970);
        // Random bits that MonkeyDialogs masks with the Answers constants if the event makes the
        // window open a dialog.
        e.c = in(0, 63);
        break;
    case Act::AnchorDrag:
        // Not a position: applyUnchecked takes this number modulo the count of anchors, because
        // the generator does not know the track. b and c are the point where the anchor is
        // dropped.
        e.a = in(0, 999);
        e.b = in(30, 970);
        e.c = in(30, 970);
        break;
    case Act::Pan:
        e.a = in(100, 900);
        e.b = in(100, 900);
        e.c = in(100, 900);
        e.d = in(100, 900);
        break;
    case Act::ZoomBox: {
        // large boxes: a zoom in by less than two, so that the view does not drift inwards
        e.a = in(0, 300);
        e.b = in(0, 300);
        // The far corner is at most 300 + 700 = 1000, the edge of the map. The smallest side, 550,
        // gives a zoom of 1000 / 550, about 1.8.
        e.c = e.a + in(550, 700);
        e.d = e.b + in(550, 700);
        break;
    }
    case Act::Wheel:
        e.a = in(30, 970);
        e.b = in(30, 970);
        e.c = in(0, 1) ? 1 : -1;
        break;
    case Act::Key: {
        const KeyChoice &k = weighted(rng, kKeys);
        e.a = k.key;
        e.b = k.mods;
        if (k.key == Qt::Key_0) {
            // mostly way-type windows that still route: wide maxima, low minima
            const int wide[] = {4, 5, 6, 7, 8, 9, 0};
            // Seven draws in ten take a digit from the wide list, the rest 1 to 3. The Qt codes of
            // the digits are consecutive, so Key_0 + 7 is Key_7.
            e.a = Qt::Key_0 + (in(0, 9) < 7 ? wide[in(0, 6)] : in(1, 3));
            const int m = in(0, 39);
            // Of the 40 values 34 give no modifier, 4 Ctrl, 1 Shift and 1 Alt.
            e.b = m < 34 ? 0 : m < 38 ? int(Qt::ControlModifier) : m < 39 ? int(Qt::ShiftModifier) : int(Qt::AltModifier);
        }
        e.c = in(0, 63);
        break;
    }
    case Act::LoadRide:
        // a chooses the ride file and b is the answer to the height data question, both read by
        // MonkeyDialogs.
        e.a = in(0, 1);
        e.b = in(0, 1);
        break;
    case Act::GoTo:
        e.a = in(0, 1000);
        e.b = in(0, 1000);
        break;
    case Act::DuringStrong:
        e.a = kDuringStrong[in(0, int(std::size(kDuringStrong)) - 1)];
        e.c = in(0, 63);
        break;
    case Act::UndoRedo:
        break;
    }
    return e;
}

// ------------------------------------------------------------------ invariants

std::string check_track(const Track &t) { return invariants::check_track(t); }

using invariants::fmt;

// ------------------------------------------------------------------ dialogs

bool MonkeyDialogs::question(const QString &title, const QString &text) {
    // Each request is recorded before it is answered, also one with an unknown title, because
    // apply finds the dialogs of an event by how far this list has grown. Unknown questions get a
    // no, and so do the ones that depend on c while no event is in progress.
    asked.push_back({"question", title, text});
    const int c = current ? current->c : 0;
    if (title == "Sales man goal")
        return c & Answers::ClosedTour;
    if (title == "Garmin Course Points")
        return c & Answers::TableDone;
    if (title == "Height data Handling")
        return current && current->act == Act::LoadRide && current->b;
    return false;
}

QString MonkeyDialogs::openFileName(const QString &title, const QString &filter) {
    asked.push_back({"open", title, filter});
    // The modulo keeps any a inside the list of rides. Other open dialogs get an empty name, which
    // is also what a cancelled QFileDialog returns.
    if (title == "analyse gpx" && current && current->act == Act::LoadRide && files && !files->rides.empty())
        return files->rides[current->a % files->rides.size()];
    return {};
}

QStringList MonkeyDialogs::openFileNames(const QString &title, const QString &filter) {
    asked.push_back({"openMany", title, filter});
    QStringList chosen;
    if (title == "Salesman customers" && current && files && files->customers.size() == 4) {
        // mostly two or three customers: a single one never makes a tour
        const int kChosen[8] = {0, 0x1, 0x6, 0x5, 0x7, 0x3, 0x7, 0x7};
        for (int i = 0; i < 3; ++i)
            if (kChosen[current->c & Answers::Customers] & (1 << i))
                chosen << files->customers[i];
        // The file without a track is the fourth entry and joins only when all three roads were
        // chosen, so reading it fails beside good customers and not alone.
        if (chosen.size() == 3 && (current->c & Answers::JunkCustomer))
            chosen << files->customers[3];
    }
    // the training diary (Return asks first) is skipped
    return chosen;
}

QString MonkeyDialogs::text(const QString &title, const QString &label, const QString &initial, bool *ok) {
    asked.push_back({"text", title, label});
    if (title == "got to KOO" && current && current->act == Act::GoTo) {
        if (ok)
            *ok = true;
        // b runs from south to north and a from west to east in thousandths of the region: a = 0
        // with b = 1000 is the north-west corner. A plain %1 writes a decimal point whatever the
        // locale is.
        const double lat = latMin + (latMax - latMin) * current->b / 1000.0;
        const double lon = lonMin + (lonMax - lonMin) * current->a / 1000.0;
        return QString("%1 %2").arg(lat, 0, 'f', 6).arg(lon, 0, 'f', 6);
    }
    if (ok)
        *ok = false;
    return initial;
}

// ------------------------------------------------------------------ the session

namespace {

// Made once per test program from the first network loaded: three pieces of road (one link
// each, leaving crossroads spread over the region) and a file that holds no track.
const Files &shared_files(const OSM &db) {
    // Both are static so that the folder and its files outlast the single session and later
    // sessions can use the same paths. The junk file is appended in every case, so a list that is
    // not empty means the work has been done.
    static Files files;
    static QTemporaryDir dir;
    if (!files.customers.isEmpty())
        return files;
    files.rides << QString(MONTAVIO_TEST_DATA) + "/fit/garmin-fenix-5-bike.fit"
                << QString(MONTAVIO_TEST_DATA) + "/fit/Edge810-Vector-2013-08-16-15-35-10.fit";
    const std::pair<double, double> places[] = {{0.3, 0.3}, {0.6, 0.45}, {0.45, 0.7}};
    for (const auto &[fy, fx] : places) {
        const double lat = db.latMin + fy * (db.latMax - db.latMin), lon = db.lonMin + fx * (db.lonMax - db.lonMin);
        // the nearest road between two junctions of three roads or more: each end can be left
        // without riding the piece itself
        auto junction = [](const KOO *x) {
            int n = 0;
            for (const Neighbour *m = x->neighbours ? x->neighbours->head : nullptr; m; m = m->next)
                ++n;
            return n >= 3;
        };
        Neighbour *l = nullptr;
        double best = 1e300;
        db.forEachNode([&](KOO *k) {
            if (k->state() != 2 || !junction(k))
                return;
            const double d = great_circle_km(lat, lon, k->lat, k->lon);
            // best changes only once a usable link is found, so a nearer crossroad without one
            // does not hide a road further away.
            if (d >= best)
                return;
            // The list cannot be null here, since junction(k) has counted at least three entries
            // in it.
            for (Neighbour *m = k->neighbours->head; m; m = m->next)
                if (m->way && m->way->typ <= 4 && m->to && junction(m->to)) {
                    best = d;
                    l = m;
                    return;
                }
        });
        // A place without a suitable road adds no file. The list then ends up shorter than four,
        // which Session::open reports as a setup failure.
        if (!l)
            continue;
        const QString path = dir.filePath(QString("customer%1.mvt").arg(files.customers.size()));
        if (write_mvt(Track::fromLinks({l}), path))
            files.customers << path;
    }
    QFile junk(dir.filePath("junk.mvt"));
    if (junk.open(QIODevice::WriteOnly))
        junk.write("not a track");
    // Must come last: openFileNames takes the first three entries as roads and the entry with
    // index 3 as the junk file.
    files.customers << junk.fileName();
    return files;
}

void send_mouse(QWidget *map, QWidget *window, QEvent::Type type, QPoint p, Qt::MouseButton button,
                Qt::MouseButtons buttons, Qt::KeyboardModifiers mods) {
    // as the window system delivers them: to the map, which passes them on
    QMouseEvent e(type, p, map->mapTo(window, p), map->mapToGlobal(p), button, buttons, mods);
    // sendEvent returns only after the handlers have run, so the stopwatch around it measures the
    // window's work.
    QApplication::sendEvent(map, &e);
}

// Processor time of this thread, ms.
double thread_cpu_ms() {
    timespec ts{};
    // This clock counts the calling thread alone; work done by a calculation in another thread
    // does not show in it.
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// Wall and processor time of the steps of an event; the event's time is its longest step.
class Stopwatch {
public:
    Stopwatch() { restart(); }
    // Keeps the maximum and does not add up: steps of 300 and 500 ms give 500. Wall and processor
    // time are compared separately, so the two values may come from different steps.
    void lap(Timing &t) {
        t.wall = std::max(t.wall, double(wall_.nsecsElapsed()) / 1e6);
        t.cpu = std::max(t.cpu, thread_cpu_ms() - cpu_);
        restart();
    }

private:
    void restart() {
        wall_.start();
        cpu_ = thread_cpu_ms();
    }
    QElapsedTimer wall_;
    double cpu_ = 0;
};

// The counts are compared first so that the loops can index b with the positions of a. Numbers
// must be exactly equal, and points are compared as pointers, so a node must refer to the same
// crossroad object and not just to the same place.
bool same_track(const Track &a, const Track &b, std::string &why) {
    if (a.nodeCount() != b.nodeCount() || a.profileCount() != b.profileCount()) {
        why = fmt("%g nodes and %g profile points became %g and %g", a.nodeCount(), a.profileCount(), b.nodeCount(),
                  b.profileCount());
        return false;
    }
    for (size_t i = 0; i < a.nodes.size(); ++i) {
        const TrackNode &x = a.nodes[i], &y = b.nodes[i];
        if (x.point != y.point || x.dist != y.dist || x.anchor != y.anchor || x.profileIndex != y.profileIndex) {
            why = fmt("node %g differs", double(i));
            return false;
        }
    }
    for (size_t i = 0; i < a.profile.size(); ++i)
        if (a.profile[i].dist != b.profile[i].dist || a.profile[i].height != b.profile[i].height) {
            why = fmt("profile point %g differs", double(i));
            return false;
        }
    return true;
}

} // namespace

// The limit is used in apply together with half of it for processor time. With 2000 ms, an event
// of 3000 ms wall time passes if its thread worked 900 ms and fails if it worked 1100 ms.
Session::Session(double limitMs) : limitMs_(limitMs) {}

Session::~Session() {
    if (window_) {
        // a calculation still running would outlive its window
        if (window_->STRONGstate == 1) {
            // The stop request comes first, then the wait, and only then may the window be
            // destroyed.
            emit window_->stop_STRONG();
            waitForStrong();
        }
        window_.reset();
    }
}

bool Session::open(std::string &why) {
    ensure_app();
    if (!dir_.isValid()) {
        why = "no temporary folder";
        return false;
    }
    window_ = std::make_unique<MainWindow>(nullptr, dir_.filePath("settings.stg"));
    // Set before the map is loaded, so that a question asked during loading already goes to the
    // scripted dialogs.
    window_->setDialogs(&dialogs_);
    window_->resize(1280, 960);
    QApplication::processEvents();
    const QString hgt = QString(MONTAVIO_DATA) + "/hgt";
    window_->settings.setFolder(0, hgt);
    window_->settings.setHeightResolution(0);
    window_->heightServer->setSource(HeightResolution::SRTM3, hgt);
    if (!window_->load_mvo_into_window(QString(MONTAVIO_DATA) + "/demo/andorra.mvo")) {
        why = "the demo region did not load";
        return false;
    }
    const OSM &db = *window_->network;
    dialogs_.files = &shared_files(db);
    dialogs_.latMin = db.latMin;
    dialogs_.latMax = db.latMax;
    dialogs_.lonMin = db.lonMin;
    dialogs_.lonMax = db.lonMax;
    // Three roads and the junk file; openFileNames answers the customer dialog only with exactly
    // this number.
    if (dialogs_.files->customers.size() != 4) {
        why = "the customer files could not be made";
        return false;
    }
    return true;
}

QPoint Session::pixel(int a, int b) const {
    const MAP *map = window_->map;
    // Multiplies before dividing, because a / 1000 in integers would be 0 for every a below 1000.
    // On a map 800 pixels wide, a = 970 gives 776.
    return QPoint(map->width() * a / 1000, map->height() * b / 1000);
}

// Predicts from the present view where an event would take it and returns false if the centre
// would end up more than half the region's span outside the region. It sends nothing, and apply
// does not ask it, so the caller has to do so before applying an event.
bool Session::staysOverRegion(const Event &e) const {
    const MAP *map = window_->map;
    const GeoBox v = map->view().box();
    const OSM &db = *window_->network;
    const double spanLat = db.latMax - db.latMin, spanLon = db.lonMax - db.lonMin;
    const double viewLat = v.latMax - v.latMin;
    auto centreNear = [&](double lat, double lon) {
        return lat > db.latMin - spanLat / 2 && lat < db.latMax + spanLat / 2 && lon > db.lonMin - spanLon / 2 &&
               lon < db.lonMax + spanLon / 2;
    };
    auto at = [&](int a, int b, double &lat, double &lon) {
        const QPoint p = pixel(a, b);
        map->latLonAtPixel(p.x(), p.y(), lat, lon);
    };
    if (e.act == Act::CtrlClick) {
        // a straight line of thousands of kilometres (from a ride far away) takes seconds
        const KOO *from = window_->track.origin();
        double lat, lon;
        at(e.a, e.b, lat, lon);
        return !from || great_circle_km(from->lat, from->lon, lat, lon) < 300;
    }
    const bool zoomOut = (e.act == Act::Key && e.a == Qt::Key_Minus) || (e.act == Act::Wheel && e.c < 0);
    const bool zoomIn = (e.act == Act::Key && e.a == Qt::Key_Plus) || (e.act == Act::Wheel && e.c > 0) ||
                        e.act == Act::ZoomBox;
    // A step out is reckoned as doubling the view. For a region 0.3 degrees high, a view of 0.7
    // would become 1.4, more than the 1.2 allowed, and the event is refused.
    if (zoomOut && viewLat * 2 > 4 * spanLat)
        return false;
    if (zoomIn && viewLat < spanLat / 64)
        return false;
    double lat = (v.latMin + v.latMax) / 2, lon = (v.lonMin + v.lonMax) / 2;
    if (e.act == Act::Wheel) {
        at(e.a, e.b, lat, lon); // the cursor becomes the centre
    } else if (e.act == Act::Pan) {
        double lat0, lon0, lat1, lon1;
        at(e.a, e.b, lat0, lon0);
        at(e.c, e.d, lat1, lon1);
        // The map follows the cursor, so the centre moves the opposite way: a drag from longitude
        // 1.5 to 1.6 lowers the centre by 0.1.
        lat -= lat1 - lat0;
        lon -= lon1 - lon0;
    } else if (e.act == Act::Key) {
        const double half = 0.5;
        if (e.a == Qt::Key_Left)
            lon -= half * (v.lonMax - v.lonMin);
        else if (e.a == Qt::Key_Right)
            lon += half * (v.lonMax - v.lonMin);
        else if (e.a == Qt::Key_Up)
            lat += half * viewLat;
        else if (e.a == Qt::Key_Down)
            lat -= half * viewLat;
        else
            return true;
    } else if (!zoomIn) {
        // Of the remaining events only ZoomBox goes on from here, and it is judged by the present
        // centre.
        return true;
    }
    return centreNear(lat, lon);
}

// Returns true at once when nothing is running and false after ten minutes. qWait handles events
// while it waits; a plain sleep would leave whatever is queued for the window undelivered.
bool Session::waitForStrong() {
    // generous: a whole s-mode run over every way type in the sanitizer build
    QElapsedTimer t;
    t.start();
    while (window_->STRONGstate == 1 && t.elapsed() < 600000)
        QTest::qWait(5);
    return window_->STRONGstate != 1;
}

std::string Session::undoRedo(Timing &time) {
    MainWindow &w = *window_;
    // only a committed track the history can hold, with nothing shown in its place
    if (w.STRONGstate != 0 || w.following || w.track.preview || w.track.committed.empty())
        return {};
    // A copy, since the two key presses change the committed track itself.
    const Track before = w.track.committed;
    Stopwatch t;
    QTest::keyClick(&w, Qt::Key_Z);
    t.lap(time);
    QTest::keyClick(&w, Qt::Key_Y);
    t.lap(time);
    std::string why;
    if (!same_track(before, w.track.committed, why))
        return "undo/redo: Z then Y gave another track: " + why;
    return {};
}

std::string Session::applyUnchecked(const Event &e, Timing &time) {
    MainWindow &w = *window_;
    QWidget *map = w.map;
    QWidget *win = window_.get();
    auto move = [&](QPoint p, Qt::MouseButtons b, Qt::KeyboardModifiers m) {
        // Qt reports no button as the cause of a move and lists the held ones separately. In the
        // same way a release names the left button but no longer counts it as held.
        send_mouse(map, win, QEvent::MouseMove, p, Qt::NoButton, b, m);
    };
    auto press = [&](QPoint p, Qt::KeyboardModifiers m) {
        send_mouse(map, win, QEvent::MouseButtonPress, p, Qt::LeftButton, Qt::LeftButton, m);
    };
    auto release = [&](QPoint p, Qt::KeyboardModifiers m) {
        send_mouse(map, win, QEvent::MouseButtonRelease, p, Qt::LeftButton, Qt::NoButton, m);
    };
    auto drag = [&](QPoint from, QPoint to, Qt::KeyboardModifiers m) {
        move(from, Qt::NoButton, m);
        press(from, m);
        move((from + to) / 2, Qt::LeftButton, m);
        move(to, Qt::LeftButton, m);
        release(to, m);
    };
    Stopwatch t;
    switch (e.act) {
    case Act::Click:
    case Act::CtrlClick: {
        const Qt::KeyboardModifiers m = e.act == Act::CtrlClick ? Qt::ControlModifier : Qt::NoModifier;
        const QPoint p = pixel(e.a, e.b);
        move(p, Qt::NoButton, m);
        press(p, m);
        release(p, m);
        break;
    }
    case Act::DoubleClick: {
        // as the window system delivers a double click
        const QPoint p = pixel(e.a, e.b);
        move(p, Qt::NoButton, Qt::NoModifier);
        press(p, Qt::NoModifier);
        release(p, Qt::NoModifier);
        send_mouse(map, win, QEvent::MouseButtonDblClick, p, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        release(p, Qt::NoModifier);
        break;
    }
    case Act::AnchorDrag: {
        // These pointers go into the committed track, which the events below may change. The start
        // point is therefore worked out before the first event is sent, and no node is read
        // afterwards.
        std::vector<const TrackNode *> anchors;
        for (const TrackNode &n : w.track.committed.nodes)
            if (n.anchor != 0)
                anchors.push_back(&n);
        if (anchors.empty())
            break;
        const TrackNode *n = anchors[size_t(e.a) % anchors.size()];
        const MapView &v = w.map->view();
        // The view can be larger than the widget and is centred on it: with a view 1000 wide and a
        // map 800 wide the offset is 100, so x = 450 in the view is pixel 350 on the map.
        const QPoint offset((v.width - map->width()) / 2, (v.height - map->height()) / 2);
        const QPoint from =
            QPoint(int(std::floor(v.lonToX(n->point->lon))), int(std::floor(v.latToY(n->point->lat)))) - offset;
        if (!map->rect().contains(from))
            break;
        const QPoint to = pixel(e.b, e.c);
        move(from, Qt::NoButton, Qt::NoModifier);
        press(from, Qt::NoModifier);
        // Adds 1 only if the press left the window following, so presses that did not take hold of
        // the anchor are not counted.
        anchorDrags += w.following;
        move((from + to) / 2, Qt::LeftButton, Qt::NoModifier);
        move(to, Qt::LeftButton, Qt::NoModifier);
        release(to, Qt::NoModifier);
        break;
    }
    case Act::Pan:
    case Act::ZoomBox:
        drag(pixel(e.a, e.b), pixel(e.c, e.d), e.act == Act::ZoomBox ? Qt::ControlModifier : Qt::NoModifier);
        break;
    case Act::Wheel: {
        // only spontaneous wheel events travel up from the map, so this one goes to the window
        const QPoint p = pixel(e.a, e.b), at = map->mapTo(win, p);
        // 120 is Qt's angle for one notch of an ordinary wheel, positive when turned away from the
        // user.
        QWheelEvent we(QPointF(at), QPointF(map->mapToGlobal(p)), QPoint(), QPoint(0, e.c > 0 ? 120 : -120),
                       Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(win, &we);
        break;
    }
    case Act::Key:
        QTest::keyClick(win, Qt::Key(e.a), Qt::KeyboardModifiers(e.b));
        break;
    case Act::LoadRide:
        QTest::keyClick(win, Qt::Key_A, Qt::ControlModifier);
        // Counts the attempts; whether the file could be read is not looked at.
        ++ridesLoaded;
        break;
    case Act::GoTo:
        QTest::keyClick(win, Qt::Key_G);
        break;
    case Act::DuringStrong: {
        QTest::keyClick(win, Qt::Key_Return);
        // Return and the key after it are timed as two steps. There is no wait between them, so
        // the key can arrive while the calculation is still running.
        t.lap(time);
        QTest::keyClick(win, Qt::Key(e.a));
        break;
    }
    case Act::UndoRedo:
        // undoRedo has already taken its own laps, so the common one below is left out.
        return undoRedo(time);
    }
    t.lap(time);
    return {};
}

std::string Session::apply(const Event &e) {
    MainWindow &w = *window_;
    dialogs_.current = &e;
    // Dialog records from this index on belong to this event, both for counting tours and for the
    // trace.
    const size_t asked = dialogs_.asked.size();
    const bool wasRunning = w.STRONGstate == 1;
    const int nodesBefore = w.track.committed.nodeCount();
    Timing time;
    std::string failure = applyUnchecked(e, time);
    if (!wasRunning && w.STRONGstate == 1)
        ++strongRuns;
    // the calculation runs in its own thread: its time is no event's
    if (!waitForStrong())
        return "strong: the calculation did not end within ten minutes";
    QApplication::processEvents();
    // Cleared only after the pending events are handled, so that a dialog opened late still gets
    // this event's answers.
    dialogs_.current = nullptr;
    for (size_t i = asked; i < dialogs_.asked.size(); ++i)
        if (dialogs_.asked[i].title == "Salesman customers" && w.track.committed.nodeCount() > nodesBefore)
            ++salesmanTours;
    slowest.wall = std::max(slowest.wall, time.wall);
    slowest.cpu = std::max(slowest.cpu, time.cpu);
    if (std::getenv("MONTAVIO_MONKEY_TRACE"))
        std::fprintf(stderr, "%s %.0f ms (cpu %.0f), track %d nodes %.3f km, mode %d, [%d .. %d]\n",
                     describe(e).c_str(), time.wall, time.cpu,
                     w.track.shown().nodeCount(), double(w.track.shown().length()), int(w.mode),
                     w.settings.routeTypeMin(), w.settings.routeTypeMax());
    if (std::getenv("MONTAVIO_MONKEY_TRACE"))
        for (size_t i = asked; i < dialogs_.asked.size(); ++i)
            std::fprintf(stderr, "  asked %s \"%s\": %s\n", qPrintable(dialogs_.asked[i].kind),
                         qPrintable(dialogs_.asked[i].title), qPrintable(dialogs_.asked[i].text));
    if (!failure.empty())
        return failure;
    // A shared machine can stretch a short event's wall time many times over: an event whose
    // own thread worked less than half the limit did not hold the window up, the machine did.
    if (time.wall > limitMs_ && time.cpu > limitMs_ / 2)
        return fmt("time: the event took %.0f ms (%.0f ms of processor time)", time.wall, time.cpu);
    if (std::string why = check_track(w.track.shown()); !why.empty())
        return why + " (shown track)";
    // With a preview the shown track may not be the committed one, so the committed track is
    // checked as well.
    if (w.track.preview)
        if (std::string why = check_track(w.track.committed); !why.empty())
            return why + " (committed track)";
    return {};
}

// Runs the list as it stands, without asking staysOverRegion. A failed setup is reported with
// index 0, and a run without failure returns a default Failure.
Failure replay(const std::vector<Event> &events, double limitMs) {
    Session s(limitMs);
    std::string why;
    if (!s.open(why))
        return {0, "setup: " + why};
    for (size_t i = 0; i < events.size(); ++i)
        if (std::string m = s.apply(events[i]); !m.empty())
            return {int(i), m};
    return {};
}

std::vector<Event> shrink(std::vector<Event> events, const std::function<int(const std::vector<Event> &)> &fails,
                          std::chrono::seconds budget) {
    return invariants::shrink(std::move(events), fails, budget);
}

} // namespace monkey
