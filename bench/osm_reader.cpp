// Speed of the OSM reader (XML, compressed XML or PBF) on the largest real extract, against osmium reading the same
// file in the same run. Usage:
//   bench_osm_reader [file.osm]   best of five runs each, MB/s and the ratio to osmium
//   bench_osm_reader --once file  one read, for timing whole commands with hyperfine
// Without a file, the Liechtenstein extract is converted once to /tmp/li.osm.
#include "bench_util.h"
#include "network/osm.h"
#include "network/osm_reader.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

double read_once(const QString &path, ReadReport &report, size_t *nodes = nullptr) {
    OSM db;
    QElapsedTimer timer;
    timer.start();
    set_file_name(db, path);
    read_file(db, &report);
    const double s = double(timer.nsecsElapsed()) * 1e-9;
    if (nodes)
        *nodes = db.nodeCount();
    return s;
}

double osmium_once(const std::string &path) {
    const std::string cmd = "osmium cat '" + path + "' -f opl -o /dev/null --overwrite";
    QElapsedTimer timer;
    timer.start();
    if (std::system(cmd.c_str()) != 0)
        return -1;
    return double(timer.nsecsElapsed()) * 1e-9;
}

} // namespace

int main(int argc, char **argv) {
    if (argc == 3 && std::strcmp(argv[1], "--once") == 0) {
        ReadReport report;
        read_once(QString::fromLocal8Bit(argv[2]), report);
        return report.bytes > 0 ? 0 : 1;
    }
    std::string path = argc > 1 ? argv[1] : "/tmp/li.osm";
    if (argc <= 1 && !QFileInfo::exists(QString::fromStdString(path))) {
        const std::string cmd = std::string("osmium cat '") + MONTAVIO_SHARED_DATA +
                                "/osm/pyosmium-liechtenstein.osm.pbf' -f osm -o " + path + " --overwrite";
        std::printf("converting: %s\n", cmd.c_str());
        if (std::system(cmd.c_str()) != 0) {
            std::fprintf(stderr, "conversion failed\n");
            return 1;
        }
    }
    const QString qpath = QString::fromStdString(path);
    const double mb = double(QFileInfo(qpath).size()) / 1e6;

    double best = 1e9, bestOsmium = 1e9;
    ReadReport report;
    size_t nodes = 0;
    for (int i = 0; i < 5; ++i) {
        report = ReadReport{};
        best = std::min(best, read_once(qpath, report, &nodes));
        const double o = osmium_once(path);
        if (o > 0)
            bestOsmium = std::min(bestOsmium, o);
    }
    std::printf("file            %s (%.1f MB)\n", path.c_str(), mb);
    std::printf("elements        %lld nodes, %lld ways, %lld relations; %zu nodes in the database\n",
                (long long)report.nodes, (long long)report.ways, (long long)report.relations, nodes);
    std::printf("reader          %.3f s  %.0f MB/s (best of 5)\n", best, mb / best);
    if (bestOsmium < 1e9) {
        std::printf("osmium cat opl  %.3f s  %.0f MB/s (best of 5)\n", bestOsmium, mb / bestOsmium);
        std::printf("ratio           %.2f (reader time / osmium time; target at most 1.0)\n", best / bestOsmium);
    } else {
        std::printf("osmium          not available\n");
    }
    std::printf("peak memory     %ld kB, %.0f bytes per node read\n", status_kb("VmHWM"),
                double(status_kb("VmHWM")) * 1024.0 / double(std::max<int64_t>(1, report.nodes)));
    return 0;
}
