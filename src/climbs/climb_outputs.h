#pragma once
// The text and web outputs of a climb analysis. GUI-free; every file goes through the
// program's atomic save.
#include <QByteArray>
#include <QString>

#include <vector>

struct ClimbResult;

// A latitude/longitude window; the default is the whole world.
struct ClimbBox {
    double latMin = -90, latMax = 90, lonMin = -180, lonMax = 180;
    bool containsStrictly(double lat, double lon) const {
        return latMin < lat && lat < latMax && lonMin < lon && lon < lonMax;
    }
};

// One line per climb with P > minDifficulty, best first.
QByteArray climb_list_text(const std::vector<ClimbResult> &results, double minDifficulty);
QString climb_list_path(const QString &projectFolder, const QString &projectName);
// projectFolder, separator, projectName + "climblist.txt"; written (possibly empty) always.
bool writeClimbList(const std::vector<ClimbResult> &results, double minDifficulty,
                    const QString &projectFolder, const QString &projectName, QString *error = nullptr);

// The three web data files of the climbs with P >= minDifficulty whose midpoint lies inside box.
struct WebData {
    QByteArray heights;    // "-KOO_Heights.dat"
    QByteArray binaryList; // "-BinaryList.src"
    QByteArray names;      // "-names.txt"
};
WebData web_data(const std::vector<ClimbResult> &results, double minDifficulty, const ClimbBox &box);
// Saturates to the 16-bit range of the list's fields (truncating towards zero first).
int16_t to_int16_field(double v);
bool writeWebData(const std::vector<ClimbResult> &results, double minDifficulty, const ClimbBox &box,
                  const QString &projectFolder, const QString &projectName, QString *error = nullptr);
QStringList web_data_paths(const QString &projectFolder, const QString &projectName);
