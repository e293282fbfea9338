#include "track/track_history.h"

TrackHistory::TrackHistory() : snapshots_(1) {}

void TrackHistory::push(const Track &track) {
    if (track.empty())
        return;
    snapshots_.erase(snapshots_.begin() + current_ + 1, snapshots_.end());
    snapshots_.push_back(track);
    current_ = int(snapshots_.size()) - 1;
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
