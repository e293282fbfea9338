// libFuzzer target for the GPX reader of recordings: any input must read without faults of
// memory, and the cleaned samples stay inside the valid ranges in time order of distance.
#include "formats/gpx_reader.h"
#include "formats/recording.h"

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
        if (!valid_sample(s) || s.distance < last - 1e-9) {
            std::fprintf(stderr, "sample outside its ranges or distance going back\n");
            std::abort();
        }
        last = s.distance;
    }
    return 0;
}
