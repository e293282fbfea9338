#include "webdata/webdata_jobs.h"

#include "common/save_file.h"
#include "map/map_lines.h"
#include "webdata/batch_log.h"
#include "map/map_tiles.h"
#include "routing/strong_block.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

namespace {

constexpr qint64 kTooSmallExtract = 250;
constexpr qint64 kTooSmallDatabase = 108;
constexpr int kDeepestSplit = 14; // a stop for extracts that never get small enough
constexpr double kSplitMargin = 0.15; // degrees an extract reaches beyond its tile

QString native(const QString &p) { return QDir::toNativeSeparators(p); }

QString describe(const ChildRun &r) {
    QString what;
    if (!r.started)
        what = QString("could not be started (%1)").arg(r.error);
    else if (r.crashed)
        what = "crashed";
    else
        what = QString("ended with exit code %1").arg(r.exitCode);
    if (!r.lastOutput.isEmpty())
        what += ": " + r.lastOutput;
    return what;
}

// The program's argument runs end with 1 after "close" and with 2 when an argument failed.
bool program_succeeded(const ChildRun &r) { return r.started && !r.crashed && (r.exitCode == 0 || r.exitCode == 1); }
bool converter_succeeded(const ChildRun &r) { return r.started && !r.crashed && r.exitCode == 0; }

// Self-invocations run unattended: no window on a desktop.
QProcessEnvironment headless() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    return env;
}

// "name.part.ext" beside "name.ext": the converter picks the format by the ending.
QString part_name(const QString &path) {
    const QFileInfo f(path);
    return native(f.dir().filePath(f.completeBaseName() + ".part." + f.suffix()));
}

// Temporary files a killed writer may have left beside the target: "<name>.XXXXXX".
void remove_leftovers(const QString &target) {
    const QFileInfo f(target);
    const QRegularExpression temp("^" + QRegularExpression::escape(f.fileName()) + "\\.[A-Za-z0-9]{6}$");
    for (const QString &name : f.dir().entryList(QDir::Files | QDir::Hidden))
        if (temp.match(name).hasMatch())
            QFile::remove(f.dir().filePath(name));
    QFile::remove(part_name(target));
}

bool replace_file(const QString &from, const QString &to) {
    QFile::remove(to);
    return QFile::rename(from, to);
}

// Before a job makes an output: false (with a log line) when it failed twice already.
bool may_try(const QString &output, const QString &what, const JobSink &sink) {
    const int n = failure_count(output);
    if (n < 2)
        return true;
    sink.log(QString("%1: failed twice, not tried again (delete %2 to try once more)")
                 .arg(what, native(output + ".failed")));
    return false;
}

void report_failure(const QString &output, const QString &what, const QString &why, const JobSink &sink) {
    const int before = failure_count(output);
    record_failure(output);
    sink.log(QString("%1 failed: %2%3").arg(what, why,
                                            before == 0 ? QString("; tried again on the next run")
                                                        : QString("; failed twice, not tried again")));
}

void pass_warnings(const ChildRun &r, const QString &what, JobResult &result, const JobSink &sink) {
    for (const QString &w : r.warnings) {
        result.warnings << w;
        sink.log(QString("%1: %2").arg(what, w));
    }
}

// Runs the converter into a temporary name and renames it into place.
bool convert(const BatchContext &c, const QStringList &args, const QString &target, QString &why) {
    const QString part = part_name(target);
    QFile::remove(part);
    const ChildRun r = run_child(c.converter, args + QStringList{"-o=" + part}, c);
    if (!converter_succeeded(r) || !QFileInfo::exists(part)) {
        why = QString("%1 %2").arg(QFileInfo(c.converter).fileName(),
                                   converter_succeeded(r) ? QString("wrote no output") : describe(r));
        QFile::remove(part);
        return false;
    }
    if (!replace_file(part, target)) {
        why = QString("%1 could not be renamed to %2").arg(native(part), native(target));
        QFile::remove(part);
        return false;
    }
    return true;
}

