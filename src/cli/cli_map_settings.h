#pragma once
// Map settings for the rendering subcommands: the defaults, or those at the start of a
// program's settings file (its first 408 bytes are the map settings record).
#include "map/map_settings.h"

#include <QFile>
#include <QString>

#include <cstring>

inline bool cli_map_settings(const QString &settingsFile, MapSettings &s, QString &error) {
    set_map_defaults(s);
    if (settingsFile.isEmpty())
        return true;
    QFile f(settingsFile);
    if (!f.open(QIODevice::ReadOnly)) {
        error = QString("cannot read %1: %2").arg(settingsFile, f.errorString());
        return false;
    }
    const QByteArray b = f.read(sizeof(MapSettings));
    if (b.size() != int(sizeof(MapSettings))) {
        error = QString("%1 is too short for a settings file").arg(settingsFile);
        return false;
    }
    std::memcpy(&s, b.constData(), sizeof s);
    return true;
}
