/*
 * Applies the user's edits to the committed track. An edit gives the history the track as it was,
 * then changes it; undo and redo replace it with what the history returns. Completed edits other
 * than clear end in settle, which drops the preview.
 */
#include "track/track_session.h"

void TrackSession::settle() {
    preview.reset();
    segmentStart = nullptr;
    segmentEnd = committed.lastPoint();
}

void TrackSession::appendSegment(const Track &segment) {
    history.push(committed);
    committed.append(segment);
    settle();
}

bool TrackSession::appendBeeline(OSM &db, const HeightFunction &height) {
    if (!segmentStart || !segmentEnd)
        return false;
    Track line = Track::beeline(db, segmentStart, segmentEnd, height);
    if (line.empty())
        return false;
    // Released only after the line is built from segmentEnd, which it can own; a failed beeline
    // keeps it.
    freeEnd.reset();
    appendSegment(line);
    return true;
}

void TrackSession::acceptPreview() {
    if (!preview)
        return;
    history.push(committed);
    committed = std::move(*preview);
    settle();
}

void TrackSession::removeLastLinks(int n) {
    if (committed.empty())
        return;
    history.push(committed);
    committed.removeLastLinks(n);
    settle();
}

void TrackSession::clear() {
    history.push(committed);
    committed.reset();
    preview.reset();
    segmentStart = segmentEnd = nullptr;
    freeEnd.reset();
}

void TrackSession::undo() {
    committed = history.undo(shown());
    settle();
}

void TrackSession::redo() {
    committed = history.redo(shown());
    settle();
}
