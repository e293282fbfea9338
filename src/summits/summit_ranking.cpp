#include "summits/summit_ranking.h"

#include "common/save_file.h"
#include "elevation/height_server.h"

#include <QDir>
#include <QFile>
#include <QTime>
#include <QtConcurrent/QtConcurrentRun>

namespace summits {

namespace {

// Tiles that are not there hold no data, not sea level: their samples take no part in the flood.
void markMissingTiles(HeightServer &server, const QString &folder)
{
    const SampleBounds b = server.sampleBounds();
    const int spd = server.samplesPerDegree();
    auto floorDiv = [](int a, int d) { return a >= 0 ? a / d : -((-a + d - 1) / d); };
    for (int la = floorDiv(b.rowFirst, spd); la <= floorDiv(b.rowLast, spd); ++la)
        for (int lo = floorDiv(b.colFirst, spd); lo <= floorDiv(b.colLast, spd); ++lo) {
            if (QFile::exists(tilePath(folder, la, lo)))
                continue;
            // The shared edges belong to the neighbours that exist.
            const auto present = [&](int a, int o) { return QFile::exists(tilePath(folder, a, o)); };
            const int rowLo = std::max(b.rowFirst, la * spd + (present(la - 1, lo) ? 1 : 0));
            const int rowHi = std::min(b.rowLast, (la + 1) * spd - (present(la + 1, lo) ? 1 : 0));
            const int colLo = std::max(b.colFirst, lo * spd + (present(la, lo - 1) ? 1 : 0));
            const int colHi = std::min(b.colLast, (lo + 1) * spd - (present(la, lo + 1) ? 1 : 0));
            for (int g = rowLo; g <= rowHi; ++g) {
                float *row = server.gridRow(g - b.rowFirst);
                for (int h = colLo; h <= colHi; ++h)
                    row[h - b.colFirst] = kNoData;
            }
        }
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
    server.loadArea(lat, lat + 1, lon, lon + 1);
    if (server.heightRange() < 101) {
        result.status = CellStatus::NoMountains;
        return result;
    }
    const GeoCell area = rankingArea(lat, lon);
    server.loadArea(area.latMin, area.latMax, area.lonMin, area.lonMax);
    markMissingTiles(server, srtmFolder);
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
