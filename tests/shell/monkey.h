#pragma once
// A seeded monkey for the main window: random user actions as small values that can be
// printed and replayed, the track invariants checked after each, and a shrinker that cuts a
// failing list down to the events the failure needs.
#include "shell/mainwindow.h"
#include "shell/user_dialogs.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

class Track;

namespace monkey {

// What the user does. Positions are in thousandths of the map's width and height.
enum class Act {
    Click,       // a, b: position; c: answers (see Answers)
    CtrlClick,   // a, b: position
    DoubleClick, // a, b: position
    AnchorDrag,  // a: which anchor of the track; b, c: where it is dropped
    Pan,         // a, b -> c, d
    ZoomBox,     // ctrl-drag a, b -> c, d
    Wheel,       // a, b: position; c > 0 forward, else backward
    Key,         // a: Qt key; b: modifiers; c: answers
    LoadRide,    // ctrl+A with FIT file a; b: recalculate the heights
    GoTo,        // G with a position at a, b thousandths of the network's box
    DuringStrong,// Return, then at once key a (while a STRONG calculation started by it runs); c: answers
    UndoRedo,    // Z then Y, and the track must be the same again (when the history allows)
};

struct Event {
    Act act;
    int a = 0, b = 0, c = 0, d = 0;
};

// Bits of an event's `c` that answer the questions its action may raise.
namespace Answers {
constexpr int Customers = 0x7;    // which salesman customers are chosen (0: cancel; see MonkeyDialogs)
constexpr int JunkCustomer = 0x8; // with all three: a file that holds no track of the network too
constexpr int ClosedTour = 0x10;  // "Calculated closed trip to reach start again?"
constexpr int TableDone = 0x20;   // the course-point table question of key P
} // namespace Answers

// The event as C++ source, for a regression table.
std::string describe(const Event &e);
std::string describe(const std::vector<Event> &events);

// The next event from the generator.
Event random_event(std::mt19937 &rng);

// The track invariants: each segment starts where the one before ended (no jump between
// neighbouring points beyond the distance the track counts for them), distances and profile
// consistent, and each link's piece as long as the link. Empty when they hold.
std::string check_track(const Track &t);

// The FIT rides and the customer track files the events answer dialogs with.
struct Files {
    QStringList rides;
    QStringList customers; // three pieces of the demo network, then one junk file
};

// Answers every question through the shell's scripted dialogs, by title, from the event
// being applied; anything unexpected gets the scripted default (No, cancel).
class MonkeyDialogs : public ScriptedDialogs {
public:
    const Event *current = nullptr;
    const Files *files = nullptr;
    double latMin = 0, latMax = 0, lonMin = 0, lonMax = 0; // the network's box, for G

    bool question(const QString &title, const QString &text) override;
    QString openFileName(const QString &title, const QString &filter) override;
    QStringList openFileNames(const QString &title, const QString &filter) override;
    QString text(const QString &title, const QString &label, const QString &initial, bool *ok) override;
};

// Milliseconds of an event: on the wall clock and in the window's thread.
struct Timing {
    double wall = 0, cpu = 0;
};

// A fresh window over the demo region that applies events.
class Session {
public:
    // limitMs: the longest an event may take.
    explicit Session(double limitMs);
    ~Session();
    // False (with the reason) when the window or the demo region cannot be set up.
    bool open(std::string &why);
    // Applies one event and checks the invariants afterwards; the broken one, with a
    // category word first ("continuity: ..."), or empty.
    std::string apply(const Event &e);
    // False for a zoom or a pan that would take the view away from the region (more than
    // four times its size, or its centre beyond half the region's size from it) or deep into
    // it, and straight lines of more than 300 km: the random run leaves such events out, so
    // that clicks keep making tours there.
    bool staysOverRegion(const Event &e) const;

    MainWindow &window() { return *window_; }
    Timing slowest; // the slowest event so far
    // what the run reached: calculations started, tours appended, rides loaded, anchors dragged
    int strongRuns = 0, salesmanTours = 0, ridesLoaded = 0, anchorDrags = 0;

private:
    std::string applyUnchecked(const Event &e, Timing &time);
    std::string undoRedo(Timing &time);
    bool waitForStrong();
    QPoint pixel(int a, int b) const;

    double limitMs_;
    QTemporaryDir dir_;
    MonkeyDialogs dialogs_;
    std::unique_ptr<MainWindow> window_;
};

// The first failure of a replay in a fresh window: its index (-1 none) and message.
struct Failure {
    int index = -1;
    std::string message;
    std::string category() const { return message.substr(0, message.find(':')); }
};
Failure replay(const std::vector<Event> &events, double limitMs);

// Delta debugging: drops chunks of events while the failure persists (`fails` gives the index
// of the failing event, -1 when the list passes), until no chunk can go or the time budget is
// spent.
std::vector<Event> shrink(std::vector<Event> events, const std::function<int(const std::vector<Event> &)> &fails,
                          std::chrono::seconds budget);

// The longest an event may take: 2 s, five times that in the sanitizer build, where
// everything runs several times slower.
double event_limit_ms();
bool sanitizer_build();

} // namespace monkey
