// libFuzzer target for the GPX reader of recordings: any input must read without faults of
// memory, and the cleaned samples keep valid positions and finite heights (a removed pause takes
// its height change with it, so heights may leave the recorder's range) in order of distance.
#include "formats/gpx_reader.h"
#include "formats/recording.h"
#include "../tests/formats/sample_check.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char *>(data), int(size));
    const GpxReadResult r = parse_gpx(bytes);
    const Recording rec = import_recording_bytes(bytes, false);
    if (rec.samples.size() > r.points.size()) {
        std::fprintf(stderr, "more samples than points\n");
        std::abort();
    }
    double last = 0;
    for (const RecordedSample &s : rec.samples) {
        if (!cleaned_sample_sane(s) || s.distance < last - 1e-9) {
            std::fprintf(stderr, "sample outside its ranges or distance going back: lat %.7f lon %.7f ele %.3f km %.6f after %.6f\n",
                         s.lat, s.lon, s.height, s.distance, last);
            std::abort();
        }
        last = s.distance;
    }
    return 0;
}
