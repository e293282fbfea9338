#pragma once
// Reader of OpenStreetMap XML extracts: fills an OSM database with nodes, classified ways,
// places, peaks, saddles, points of interest and the relations the program uses. The output
// is raw: way points and relation members are resolved by the building stage.
#include <QString>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

class OSM;
class QIODevice;

struct OsmReadOptions {
    // Called for a tag or element that lacks an attribute the reader needs ("Error", text).
    // The shell shows a message box, or prints when no user is present. Unset: standard error.
    std::function<void(const QString &title, const QString &text)> report;
    // Further problems are only counted, so a damaged file cannot flood the user with boxes.
    int maxReports = 10;
    // Called after each block read from the file: bytes done, file size (0 if unknown).
    std::function<void(int64_t done, int64_t total)> progress;
    // Threads for reading: 1 reads and stores in turn, 2 reads on a thread of its own while
    // the elements are stored; 0 chooses by the size of the input and the cores.
    int threads = 0;
};

struct ReadReport {
    int64_t bytes = 0;
    int64_t nodes = 0, ways = 0, relations = 0; // elements met in the file
    int64_t problems = 0;                       // missing or unreadable attributes
    QString firstProblem;                       // the markup of the first problem
    bool truncated = false;                     // the file ended inside an element or a tag
    bool rootOpened = false, rootClosed = false; // <osm> and </osm> were met
    QString inputError;                          // the input itself was damaged (compressed data)
};

// Accepts the path only if it names an extract (see is_osm_file_name; loadState 1), else prints a
// note and sets 0.
bool set_file_name(OSM &db, const QString &path);
// The names of extracts the reader takes: .osm, .osm.gz, .osm.bz2, .osm.pbf (and .pbf).
bool is_osm_file_name(const QString &path);
// Reads db.fileName; loadState 2 on success. Messages about the file go to standard output.
bool read_file(OSM &db, ReadReport *report = nullptr, const OsmReadOptions &options = {});
// The reading itself, from any device (a file, or a buffer in tests); does not touch loadState.
void read_osm_stream(OSM &db, QIODevice &in, ReadReport *report = nullptr, const OsmReadOptions &options = {});
// Same, from text in memory.
void read_osm_text(OSM &db, std::string_view text, ReadReport *report = nullptr,
                   const OsmReadOptions &options = {});

// Replaces XML entities and numeric character references by their UTF-8 text; unknown or
// malformed references stay as written.
std::string decode_xml_text(std::string_view text);
