#pragma once
// The network database file (.mvo): a window of the network with its ways, places, points
// of interest, crossroads with their links and height profiles, and turn restrictions.
#include <QString>

#include <cstddef>
#include <cstdint>

class OSM;

struct MvoLoadResult {
    bool opened = false;   // the file could be opened
    bool complete = false; // read to its end without a fault
    QString error;         // what stopped the reader, for the status line
};

// Adds the file's content to the database (merging with what is there). A faulty file is
// read up to the fault; every record applied before it is complete.
MvoLoadResult load_mvo_file(OSM &db, const QString &path);
// The same for a file image in memory (fuzzing, tests).
MvoLoadResult load_mvo_bytes(OSM &db, const void *data, size_t size);
// Crossroad sections of at least this many bytes are read on a second thread while the
// calling one links them (default 4 MB); tests lower it to run that path over small files.
void set_mvo_thread_threshold(uint64_t bytes);
// Writes the window through a temporary file that replaces the target only when complete;
// false (with the reason in error) when it cannot be written, the old file then stays as it was.
bool save_mvo_file(OSM &db, const QString &path, double latMin, double latMax, double lonMin, double lonMax,
                   QString *error = nullptr);

// After every load: bans from the turn restrictions of list 27, and equal heights where
// links meet at a crossroad.
void apply_turn_restrictions(OSM &db);
void make_heights_continuous(OSM &db);
