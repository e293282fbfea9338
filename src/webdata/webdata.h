#pragma once
// The batch queue and its workers. A WebData thread runs one command; the queue, which lives in
// the GUI thread, starts workers as places are free and takes the command added last first.
// Workers hand new commands and log lines back through queued signals, so the queue is changed
// only in its own thread.
#include "webdata/webdata_jobs.h"

#include <QElapsedTimer>
#include <QList>
#include <QMap>
#include <QObject>
#include <QStringList>
#include <QThread>

#include <vector>

class WebData : public QThread {
    Q_OBJECT
public:
    WebData(const webdatacmd &cmd, const BatchContext &context, QObject *parent = nullptr);
    const webdatacmd &command() const { return cmd_; }

signals:
    void add(const webdatacmd &cmd);
    void split(WebData *wd); // kept for the record of the batch's interface; nothing emits it
    void log(const QString &line);
    void record(const QString &batchLogLine);

public slots:
    // The split job; the thread's run calls it for split commands.
    void split_europe();

protected:
    void run() override;

private:
    JobSink sink();
    webdatacmd cmd_;
    BatchContext context_;
};

class WebDataQueue : public QObject {
    Q_OBJECT
public:
    explicit WebDataQueue(QObject *parent = nullptr);
    ~WebDataQueue() override;

    BatchContext context;
    // Waiting commands; the last one runs first. Workers add to it as they go.
    QList<webdatacmd> commandQueue;
    // Every line the jobs said, for the window. batch.log at logPath (when set) gets one line
    // per job (batch_log.h), appended every few seconds and when the batch ends, and a summary
    // line at the end; it is never rewritten.
    QStringList logLines;
    QString logPath;

    // Starts a batch of these commands: about five workers at once, and extraPlaces more.
    // Refused (false, nothing changed) while workers of the last batch still run, so that a
    // second batch never mixes its commands and counts into one that has not ended.
    bool start(const QList<webdatacmd> &commands, int extraPlaces = 0);
    // Workers running now.
    std::int32_t runningJobs() const { return std::int32_t(workers_.size()); }
    bool busy() const { return !workers_.isEmpty() || !commandQueue.isEmpty(); }
    // Waits (processing events) until the batch is over; false on timeout.
    bool waitUntilDone(int timeoutMs);
    void writeLog();

public slots:
    // A worker has finished (and once from each starting slot): fill the free places.
    void next_command();
    void add_Cmd(const webdatacmd &cmd);
    void log_line(const QString &line);
    void record_line(const QString &batchLogLine);

signals:
    void status(const QString &text);
    void batchDone();

private:
    QElapsedTimer sinceLogWritten_;
    QStringList unwritten_;            // batch.log lines not appended yet
    QMap<QString, int> outcomes_;      // jobs of this batch by outcome
    QStringList warnings_;             // job lines of this batch that warned or failed
    QList<WebData *> workers_;
    int extraPlaces_ = 0;
};

// The STRONG batch's jobs wait on nothing but themselves: about ten run at once.
constexpr int kStrongExtraPlaces = 5;

// The batches of the WebSiteCalculation menu as command lists.
webdatacmd split_command(int zoom, int x, int y);
// Type 3 for every tile of zoom in the ranges (x outer, y inner, both ascending).
QList<webdatacmd> import_commands(const QString &base, int zoom, int x0, int x1, int y0, int y1);
// Type 4 likewise.
QList<webdatacmd> climb_commands(const QString &base, int zoom, int x0, int x1, int y0, int y1);
// Type 5 for zoom-9 blocks, and type 0 (x from x1 down to x0, y ascending).
QList<webdatacmd> strong_commands(const QString &base, const MapSettings &settings, int x0, int x1, int y0, int y1);
QList<webdatacmd> tile_commands(const QString &base, const MapSettings &settings, int x0, int x1, int y0, int y1);

// A longitude and latitude box of the zoomed-tile collection.
struct CollectionRegion {
    const char *name;
    double lonMin, latMin, lonMax, latMax;
};
const std::vector<CollectionRegion> &zoomed_tile_regions();
// Copies every existing tile of zoom 12 to 14 inside the regions from Tiles into ZoomedTiles,
// keeping zoom/x/y. Returns the number copied; failures are listed.
int collect_zoomed_tiles(const QString &base, const std::vector<CollectionRegion> &regions, QStringList *errors);