JobResult split(const webdatacmd &cmd, const BatchContext &c, const JobSink &sink) {
    JobResult result;
    const QString source = extract_path(c.base, cmd.zoom, cmd.x, cmd.y);
    const QFileInfo info(source);
    if (!info.exists() || info.size() <= kTooSmallExtract)
        return result;
    if ((cmd.zoom >= c.splitUntilZoom && info.size() <= c.splitLimitBytes) || cmd.zoom >= kDeepestSplit)
        return result;
    result.ran = true;
    for (int i = 0; i <= 1; ++i)
        for (int j = 0; j <= 1; ++j) {
            const int z = cmd.zoom + 1, x = 2 * cmd.x + i, y = 2 * cmd.y + j;
            const QString target = extract_path(c.base, z, x, y);
            const QString what = QString("split %1").arg(QFileInfo(target).fileName());
            if (!QFileInfo::exists(target) && may_try(target, what, sink)) {
                QString why;
                if (convert(c, {source, box_argument(widened(tile_bounds(z, x, y), kSplitMargin))}, target, why))
                    clear_failures(target);
                else {
                    result.failed = true;
                    report_failure(target, what, why, sink);
                }
            }
            webdatacmd child;
            child.type = kSplit;
            child.zoom = z;
            child.x = x;
            child.y = y;
            sink.add(child);
        }
    return result;
}

// One tile's extract, cut by the converter from the region file (pathA) or, without one, from
// the extract of its parent tile (zoom - 1), as the recursive split cuts it: the same bytes,
// and a region is read by a few top-level cuts only, each later file by its four children.
JobResult cut(const webdatacmd &cmd, const BatchContext &c, const JobSink &sink) {
    JobResult result;
    const bool fromRegion = !cmd.pathA.isEmpty();
    const QString source = fromRegion ? cmd.pathA : extract_path(c.base, cmd.zoom - 1, cmd.x / 2, cmd.y / 2);
    const QString target = extract_path(c.base, cmd.zoom, cmd.x, cmd.y);
    const QString what = QString("cut %1").arg(QFileInfo(target).fileName());
    if (QFileInfo::exists(target))
        return result;
    const QFileInfo info(source);
    // A part without data has no parts with data, as in the recursive split: its children,
    // grandchildren, ... are not cut.
    if (!fromRegion)
        for (int z = cmd.zoom - 1, x = cmd.x / 2, y = cmd.y / 2; z >= 0; --z, x /= 2, y /= 2) {
            const QFileInfo part(extract_path(c.base, z, x, y));
            if (part.exists() && part.size() <= kTooSmallExtract)
                return result;
            if (part.exists())
                break;
        }
    if (!info.exists()) {
        result.failed = true;
        sink.log(QString("%1 failed: %2 %3 does not exist")
                     .arg(what, fromRegion ? QString("the region") : QString("the part"), native(source)));
        return result;
    }
    if (!may_try(target, what, sink))
        return result;
    result.ran = true;
    QString why;
    if (!QDir().mkpath(QFileInfo(target).absolutePath()))
        why = QString("the folder of %1 cannot be made").arg(native(target));
    else if (convert(c, {source, box_argument(widened(tile_bounds(cmd.zoom, cmd.x, cmd.y), kSplitMargin))}, target,
                     why)) {
        clear_failures(target);
        sink.log(QString("%1: done").arg(what));
        return result;
    }
    result.failed = true;
    report_failure(target, what, why, sink);
    return result;
}

