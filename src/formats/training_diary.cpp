/*
 * Runs recordings through the power model one after another and adds their figures to the day each
 * began on; table then prints the days as spreadsheet rows. Means are kept as sums weighted by
 * time together with that time, and are divided only when a line is written, so several rides on a
 * day combine correctly.
 */
#include "formats/training_diary.h"

#include "formats/recording_analysis.h"
#include "profile/power_model.h"

namespace {

// A zero value or divisor leaves the cell blank but still writes its tab, so the later columns
// stay in place.
QString cell(double value, double divisor, int decimals) {
    if (divisor == 0 || value == 0)
        return "\t";
    return QString("%1\t").arg(value / divisor, 0, 'f', decimals);
}

} // namespace

QString TrainingDiary::line(const DiaryDay &d) {
    QString s;
    // 140 bpm for 3600 s and 120 bpm for 1800 s give 720000 / 5400, printed as 133.
    s += cell(d.A4, d.A12, 0);
    s += cell(d.A1, 1000, 1);
    // Metres per second times 3.6 is km/h: 30000 m in 3600 s print as 30.0.
    s += cell(d.A1 * 3.6, d.A9, 1);
    s += "\t";
    s += cell(d.A5, d.A13, 0);
    s += cell(d.A6, 1, 0);
    s += QString(28, '\t');
    s += cell(d.A3, 1000, 1);
    s += cell(d.A2, 1000, 1);
    s += "\t\t";
    s += cell(d.A7, d.A15, 1);
    s += cell(d.A11, 60, 1);
    s += cell(d.A10, 60, 1);
    s += "\n";
    return s;
}

QString TrainingDiary::table() const {
    QString text;
    for (long long d = firstDay; d <= lastDay; ++d) {
        const auto it = days.find(d);
        text += line(it == days.end() ? DiaryDay{} : it->second);
    }
    return text;
}

TrainingDiary make_training_diary(const QStringList &files, HeightServer *heights, const PowerParameters &params,
                                  const std::function<void(const QString &)> &status) {
    TrainingDiary diary;
    for (const QString &path : files) {
        if (status)
            status(QString("analysing %1 ...").arg(path));
        Recording rec = import_recording(path, true);
        // The sums of the files before this one are kept. The test also guarantees the first
        // sample whose time is used below.
        if (rec.samples.size() < 2) {
            diary.stoppedAt = path;
            break;
        }
        if (!rec.heightsTrusted && heights)
            heights_from_height_data(*heights, rec);
        const std::optional<RecordedArrays> a = recorded_arrays(rec);
        const Track t = recording_track(*a);
        // A fresh copy for each file, so nothing the model might change in it reaches the next
        // one.
        PowerParameters p = params;
        PowerModel model(&p);
        const int cls = rec.activityClass;
        load_recorded(model, t, *a, cls == 3);
        // The whole recording counts for the day of its first sample, even if it runs past
        // midnight.
        const long long day = (long long)rec.samples.front().time / 86400;
        // The first file sets both ends; otherwise the initial firstDay of 0 would remain the
        // minimum.
        if (diary.filesRead == 0 || day < diary.firstDay)
            diary.firstDay = day;
        if (diary.filesRead == 0 || day > diary.lastDay)
            diary.lastDay = day;
        ++diary.filesRead;
        DiaryDay &d = diary.days[day];
        const double time = model.totalTime(), dist = model.totalDistance();
        (cls == 1 ? d.A1 : cls == 2 ? d.A2 : d.A3) += dist;
        (cls == 1 ? d.A9 : cls == 2 ? d.A10 : d.A11) += time;
        d.A4 += model.totalBpm() * time;
        d.A12 += time;
        d.A6 += model.totalTRIMP();
        if (cls == 1) {
            d.A5 += model.totalNP() * time;
            d.A13 += time;
        } else if (cls == 3) {
            d.A7 += model.totalNP() * time;
            d.A15 += time;
        }
    }
    return diary;
}
