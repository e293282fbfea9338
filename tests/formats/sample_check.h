#pragma once
// What every cleaned sample of a recording keeps, whatever the file held: a valid position and
// a finite height and distance. The heights may leave the recorder's range, since a removed
// pause takes its height change with it. Shared by the corpus tests and the fuzz targets.
#include "formats/recording.h"

#include <cmath>

inline bool cleaned_sample_sane(const RecordedSample &s) {
    return s.lat >= -90 && s.lat <= 90 && s.lon >= -180 && s.lon <= 180 && std::isfinite(s.height) &&
           std::isfinite(s.distance);
}
