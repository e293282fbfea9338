#pragma once
// The command-line climb batch: three analyses of the loaded network with the way-type window
// widened step by step, each written into one folder. GUI-free.
#include "climbs/climb_outputs.h"
#include "climbs/climb_settings.h"

#include <QString>
#include <QStringList>

class HeightServer;
class OSM;

struct ClimbBatchReport {
    QStringList written; // files written
    QStringList errors;  // one line per file that could not be written
    int climbs = 0;      // climbs kept over all runs
};

// For j = 3, 4, 5: analyse with the window typeMin..j and write the web data files (for the
// box), the climb list and the climb layer into dir, named after dir's last path element
// followed by "-j". An empty run writes nothing. The folder is made if it does not exist.
ClimbBatchReport run_climb_batch(OSM &network, HeightServer *heights, const ClimbSettings &settings,
                                 int typeMin, const QString &dir, const ClimbBox &box);
// The project name of run j: the folder's last path element, "-", j.
QString batch_project_name(const QString &dir, int j);
