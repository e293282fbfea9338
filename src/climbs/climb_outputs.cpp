/*
 * Turns climb results into a text list and three web data blobs, and saves them. Building the
 * bytes is kept apart from writing them, so the contents can be had without touching the disk. The
 * web blobs are parallel: climb k has the same position in the binary list, in the offset index of
 * the heights blob and in the lines of names. Whatever is skipped or added must therefore be so in
 * all three.
 */
#include "climbs/climb_outputs.h"

#include "climbs/climb_analysis.h"
#include "climbs/climb_layer.h"
#include "climbs/climb_settings.h"
#include "common/save_file.h"
#include "network/records.h"

#include <QStringList>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

QByteArray climb_list_text(const std::vector<ClimbResult> &results, double minDifficulty) {
    QByteArray out;
    // Nothing is sorted here: the best climb comes first only when the results arrive in ascending
    // order of P.
    for (auto it = results.rbegin(); it != results.rend(); ++it) {
        const ClimbResult &r = *it;
        // The limit itself is excluded here, while web_data includes it. The negated form also
        // drops a NaN.
        if (!(r.P > minDifficulty))
            continue;
        // Length is in km and ascent in m, so ascent / L / 10 is a percentage: 500 m over 10 km
        // gives 5. A zero length prints 0 instead of dividing.
        const double L = r.length;
        const KOO *a = r.startCrossroad(), *b = r.endCrossroad();
        // QString::asprintf formats numbers in the C locale whatever the user's locale is.
        out += QString::asprintf(
                   "%5.1f P\t %4.1f %% \t %.2f km\t %6.1f m\t %6.1f m\t %6.1f m\t %6.1f m\t %6.1f "
                   "serpentine/km\t%s\t Start-id: %12lli\t End-id:%12lli \n",
                   double(r.P), L > 0 ? r.ascent / L / 10 : 0.0, L, double(r.ascent), double(r.descent),
                   double(r.topHeight), double(r.bottomHeight), L > 0 ? r.track.bendMeasure() / L : 0.0,
                   r.name.c_str(), static_cast<long long>(a ? a->id() : 0),
                   static_cast<long long>(b ? b->id() : 0))
                   .toUtf8();
    }
    return out;
}

QString climb_list_path(const QString &projectFolder, const QString &projectName) {
    return project_file(projectFolder, projectName + "climblist.txt");
}

bool writeClimbList(const std::vector<ClimbResult> &results, double minDifficulty,
                    const QString &projectFolder, const QString &projectName, QString *error) {
    return montavio::saveBytesAtomically(climb_list_path(projectFolder, projectName),
                                         climb_list_text(results, minDifficulty), error);
}

namespace {
// Appends a 2, 4 or 8 byte value with its lowest byte first, whatever the host's byte order. The
// shifts work on an unsigned copy of the same bits, so floats and negative numbers pass unchanged.
template <class T> void put(QByteArray &out, T v) {
    using U =
        std::conditional_t<sizeof(T) == 8, uint64_t, std::conditional_t<sizeof(T) == 4, uint32_t, uint16_t>>;
    const U u = std::bit_cast<U>(v);
    for (size_t i = 0; i < sizeof(U); ++i)
        out.append(char((u >> (8 * i)) & 0xff));
}
// Overwrites four bytes that must already exist, in the same byte order as put.
void put_at(QByteArray &out, int pos, int32_t v) {
    for (int i = 0; i < 4; ++i)
        out[pos + i] = char((uint32_t(v) >> (8 * i)) & 0xff);
}
} // namespace

int16_t to_int16_field(double v) {
    // NaN and infinities have no integer value, and converting them would be undefined.
    if (!std::isfinite(v))
        return 0;
    // Clamping comes before the conversion, which is undefined outside the range: 40000 becomes
    // 32767 and -1.9 becomes -1.
    const double t = std::trunc(v);
    return int16_t(std::clamp(t, double(std::numeric_limits<int16_t>::min()),
                              double(std::numeric_limits<int16_t>::max())));
}

