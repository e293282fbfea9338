// The ".mvc" climb layer file: field by field, little-endian, reads bounded by the data.
#include "climbs/climb_layer.h"

#include "climbs/climb_settings.h"
#include "common/save_file.h"

#include <QFile>

#include <algorithm>
#include <bit>
#include <cstring>
#include <type_traits>

namespace {

struct Writer {
    QByteArray out;
    // The width in the file follows the type of the argument, 4 or 8 bytes, so callers cast sizes
    // to int32_t and a field's type cannot change without changing the format. Shifting out the
    // lowest byte first makes the order independent of the host: int32 1 becomes 01 00 00 00.
    template <class T> void put(T v) {
        using U = std::conditional_t<sizeof(T) == 8, uint64_t, uint32_t>;
        static_assert(sizeof(T) == sizeof(U));
        const U u = std::bit_cast<U>(v);
        for (size_t i = 0; i < sizeof(U); ++i)
            out.append(char((u >> (8 * i)) & 0xff));
    }
};

struct Reader {
    const unsigned char *p;
    std::size_t left;
    // On too little data it returns false and leaves both v and the read position untouched.
    template <class T> bool get(T &v) {
        using U = std::conditional_t<sizeof(T) == 8, uint64_t, uint32_t>;
        static_assert(sizeof(T) == sizeof(U));
        if (left < sizeof(U))
            return false;
        U u = 0;
        for (size_t i = 0; i < sizeof(U); ++i)
            u |= U(p[i]) << (8 * i);
        p += sizeof(U);
        left -= sizeof(U);
        v = std::bit_cast<T>(u);
        return true;
    }
    bool doubles(std::vector<double> &v, int32_t n) {
        // Checked before resize, so a damaged count cannot cause a huge allocation. Dividing left
        // avoids an overflow in n * 8: with 20 bytes left, n = 3 fails because 20 / 8 is 2. After
        // this check the get calls below cannot fail.
        if (std::size_t(n) > left / 8)
            return false;
        v.resize(size_t(n));
        for (double &d : v)
            get(d);
        return true;
    }
};

} // namespace

// The order of the put calls must match the get calls in parse_layer, since the file carries no
// field tags.
QByteArray layer_bytes(const Climblayer &layer) {
    Writer w;
    w.put(int32_t(layer.entries.size()));
    for (const ClimbEntry &e : layer.entries) {
        // One count serves both arrays of a pair, so the shorter one decides. Otherwise the loops
        // below would read past its end.
        const int32_t np = std::min<int32_t>(e.profileCount(), int32_t(e.profileHeight.size()));
        const int32_t nq = std::min<int32_t>(e.pathCount(), int32_t(e.pathLon.size()));
        w.put(e.lengthKm);
        w.put(np);
        w.put(e.bottomHeight);
        w.put(e.descent);
        w.put(e.ascent);
        w.put(e.topHeight);
        w.put(nq);
        w.put(e.P);
        w.put(e.gradient);
        w.put(e.bendsPerKm);
        w.put(e.midLat);
        w.put(e.midLon);
        w.put(e.relativeP);
        for (int32_t i = 0; i < np; ++i)
            w.put(e.profileDist[size_t(i)]);
        for (int32_t i = 0; i < np; ++i)
            w.put(e.profileHeight[size_t(i)]);
        for (int32_t i = 0; i < nq; ++i)
            w.put(e.pathLat[size_t(i)]);
        for (int32_t i = 0; i < nq; ++i)
            w.put(e.pathLon[size_t(i)]);
        w.put(int32_t(e.name.size()));
        w.out.append(e.name.data(), int(e.name.size()));
    }
    return w.out;
}

// An entry is built in a local and appended only once its name has been read, so a failure midway
// drops that entry and keeps those before it. A missing or negative count gives an empty layer
// with complete false.
Climblayer parse_layer(const char *data, std::size_t size, bool *complete) {
    Climblayer layer;
    Reader r{reinterpret_cast<const unsigned char *>(data), size};
    int32_t count = 0;
    bool whole = r.get(count) && count >= 0;
    // Figures and name length of an entry take 64 bytes; the count alone allocates nothing.
    constexpr std::size_t kFixed = 64;
    for (int32_t k = 0; whole && k < count; ++k) {
        ClimbEntry e;
        int32_t np = 0, nq = 0, nameLen = 0;
        // The 60 bytes of figures are covered by this check, which is why the results of the get
        // calls below are ignored. The last 4 bytes are the name length, which comes after the
        // arrays and is therefore checked again there.
        if (r.left < kFixed) {
            whole = false;
            break;
        }
        r.get(e.lengthKm);
        r.get(np);
        r.get(e.bottomHeight);
        r.get(e.descent);
        r.get(e.ascent);
        r.get(e.topHeight);
        r.get(nq);
        r.get(e.P);
        r.get(e.gradient);
        r.get(e.bendsPerKm);
        r.get(e.midLat);
        r.get(e.midLon);
        r.get(e.relativeP);
        // The short-circuit order matters: it is the file order of the arrays, and each count is
        // tested for its sign before use. nameLen is compared with left only after it has been
        // read.
        if (np < 0 || nq < 0 || !r.doubles(e.profileDist, np) || !r.doubles(e.profileHeight, np) ||
            !r.doubles(e.pathLat, nq) || !r.doubles(e.pathLon, nq) || !r.get(nameLen) || nameLen < 0 ||
            std::size_t(nameLen) > r.left) {
            whole = false;
            break;
        }
        e.name.assign(reinterpret_cast<const char *>(r.p), size_t(nameLen));
        r.p += nameLen;
        r.left -= size_t(nameLen);
        layer.entries.push_back(std::move(e));
    }
    if (complete)
        *complete = whole && r.left == 0;
    return layer;
}

QString layer_file_path(const QString &projectFolder, const QString &projectName) {
    return project_file(projectFolder, projectName + ".mvc");
}

// A null layer counts as success and leaves a file already at that path as it is.
bool writeLayer(const Climblayer *layer, const QString &projectFolder, const QString &projectName,
                QString *error) {
    if (!layer)
        return true;
    return montavio::saveBytesAtomically(layer_file_path(projectFolder, projectName), layer_bytes(*layer),
                                         error);
}

// If the file cannot be opened, complete is not set. An empty file gives an empty layer, not null,
// with complete false.
std::unique_ptr<Climblayer> readLayer(const QString &path, bool *complete) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return nullptr;
    const QByteArray bytes = f.read(kMaxLayerFileBytes);
    bool whole = true;
    auto layer =
        std::make_unique<Climblayer>(parse_layer(bytes.constData(), std::size_t(bytes.size()), &whole));
    // atEnd is false when the size limit cut the file, so such a file is reported incomplete even
    // if the cut falls exactly after the last entry.
    if (complete)
        *complete = whole && f.atEnd();
    return layer;
}
