#pragma once
// Map settings for the rendering subcommands: the defaults, or the map settings record of a
// program's settings file.
#include "cli/cli_common.h"
#include "map/map_settings.h"

#include <QString>

inline bool cli_map_settings(const QString &settingsFile, MapSettings &s, QString &error) {
    set_map_defaults(s);
    if (settingsFile.isEmpty())
        return true;
    Settings settings;
    QString reason;
    const qint64 n = cli_read_settings(settingsFile, settings, reason);
    if (n < 0) {
        error = QString("cannot read %1: %2").arg(settingsFile, reason);
        return false;
    }
    if (!settings_hold(n, settings_layout::kMapSettings, settings_layout::kMapSettingsSize)) {
        error = QString("%1 is too short for a settings file").arg(settingsFile);
        return false;
    }
    s = map_settings_of(settings.mapSettings());
    return true;
}
