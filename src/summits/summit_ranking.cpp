#include "summits/summit_ranking.h"

#include "common/save_file.h"
#include "elevation/height_server.h"
#include "elevation/void_fill.h"

#include <algorithm>
#include <climits>
#include <map>

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTime>
#include <QtConcurrent/QtConcurrentRun>

namespace summits {

// Tiles that are not there hold no data, not sea level: their samples take no part in the flood.
// The loader reads tiles west to east and, within that, south to north, and a missing tile gives
// its whole block 0 m: a line shared with tiles that are there keeps their heights only where one
// of them was read after the missing one.
void markMissingTiles(HeightServer &server)
{
    const SampleBounds b = server.sampleBounds();
    const int spd = server.samplesPerDegree();
    auto floorDiv = [](int a, int d) { return a >= 0 ? a / d : -((-a + d - 1) / d); };
    // Tiles that exist but cannot be read count as missing too: the loader gave them 0 m as well.
    const QSet<QString> missing(server.missingTiles().begin(), server.missingTiles().end());
    std::map<std::pair<int, int>, bool> known;
    auto present = [&](int la, int lo) {
        const auto [it, fresh] = known.try_emplace({la, lo}, false);
        if (fresh)
            it->second = !missing.contains(tileName(la, lo));
        return it->second;
    };
    for (int la = floorDiv(b.rowFirst, spd); la <= floorDiv(b.rowLast, spd); ++la)
        for (int lo = floorDiv(b.colFirst, spd); lo <= floorDiv(b.colLast, spd); ++lo) {
            if (present(la, lo))
                continue;
            const int rowLo = std::max(b.rowFirst, la * spd), rowHi = std::min(b.rowLast, (la + 1) * spd);
            const int colLo = std::max(b.colFirst, lo * spd), colHi = std::min(b.colLast, (lo + 1) * spd);
            for (int g = rowLo; g <= rowHi; ++g) {
                float *row = server.gridRow(g - b.rowFirst);
                const int lastLa = g == (la + 1) * spd ? la + 1 : la;
                for (int h = colLo; h <= colHi; ++h) {
                    // The tile read last among those holding the sample gave its value.
                    const int lastLo = h == (lo + 1) * spd ? lo + 1 : lo;
                    if (!present(lastLa, lastLo))
                        row[h - b.colFirst] = kNoData;
                }
            }
        }
}

namespace {

// Highest minus lowest sample with data, each truncated to whole metres.
int validHeightRange(const HeightServer &server)
{
    int lowest = INT_MAX, highest = INT_MIN;
    for (float v : server.gridCells())
        if (isValidHeight(v)) {
            lowest = std::min(lowest, int(v));
            highest = std::max(highest, int(v));
        }
    return highest >= lowest ? highest - lowest : 0;
}

} // namespace

GeoCell rankingArea(int lat, int lon) { return {lat - 1.5, lat + 2.5, lon - 1.5, lon + 2.5}; }

CellRanking rankSummits(int lat, int lon, const QString &srtmFolder,
                        const std::function<std::vector<GazetteerEntry>()> &gazetteer)
{
    CellRanking result;
    if (!QFile::exists(tilePath(srtmFolder, lat, lon))) {
        result.status = CellStatus::NoSrtm;
        return result;
    }
    HeightServer server;
    server.setSource(HeightResolution::SRTM3, srtmFolder);
    server.loadArea(lat, lat + 1, lon, lon + 1, TileSamples::Raw);
    markMissingTiles(server);
    if (validHeightRange(server) < 101) {
        result.status = CellStatus::NoMountains;
        return result;
    }
    const GeoCell area = rankingArea(lat, lon);
    // Voids are filled after the missing tiles are marked, so that those lend no 0 m to the fill.
    server.loadArea(area.latMin, area.latMax, area.lonMin, area.lonMax, TileSamples::Raw);
    markMissingTiles(server);
    fillVoids(server.gridCells(), server.rows(), server.columns(), {}, nullptr, kNoData, kNoData);
    const GeoCell cell{double(lat), double(lat + 1), double(lon), double(lon + 1)};
    SummitFlood flood = floodSummits(server, cell);
    result.summitsFound = flood.summits.size();
    if (flood.summits.empty()) {
        result.status = CellStatus::NoPeaks;
        return result;
    }
    std::vector<PeakRecord> peaks = scoreSummits(flood);
    // Summits that are not ranked score 0 with no sector values: the best one decides.
    const bool unranked = peaks.size() < flood.summits.size();
    if (peaks.empty() || (unranked && peaks.front().score < 0.0) || !(peaks.front().sectorMean > 10.0)) {
        result.status = CellStatus::NoProminentPeaks;
        return result;
    }
    result.bestScore = peaks.front().score;
    std::erase_if(peaks, [](const PeakRecord &p) { return !(p.sectorMean > 10.0); });
    if (gazetteer)
        attachNames(peaks, flood, server, gazetteer(), area);
    result.peaks = std::move(peaks);
    result.status = CellStatus::Ranked;
    return result;
}

QByteArray formatCellList(const std::vector<PeakRecord> &peaks)
{
    QByteArray text = "Index\tlar\tlon\theight\tprominence\tNewIndex\n";
    for (const PeakRecord &p : peaks) {
        text += QString::asprintf("%f\t%f\t%f\t%f\t%f\t%f\t%f\t", p.score, p.lat, p.lon, p.height, p.prominence,
                                  p.dominance, p.sectorRms)
                    .toUtf8();
        for (const SummitName &n : p.names)
            text += n.name + '\t';
        text += '\n';
    }
    return text;
}

QString statusText(const CellRanking &ranking)
{
    switch (ranking.status) {
    case CellStatus::NoSrtm:
        return QStringLiteral("no STRM3");
    case CellStatus::NoMountains:
        return QStringLiteral("no mountains");
    case CellStatus::NoPeaks:
        return QStringLiteral("no peaks");
    case CellStatus::NoProminentPeaks:
        return QStringLiteral("no prominent peaks");
    case CellStatus::Ranked:
        return QStringLiteral("%1 maximum peak").arg(ranking.bestScore);
    }
    return {};
}

QString logLine(int lat, int lon, const QString &text)
{
    return QStringLiteral("%1\t%2\t%3\t%4\n").arg(QTime::currentTime().toString(QStringLiteral("hh:mm:ss"))).arg(lat).arg(lon).arg(text);
}

std::vector<RankingCell> defaultRankingRegion()
{
    std::vector<RankingCell> cells;
    for (int lat = 49; lat <= 50; ++lat)
        for (int lon = 12; lon <= 18; ++lon)
            cells.push_back({lat, lon});
    return cells;
}

void SummitRanking::rankCell(int lat, int lon, const QString &srtmFolder, const QString &rankingFolder)
{
    const CellRanking ranking = rankSummits(lat, lon, srtmFolder, [&] {
        QFile file(cellGazetteerPath(rankingFolder, lat, lon));
        if (!file.open(QIODevice::ReadOnly))
            return std::vector<GazetteerEntry>{};
        return readCellGazetteer(file);
    });
    const QString logFile = logPath(rankingFolder);
    if (ranking.status == CellStatus::Ranked) {
        const QString list = cellListPath(rankingFolder, lat, lon);
        QString error;
        if (!montavio::saveBytesAtomically(list, formatCellList(ranking.peaks), &error))
            emit log(logFile, logLine(lat, lon,
                                      QStringLiteral("%1 not written: %2").arg(QDir::toNativeSeparators(list), error)));
    }
    emit log(logFile, logLine(lat, lon, statusText(ranking)));
}

std::vector<QFuture<void>> startSummitRanking(const std::vector<RankingCell> &cells, const QString &srtmFolder,
                                              const QString &rankingFolder, QObject *context,
                                              const std::function<void(const QString &, const QString &)> &sink)
{
    std::vector<QFuture<void>> tasks;
    for (const RankingCell cell : cells) {
        tasks.push_back(QtConcurrent::run([cell, srtmFolder, rankingFolder, context, sink] {
            // Made in the task's own thread; its lines are queued to the receiver's thread.
            SummitRanking ranking;
            if (context && sink)
                QObject::connect(&ranking, &SummitRanking::log, context, sink, Qt::QueuedConnection);
            ranking.rankCell(cell.lat, cell.lon, srtmFolder, rankingFolder);
        }));
    }
    return tasks;
}

} // namespace summits
