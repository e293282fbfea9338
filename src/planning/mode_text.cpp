/*
 * Builds the status line for a routing mode from the settings bytes and a few display flags,
 * keeping no state between calls. A switch picks the core text. For the three STRONG modes, the
 * numbers are first decoded from that mode's settings record and then formatted. Prefixes, a
 * suffix and the way-type range are then wrapped around whichever text was chosen.
 */
#include "planning/mode_text.h"

#include <array>
#include <charconv>

namespace {

// Shortest text that reads back as the same value, in the value's own precision.
template <class T> QString shortest(T v) {
    std::array<char, 64> buf{};
    // The float overload keeps 0.1f as "0.1", where widening to double first would show
    // 0.10000000149011612. No terminator is written, so the length comes from the returned end
    // pointer.
    const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), v);
    return QString::fromLatin1(buf.data(), int(r.ptr - buf.data()));
}

// One STRONG settings record (48 bytes) as the mode texts show it.
struct StrongNumbers {
    uint32_t step, maxTotal;
    double maxhmperkm;
    uint16_t dhmin;
    float downtoupmax, minP;
    bool noRestrictions;
};

StrongNumbers strong_numbers(const Settings &s, std::size_t offset) {
    const uint8_t *p = s.bytes.data() + offset;
    // The values fill StrongNumbers in member order, so its fields and these offsets must change
    // together. Offset 36 holds downtoupmax and 40 minP, the reverse of the order in which the
    // text shows them.
    return {le_get<uint32_t>(p + 16), le_get<uint32_t>(p + 20), le_get<double>(p + 24), le_get<uint16_t>(p + 32),
            le_get<float>(p + 36),    le_get<float>(p + 40),    p[44] != 0};
}

QString strong_text(const StrongNumbers &n, bool pointsMode) {
    const QString head = pointsMode ? "points" : "HM";
    // Without restrictions, dhmin, minP and downtoupmax are left out of the text.
    if (n.noRestrictions) {
        const QString tail = pointsMode
                                 ? "routing STRONG, 'ESC' to cancel, 'z' undo, 'y' redo, 'del' to delete"
                                 : "routing STRONG, ESC to cancel, z undo, r redo, entf to delete";
        return QString("[%1: %2, step: %3, maxhmperkm: %4] %5")
            .arg(head, QString::number(n.maxTotal), QString::number(n.step), shortest(n.maxhmperkm), tail);
    }
    return QString("[%1: %2, step: %3, maxhmperkm: %4, dhmin: %5, minP: %6, downtoupmax: %7] routing STRONG with "
                   "restrictions, ESC to cancel, z undo, r redo, entf to delete")
        .arg(head, QString::number(n.maxTotal), QString::number(n.step), shortest(n.maxhmperkm),
             QString::number(n.dhmin), shortest(n.minP), shortest(n.downtoupmax));
}

} // namespace

QString mode_text(RoutingMode mode, const Settings &settings, const ModeTextState &state) {
    using namespace settings_layout;
    QString text;
    // A mode with no case leaves the text empty, and the range and flag texts are still added.
    switch (mode) {
    case RoutingMode::Short:
        text = "short; 'z' undo, 'y' redo, 'del' delete";
        break;
    case RoutingMode::Flat:
        text = "flat; 'z' undo, 'y' redo, 'del' delete";
        break;
    case RoutingMode::StrongM:
        text = strong_text(strong_numbers(settings, kStrongM), false);
        break;
    case RoutingMode::StrongS:
        text = strong_text(strong_numbers(settings, kStrongS), false);
        break;
    case RoutingMode::StrongC:
        text = strong_text(strong_numbers(settings, kStrongC), true);
        break;
    case RoutingMode::Saleman:
        text = "saleman; 'z' undo, 'y' redo, 'del' delete";
        break;
    case RoutingMode::WayEditing:
        text = "select a way by mouse click, editing options: del .. delete, numbers 0-9 to change type";
        break;
    case RoutingMode::StrongLayerView:
        text = state.strongLayer ? QString("STRONGlayer %1 of %2 is shown; page up/down to select")
                                       .arg(state.strongLayer->first)
                                       .arg(state.strongLayer->second)
                                 : QString("No STRONGlayer loaded");
        break;
    case RoutingMode::MinTime:
        text = "min. time; 'z' undo, 'y' redo, 'del' delete";
        break;
    }
    // Each prepend goes in front of the earlier one: with both flags set, range 0 to 4 and Short,
    // the line starts "[0 .. 4], traffic hints, marked ways, short;".
    if (state.markedOnly)
        text.prepend("marked ways, ");
    if (state.trafficHints)
        text.prepend("traffic hints, ");
    if (state.coursePointClick)
        text.append(", click anchor to declare Course point");
    return QString("[%1 .. %2], ").arg(state.routeTypeMin).arg(state.routeTypeMax) + text;
}