WebData web_data(const std::vector<ClimbResult> &results, double minDifficulty, const ClimbBox &box) {
    std::vector<const ClimbResult *> chosen;
    std::vector<ClimbEntry> entries;
    for (const ClimbResult &r : results) {
        if (!(r.P >= minDifficulty))
            continue;
        ClimbEntry e = climb_entry(r);
        if (!box.containsStrictly(e.midLat, e.midLon))
            continue;
        // Both vectors grow together, so index k means the same climb in each.
        chosen.push_back(&r);
        entries.push_back(std::move(e));
    }
    WebData w;
    const int32_t count = int32_t(entries.size());
    put(w.binaryList, count);
    put(w.heights, count);
    // Reserves two 4-byte offsets per climb right after the count, so indexAt is 4. They are
    // filled in later, when the position of each block is known; climb 1 has its offsets at bytes
    // 12 and 16.
    const int indexAt = w.heights.size();
    w.heights.append(QByteArray(8 * count, '\0'));
    for (int32_t k = 0; k < count; ++k) {
        const ClimbEntry &e = entries[size_t(k)];
        const ClimbResult &r = *chosen[size_t(k)];
        // Lengths are stored in metres, heights and descent in tenths of a metre. The 16-bit
        // fields therefore saturate above 32.767 km and 3276.7 m.
        put(w.binaryList, to_int16_field(double(e.lengthKm) * 1000));
        put(w.binaryList, to_int16_field(double(e.topHeight) * 10));
        put(w.binaryList, to_int16_field(double(e.bottomHeight) * 10));
        put(w.binaryList, to_int16_field(double(e.descent) * 10));
        put(w.binaryList, to_int16_field(r.track.bendMeasure() * 100));
        put(w.binaryList, float(e.midLon));
        put(w.binaryList, float(e.midLat));

        // Must run before the block is appended, as the current size is the block's offset from
        // the start of the blob. With a single climb the path begins at 4 + 8 = 12.
        put_at(w.heights, indexAt + 8 * k, w.heights.size());
        put(w.heights, e.pathCount());
        for (int32_t i = 0; i < e.pathCount(); ++i) {
            put(w.heights, float(e.pathLat[size_t(i)]));
            put(w.heights, float(e.pathLon[size_t(i)]));
        }
        put_at(w.heights, indexAt + 8 * k + 4, w.heights.size());
        put(w.heights, e.profileCount());
        for (int32_t i = 0; i < e.profileCount(); ++i) {
            put(w.heights, float(e.profileDist[size_t(i)]));
            put(w.heights, float(e.profileHeight[size_t(i)]));
        }
        // An empty name still gets its line, which keeps the line numbers in step with the climbs.
        w.names += QByteArray::fromStdString(e.name);
        w.names += '\n';
    }
    return w;
}

// The order matters: writeWebData picks these paths by index.
QStringList web_data_paths(const QString &projectFolder, const QString &projectName) {
    return {project_file(projectFolder, projectName + "-KOO_Heights.dat"),
            project_file(projectFolder, projectName + "-BinaryList.src"),
            project_file(projectFolder, projectName + "-names.txt")};
}

bool writeWebData(const std::vector<ClimbResult> &results, double minDifficulty, const ClimbBox &box,
                  const QString &projectFolder, const QString &projectName, QString *error) {
    const WebData w = web_data(results, minDifficulty, box);
    const QStringList paths = web_data_paths(projectFolder, projectName);
    bool ok = montavio::saveBytesAtomically(paths[0], w.heights, error);
    // All three files are attempted even after a failure. Passing null once something has failed
    // keeps the first reason in error.
    ok = montavio::saveBytesAtomically(paths[1], w.binaryList, ok ? error : nullptr) && ok;
    ok = montavio::saveBytesAtomically(paths[2], w.names, ok ? error : nullptr) && ok;
    return ok;
}