JobResult import(const webdatacmd &cmd, const BatchContext &c, const JobSink &sink) {
    JobResult result;
    const QString database = cmd.pathA, extract = cmd.pathB;
    const QFileInfo info(extract);
    if (!info.exists() || info.size() <= kTooSmallExtract || QFileInfo::exists(database))
        return result;
    const QString what = QString("import %1").arg(QFileInfo(database).fileName());
    if (!may_try(database, what, sink))
        return result;
    result.ran = true;
    const QString osm = database + ".osm";
    QString why;
    if (!QDir().mkpath(QFileInfo(database).absolutePath()))
        why = QString("the folder of %1 cannot be made").arg(native(database));
    else if (convert(c, {extract}, osm, why)) {
        remove_leftovers(database);
        // The window is the extract's own box: the database keeps the margin it shares with
        // its neighbours, so links across the tile's border are in both files and meet again
        // when neighbours are loaded together.
        const ChildRun r = run_child(c.program,
                                     {"--settings=" + child_settings_path(c.base), "-r=" + osm,
                                      box_argument(widened(tile_bounds(cmd.zoom, cmd.x, cmd.y), kSplitMargin)),
                                      "-d=" + database, "close"},
                                     c, headless(), c.base);
        pass_warnings(r, what, result, sink);
        if (!program_succeeded(r))
            why = QString("%1 %2").arg(QFileInfo(c.program).fileName(), describe(r));
        else if (!QFileInfo::exists(database))
            why = QString("%1 wrote no %2").arg(QFileInfo(c.program).fileName(), native(database));
        remove_leftovers(database);
    }
    QFile::remove(osm);
    if (!why.isEmpty()) {
        result.failed = true;
        report_failure(database, what, why, sink);
    } else {
        clear_failures(database);
        sink.log(QString("%1: done").arg(what));
    }
    return result;
}

// The tile's extract holds data (so an import would make its database).
bool not_imported_yet(const BatchContext &c, const webdatacmd &cmd) {
    const QFileInfo extract(extract_path(c.base, cmd.zoom, cmd.x, cmd.y));
    return extract.exists() && extract.size() > kTooSmallExtract;
}

JobResult climbs(const webdatacmd &cmd, const BatchContext &c, const JobSink &sink) {
    JobResult result;
    const QString folder = cmd.pathA, database = cmd.pathB;
    const QString name = QFileInfo(folder).fileName();
    const QString marker = folder + ".dmy";
    const bool isNew = !QFileInfo::exists(folder);
    // A marker left behind is a run that did not finish.
    const bool unfinished = QFileInfo::exists(marker);
    const QString what = QString("climb analysis %1").arg(name);
    // A tile whose extract holds data but whose database is not there has not been imported
    // yet (its import failed or was stopped). A folder made now would count as done for good.
    if (isNew && !QFileInfo::exists(database) && not_imported_yet(c, cmd)) {
        sink.log(QString("%1 failed: the database %2 is missing while the tile's extract holds data; its import "
                         "has to run first")
                     .arg(what, native(database)));
        result.failed = true;
        return result;
    }
    if (isNew && !QDir().mkpath(folder)) {
        sink.log(QString("%1 failed: the folder %2 cannot be made").arg(what, native(folder)));
        result.failed = true;
        return result;
    }
    QString error;
    const QDir dir(folder);
    // The placeholders of a finished folder are there already: a finished tile is left alone.
    if ((isNew || unfinished) &&
        (!montavio::saveBytesAtomically(dir.filePath(name + "-BinaryList.src"), QByteArray(4, '\0'), &error) ||
         !montavio::saveBytesAtomically(dir.filePath(name + "-names.txt"), QByteArray(), &error))) {
        sink.log(QString("%1: %2").arg(what, error));
        result.failed = true;
    }
    const QFileInfo db(database);
    if (!(isNew || unfinished) || !db.exists() || db.size() <= kTooSmallDatabase || !may_try(folder, what, sink))
        return result;
    result.ran = true;
    if (!montavio::saveBytesAtomically(marker, QByteArray(), &error)) {
        report_failure(folder, what, QString("the marker %1 cannot be written: %2").arg(native(marker), error), sink);
        result.failed = true;
        return result;
    }
    const ChildRun r = run_child(c.program,
                                 {"--settings=" + child_settings_path(c.base), database,
                                  box_argument(widened(tile_bounds(cmd.zoom, cmd.x, cmd.y), 0)), "-a=" + folder, "close"},
                                 c, headless(), c.base);
    pass_warnings(r, what, result, sink);
    if (!program_succeeded(r)) {
        report_failure(folder, what, QString("%1 %2").arg(QFileInfo(c.program).fileName(), describe(r)), sink);
        result.failed = true;
        return result;
    }
    QFile::remove(marker);
    clear_failures(folder);
    sink.log(QString("%1: done").arg(what));
    return result;
}

