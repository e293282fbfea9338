// libFuzzer target for the terrain configuration reader: any input parses without faults of
// memory, yields only finite values, and what it yields writes back to bytes that read the same.
#include "terrain/terrain_config.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    TerrainConfig c;
    if (!parse_terrain_config(reinterpret_cast<const char *>(data), size, c))
        return 0;
    for (double v : c.values)
        if (!std::isfinite(v)) {
            std::fprintf(stderr, "non-finite value read\n");
            std::abort();
        }
    const QByteArray again = terrain_config_bytes(c);
    TerrainConfig back;
    if (!parse_terrain_config(again.constData(), size_t(again.size()), back) || back.values != c.values) {
        std::fprintf(stderr, "values do not survive a write and read\n");
        std::abort();
    }
    return 0;
}
