/*
 * Converts the configuration's doubles to and from a fixed 136-byte image and moves that image to
 * and from disk. Reading refuses an oversized file first, then passes at most one image length to
 * the parser, whose size check catches short files. Both directions shift bytes individually, so
 * the layout does not depend on the host's byte order.
 */
#include "terrain/terrain_config.h"

#include "common/save_file.h"

#include <QFile>
#include <QLocale>

#include <bit>
#include <cmath>
#include <cstdint>

QByteArray terrain_config_bytes(const TerrainConfig &config) {
    QByteArray out(int(kTerrainConfigBytes), '\0');
    for (int i = 0; i < kTerrainFieldCount; ++i) {
        const std::uint64_t bits = std::bit_cast<std::uint64_t>(config.values[size_t(i)]);
        // Lowest byte first: 1.0 has the bits 0x3FF0000000000000 and becomes six zero bytes, then
        // F0 and 3F.
        for (int b = 0; b < 8; ++b)
            out[8 * i + b] = char((bits >> (8 * b)) & 0xff);
    }
    return out;
}

bool parse_terrain_config(const char *data, std::size_t size, TerrainConfig &config) {
    if (!data || size < kTerrainConfigBytes)
        return false;
    TerrainConfig read;
    for (int i = 0; i < kTerrainFieldCount; ++i) {
        std::uint64_t bits = 0;
        // The unsigned cast must come before widening: where char is signed, F0 would become
        // negative and set every higher bit.
        for (int b = 0; b < 8; ++b)
            bits |= std::uint64_t(std::uint8_t(data[8 * i + b])) << (8 * b);
        const double v = std::bit_cast<double>(bits);
        read.values[size_t(i)] = std::isfinite(v) ? v : 0.0;
    }
    config = read;
    return true;
}

bool read_terrain_config(const QString &path, TerrainConfig &config, QString *error) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        if (error)
            *error = f.errorString();
        return false;
    }
    if (f.size() > kTerrainConfigMaxBytes) {
        if (error)
            *error = QStringLiteral("%1 bytes is too large for a terrain configuration").arg(f.size());
        return false;
    }
    // Bytes after the image are ignored, so a longer file within the limit still loads.
    const QByteArray bytes = f.read(qint64(kTerrainConfigBytes));
    if (!parse_terrain_config(bytes.constData(), size_t(bytes.size()), config)) {
        if (error)
            *error = QStringLiteral("the file holds %1 of the %2 bytes of a terrain configuration")
                         .arg(bytes.size())
                         .arg(kTerrainConfigBytes);
        return false;
    }
    return true;
}

bool write_terrain_config(const QString &path, const TerrainConfig &config, QString *error) {
    return montavio::saveBytesAtomically(path, terrain_config_bytes(config), error);
}

QString shortest_decimal(double v) {
    return QString::number(v, 'g', QLocale::FloatingPointShortest);
}
