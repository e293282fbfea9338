// Whole OSM import (read, build, heights, save) on real extracts: seconds per million nodes
// read and peak memory (VmHWM) per node. Each extract runs in a child process of its own, so
// its peak is not masked by an earlier one.
//   bench_osm_import                 all extracts found
//   bench_osm_import file.osm [hgt] [out.mvo]  one extract, with tiles from hgt (default: none,
//                                   flat); keeps the database as out.mvo (how the demo region is made)
#include "bench_util.h"
#include "elevation/height_server.h"
#include "network/mvo_file.h"
#include "network/osm.h"
#include "network/osm_import.h"
#include "network/osm_reader.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int run_one(const QString &osm, const QString &folder, const QString &keep = {}) {
    const long baseKb = status_kb("VmHWM");
    QElapsedTimer clock;
    clock.start();
    OSM db;
    ReadReport report;
    ImportCallbacks cb;
    cb.summitListPath = QDir::temp().filePath("bench_pointssortiert.txt");
    cb.message = [](const QString &, const QString &) {};
    QString stages;
    qint64 last = 0;
    cb.status = [&](const QString &text) {
        const qint64 now = clock.nsecsElapsed();
        if (last)
            stages += QStringLiteral(" %1 s, peak %2 MB |").arg(double(now - last) * 1e-9, 0, 'f', 3).arg(status_kb("VmHWM") / 1024.0, 0, 'f', 1);
        stages += QStringLiteral(" %1").arg(text.left(24));
        last = now;
    };
    const qint64 t0 = clock.nsecsElapsed();
    if (!import_osm_file(db, osm, HeightResolution::SRTM3, folder, cb, &report)) {
        std::fprintf(stderr, "cannot import %s\n", qPrintable(osm));
        return 1;
    }
    const qint64 t1 = clock.nsecsElapsed();
    const QString out = keep.isEmpty() ? QDir::temp().filePath("bench_import.mvo") : keep;
    // a window a little wider than the data, so that entries on its edge are kept
    const bool saved = save_mvo_file(db, out, db.latMin - 0.01, db.latMax + 0.01, db.lonMin - 0.01, db.lonMax + 0.01);
    const qint64 t2 = clock.nsecsElapsed();
    const long peakKb = status_kb("VmHWM");
    int64_t links = 0;
    db.forEachLink([&](KOO *, Neighbour *) { ++links; });
    const double nodes = double(report.nodes);
    const double seconds = double(t2 - t0) * 1e-9;
    std::printf("%s\n  nodes read %lld, ways read %lld, crossroads %d, links %lld, mvo %lld bytes%s\n",
                qPrintable(QFileInfo(osm).fileName()), (long long)report.nodes, (long long)report.ways,
                db.count_crossroads(), (long long)links, (long long)QFileInfo(out).size(), saved ? "" : " (FAILED)");
    std::printf("  import %.3f s + save %.3f s = %.3f s; %.2f s per million nodes (target <= 2)\n",
                double(t1 - t0) * 1e-9, double(t2 - t1) * 1e-9, seconds, seconds / nodes * 1e6);
    std::printf("  peak VmHWM %.1f MB = %.0f bytes per node (target <= 120); above start-up %.1f MB = %.0f bytes per node\n",
                peakKb / 1024.0, peakKb * 1024.0 / nodes, (peakKb - baseKb) / 1024.0,
                (peakKb - baseKb) * 1024.0 / nodes);
    std::printf("  stages:%s\n", qPrintable(stages));
    if (keep.isEmpty())
        QFile::remove(out);
    return saved ? 0 : 1;
}

// A plain .osm copy of a packed extract in the temporary folder, or empty.
QString unpacked(const QString &source, const char *command) {
    const QString target = QDir::temp().filePath(QFileInfo(source).completeBaseName().section('.', 0, 0) + ".osm");
    if (QFileInfo(target).size() > 0)
        return target;
    if (!QFileInfo::exists(source))
        return {};
    const std::string cmd =
        QString::fromLatin1(command).arg(source, target).toStdString() + " 2>/dev/null";
    return std::system(cmd.c_str()) == 0 && QFileInfo(target).size() > 0 ? target : QString();
}

int run_child(const QString &osm, const QString &folder) {
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        const int rc = run_one(osm, folder);
        std::fflush(stdout);
        std::_Exit(rc);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

} // namespace

int main(int argc, char **argv) {
    if (argc > 1)
        return run_one(QString::fromLocal8Bit(argv[1]), argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString(),
                       argc > 3 ? QString::fromLocal8Bit(argv[3]) : QString());
    const QString shared = QStringLiteral(MONTAVIO_SHARED_DATA);
    int failures = 0;
    const QString andorra = unpacked(shared + "/osm/gh-andorra.osm.gz", "gzip -dc '%1' > '%2'");
    if (!andorra.isEmpty()) {
        std::printf("with SRTM3 tiles N41E001, N42E001:\n");
        failures += run_child(andorra, shared + "/hgt");
    }
    const QString li = unpacked(shared + "/osm/pyosmium-liechtenstein.osm.pbf", "osmium cat '%1' -f osm -o '%2' --overwrite");
    if (!li.isEmpty()) {
        std::printf("without a height tile (flat profiles):\n");
        failures += run_child(li, QDir::temp().filePath("no-tiles-here"));
    } else {
        std::printf("Liechtenstein skipped: osmium (Debian osmium-tool) is needed to convert the PBF\n");
    }
    return failures ? 1 : 0;
}
