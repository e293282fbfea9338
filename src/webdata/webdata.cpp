/*
 * Runs batch commands on worker threads, one thread per command, and builds the command lists for
 * such batches. A batch begins in start, which calls next_command to launch workers; each worker's
 * finished signal calls it again until no command waits and no worker runs, when it writes the
 * summary and emits batchDone. Everything a job reports or adds returns through signals to the
 * queue's own thread, so its lists need no lock, but that thread must keep processing events.
 * Copying the zoomed tiles is separate and runs in the calling thread.
 */
#include "webdata/webdata.h"

#include "common/save_file.h"
#include "map/map_tiles.h"
#include "webdata/batch_log.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cmath>
#include <set>

namespace {
// Queued signals copy their arguments through the meta-type system, so webdatacmd must be
// registered before a worker emits add. This runs during static initialisation.
const int kRegistered = [] {
    qRegisterMetaType<webdatacmd>("webdatacmd");
    return 0;
}();
} // namespace

WebData::WebData(const webdatacmd &cmd, const BatchContext &context, QObject *parent)
    : QThread(parent), cmd_(cmd), context_(context) {
    (void)kRegistered;
}

// These callbacks run in the worker thread and only emit; Qt posts the signals to the event loop
// of the queue's thread.
JobSink WebData::sink() {
    JobSink s;
    s.add = [this](const webdatacmd &c) { emit add(c); };
    s.log = [this](const QString &line) { emit log(line); };
    s.record = [this](const QString &line) { emit record(line); };
    return s;
}

void WebData::split_europe() { run_job(cmd_, context_, sink()); }

void WebData::run() {
    if (cmd_.type == kSplit)
        split_europe();
    else
        run_job(cmd_, context_, sink());
}

WebDataQueue::WebDataQueue(QObject *parent) : QObject(parent) {
    qRegisterMetaType<webdatacmd>("webdatacmd");
    sinceLogWritten_.start();
}

WebDataQueue::~WebDataQueue() {
    // A batch still running when the window goes: let the workers end their command.
    for (WebData *w : workers_)
        w->wait();
    // Deletion waits until all the threads have ended, because destroying a QThread that still
    // runs aborts the process.
    qDeleteAll(workers_);
}

bool WebDataQueue::start(const QList<webdatacmd> &commands, int extraPlaces) {
    if (!workers_.isEmpty())
        return false;
    commandQueue = commands;
    extraPlaces_ = extraPlaces;
    outcomes_.clear();
    warnings_.clear();
    // With an empty command list this ends the batch at once: batchDone is emitted before start
    // returns.
    next_command();
    return true;
}

void WebDataQueue::next_command() {
    // A call that no worker's signal made, such as the first from start, skips this. Taking the
    // worker out of workers_ frees its place and keeps the destructor from deleting it again.
    if (auto *done = qobject_cast<WebData *>(sender())) {
        workers_.removeOne(done);
        done->deleteLater();
    }
    // Both i and the running count grow: a call fills about half of the free places, and the
    // number running settles at five (plus the extra places).
    for (int i = 0; i < 6 + extraPlaces_ - runningJobs(); ++i) {
        // With no extra places and enough commands, a new batch starts three workers: the limit
        // falls 6, 5, 4, 3 while i rises to 3. The next finishes bring the count to four, then
        // five; after that each finish starts one.
        if (commandQueue.isEmpty())
            break;
        auto *w = new WebData(commandQueue.takeLast(), context);
        connect(w, &QThread::finished, this, &WebDataQueue::next_command);
        // A worker's add and record signals are posted before its finished signal and arrive in
        // that order. Its new commands are therefore waiting, and its outcome is counted, before
        // next_command decides whether the batch is over.
        connect(w, &WebData::add, this, &WebDataQueue::add_Cmd);
        connect(w, &WebData::log, this, &WebDataQueue::log_line);
        connect(w, &WebData::record, this, &WebDataQueue::record_line);
        workers_ << w;
        w->start();
    }
    emit status(QString("Batch: %1 running, %2 waiting").arg(runningJobs()).arg(commandQueue.size()));
    if (!busy()) {
        // The run's summary: jobs by outcome, then every warning and failure once more.
        QStringList counts;
        // QMap iterates in key order, so one failed and two warning jobs give "batch finished: 1
        // failed, 2 warning".
        for (auto it = outcomes_.cbegin(); it != outcomes_.cend(); ++it)
            counts << QString("%1 %2").arg(it.value()).arg(it.key());
        const QString summary = QString("batch finished: %1").arg(counts.isEmpty() ? QString("no jobs") : counts.join(", "));
        log_line(summary);
        for (const QString &w : warnings_)
            log_line(w);
        // Appended directly, because record_line would count the summary as one more job.
        unwritten_ << batch_log_line(QDateTime::currentDateTime(), "-", "batch", "finished", summary);
        writeLog();
        emit status("Batch finished");
        emit batchDone();
    } else if (sinceLogWritten_.elapsed() > 5000) {
        writeLog();
    }
}

