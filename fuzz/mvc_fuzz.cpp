// libFuzzer target for the .mvc climb layer reader: any input must parse without faults of
// memory, and whatever was read completely must write back to the same bytes.
#include "climbs/climb_layer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    bool complete = false;
    const Climblayer layer = parse_layer(reinterpret_cast<const char *>(data), size, &complete);
    const QByteArray again = layer_bytes(layer);
    bool againComplete = false;
    const Climblayer back = parse_layer(again.constData(), std::size_t(again.size()), &againComplete);
    const bool sameBytes = std::size_t(again.size()) == size && std::memcmp(again.constData(), data, size) == 0;
    if (!againComplete || back.entries.size() != layer.entries.size() || (complete && !sameBytes)) {
        std::fprintf(stderr, "layer does not survive writing it back\n");
        std::abort();
    }
    return 0;
}
