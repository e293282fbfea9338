/*
 * Turns a job's result and stage into words, joins them with time, tile and message into one line,
 * and appends lines to the log file. Lines from batch_log_line carry no line end; append_batch_log
 * adds them.
 */
#include "webdata/batch_log.h"

#include <QDir>
#include <QFile>

// The first match wins: a job that ran with warnings is "warning", not "done", and a failed one is
// "failed" whatever else is set.
QString job_outcome(const JobResult &r) {
    if (r.failed)
        return "failed";
    if (!r.warnings.isEmpty())
        return "warning";
    if (r.nothingToDo)
        return "nothing to do";
    return r.ran ? "done" : "skipped";
}

QString stage_name(int type) {
    switch (type) {
    case kBaseTiles:
        return "tiles";
    case kSplit:
        return "split";
    case kImport:
        return "import";
    case kClimbs:
        return "climbs";
    case kStrongTiles:
        return "strong";
    case kCut:
        return "cut";
    default:
        return QString("type-%1").arg(type);
    }
}

namespace {
// Replaces character by character, so a CRLF becomes two spaces.
QString field(QString text) {
    for (QChar &c : text)
        if (c == '\t' || c == '\n' || c == '\r')
            c = ' ';
    return text;
}
} // namespace

QString batch_log_line(const QDateTime &time, const QString &tile, const QString &stage,
                       const QString &outcome, const QString &text) {
    return QStringList{time.toString(Qt::ISODate), field(tile), field(stage), field(outcome), field(text)}
        .join('\t');
}

QString batch_log_path(const QString &base) {
    return QDir::toNativeSeparators(QDir(base).filePath("batch.log"));
}

bool append_batch_log(const QString &path, const QStringList &lines, QString *error) {
    if (lines.isEmpty())
        return true;
    QFile f(path);
    // Unbuffered: the lines reach the file in one write of an O_APPEND descriptor, which the
    // system places at the end even while other jobs append.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
        if (error)
            *error = f.errorString();
        return false;
    }
    const QByteArray bytes = (lines.join('\n') + '\n').toUtf8();
    // A short write counts as a failure too, though part of the lines may then be in the file.
    if (f.write(bytes) != bytes.size()) {
        if (error)
            *error = f.errorString();
        return false;
    }
    return true;
}
