#include "track/track_history.h"

TrackHistory::TrackHistory() : snapshots_(1) {}

void TrackHistory::push(const Track &track) {
    // Every change drops the redo branch and is undone on its own. An empty track is a state
    // too (after a delete), kept unless the current entry is empty already (the start):
    // skipping it made undo after a delete jump past the deleted track, and undo at the start
    // lose the first change made there.
    snapshots_.erase(snapshots_.begin() + current_ + 1, snapshots_.end());
    if (!track.empty() || !snapshots_[size_t(current_)].empty()) {
        snapshots_.push_back(track);
        current_ = int(snapshots_.size()) - 1;
    }
    pushedSinceUndo = 1;
}

Track TrackHistory::undo(const Track &shown) {
    if (pushedSinceUndo) {
        push(shown);
        pushedSinceUndo = 0;
    }
    if (current_ > 0)
        --current_;
    return snapshots_[size_t(current_)];
}

Track TrackHistory::redo(const Track &shown) {
    // After a change the current entry holds the state before it: returning that would
    // throw the change away.
    if (pushedSinceUndo || current_ + 1 >= int(snapshots_.size()))
        return shown;
    ++current_;
    return snapshots_[size_t(current_)];
}
