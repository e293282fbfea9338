#pragma once
// Undo and redo of the committed track: a list of snapshots whose first entry is an empty
// track that is never removed.
#include "track/track.h"

#include <vector>

class TrackHistory {
public:
    TrackHistory();

    // Stores a copy of the track after the current entry, dropping the redo branch (an empty
    // track only when the current entry is not empty).
    void push(const Track &track);
    // The state before the shown track; the shown track is saved first when it was pushed
    // since the last undo.
    Track undo(const Track &shown);
    // The state after the current one; the shown track itself when there is nothing to redo.
    Track redo(const Track &shown);

    int16_t pushedSinceUndo = 1;
    int current() const { return current_; }
    int size() const { return int(snapshots_.size()); }

private:
    std::vector<Track> snapshots_; // [0] is the bottom: the empty track
    int current_ = 0;
};
