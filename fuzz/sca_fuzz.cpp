// libFuzzer target for the ".sca" STRONG calculation reader: any input must be read or refused
// without faults of memory or endless chains, and whatever was read must write and read back
// to the same results.
#include "routing/strong_calc.h"

#include "strong_fuzz_network.h"

#include <QBuffer>

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static std::unique_ptr<OSM> db = strong_fuzz_network();
    QBuffer in;
    in.setData(reinterpret_cast<const char *>(data), int(size));
    in.open(QIODevice::ReadOnly);
    StrongResults r;
    QString error;
    if (!read_strong_file(in, *db, r, &error)) {
        if (error.isEmpty() || r.count() != 0) {
            std::fprintf(stderr, "refused without a reason or with results left\n");
            std::abort();
        }
        return 0;
    }
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    if (!write_strong_file(out, r))
        std::abort();
    QBuffer again;
    again.setData(out.data());
    again.open(QIODevice::ReadOnly);
    StrongResults back;
    if (!read_strong_file(again, *db, back, &error) || back.count() != r.count()) {
        std::fprintf(stderr, "results do not survive writing them back\n");
        std::abort();
    }
    for (int i = 0; i < r.count(); ++i)
        if (r.results[size_t(i)].has_value() != back.results[size_t(i)].has_value())
            std::abort();
    return 0;
}
