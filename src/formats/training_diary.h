#pragma once
// The training diary: a batch of recordings analysed with the power model and summed per
// day into one tab-separated line per day (heart rate, kilometres, speeds, normalized power,
// TRIMP and minutes per activity class), ready for a spreadsheet.
#include "profile/power_parameters.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <map>

class HeightServer;

// Per-day sums; distances in m, times in s.
struct DiaryDay {
    double A1 = 0, A2 = 0, A3 = 0;   // distance per class
    double A9 = 0, A10 = 0, A11 = 0; // time per class
    double A4 = 0, A12 = 0;          // mean bpm · time, time (all classes)
    double A6 = 0;                   // TRIMP
    double A5 = 0, A13 = 0;          // NP · time, time of class 1
    double A7 = 0, A15 = 0;          // NP · time, time of class 3
};

struct TrainingDiary {
    std::map<long long, DiaryDay> days; // by day number (Unix time / 86400)
    long long firstDay = 0, lastDay = -1;
    int filesRead = 0;
    QString stoppedAt; // the file that ended the analysis, empty when all were read

    // One line per day from the first to the last, days without a file included.
    QString table() const;
    static QString line(const DiaryDay &day);
};

// Reads the files in order; a file with fewer than 2 samples ends the loop. heights may be
// null (untrusted heights then stay as recorded). status receives "analysing %1 ...".
TrainingDiary make_training_diary(const QStringList &files, HeightServer *heights, const PowerParameters &params,
                                  const std::function<void(const QString &)> &status = {});
