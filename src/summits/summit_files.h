#pragma once

// The text files of the summit ranking: the world gazetteer and its per-cell pieces, the ranked
// list of a cell (".lst"), the world list merged from the cells, and the log.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

class QIODevice;

namespace summits {

// Lines longer than this are no gazetteer or list lines; they are skipped.
constexpr qint64 kMaxLineBytes = 1 << 16;

struct GazetteerEntry {
    double lat = 0.0;
    double lon = 0.0;
    QByteArray name; // UTF-8, no tabs or line breaks
};

// A world gazetteer line: tab-separated, name in field 2, latitude and longitude in fields 5 and 6.
std::optional<GazetteerEntry> parseGazetteerLine(QByteArray line);
// A cell gazetteer line: "latitude\tlongitude\tname".
std::optional<GazetteerEntry> parseCellGazetteerLine(QByteArray line);
// Either layout: the cell layout when its first two fields are numbers, else the world layout.
std::optional<GazetteerEntry> parseAnyGazetteerLine(const QByteArray &line);

// Every line of a device, at most kMaxLineBytes each (longer ones are passed on as empty).
void forEachLine(QIODevice &device, const std::function<void(const QByteArray &)> &line);

std::vector<GazetteerEntry> readCellGazetteer(QIODevice &device);
// Reads a gazetteer file of either layout; empty when it cannot be opened.
std::vector<GazetteerEntry> readGazetteerFile(const QString &path);

// "N42E1.txt" and "N42E1.lst" in the ranking folder: cell latitude and longitude in their
// shortest form, so southern and western cells have negative numbers.
QString cellGazetteerPath(const QString &rankingFolder, int lat, int lon);
QString cellListPath(const QString &rankingFolder, int lat, int lon);
QString logPath(const QString &rankingFolder);
// The folder the world list is collected from, and the world list in it.
QString collectFolder(const QString &rankingFolder);
QString worldListPath(const QString &listFolder);

struct SplitResult {
    bool opened = false;
    std::int64_t lines = 0;
    std::int64_t entries = 0; // lines filed into a cell
    int cellFiles = 0;
    QStringList errors;
};

// Files every entry of the world gazetteer into the gazetteer of its 1 x 1 degree cell as
// "%f\t%f\t%s\n" (latitude, longitude, name). Cell files from an earlier split are replaced, so
// a second run gives the same files rather than doubled ones.
SplitResult splitGazetteer(const QString &gazetteerFile, const QString &rankingFolder);

// One line of a cell list as the collector reads it: at least six tab-separated fields, the first
// three numbers (score, latitude, longitude); the sixth is the dominance (0 when not a number).
struct ListLine {
    double score = 0.0;
    double lat = 0.0;
    double lon = 0.0;
    double dominance = 0.0;
};
std::optional<ListLine> parseListLine(const QByteArray &line);

// The lines of one sorted cell list worth the world list: score > 100 and dominance > 500, read
// up to the first candidate with a score of at most 100.
QList<QByteArray> strongListLines(QIODevice &device);

struct CollectResult {
    int listsRead = 0;
    int linesCopied = 0;
    bool written = false;
    QString outputPath;
    QString error;
};

// Copies the strong lines of every "*.lst" in `listFolder` (in name order) into the world list
// "WorldSummits.txt" there.
CollectResult collectSummits(const QString &listFolder);

// Appends a text to a file through a rewrite of the whole file, so that a failed write never
// leaves a half line. False (with the reason) when it could not be written.
bool appendToFile(const QString &path, const QString &text, QString *error = nullptr);

} // namespace summits
