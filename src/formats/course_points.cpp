/*
 * Keeps the course-point rows in step with the track and moves them to and from a tab-separated
 * list. A row with a Mark belongs to a track point; a row with an empty Mark is unassigned. Number
 * is the editable text that says which point a description should go to, and both sorting and
 * merging match it against Mark. Functions that index columns pad rows to full length first.
 */
#include "formats/course_points.h"

#include "common/save_file.h"

namespace {

// Indexing a missing column would be out of range, so short rows are filled with empty texts;
// longer rows are not cut.
CoursePointRow padded(CoursePointRow row) {
    while (row.size() < kCpColumns)
        row << QString();
    return row;
}

CoursePointRow track_row(const QString &mark, const QString &distance) {
    return {mark, distance, mark, "Name" + mark, "Beschreibung " + mark, "GENERIC"};
}

// Tabs and line breaks separate fields and rows in the list file, so one inside a text would shift
// what follows when read back.
QString one_line(QString text) {
    text.replace('\t', ' ');
    text.replace('\r', ' ');
    text.replace('\n', ' ');
    return text;
}

} // namespace

const QStringList &course_point_categories() {
    static const QStringList list{"GENERIC",        "FOOD",            "WATER",          "HORS CATEGORY",
                                  "FIRST CATEGORY", "SECOND CATEGORY", "THIRD CATEGORY", "FOURTH CATEGORY"};
    return list;
}

// The match is exact, including case: "food" becomes GENERIC.
QString category_or_generic(const QString &category) {
    return course_point_categories().contains(category) ? category : QString("GENERIC");
}

CoursePointRow new_course_point_row(int rowCountAfter) {
    return {QString(), "0", QString(), QString("Name%1").arg(rowCountAfter),
            QString("Beschreibung %1").arg(rowCountAfter), "GENERIC"};
}

void align_course_points(CoursePointRows &rows, const QStringList &trackNumbers, int newMark, double distanceKm) {
    for (CoursePointRow &r : rows)
        r = padded(r);
    // Appended before matching, so if the track lists the new number its row is found below and
    // keeps the distance.
    if (newMark > 10)
        rows << track_row(QString::number(newMark), QString::number(distanceKm, 'f', 1));
    CoursePointRows aligned;
    for (const QString &number : trackNumbers) {
        int found = -1;
        for (int i = 0; i < rows.size() && found < 0; ++i)
            if (rows[i][kCpMark] == number)
                found = i;
        // Taking the row out means a repeated number cannot claim it twice, and whatever remains
        // in rows is no longer on the track. With marks 11, 12, 13 and track numbers 11, 13, the
        // result is 11, 13, then 12 without its mark.
        if (found >= 0)
            aligned << rows.takeAt(found);
        else
            aligned << track_row(number, QString());
    }
    // Number and the texts stay, so sorting can assign the row again once a point with that mark
    // exists.
    for (CoursePointRow &r : rows) {
        r[kCpMark].clear();
        r[kCpDistance].clear();
        aligned << r;
    }
    rows = aligned;
}

void sort_course_points(CoursePointRows &rows) {
    for (CoursePointRow &r : rows)
        r = padded(r);
    // Fixed before the loop, so the rows appended below are not visited.
    const int n = rows.size();
    for (int i = 0; i < n; ++i) {
        CoursePointRow &r = rows[i];
        // Skips unassigned rows, rows that have a number, and rows with neither name nor details
        // to keep.
        if (r[kCpMark].isEmpty() || !r[kCpNumber].isEmpty() || (r[kCpName].isEmpty() && r[kCpDetails].isEmpty()))
            continue;
        const CoursePointRow detached{QString(), QString(), r[kCpNumber], r[kCpName], r[kCpDetails], r[kCpCategory]};
        for (int c : {kCpNumber, kCpName, kCpDetails, kCpCategory})
            r[c].clear();
        // Appending comes last because it may reallocate the list and invalidate the reference r.
        rows << detached;
    }
    for (int i = 0; i < rows.size();) {
        // A copy, since the row is removed after its texts have moved.
        const CoursePointRow r = rows[i];
        int target = -1;
        // An unassigned row with Number 11 looks for the first row marked 11.
        if (r[kCpMark].isEmpty() && !r[kCpNumber].isEmpty())
            for (int j = 0; j < rows.size() && target < 0; ++j)
                if (j != i && rows[j][kCpMark] == r[kCpNumber])
                    target = j;
        if (target < 0) {
            ++i;
            continue;
        }
        // The target keeps its own Mark and Distance. If several unassigned rows carry the same
        // number, the last one processed wins.
        for (int c : {kCpNumber, kCpName, kCpDetails, kCpCategory})
            rows[target][c] = r[c];
        // The next row slides into position i, so i is not advanced.
        rows.removeAt(i);
    }
}