QString block_marker(const BatchContext &c, const char *kind, int x, int y) {
    return native(QDir(QDir(c.base).filePath("done")).filePath(QString("%1-9-%2-%3").arg(kind).arg(x).arg(y)));
}

JobResult tiles(const webdatacmd &cmd, const BatchContext &c, const JobSink &sink) {
    JobResult result;
    const bool strong = cmd.type == kStrongTiles;
    const char *kind = strong ? "strong" : "tiles";
    const QString marker = block_marker(c, kind, cmd.x, cmd.y);
    if (c.skipFinishedBlocks && QFileInfo::exists(marker))
        return result;
    const QString what = QString("%1 of block 9-%2-%3").arg(strong ? "STRONG tiles" : "tiles").arg(cmd.x).arg(cmd.y);
    // Tiles of a block whose own or a neighbour's database is not imported yet would be drawn
    // without it (labels and lines reach across the border) and then count as done.
    for (int dx = -1; dx <= 1; ++dx)
        for (int dy = -1; dy <= 1; ++dy) {
            webdatacmd near = cmd;
            near.x += dx;
            near.y += dy;
            if (near.x < 0 || near.y < 0 || near.x >= 512 || near.y >= 512 ||
                QFileInfo::exists(block_database_path(cmd.pathB, near.x, near.y)) || !not_imported_yet(c, near))
                continue;
            sink.log(QString("%1 failed: the database of block 9-%2-%3 is missing while its extract holds data; its "
                             "import has to run first")
                         .arg(what)
                         .arg(near.x)
                         .arg(near.y));
            result.failed = true;
            return result;
        }
    result.ran = true;
    TileBlock block;
    block.x = cmd.x;
    block.y = cmd.y;
    block.tileFolder = cmd.pathA;
    block.dataFolder = cmd.pathB;
    block.srtm3Folder = c.srtm3Folder;
    block.settings = cmd.mapSettings;
    block.maxZoom = c.tileMaxZoom;
    if (strong && !strong_layer_maker())
        set_strong_layer_maker(make_block_strong_layer);
    const TileReport r = strong ? renderStrongTiles(block) : renderBaseTiles(block);
    for (const QString &e : r.errors)
        sink.log(QString("%1: %2").arg(what, e));
    // A block without crossroads or without a single STRONG route has nothing to draw: that
    // is an answer, not a failure, and it is not worked on again.
    if (!r.nothingToDo.isEmpty()) {
        result.nothingToDo = true;
        sink.log(QString("%1: nothing to do (%2)").arg(what, r.nothingToDo));
    } else {
        sink.log(QString("%1: %2 written").arg(what).arg(r.written));
    }
    result.failed = !r.errors.isEmpty();
    if (!result.failed && c.skipFinishedBlocks) {
        QString error;
        QDir().mkpath(QFileInfo(marker).absolutePath());
        if (!montavio::saveBytesAtomically(marker, QByteArray(), &error))
            sink.log(QString("%1: %2").arg(what, error));
    }
    return result;
}

} // namespace

bool make_block_strong_layer(OSM &network, const QString &mvsPath, std::vector<ValuedLink> &links, QString *error) {
    const NetworkStrongLayer made = strong_layer_of_network(network);
    if (!made.layer) {
        if (error)
            *error = made.error;
        // Nothing to calculate is a success with no links (the reason in error).
        links.clear();
        return made.nothingToDo;
    }
    if (!save_STRONGlayer_file(mvsPath, *made.layer, error))
        return false;
    links.clear();
    links.reserve(made.layer->entries.size());
    for (const StrongLayerEntry &e : made.layer->entries)
        if (e.link)
            links.push_back({e.link, e.heat});
    return true;
}

