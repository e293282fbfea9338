/*
 * Keeps the total riding time of the last track and rider, and formats such times as hours and
 * minutes.
 */
#include "profile/riding_time.h"

#include "profile/power_model.h"
#include "track/track.h"

#include <algorithm>
#include <cmath>
#include <cstring>

double RidingTime::seconds(const Track &track, const PowerParameters &rider) {
    const std::uint64_t key = track_key(track);
    // valid_ keeps the zero-initialised members from passing as a stored result. The byte
    // comparison includes pad108.
    if (valid_ && key == trackKey_ && std::memcmp(&rider, &rider_, sizeof rider) == 0)
        return seconds_;
    rider_ = rider;
    PowerModel model(&rider_);
    model.recompute(track);
    seconds_ = model.totalTime();
    trackKey_ = key;
    valid_ = true;
    return seconds_;
}

QString riding_time_text(double seconds) {
    // a rider who never arrives still gets a number that fits
    const double s = std::isfinite(seconds) && seconds > 0 ? std::min(seconds, 1e12) : 0;
    // Truncates: 5459 s gives 90 minutes, shown as 01:30. The cap above keeps the cast in range.
    const long long minutes = (long long)(s / 60);
    return QString("%1:%2").arg(minutes / 60, 2, 10, QChar('0')).arg(minutes % 60, 2, 10, QChar('0'));
}
