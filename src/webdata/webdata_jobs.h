#pragma once
// The work of one batch command: splitting an extract with the converter, importing a tile and
// analysing its climbs by running this program again with arguments, rendering a block's
// tiles. Child processes get argument lists, never a shell line; their outputs are written
// under a temporary name and renamed, so a killed child leaves no half-written output. A child
// that fails (exit status, crash, no output) is reported, and its tile is tried once more on
// the next run of the same batch. No widgets: usable from the queue's threads and the CLI.
#include "webdata/webdata_cmd.h"

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

class OSM;
struct ValuedLink;

struct BatchContext {
    QString base;        // batch base folder
    QString converter;   // osmconvert
    QString program;     // this program, started for imports and climb analyses
    QString srtm3Folder; // heights of the tile renders
    // An extract of zoom >= splitUntilZoom is split only when larger than splitLimitBytes;
    // below that zoom every extract of more than 250 bytes is.
    int splitUntilZoom = 9;
    qint64 splitLimitBytes = 400000000;
    // Blocks whose tiles were all written are skipped (marker files in base/done).
    bool skipFinishedBlocks = false;
    // The deepest zoom a block's tiles are rendered to (9 to 14).
    int tileMaxZoom = 14;
    // Called with the process id of each child once it runs (tests stop children with it).
    std::function<void(qint64 pid)> childStarted;
};

// Where a job reports: new commands for the queue, lines for the log as they come, and at
// the end the job's one line of batch.log (see batch_log.h).
struct JobSink {
    std::function<void(const webdatacmd &)> add;
    std::function<void(const QString &)> log;
    std::function<void(const QString &)> record;
};

// What a job did, for callers that need more than the log.
struct JobResult {
    bool ran = false;         // it did work (not skipped as done, too small or given up)
    bool failed = false;      // a child or a write failed
    bool nothingToDo = false; // done, with nothing to make (a block without routes)
    QStringList warnings;     // what its children warned about (missing height tiles, ...)
};

JobResult run_job(const webdatacmd &cmd, const BatchContext &context, const JobSink &sink);

// The STRONG layer the batch draws on a block's STRONG tiles: an open-end calculation from the
// middle of the network, saved as the given ".mvs" file; false with the reason.
bool make_block_strong_layer(OSM &network, const QString &mvsPath, std::vector<ValuedLink> &links,
                             QString *error);

// One child process, waited for without a time limit, in workingDirectory when given (the
// program's imports leave their ranked peak list there).
struct ChildRun {
    bool started = false;
    bool crashed = false;
    int exitCode = -1;
    QString lastOutput; // the end of what it printed, for the log
    QStringList warnings; // its "warning:" lines, whole
    QString error;      // why it could not be started
};
ChildRun run_child(const QString &program, const QStringList &arguments, const BatchContext &context,
                   const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment(),
                   const QString &workingDirectory = QString());

// Failed attempts at producing `output`, kept in "<output>.failed" until it is produced.
int failure_count(const QString &output);
void record_failure(const QString &output);
void clear_failures(const QString &output);

// The settings the batch's children read ("batch-settings.stg" in the base folder): they are
// started with --settings= naming it, so they load no start-up database and use the same
// settings on every machine; a missing file gives a first start's settings.
QString child_settings_path(const QString &base);

// The converter from the setting, else "osmconvert" on the search path or in pbf-Data.
QString resolve_converter(const QString &setting, const QString &base);