namespace {

JobResult dispatch(const webdatacmd &cmd, const BatchContext &context, const JobSink &sink) {
    switch (cmd.type) {
    case kBaseTiles:
    case kStrongTiles:
        return tiles(cmd, context, sink);
    case kSplit:
        return split(cmd, context, sink);
    case kImport:
        return import(cmd, context, sink);
    case kClimbs:
        return climbs(cmd, context, sink);
    case kCut:
        return cut(cmd, context, sink);
    default:
        sink.log(QString("unknown batch command type %1").arg(cmd.type));
        JobResult r;
        r.failed = true;
        return r;
    }
}

} // namespace

JobResult run_job(const webdatacmd &cmd, const BatchContext &context, const JobSink &given) {
    JobSink sink = given;
    if (!sink.add)
        sink.add = [](const webdatacmd &) {};
    QStringList lines;
    sink.log = [&](const QString &line) {
        lines << line;
        if (given.log)
            given.log(line);
    };
    const JobResult r = dispatch(cmd, context, sink);
    if (given.record)
        given.record(batch_log_line(QDateTime::currentDateTime(),
                                    QString("%1/%2/%3").arg(cmd.zoom).arg(cmd.x).arg(cmd.y),
                                    stage_name(cmd.type), job_outcome(r), lines.join(" | ")));
    return r;
}

ChildRun run_child(const QString &program, const QStringList &arguments, const BatchContext &context,
                   const QProcessEnvironment &environment, const QString &workingDirectory) {
    ChildRun r;
    QProcess p;
    if (!workingDirectory.isEmpty())
        p.setWorkingDirectory(workingDirectory);
    p.setProcessEnvironment(environment);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.setProgram(program);
    p.setArguments(arguments);
    p.start(QIODevice::ReadWrite);
    if (!p.waitForStarted(-1)) {
        r.error = p.errorString();
        return r;
    }
    r.started = true;
    if (context.childStarted)
        context.childStarted(p.processId());
    p.closeWriteChannel();
    p.waitForFinished(-1);
    r.crashed = p.exitStatus() == QProcess::CrashExit;
    r.exitCode = p.exitCode();
    // The program's own lines say what went wrong (the toolkit adds notes of its own); a few
    // hundred characters are enough for the log.
    const QStringList lines = QString::fromLocal8Bit(p.readAll()).split('\n', Qt::SkipEmptyParts);
    const QString name = QFileInfo(program).fileName();
    QStringList own;
    for (const QString &l : lines)
        if (l.startsWith(name))
            own << l.trimmed();
    r.lastOutput = (own.isEmpty() ? lines : own).join(" | ").right(300);
    // The program reports what it carried on without (height tiles, ...) as
    // "montavio: warning: ..."; the batch passes these on instead of calling the run clean.
    for (const QString &l : lines)
        if (const int at = l.indexOf("warning: "); at >= 0)
            r.warnings << l.mid(at + 9).trimmed();
    return r;
}

int failure_count(const QString &output) {
    QFile f(output + ".failed");
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    return QString::fromLatin1(f.read(16)).trimmed().toInt();
}

void record_failure(const QString &output) {
    montavio::saveBytesAtomically(output + ".failed", QByteArray::number(failure_count(output) + 1));
}

void clear_failures(const QString &output) { QFile::remove(output + ".failed"); }

QString child_settings_path(const QString &base) { return native(QDir(base).filePath("batch-settings.stg")); }

QString resolve_converter(const QString &setting, const QString &base) {
    if (!setting.isEmpty())
        return setting;
    const QString onPath = QStandardPaths::findExecutable("osmconvert");
    if (!onPath.isEmpty())
        return onPath;
    for (const char *name : {"osmconvert", "osmconvert.exe"}) {
        const QString inData = QDir(batch_folder(base, kPbfFolder)).filePath(name);
        if (QFileInfo::exists(inData))
            return native(inData);
    }
    return "osmconvert";
}
