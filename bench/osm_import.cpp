// Whole OSM import (read, build, heights, save) on real extracts: seconds per million nodes
// read and peak memory (VmHWM) per node. Each extract runs in a child process of its own, so
// its peak is not masked by an earlier one.
//   bench_osm_import                 all extracts found
//   bench_osm_import file.osm [hgt] [out.mvo]  one extract, with tiles from hgt (default: none,
//                                   flat); keeps the database as out.mvo (how the demo region is made)
//   bench_osm_import --versus FILE [hgt] [rounds]
//                                   the whole `montavio-cli import` of FILE (.osm, .osm.pbf, ...;
//                                   tiles from hgt, default none) against `osmium cat -f opl FILE
//                                   -o /dev/null -O`, in alternating pairs (default 5 rounds):
//                                   medians of wall and CPU (user + sys) time and peak memory of
//                                   each, and the ratios. The database goes to the temporary folder.
//   bench_osm_import --repeat N source.osm out.osm tiles
//                                   builds a large extract from a real one: N copies of
//                                   source.osm (converted from the Liechtenstein PBF with
//                                   `osmium cat pyosmium-liechtenstein.osm.pbf -f osm -o li.osm`),
//                                   copy k with node ids + k * 10^10, way ids + k * 2 * 10^9,
//                                   relation ids + k * 10^8, and moved to the SRTM3 tile of row
//                                   k / 6 and column k % 6 from N40E000 (0.2 degrees in from its
//                                   south-west corner); nodes first, then ways, then relations,
//                                   as in a real extract. `tiles` gets a link for every tile of the
//                                   area, each to one of the real SRTM3 tiles in turn, so every
//                                   copy imports with real heights. 33 copies of Liechtenstein
//                                   (306 700 nodes) make 10.1 million nodes:
//     bench_osm_import --repeat 33 /tmp/li.osm /tmp/li33.osm /tmp/li33-tiles
//     bench_osm_import /tmp/li33.osm /tmp/li33-tiles
#include "bench_util.h"
#include "common/save_file.h"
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

#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <algorithm>
#include <chrono>
#include <vector>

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
            stages += QStringLiteral(" %1 s, peak %2 MB, now %3 MB |")
                          .arg(double(now - last) * 1e-9, 0, 'f', 3)
                          .arg(status_kb("VmHWM") / 1024.0, 0, 'f', 1)
                          .arg(status_kb("VmRSS") / 1024.0, 0, 'f', 1);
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
    std::printf("  peak VmHWM %.1f MB = %.0f bytes per node (target <= 100); above start-up %.1f MB = %.0f bytes per node\n",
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

// Shifts the numbers of the attributes that name ids and positions in one element line.
struct Shift {
    int64_t node = 0, way = 0, relation = 0;
    double lat = 0, lon = 0;
};

void shift_number(std::string &out, std::string_view value, int64_t by) {
    out += std::to_string(std::stoll(std::string(value)) + by);
}

void shift_coordinate(std::string &out, std::string_view value, double by) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.7f", std::stod(std::string(value)) + by);
    out += buffer;
}

// One line of osmium's XML (one element per line): the id of node, way and relation, ref of
// nd and member, lat and lon of node.
void shift_line(std::string &out, std::string_view line, const Shift &s) {
    const size_t lt = line.find('<');
    if (lt == std::string_view::npos || line.compare(lt, 5, "<tag ") == 0) {
        out += line;
        return;
    }
    const std::string_view rest = line.substr(lt + 1);
    const auto is = [&](std::string_view name) {
        return rest.starts_with(name) && rest.size() > name.size() && (rest[name.size()] == ' ');
    };
    const bool node = is("node"), way = is("way"), relation = is("relation"), nd = is("nd"), member = is("member");
    if (!node && !way && !relation && !nd && !member) {
        out += line;
        return;
    }
    int64_t memberShift = s.node;
    if (member) {
        const size_t type = line.find(" type=\"");
        if (type != std::string_view::npos) {
            const std::string_view t = line.substr(type + 7);
            memberShift = t.starts_with("way") ? s.way : t.starts_with("relation") ? s.relation : s.node;
        }
    }
    size_t at = 0;
    while (at < line.size()) {
        size_t best = std::string_view::npos;
        int which = -1;
        const std::string_view keys[] = {" id=\"", " ref=\"", " lat=\"", " lon=\""};
        for (int k = 0; k < 4; ++k) {
            const size_t f = line.find(keys[k], at);
            if (f < best) {
                best = f;
                which = k;
            }
        }
        if (best == std::string_view::npos) {
            out += line.substr(at);
            break;
        }
        const size_t valueStart = best + keys[which].size();
        const size_t valueEnd = line.find('"', valueStart);
        if (valueEnd == std::string_view::npos) {
            out += line.substr(at);
            break;
        }
        out += line.substr(at, valueStart - at);
        const std::string_view value = line.substr(valueStart, valueEnd - valueStart);
        if (which == 0)
            shift_number(out, value, node ? s.node : way ? s.way : s.relation);
        else if (which == 1)
            shift_number(out, value, nd ? s.node : memberShift);
        else if (which == 2)
            shift_coordinate(out, value, s.lat);
        else
            shift_coordinate(out, value, s.lon);
        at = valueEnd;
    }
}

