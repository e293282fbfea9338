#pragma once

// Ranking of the summits of one 1 x 1 degree cell from SRTM3 tiles: the cell is flooded within a
// 4 x 4 degree area around it, its summits are scored by how they dominate every direction, named
// from the cell gazetteer and written as a ranked list. Cells run as tasks in the thread pool and
// report one log line each.

#include "summits/summit_files.h"
#include "summits/summit_flood.h"

#include <QFuture>
#include <QObject>
#include <QString>

#include <functional>

class HeightServer;
#include <vector>

namespace summits {

enum class CellStatus { NoSrtm, NoMountains, NoPeaks, NoProminentPeaks, Ranked };

struct CellRanking {
    CellStatus status = CellStatus::NoSrtm;
    std::vector<PeakRecord> peaks; // the listed ones (sector mean > 10), best first
    double bestScore = 0.0;
    std::size_t summitsFound = 0; // every summit of the area
};

// Gives the samples of the tiles the last load of `server` did not find the value kNoData, also on
// the lines they share with tiles that are there but were read before them.
void markMissingTiles(HeightServer &server);

// The area flooded for cell (lat, lon): 1.5 degrees around it on every side.
GeoCell rankingArea(int lat, int lon);

// Ranks cell (lat .. lat+1, lon .. lon+1) from the SRTM3 tiles in `srtmFolder`. `gazetteer` is
// asked for the names only when the cell has prominent summits.
CellRanking rankSummits(int lat, int lon, const QString &srtmFolder,
                        const std::function<std::vector<GazetteerEntry>()> &gazetteer = {});

// The cell list: a header line, then per summit score, latitude, longitude, height, prominence,
// dominance, RMS of the sectors and the attached names, tab-separated.
QByteArray formatCellList(const std::vector<PeakRecord> &peaks);
// The log text of a cell's outcome, e.g. "125.3 maximum peak" or "no mountains".
QString statusText(const CellRanking &ranking);
// "hh:mm:ss\tLAT\tLON\tTEXT\n".
QString logLine(int lat, int lon, const QString &text);

struct RankingCell {
    int lat = 0;
    int lon = 0;
};
// The region the menu ranks: latitudes 49 and 50, longitudes 12 to 18.
std::vector<RankingCell> defaultRankingRegion();

// One cell task: ranks the cell, writes its list into the ranking folder and reports through
// `log` (log file path, line).
class SummitRanking : public QObject {
    Q_OBJECT
  public:
    explicit SummitRanking(QObject *parent = nullptr) : QObject(parent) {}
    void rankCell(int lat, int lon, const QString &srtmFolder, const QString &rankingFolder);

  signals:
    void log(QString logfilename, QString message);
};

// Starts one task per cell in the global thread pool. Each task's log lines reach `sink` in the
// thread of `context` (queued), one call per line.
std::vector<QFuture<void>> startSummitRanking(const std::vector<RankingCell> &cells, const QString &srtmFolder,
                                              const QString &rankingFolder, QObject *context,
                                              const std::function<void(const QString &, const QString &)> &sink);

} // namespace summits