void store_course_points(CoursePointRows &list, const CoursePointRows &table) {
    for (int i = 0; i < table.size(); ++i) {
        if (i < list.size())
            list[i] = padded(table[i]);
        else
            list << padded(table[i]);
    }
    while (list.size() > table.size())
        list.removeLast();
}

QByteArray course_point_list_bytes(const CoursePointRows &rows) {
    QString text = "Number\tName\tDetails\tDistance\tCategory\n";
    for (const CoursePointRow &raw : rows) {
        const CoursePointRow r = padded(raw);
        // The file's column order differs from the row's: Distance comes fourth, and Mark is not
        // written.
        for (int c : {kCpNumber, kCpName, kCpDetails, kCpDistance})
            text += one_line(r[c]) + '\t';
        text += one_line(r[kCpCategory]) + '\n';
    }
    return text.toLocal8Bit();
}

bool save_course_point_list(const CoursePointRows &rows, const QString &path, QString *error) {
    return montavio::saveBytesAtomically(path, course_point_list_bytes(rows), error);
}

int merge_course_point_list(CoursePointRows &rows, const QByteArray &bytes, ReadReport *report) {
    ReadReport local;
    ReadReport &r = report ? *report : local;
    r.opened = true;
    // Refused before any row is touched; the limit is 16777216 bytes.
    if (bytes.size() > kCoursePointListMaxBytes) {
        r.fail("file size", QString("%1 bytes").arg(bytes.size()), "too large for a course point list");
        return 0;
    }
    for (CoursePointRow &row : rows)
        row = padded(row);
    QList<QByteArray> lines = bytes.split('\n');
    // The final line break leaves an empty last piece, which would otherwise count as a row.
    if (!lines.isEmpty() && lines.back().isEmpty())
        lines.removeLast();
    int count = 0;
    for (int i = 1; i < lines.size(); ++i) {
        QString line = QString::fromLocal8Bit(lines[i]);
        // Accepts files with CR LF line ends.
        if (line.endsWith('\r'))
            line.chop(1);
        QStringList f = line.split('\t');
        // Short lines get empty fields; fields past the fifth are ignored.
        while (f.size() < 5)
            f << QString();
        const QString number = f[0], name = f[1], details = f[2], distance = f[3], category = f[4];
        ++count;
        bool merged = false;
        // Without the test for an empty Mark, a line with no Number would overwrite the first
        // unassigned row. A matched row keeps its own Distance; the file's distance is used just
        // for new rows.
        for (CoursePointRow &row : rows)
            if (!row[kCpMark].isEmpty() && row[kCpMark] == number) {
                row[kCpNumber] = number;
                row[kCpName] = name;
                row[kCpDetails] = details;
                row[kCpCategory] = category;
                merged = true;
                break;
            }
        if (!merged)
            rows << CoursePointRow{QString(), distance, number, name, details, category};
    }
    r.complete = true;
    r.error.clear();
    return count;
}

int load_course_point_list(CoursePointRows &rows, const QString &path, ReadReport *report) {
    ReadReport local;
    ReadReport &r = report ? *report : local;
    QByteArray bytes;
    // On a failed read the rows stay as they were, and the return value 0 looks the same as a file
    // with just a header; the report tells them apart.
    if (!read_whole_file(path, kCoursePointListMaxBytes, bytes, r))
        return 0;
    return merge_course_point_list(rows, bytes, &r);
}