int make_repeated_extract(int copies, const QString &source, const QString &target, const QString &tiles) {
    QFile in(source);
    if (copies < 1 || !in.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(source));
        return 1;
    }
    const QByteArray all = in.readAll();
    const std::string_view text(all.constData(), size_t(all.size()));
    const size_t ways = text.find("\n  <way "), relations = text.find("\n  <relation "), end = text.rfind("</osm>");
    const size_t nodes = text.find("\n  <node ");
    if (nodes == std::string_view::npos || ways == std::string_view::npos || end == std::string_view::npos) {
        std::fprintf(stderr, "%s does not look like osmium's XML output\n", qPrintable(source));
        return 1;
    }
    const size_t relStart = relations == std::string_view::npos ? end : relations + 1;
    const std::string_view sections[3] = {text.substr(nodes + 1, ways - nodes), text.substr(ways + 1, relStart - ways - 1),
                                          text.substr(relStart, end - relStart)};
    auto shiftOf = [](int k) {
        Shift s;
        s.node = int64_t(k) * 10000000000LL;
        s.way = int64_t(k) * 2000000000LL;
        s.relation = int64_t(k) * 100000000LL;
        // Liechtenstein's data reach 46.97 .. 47.53 N, 9.09 .. 9.67 E
        s.lat = (40 + k / 6) + 0.2 - 46.97;
        s.lon = (k % 6) + 0.2 - 9.09;
        return s;
    };
    QString error;
    const bool ok = montavio::saveFileAtomically(target, [&](QIODevice &out) {
        const double latMax = 40 + (copies - 1) / 6 + 0.8, lonMax = std::min(copies, 6) - 1 + 0.8;
        const std::string head = "<?xml version='1.0' encoding='UTF-8'?>\n<osm version=\"0.6\" generator=\"bench_osm_import\">\n"
                                 "  <bounds minlat=\"40.2\" minlon=\"0.1\" maxlat=\"" + std::to_string(latMax) +
                                 "\" maxlon=\"" + std::to_string(lonMax) + "\"/>\n";
        if (out.write(head.data(), qint64(head.size())) != qint64(head.size()))
            return false;
        std::string buffer;
        for (const std::string_view section : sections)
            for (int k = 0; k < copies; ++k) {
                const Shift s = shiftOf(k);
                buffer.clear();
                for (size_t at = 0; at < section.size();) {
                    size_t nl = section.find('\n', at);
                    nl = nl == std::string_view::npos ? section.size() : nl + 1;
                    shift_line(buffer, section.substr(at, nl - at), s);
                    at = nl;
                    if (buffer.size() > (size_t(8) << 20)) {
                        if (out.write(buffer.data(), qint64(buffer.size())) != qint64(buffer.size()))
                            return false;
                        buffer.clear();
                    }
                }
                if (out.write(buffer.data(), qint64(buffer.size())) != qint64(buffer.size()))
                    return false;
            }
        return out.write("</osm>\n", 7) == 7;
    }, &error);
    if (!ok) {
        std::fprintf(stderr, "cannot write %s: %s\n", qPrintable(target), qPrintable(error));
        return 1;
    }
    // Every tile of the area (with the import's margins) links to a real SRTM3 tile.
    const QString real = QStringLiteral(MONTAVIO_TEST_DATA "/hgt");
    const QStringList available = QDir(real).entryList({"*.hgt"}, QDir::Files, QDir::Name);
    if (available.isEmpty() || !QDir().mkpath(tiles)) {
        std::fprintf(stderr, "no tiles in %s or cannot make %s\n", qPrintable(real), qPrintable(tiles));
        return 1;
    }
    int n = 0;
    for (int la = 39; la <= 40 + (copies - 1) / 6 + 1; ++la)
        for (int lo = -1; lo <= std::min(copies, 6); ++lo) {
            const QString link = QDir(tiles).filePath(tileName(la, lo));
            QFile::remove(link);
            if (!QFile::link(QDir(real).filePath(available[n++ % available.size()]), link))
                std::fprintf(stderr, "cannot link %s\n", qPrintable(link));
        }
    std::printf("%s: %d copies of %s; tiles in %s\n", qPrintable(target), copies, qPrintable(source), qPrintable(tiles));
    return 0;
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

