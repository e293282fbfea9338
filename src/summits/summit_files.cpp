/*
 * Reads and writes the tab-separated text files of the summit ranking, from splitting a world
 * gazetteer into cell files to merging strong list lines into one world list. Line-based input
 * passes through forEachLine into a parser that returns nothing for an unusable line, and the
 * callers drop such lines. Output is built whole in memory and handed to saveBytesAtomically, so
 * adding to a file means reading its old content first. The functions share no state and meet only
 * through the files and the names the path helpers give them.
 */
#include "summits/summit_files.h"

#include "common/save_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>

#include <cmath>
#include <map>
#include <set>

namespace summits {
namespace {

// Buffered cell lines are written out when they exceed this many bytes.
constexpr qsizetype kSplitBufferBytes = qsizetype(64) << 20;

QByteArray chomp(QByteArray line)
{
    while (!line.isEmpty() && (line.endsWith('\n') || line.endsWith('\r')))
        line.chop(1);
    return line;
}

bool number(const QByteArray &field, double &value)
{
    bool ok = false;
    value = field.trimmed().toDouble(&ok);
    return ok && std::isfinite(value);
}

bool plausible(double lat, double lon) { return std::fabs(lat) <= 90.0 && std::fabs(lon) <= 180.0; }

// The first `count` tab-separated fields; the last one holds the rest of the line.
QList<QByteArray> fields(const QByteArray &line, int count)
{
    QList<QByteArray> out;
    qsizetype from = 0;
    // Stops one short of count so that the remainder stays whole: "a\tb\tc\td" with count 3 gives
    // "a", "b" and "c\td". A line with too few tabs gives a shorter list, which callers must check
    // before indexing.
    while (out.size() + 1 < count) {
        const qsizetype tab = line.indexOf('\t', from);
        if (tab < 0)
            break;
        out << line.mid(from, tab - from);
        from = tab + 1;
    }
    out << line.mid(from);
    return out;
}

QString joined(const QString &folder, const QString &name) { return QDir(folder).filePath(name); }

} // namespace

std::optional<GazetteerEntry> parseGazetteerLine(QByteArray line)
{
    line = chomp(line);
    // Seven pieces although six are used: the seventh takes all later columns. With six, f[5]
    // would hold the longitude plus the rest of the line and fail as a number.
    const QList<QByteArray> f = fields(line, 7);
    if (f.size() < 6)
        return std::nullopt;
    GazetteerEntry e;
    if (!number(f[4], e.lat) || !number(f[5], e.lon) || !plausible(e.lat, e.lon))
        return std::nullopt;
    e.name = f[1].trimmed();
    if (e.name.isEmpty())
        return std::nullopt;
    return e;
}

std::optional<GazetteerEntry> parseCellGazetteerLine(QByteArray line)
{
    line = chomp(line);
    const QList<QByteArray> f = fields(line, 3);
    if (f.size() < 3)
        return std::nullopt;
    GazetteerEntry e;
    if (!number(f[0], e.lat) || !number(f[1], e.lon) || !plausible(e.lat, e.lon))
        return std::nullopt;
    e.name = f[2].trimmed();
    if (e.name.isEmpty())
        return std::nullopt;
    // The name ends the line; a tab in it would split the list's fields.
    e.name.replace('\t', ' ');
    return e;
}

std::optional<GazetteerEntry> parseAnyGazetteerLine(const QByteArray &line)
{
    const QList<QByteArray> f = fields(chomp(line), 3);
    double a = 0, b = 0;
    // Ranges play no part in the choice: a line starting with 95 and 10 goes to the cell parser
    // and is rejected there, not retried in the world layout.
    if (f.size() == 3 && number(f[0], a) && number(f[1], b))
        return parseCellGazetteerLine(line);
    return parseGazetteerLine(line);
}

// Lines arrive with their line ending still attached; the last one may have none.
void forEachLine(QIODevice &device, const std::function<void(const QByteArray &)> &line)
{
    QByteArray buffer;
    while (!device.atEnd()) {
        // The extra byte tells a cut line from one that just fits: 65536 bytes plus a newline
        // pass, while 65537 bytes without a newline are overlong.
        buffer = device.readLine(kMaxLineBytes + 1);
        // Nothing read although the end was not reached means a failed read; going on could loop
        // forever.
        if (buffer.isEmpty())
            return;
        if (buffer.size() > kMaxLineBytes && !buffer.endsWith('\n')) {
            // Overlong: skip to the end of it.
            QByteArray rest;
            do {
                rest = device.readLine(kMaxLineBytes);
            } while (!rest.isEmpty() && !rest.endsWith('\n'));
            // The callback still runs once for the overlong line, so line counts stay right, and
            // the empty text parses to nothing.
            line(QByteArray());
            continue;
        }
        line(buffer);
    }
}

std::vector<GazetteerEntry> readCellGazetteer(QIODevice &device)
{
    std::vector<GazetteerEntry> entries;
    forEachLine(device, [&](const QByteArray &line) {
        if (std::optional<GazetteerEntry> e = parseCellGazetteerLine(line))
            entries.push_back(std::move(*e));
    });
    return entries;
}

std::vector<GazetteerEntry> readGazetteerFile(const QString &path)
{
    std::vector<GazetteerEntry> entries;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return entries;
    forEachLine(file, [&](const QByteArray &line) {
        if (std::optional<GazetteerEntry> e = parseAnyGazetteerLine(line))
            entries.push_back(std::move(*e));
    });
    return entries;
}

QString cellGazetteerPath(const QString &rankingFolder, int lat, int lon)
{
    return joined(rankingFolder, QStringLiteral("N%1E%2.txt").arg(lat).arg(lon));
}

QString cellListPath(const QString &rankingFolder, int lat, int lon)
{
    return joined(rankingFolder, QStringLiteral("N%1E%2.lst").arg(lat).arg(lon));
}

QString logPath(const QString &rankingFolder) { return joined(rankingFolder, QStringLiteral("status.txt")); }

QString collectFolder(const QString &rankingFolder)
{
    return joined(rankingFolder, QStringLiteral("4thcalc_standarddeviation"));
}

QString worldListPath(const QString &listFolder) { return joined(listFolder, QStringLiteral("WorldSummits.txt")); }

SplitResult splitGazetteer(const QString &gazetteerFile, const QString &rankingFolder)
{
    SplitResult result;
    QFile file(gazetteerFile);
    if (!file.open(QIODevice::ReadOnly)) {
        result.errors << QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(gazetteerFile), file.errorString());
        return result;
    }
    result.opened = true;
    std::map<std::pair<int, int>, QByteArray> pending;
    // Cells already saved in this run. Only their files are read back and extended; any other
    // existing file is from an earlier run and gets replaced.
    std::set<std::pair<int, int>> written;
    qsizetype pendingBytes = 0;