void WebDataQueue::add_Cmd(const webdatacmd &cmd) { commandQueue.append(cmd); }

void WebDataQueue::log_line(const QString &line) {
    logLines << QDateTime::currentDateTime().toString(Qt::ISODate) + "  " + line;
}

void WebDataQueue::record_line(const QString &line) {
    unwritten_ << line;
    const QStringList fields = line.split('\t');
    // For a line with too few tabs, value() gives an empty text where plain indexing would be out
    // of range.
    const QString outcome = fields.value(3);
    ++outcomes_[outcome];
    if (outcome == "warning" || outcome == "failed")
        warnings_ << QString("%1 %2 %3: %4").arg(fields.value(2), fields.value(1), outcome, fields.value(4));
}

void WebDataQueue::writeLog() {
    // Restarted even if the append fails, so during a batch the next try comes after about five
    // seconds and not at every finished job. The lines stay in unwritten_ until an append
    // succeeds.
    sinceLogWritten_.restart();
    if (logPath.isEmpty() || unwritten_.isEmpty())
        return;
    QString error;
    if (!append_batch_log(logPath, unwritten_, &error))
        emit status(QString("The batch log %1 could not be written: %2").arg(logPath, error));
    else
        unwritten_.clear();
}

bool WebDataQueue::waitUntilDone(int timeoutMs) {
    QElapsedTimer t;
    t.start();
    while (busy()) {
        if (t.elapsed() > timeoutMs)
            return false;
        // The finished signals arrive through the event loop; without this call workers_ would
        // never empty and the wait would run to its timeout.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(5);
    }
    QCoreApplication::processEvents();
    return true;
}

// Both paths stay empty, since the split job derives its files from the base folder, zoom, x and
// y.
webdatacmd split_command(int zoom, int x, int y) {
    webdatacmd c;
    c.type = kSplit;
    c.zoom = zoom;
    c.x = x;
    c.y = y;
    return c;
}

QList<webdatacmd> import_commands(const QString &base, int zoom, int x0, int x1, int y0, int y1) {
    QList<webdatacmd> out;
    for (int x = x0; x <= x1; ++x)
        for (int y = y0; y <= y1; ++y) {
            webdatacmd c;
            c.type = kImport;
            c.zoom = zoom;
            c.x = x;
            c.y = y;
            // pathA is what the job makes and pathB what it reads. Climb commands follow the same
            // rule, so this database becomes their pathB.
            c.pathA = tile_database_path(base, zoom, x, y);
            c.pathB = extract_path(base, zoom, x, y);
            out << c;
        }
    return out;
}

QList<webdatacmd> climb_commands(const QString &base, int zoom, int x0, int x1, int y0, int y1) {
    QList<webdatacmd> out;
    for (int x = x0; x <= x1; ++x)
        for (int y = y0; y <= y1; ++y) {
            webdatacmd c;
            c.type = kClimbs;
            c.zoom = zoom;
            c.x = x;
            c.y = y;
            c.pathA = climb_folder_path(base, x, y);
            c.pathB = tile_database_path(base, zoom, x, y);
            out << c;
        }
    return out;
}

