// libFuzzer target for the .mvo reader: any input must load without faults of memory and
// leave the network consistent, also when merged onto a database that already has content.
#include "network/mvo_file.h"
#include "network/osm.h"
#include "../tests/network/network_check.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    OSM db;
    load_mvo_bytes(db, data, size);
    std::string why = network_violation(db);
    if (why.empty()) {
        load_mvo_bytes(db, data, size); // merging the same content again
        why = network_violation(db);
    }
    if (!why.empty()) {
        std::fprintf(stderr, "inconsistent network: %s\n", why.c_str());
        std::abort();
    }
    return 0;
}
