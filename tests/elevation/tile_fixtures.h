#pragma once

// Helpers for elevation tests: raw tile samples read independently of the server, and
// synthetic tiles written into a temporary folder.

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

#include "elevation/height_server.h"

inline QString realTileFolder() { return QStringLiteral(MONTAVIO_TEST_DATA "/hgt"); }

// Samples of a tile file as stored: row 0 is the northern edge.
struct RawTile {
    int spd = 0;
    std::vector<std::uint16_t> samples;
    std::uint16_t at(int fileRow, int col) const { return samples[std::size_t(fileRow) * (spd + 1) + col]; }
};

inline RawTile readRawTile(const QString &path, int spd)
{
    RawTile tile;
    tile.spd = spd;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return tile;
    const QByteArray bytes = file.readAll();
    tile.samples.resize(std::size_t(spd + 1) * (spd + 1), 0);
    const std::size_t n = std::min<std::size_t>(tile.samples.size(), std::size_t(bytes.size()) / 2);
    const auto *b = reinterpret_cast<const std::uint8_t *>(bytes.constData());
    for (std::size_t i = 0; i < n; ++i)
        tile.samples[i] = std::uint16_t(b[2 * i] << 8 | b[2 * i + 1]);
    return tile;
}

// Writes tile (la, lo) with value(fileRow, col). Only file rows rowFrom..rowTo are written; the
// rest of the file is left as a hole of zeros, so large formats stay cheap.
inline bool writeTile(const QString &folder, int la, int lo, int spd,
                      const std::function<std::uint16_t(int fileRow, int col)> &value, int rowFrom = 0,
                      int rowTo = -1)
{
    if (rowTo < 0)
        rowTo = spd;
    QFile file(folder + "/" + tileName(la, lo));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const qint64 rowBytes = 2 * qint64(spd + 1);
    if (!file.resize(rowBytes * (spd + 1)))
        return false;
    QByteArray row(int(rowBytes), '\0');
    for (int r = rowFrom; r <= rowTo; ++r) {
        for (int c = 0; c <= spd; ++c) {
            const std::uint16_t v = value(r, c);
            row[2 * c] = char(v >> 8);
            row[2 * c + 1] = char(v & 0xff);
        }
        file.seek(rowBytes * r);
        file.write(row);
    }
    return true;
}

// Latitude and longitude of a tile sample.
inline double sampleLat(int la, int spd, int fileRow) { return (double(la) * spd + (spd - fileRow)) / spd; }
inline double sampleLon(int lo, int spd, int col) { return (double(lo) * spd + col) / spd; }
