// libFuzzer target for the summit ranking's text readers (world and cell gazetteers, cell lists):
// any input must read without faults of memory, and what they accept must be in range.
#include "summits/summit_files.h"

#include <QBuffer>

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {
void check(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "%s\n", what);
        std::abort();
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QByteArray bytes(reinterpret_cast<const char *>(data), int(size));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    for (const summits::GazetteerEntry &e : summits::readCellGazetteer(buffer))
        check(std::fabs(e.lat) <= 90 && std::fabs(e.lon) <= 180 && !e.name.isEmpty() && !e.name.contains('\t'),
              "cell gazetteer entry out of range");
    buffer.seek(0);
    summits::forEachLine(buffer, [](const QByteArray &line) {
        check(line.size() <= summits::kMaxLineBytes + 1, "overlong line passed on");
        if (const auto e = summits::parseAnyGazetteerLine(line))
            check(std::fabs(e->lat) <= 90 && std::fabs(e->lon) <= 180 && !e->name.isEmpty(),
                  "gazetteer entry out of range");
    });
    buffer.seek(0);
    for (const QByteArray &line : summits::strongListLines(buffer)) {
        const auto l = summits::parseListLine(line);
        check(l && l->score > 100 && l->dominance > 500, "weak list line taken");
    }
    return 0;
}
