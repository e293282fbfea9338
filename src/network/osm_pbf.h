#pragma once
// Reads an OpenStreetMap .pbf file (as regional extracts are downloaded) into the network
// database, through the same element builder as the XML reader.
#include <QString>

class OSM;
struct ReadReport;

// Reads `path`; false when it cannot be opened or decoded from the start. Damaged data after
// a good start stops the reading there and is named in report->inputError. `threads` is the
// number of decoding threads (0: the shared pool's); the database is the same for any number.
bool read_pbf_file(OSM &db, const QString &path, ReadReport *report, QString *error, int threads = 0);