namespace {
webdatacmd block_command(int type, int x, int y, const QString &pathA, const QString &pathB,
                         const MapSettings &settings) {
    webdatacmd c;
    c.type = type;
    c.zoom = 9;
    c.x = x;
    c.y = y;
    c.tileWidth = c.tileHeight = kTileSize;
    c.mapSettings = settings;
    c.pathA = pathA;
    c.pathB = pathB;
    // Copied by member name because the command's box alternates longitude and latitude, while
    // GeoBox is filled with both latitudes first.
    const GeoBox b = tile_box(9, x, y);
    c.box[0] = b.lonMin;
    c.box[1] = b.latMin;
    c.box[2] = b.lonMax;
    c.box[3] = b.latMax;
    return c;
}
} // namespace

QList<webdatacmd> strong_commands(const QString &base, const MapSettings &settings, int x0, int x1, int y0, int y1) {
    QList<webdatacmd> out;
    for (int x = x0; x <= x1; ++x)
        for (int y = y0; y <= y1; ++y)
            out << block_command(kStrongTiles, x, y, batch_folder(base, kStrongFolder), batch_folder(base, kMvoFolder),
                                 settings);
    return out;
}

QList<webdatacmd> tile_commands(const QString &base, const MapSettings &settings, int x0, int x1, int y0, int y1) {
    QList<webdatacmd> out;
    // The queue takes commands from the end, so counting x down makes column x0 run first,
    // starting at y1. The ascending lists start at column x1 instead.
    for (int x = x1; x >= x0; --x)
        for (int y = y0; y <= y1; ++y)
            out << block_command(kBaseTiles, x, y, batch_folder(base, kTilesFolder), batch_folder(base, kMvoFolder),
                                 settings);
    return out;
}

const std::vector<CollectionRegion> &zoomed_tile_regions() {
    // Regions may overlap, as Eastern Alps and Dolomites do between longitudes 11.0 and 12.6; the
    // collection below copes with that.
    static const std::vector<CollectionRegion> regions = {
        {"Pyrenees", -2.0, 42.0, 3.3, 43.3},        {"Western Alps", 5.5, 43.8, 8.0, 46.5},
        {"Central Alps", 8.0, 45.8, 11.0, 47.6},    {"Eastern Alps", 11.0, 46.2, 15.5, 47.8},
        {"Dolomites", 11.0, 46.0, 12.6, 46.9},      {"Black Forest", 7.6, 47.6, 8.7, 48.9},
        {"Harz", 10.2, 51.5, 11.3, 51.95},          {"Tatra", 19.3, 49.0, 20.5, 49.4},
    };
    return regions;
}

int collect_zoomed_tiles(const QString &base, const std::vector<CollectionRegion> &regions, QStringList *errors) {
    const QString from = batch_folder(base, kTilesFolder), to = batch_folder(base, kZoomedFolder);
    int copied = 0;
    for (int z = 12; z <= 14; ++z) {
        std::set<TileId> seen;
        for (const CollectionRegion &r : regions)
            for (const TileId &t : tiles_in_box(GeoBox{r.latMin, r.latMax, r.lonMin, r.lonMax}, z)) {
                // Noted before the file is looked at, so a tile in two regions is copied and
                // counted once, and a failure is listed once.
                if (!seen.insert(t).second)
                    continue;
                const QString source = tile_path(from, t.z, t.x, t.y);
                QFile f(source);
                if (!f.exists())
                    continue;
                const QString target = tile_path(to, t.z, t.x, t.y);
                QString error;
                // A failing branch leaves its reason in error and falls through to the list below;
                // a tile that was never drawn has already been skipped without an error.
                if (!f.open(QIODevice::ReadOnly))
                    error = f.errorString();
                else if (!QDir().mkpath(QFileInfo(target).absolutePath()))
                    error = "the folder cannot be made";
                else if (montavio::saveBytesAtomically(target, f.readAll(), &error)) {
                    ++copied;
                    continue;
                }
                if (errors)
                    *errors << QString("%1 could not be copied: %2").arg(source, error);
            }
    }
    return copied;
}
