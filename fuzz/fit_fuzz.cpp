// libFuzzer target for the FIT decoder and the samples made of its records: any input must
// decode without faults of memory and give only samples inside the valid ranges (heights may
// leave the recorder's range by the height a removed pause took with it, but stay finite).
#include "formats/fit_reader.h"
#include "formats/recording.h"
#include "../tests/formats/sample_check.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char *>(data), int(size));
    const FitDecodeResult r = decode_fit(bytes);
    if (!r.complete && r.error.isEmpty()) {
        std::fprintf(stderr, "incomplete decode without a reason\n");
        std::abort();
    }
    const Recording rec = import_recording_bytes(bytes, true);
    for (const RecordedSample &s : rec.samples)
        if (!cleaned_sample_sane(s) || s.heartRate < 75 || s.heartRate > 195 || s.power >= 3000) {
            std::fprintf(stderr, "sample outside its ranges: t %.3f lat %.6f lon %.6f alt %.2f hr %d power %d\n",
                         double(s.time), s.lat, s.lon, s.height, int(s.heartRate),
                         int(s.power));
            std::abort();
        }
    return 0;
}
