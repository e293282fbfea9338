// libFuzzer target for the .pbf reader: any input reads without a fault of memory, and what it
// read leaves the network consistent.
#include "network/osm.h"
#include "network/osm_pbf.h"
#include "network/osm_reader.h"
#include "../tests/network/network_check.h"

#include <QString>

#include <cstdio>
#include <cstdlib>
#include <sys/mman.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // The reader takes a file name; an anonymous in-memory file serves as one.
    const int fd = memfd_create("pbf_fuzz", 0);
    if (fd < 0 || write(fd, data, size) != ssize_t(size)) {
        if (fd >= 0)
            close(fd);
        return 0;
    }
    OSM db;
    ReadReport report;
    QString error;
    read_pbf_file(db, QStringLiteral("/proc/self/fd/%1").arg(fd), &report, &error);
    close(fd);
    const std::string why = network_violation(db);
    if (!why.empty()) {
        std::fprintf(stderr, "inconsistent network: %s\n", why.c_str());
        std::abort();
    }
    return 0;
}
