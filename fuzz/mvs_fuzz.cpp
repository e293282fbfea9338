// libFuzzer target for the ".mvs" STRONGlayer reader: any input must be read or refused
// without faults of memory, and a layer read must write back to as many entries.
#include "routing/strong_calc.h"
#include "routing/strong_layer.h"

#include "strong_fuzz_network.h"

#include <QBuffer>

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static std::unique_ptr<OSM> db = strong_fuzz_network();
    QBuffer in;
    in.setData(reinterpret_cast<const char *>(data), int(size));
    in.open(QIODevice::ReadOnly);
    QString error;
    auto layer = read_STRONGlayer(in, *db, &error);
    if (!layer) {
        if (error.isEmpty())
            std::abort();
        return 0;
    }
    // a loaded layer can be re-weighted without trees
    StrongTrees none;
    reweight_STRONGlayer(*layer, *db, none, 0);
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    if (!write_STRONGlayer(out, *layer) || out.data().size() != 4 + 20 * qsizetype(layer->count())) {
        std::fprintf(stderr, "layer does not write back\n");
        std::abort();
    }
    return 0;
}
