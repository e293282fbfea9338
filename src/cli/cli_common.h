#pragma once
// What every subcommand of montavio-cli shares: figures rounded for JSON, the databases of
// --db, crossroad ids of a track, and the settings file.
#include "common/settings.h"

#include <QJsonArray>
#include <QString>
#include <QStringList>
#include <QTextStream>

#include <cmath>
#include <memory>

class OSM;
class Track;
struct KOO;

// Figures in the JSON output as far as the data holds them: lengths in km to the metre,
// heights and ascents to the decimetre, times and powers to a tenth. Ids and counts stay exact.
inline double json_rounded(double v, int decimals) {
    const double f = std::pow(10.0, decimals);
    return std::isfinite(v) ? std::round(v * f) / f : v;
}
inline double json_km(double v) {
    return json_rounded(v, 3);
}
inline double json_m(double v) {
    return json_rounded(v, 1);
}
inline double json_s(double v) {
    return json_rounded(v, 1);
}
inline double json_w(double v) {
    return json_rounded(v, 1);
}

// The databases of --db, one after the other into one network. Null after one line on err
// ("COMMAND: cannot read PATH: reason") when a file cannot be read whole.
std::unique_ptr<OSM> load_databases(const QString &command, const QStringList &paths, QTextStream &err);

// Appends the ids of the track's crossroads after its first point, in track order.
void append_crossroad_ids(const Track &track, QJsonArray &ids);
// The crossroads a track passes: `first` (normally its first point), then those after it.
QJsonArray crossroad_ids(const KOO *first, const Track &track);

// A settings file of the window as the record holds it. `given` empty: the file the window
// uses (settings_file_path()), whose absence gives the defaults; a given file must open.
// Returns how many bytes of the record the file held (0 for a missing default file), or -1
// with the reason in `error`.
qint64 cli_read_settings(const QString &given, Settings &s, QString &error);
// True when a file of `bytesRead` bytes holds the sub-record at [offset, offset + size).
inline bool settings_hold(qint64 bytesRead, std::size_t offset, std::size_t size) {
    return bytesRead >= qint64(offset + size);
}
