// The course-point rows: alignment with the track, re-assignment by number, the list file.
#include "formats/course_points.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

TEST(CoursePoints, RemovedPointBecomesAnUnassignedRow) {
    CoursePointRows rows;
    align_course_points(rows, {"11"}, 11, 3.24);
    align_course_points(rows, {"11", "12"}, 12, 7.0);
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0], (CoursePointRow{"11", "3.2", "11", "Name11", "Beschreibung 11", "GENERIC"}));
    rows[1][kCpName] = "Summit";
    // course point 11 leaves the track
    align_course_points(rows, {"12"});
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0], (CoursePointRow{"12", "7.0", "12", "Summit", "Beschreibung 12", "GENERIC"}));
    EXPECT_EQ(rows[1], (CoursePointRow{"", "", "11", "Name11", "Beschreibung 11", "GENERIC"}));
    // a number on the track without a row gets a fresh one
    align_course_points(rows, {"12", "13"});
    EXPECT_EQ(rows[1], (CoursePointRow{"13", "", "13", "Name13", "Beschreibung 13", "GENERIC"}));
    EXPECT_EQ(rows[2][kCpMark], "");
}

TEST(CoursePoints, SortMovesTextsByNumber) {
    CoursePointRows rows{{"12", "5.0", "12", "Name12", "Beschreibung 12", "GENERIC"},
                         {"", "", "12", "Well", "cold water", "WATER"}};
    sort_course_points(rows);
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0], (CoursePointRow{"12", "5.0", "12", "Well", "cold water", "WATER"}));
    // a marked row without a number gives its texts away
    rows[0][kCpNumber].clear();
    sort_course_points(rows);
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0], (CoursePointRow{"12", "5.0", "", "", "", ""}));
    EXPECT_EQ(rows[1], (CoursePointRow{"", "", "", "Well", "cold water", "WATER"}));
    // an unassigned row whose number has no mark stays
    rows[1][kCpNumber] = "15";
    sort_course_points(rows);
    EXPECT_EQ(rows.size(), 2);
}

TEST(CoursePoints, ListFileRoundTripReattachesByMark) {
    CoursePointRows rows{{"11", "1.5", "11", "Bakery", "fresh bread", "FOOD"},
                         {"12", "9.0", "12", "Pass\tto\nthe top", "steep", "FIRST CATEGORY"},
                         {"", "", "30", "Spare", "", "GENERIC"}};
    QTemporaryDir dir;
    const QString path = dir.filePath("points.txt");
    ASSERT_TRUE(save_course_point_list(rows, path));
    const QByteArray bytes = course_point_list_bytes(rows);
    EXPECT_TRUE(bytes.startsWith("Number\tName\tDetails\tDistance\tCategory\n11\tBakery\tfresh bread\t1.5\tFOOD\n"));
    // a fresh track with the same marks, default texts
    CoursePointRows fresh;
    align_course_points(fresh, {"11", "12"});
    ReadReport r;
    EXPECT_EQ(load_course_point_list(fresh, path, &r), 3);
    ASSERT_EQ(fresh.size(), 3);
    EXPECT_EQ(fresh[0], (CoursePointRow{"11", "", "11", "Bakery", "fresh bread", "FOOD"}));
    EXPECT_EQ(fresh[1][kCpName], "Pass to the top"); // tabs and line breaks could not be stored
    EXPECT_EQ(fresh[2], (CoursePointRow{"", "", "30", "Spare", "", "GENERIC"}));
    // short lines and a missing file
    CoursePointRows other;
    EXPECT_EQ(merge_course_point_list(other, "header\n7\tx\n"), 1);
    EXPECT_EQ(other[0], (CoursePointRow{"", "", "7", "x", "", ""}));
    EXPECT_EQ(load_course_point_list(other, dir.filePath("none.txt"), &r), 0);
    EXPECT_FALSE(r.opened);
}

TEST(CoursePoints, NewRowsOkAndCategories) {
    EXPECT_EQ(new_course_point_row(3), (CoursePointRow{"", "0", "", "Name3", "Beschreibung 3", "GENERIC"}));
    EXPECT_EQ(category_or_generic("WATER"), "WATER");
    EXPECT_EQ(category_or_generic("water"), "GENERIC");
    CoursePointRows list{{"11", "", "11", "a", "", "FOOD"}, {"12", "", "12", "b", "", "FOOD"},
                         {"13", "", "13", "c", "", "FOOD"}};
    store_course_points(list, {{"11", "", "11", "A", "", "WATER"}});
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list[0][kCpName], "A");
    store_course_points(list, {{"11", "", "11", "A", "", "WATER"}, {"", "0", "", "N", "", "GENERIC"}});
    EXPECT_EQ(list.size(), 2);
}
