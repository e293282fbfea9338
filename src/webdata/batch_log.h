#pragma once
// batch.log in the batch base folder: one line per job, appended and never rewritten, so that
// many jobs on many machines can write to it and a long batch costs no more per line than a
// short one. A line is "time<TAB>tile<TAB>stage<TAB>outcome<TAB>what the job said". Qt Core.
#include "webdata/webdata_jobs.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

// done, skipped (its output was there or its input too small), nothing to do, warning, failed.
QString job_outcome(const JobResult &r);
// cut, split, import, climbs, tiles, strong.
QString stage_name(int type);
// One line (no line end); tabs and line ends inside the fields become spaces.
QString batch_log_line(const QDateTime &time, const QString &tile, const QString &stage,
                       const QString &outcome, const QString &text);
QString batch_log_path(const QString &base);
// Appends the lines (each given without its line end) in one write to the end of the file,
// which other writers may be appending to as well. False with the reason.
bool append_batch_log(const QString &path, const QStringList &lines, QString *error = nullptr);