    auto flush = [&] {
        for (auto &[cell, lines] : pending) {
            const QString path = cellGazetteerPath(rankingFolder, cell.first, cell.second);
            QByteArray content;
            if (written.count(cell)) {
                QFile old(path);
                if (old.open(QIODevice::ReadOnly))
                    content = old.readAll();
            }
            content += lines;
            QString error;
            if (montavio::saveBytesAtomically(path, content, &error)) {
                // A cell flushed several times counts as one file.
                if (written.insert(cell).second)
                    ++result.cellFiles;
            } else {
                result.errors << QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path), error);
            }
        }
        pending.clear();
        pendingBytes = 0;
    };

    forEachLine(file, [&](const QByteArray &line) {
        ++result.lines;
        const std::optional<GazetteerEntry> e = parseGazetteerLine(line);
        if (!e)
            return;
        // Floor, not truncation, names a cell by its south-west corner: -4.3, 55.7 goes to (-5,
        // 55), file "N-5E55.txt". Truncation would put latitudes -0.5 and 0.5 into the same cell.
        const std::pair<int, int> cell{int(std::floor(e->lat)), int(std::floor(e->lon))};
        QByteArray text = QByteArray::number(e->lat, 'f', 6) + '\t' + QByteArray::number(e->lon, 'f', 6) + '\t' +
                          e->name + '\n';
        pendingBytes += text.size();
        pending[cell] += text;
        ++result.entries;
        if (pendingBytes > kSplitBufferBytes)
            flush();
    });
    // Writes what is left below the threshold; a small gazetteer is written only here.
    flush();
    return result;
}

std::optional<ListLine> parseListLine(const QByteArray &line)
{
    const QList<QByteArray> f = chomp(line).split('\t');
    if (f.size() < 6)
        return std::nullopt;
    ListLine l;
    if (!number(f[0], l.score) || !number(f[1], l.lat) || !number(f[2], l.lon))
        return std::nullopt;
    // A parsed infinity or NaN is still in the field after number() fails, so it is reset
    // explicitly.
    if (!number(f[5], l.dominance))
        l.dominance = 0.0;
    return l;
}

QList<QByteArray> strongListLines(QIODevice &device)
{
    QList<QByteArray> out;
    bool done = false;
    forEachLine(device, [&](const QByteArray &line) {
        // The callback cannot stop forEachLine, so the remaining lines are still read but ignored.
        if (done)
            return;
        const std::optional<ListLine> l = parseListLine(line);
        // An unparsable line, such as a heading, does not end the scan.
        if (!l)
            return;
        if (l->score <= 100) {
            done = true; // the list is sorted by score
            return;
        }
        // Both limits are strict, so a dominance of exactly 500 is left out. The newline is added
        // for a last line without one, which would otherwise run into the first line of the next
        // list.
        if (l->dominance > 500)
            out << (line.endsWith('\n') ? line : line + '\n');
    });
    return out;
}

CollectResult collectSummits(const QString &listFolder)
{
    CollectResult result;
    result.outputPath = worldListPath(listFolder);
    const QDir dir(listFolder);
    if (!dir.exists()) {
        result.error = QStringLiteral("%1 does not exist").arg(QDir::toNativeSeparators(listFolder));
        return result;
    }
    QByteArray world;
    // The output ends in ".txt", so the filter never picks up an earlier world list. Lines stay
    // grouped by list and are not sorted again by score across lists.
    for (const QString &name : dir.entryList({QStringLiteral("*.lst")}, QDir::Files, QDir::Name)) {
        QFile file(dir.filePath(name));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        ++result.listsRead;
        for (const QByteArray &line : strongListLines(file)) {
            world += line;
            ++result.linesCopied;
        }
    }
    // Runs even when no line qualified, which leaves an empty world list instead of an outdated
    // one.
    result.written = montavio::saveBytesAtomically(result.outputPath, world, &result.error);
    return result;
}

bool appendToFile(const QString &path, const QString &text, QString *error)
{
    QByteArray content;
    QFile old(path);
    if (old.exists()) {
        // An existing file that cannot be read must stop the append, because the rewrite would
        // replace its content with the new text alone. A missing file simply starts empty.
        if (!old.open(QIODevice::ReadOnly)) {
            if (error)
                *error = old.errorString();
            return false;
        }
        content = old.readAll();
    }
    content += text.toUtf8();
    return montavio::saveBytesAtomically(path, content, error);
}

} // namespace summits
