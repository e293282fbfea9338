#pragma once
// The track the user edits: the committed track, an optional preview shown in its place,
// the undo history and the ends of the segment being routed. Every change the user can undo
// goes through here, so the history is pushed exactly once per change.
#include "track/track.h"
#include "track/track_history.h"

#include <memory>

class TrackSession {
public:
    Track committed;
    std::unique_ptr<Track> preview; // drag, open-end or STRONG preview; null when none
    TrackHistory history;
    KOO *segmentStart = nullptr;
    KOO *segmentEnd = nullptr;
    // Owner of a free segment end (a ctrl-click off the network).
    std::shared_ptr<KOO> freeEnd;

    const Track &shown() const { return preview ? *preview : committed; }
    // Where the next segment starts: the end of the track, or the segment end while there is
    // no track. The segment end alone can be elsewhere (cleared by way editing, a click that
    // routed nothing), and a segment from there would make the track jump.
    KOO *origin() const { return committed.empty() ? segmentEnd : committed.lastPoint(); }

    // Pushes the committed track, appends the segment and moves the segment end to the end.
    void appendSegment(const Track &segment);
    // Ctrl-click beeline from segmentStart to segmentEnd (entering the network as a way).
    bool appendBeeline(OSM &db, const HeightFunction &height);
    void acceptPreview();
    void dropPreview() { preview.reset(); }
    void removeLastLinks(int n);
    // Delete: the tracks are reset and the segment forgotten.
    void clear();
    void undo();
    void redo();

private:
    void settle();
};