struct Run {
    double wall = 0, cpu = 0, peakMb = 0;
    bool ok = false;
};

// Runs a command to its end: wall clock, CPU time (user + sys) and peak memory of the child.
Run run_command(const std::vector<std::string> &args) {
    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    std::fflush(stdout);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        execvp(argv[0], argv.data());
        std::_Exit(127);
    }
    int status = 0;
    struct rusage use {};
    Run r;
    if (pid < 0 || wait4(pid, &status, 0, &use) != pid)
        return r;
    r.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.cpu = double(use.ru_utime.tv_sec + use.ru_stime.tv_sec) + double(use.ru_utime.tv_usec + use.ru_stime.tv_usec) * 1e-6;
    r.peakMb = double(use.ru_maxrss) / 1024.0;
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return r;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Our whole import against osmium reading and writing the same file, in alternating pairs.
int versus(const QString &file, const QString &hgt, int rounds) {
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return 1;
    self[n] = 0;
    const char *given = std::getenv("MONTAVIO_CLI");
    const std::string cli = given ? std::string(given)
                                  : QFileInfo(QString::fromLocal8Bit(self)).absoluteDir().filePath("../src/cli/montavio-cli").toStdString();
    const std::string out = QDir::temp().filePath("bench_versus.mvo").toStdString();
    std::vector<std::string> ours{cli, "import", "--osm", file.toStdString(), "--out", out};
    if (!hgt.isEmpty()) {
        ours.push_back("--hgt");
        ours.push_back(hgt.toStdString());
    }
    const std::vector<std::string> theirs{"osmium", "cat", "-f", "opl", file.toStdString(), "-o", "/dev/null", "-O"};
    std::vector<double> wall[2], cpu[2], peak[2];
    for (int round = 0; round < rounds; ++round) {
        for (int side = 0; side < 2; ++side) {
            // the order alternates too, so neither side always runs on a warmed-up machine
            const int which = (round % 2) ^ side;
            const Run r = run_command(which == 0 ? ours : theirs);
            if (!r.ok) {
                std::fprintf(stderr, "%s failed\n", which == 0 ? "montavio-cli import" : "osmium cat");
                return 1;
            }
            wall[which].push_back(r.wall);
            cpu[which].push_back(r.cpu);
            peak[which].push_back(r.peakMb);
            std::printf("  round %d %-8s wall %.3f s  cpu %.3f s  peak %.1f MB\n", round + 1, which == 0 ? "import" : "osmium",
                        r.wall, r.cpu, r.peakMb);
        }
    }
    QFile::remove(QString::fromStdString(out));
    std::printf("%s, median of %d pairs:\n", qPrintable(QFileInfo(file).fileName()), rounds);
    std::printf("  montavio-cli import  wall %.3f s  cpu %.3f s  peak %.1f MB\n", median(wall[0]), median(cpu[0]), median(peak[0]));
    std::printf("  osmium cat -f opl    wall %.3f s  cpu %.3f s  peak %.1f MB\n", median(wall[1]), median(cpu[1]), median(peak[1]));
    std::printf("  ratio import/osmium  wall %.2f  cpu %.2f  (target <= 1.0)\n", median(wall[0]) / median(wall[1]),
                median(cpu[0]) / median(cpu[1]));
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    if (argc >= 3 && std::strcmp(argv[1], "--versus") == 0)
        return versus(QString::fromLocal8Bit(argv[2]), argc > 3 ? QString::fromLocal8Bit(argv[3]) : QString(),
                      argc > 4 ? std::max(1, std::atoi(argv[4])) : 5);
    if (argc == 6 && std::strcmp(argv[1], "--repeat") == 0)
        return make_repeated_extract(std::atoi(argv[2]), QString::fromLocal8Bit(argv[3]), QString::fromLocal8Bit(argv[4]),
                                     QString::fromLocal8Bit(argv[5]));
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
