// Extracts as users download them: .osm.pbf, .osm.gz and .osm.bz2 read like the plain file,
// byte for byte in the saved database; damaged files stop cleanly with a clear reason.
#include "network/mvo_file.h"
#include "network/osm.h"
#include "network/osm_import.h"
#include "network/osm_reader.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

namespace {

QByteArray bytes_of(const QString &file) {
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// ASSERT_TRUE needs a function that returns void, and on failure it leaves only this helper: the
// calling test is marked as failed but goes on.
void write(const QString &file, const QByteArray &bytes) {
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Runs a program as a filter. Closing the write channel gives the program its end of input,
// without which gzip or bzip2 would wait for more until the two minutes are over.
QByteArray filtered(const QString &program, const QStringList &args, const QByteArray &input) {
    QProcess p;
    p.start(program, args);
    p.write(input);
    p.closeWriteChannel();
    p.waitForFinished(120000);
    return p.readAllStandardOutput();
}

// mvo stays empty unless both the import and the save succeed, so tests check ok or a minimum size
// before they compare bytes.
struct Imported {
    bool ok = false;
    ImportOutcome outcome;
    QByteArray mvo;
};

// Each call starts from an empty database and saves the whole world, so the bytes depend on the
// extract alone. out.mvo is overwritten by the next call, which is why its content is returned in
// memory.
Imported import_and_save(const QString &osm, const QTemporaryDir &dir) {
    OSM db;
    ImportCallbacks cb;
    cb.message = [](const QString &, const QString &) {};
    cb.summitListPath = dir.filePath("peaks.txt");
    Imported r;
    r.ok = import_osm_file(db, osm, HeightResolution::SRTM3, MONTAVIO_TEST_DATA "/hgt", cb, nullptr, &r.outcome);
    const QString out = dir.filePath("out.mvo");
    if (r.ok && save_mvo_file(db, out, -90, 90, -180, 180))
        r.mvo = bytes_of(out);
    return r;
}

class CompressedExtracts : public ::testing::Test {
protected:
    // The extract is unpacked once and shared by the tests of the suite, which only read it.
    static void SetUpTestSuite() {
        dir = new QTemporaryDir;
        plain = new QByteArray(filtered("gzip", {"-dc", MONTAVIO_TEST_DATA "/osm/gh-monaco.osm.gz"}, {}));
    }
    static void TearDownTestSuite() {
        delete plain;
        delete dir;
    }
    static QTemporaryDir *dir;
    static QByteArray *plain;
};
QTemporaryDir *CompressedExtracts::dir = nullptr;
QByteArray *CompressedExtracts::plain = nullptr;

TEST_F(CompressedExtracts, EveryFormGivesTheSameDatabase) {
    // Without this bound a gzip that failed to run would leave an empty text, and the comparisons
    // below would say nothing about the reader.
    ASSERT_GT(plain->size(), 1000000);
    write(dir->filePath("monaco.osm"), *plain);
    write(dir->filePath("monaco.osm.bz2"), filtered("bzip2", {"-c"}, *plain));
    // two gzip members, as parallel compressors write them
    const int half = plain->size() / 2;
    // The cut is made by byte count and may fall inside a tag, so the reader has to carry its
    // state from one member into the next.
    write(dir->filePath("parts.osm.gz"),
          filtered("gzip", {"-c"}, plain->left(half)) + filtered("gzip", {"-c"}, plain->mid(half)));
    const Imported reference = import_and_save(dir->filePath("monaco.osm"), *dir);
    ASSERT_TRUE(reference.ok) << reference.outcome.error.toStdString();
    ASSERT_GT(reference.mvo.size(), 100000);
    for (const QString &file : {QString(MONTAVIO_TEST_DATA "/osm/gh-monaco.osm.gz"), dir->filePath("monaco.osm.bz2"),
                                dir->filePath("parts.osm.gz")}) {
        const Imported r = import_and_save(file, *dir);
        EXPECT_TRUE(r.ok) << file.toStdString() << ": " << r.outcome.error.toStdString();
        // An import can succeed and still report a fault when it stopped part way, so ok alone
        // does not show that the file was read to its end.
        EXPECT_TRUE(r.outcome.fault.isEmpty()) << r.outcome.fault.toStdString();
        EXPECT_EQ(r.mvo, reference.mvo) << file.toStdString();
    }
}

TEST_F(CompressedExtracts, DamagedFilesStopWithAReason) {
    const QByteArray gz = filtered("gzip", {"-c"}, *plain);
    const QByteArray bz = filtered("bzip2", {"-c"}, *plain);
    // XOR with a non-zero value changes each of the 64 bytes, whatever they held, and the intact
    // first half still yields data.
    QByteArray flipped = gz;
    for (int i = gz.size() / 2; i < gz.size() / 2 + 64; ++i)
        flipped[i] = char(flipped[i] ^ 0x55);
    struct Case {
        const char *name;
        QByteArray bytes;
        bool someDataRead;
    };
    // The bzip2 garbage starts with a valid stream signature, so the decoder accepts the opening
    // and fails on what follows, while the gzip garbage already fails at its signature.
    const std::vector<Case> cases = {
        {"cut.osm.gz", gz.left(gz.size() / 2), true},
        {"cut.osm.bz2", bz.left(bz.size() / 2), true},
        {"flipped.osm.gz", flipped, true},
        {"garbage.osm.gz", QByteArray(5000, 'x'), false},
        {"garbage.osm.bz2", QByteArray("BZh9") + QByteArray(5000, '\x01'), false},
        {"empty.osm.gz", QByteArray(), false},
    };
    for (const Case &c : cases) {
        write(dir->filePath(c.name), c.bytes);
        const Imported r = import_and_save(dir->filePath(c.name), *dir);
        // Damage after usable data leaves the import successful with the reason in fault; when
        // nothing could be read the reason is in error.
        const QString why = r.ok ? r.outcome.fault : r.outcome.error;
        EXPECT_EQ(r.ok, c.someDataRead) << c.name << ": " << why.toStdString();
        EXPECT_TRUE(why.contains(c.name)) << c.name << ": " << why.toStdString();
        EXPECT_TRUE(why.contains("damaged") || why.contains("no OpenStreetMap data")) << why.toStdString();
    }
}

TEST(PbfExtracts, PbfXmlAndCompressedXmlGiveTheSameDatabase) {
    QTemporaryDir dir;
    const QString pbf = MONTAVIO_TEST_DATA "/osm/pyosmium-liechtenstein.osm.pbf";
    const QString xml = dir.filePath("li.osm");
    QProcess osmium;
    // The XML is made from the PBF file itself, so both hold the same data and any difference in
    // the saved databases comes from the readers.
    osmium.start("osmium", {"cat", pbf, "-f", "osm", "-o", xml, "--overwrite"});
    ASSERT_TRUE(osmium.waitForFinished(120000));
    ASSERT_EQ(osmium.exitCode(), 0) << osmium.readAllStandardError().toStdString();
    write(dir.filePath("li.osm.gz"), filtered("gzip", {"-c"}, bytes_of(xml)));

    const Imported fromPbf = import_and_save(pbf, dir);
    ASSERT_TRUE(fromPbf.ok) << fromPbf.outcome.error.toStdString();
    EXPECT_TRUE(fromPbf.outcome.fault.isEmpty()) << fromPbf.outcome.fault.toStdString();
    // Two failed imports would both give empty bytes and compare equal, so the reference must have
    // a real size first.
    EXPECT_GT(fromPbf.mvo.size(), 1000000);
    EXPECT_EQ(import_and_save(xml, dir).mvo, fromPbf.mvo);
    EXPECT_EQ(import_and_save(dir.filePath("li.osm.gz"), dir).mvo, fromPbf.mvo);
}

TEST(PbfExtracts, DamagedPbfStopsWithAReason) {
    QTemporaryDir dir;
    const QByteArray pbf = bytes_of(MONTAVIO_TEST_DATA "/osm/pyosmium-liechtenstein.osm.pbf");
    QByteArray flipped = pbf;
    for (int i = pbf.size() / 2; i < pbf.size() / 2 + 200; ++i)
        flipped[i] = char(flipped[i] ^ 0xA5);
    struct Case {
        const char *name;
        QByteArray bytes;
        bool someDataRead;
    };
    const std::vector<Case> cases = {
        {"cut.osm.pbf", pbf.left(pbf.size() / 2), true},
        {"flipped.osm.pbf", flipped, true},
        {"garbage.osm.pbf", QByteArray(20000, '\x17'), false},
        {"empty.osm.pbf", QByteArray(), false},
        // block headers that lack their type: the file is read up to that block
        {"untyped_first_header.osm.pbf", bytes_of(MONTAVIO_TEST_DATA "/pbf_corpus/untyped_first_header.osm.pbf"),
         false},
        {"untyped_last_header.osm.pbf", bytes_of(MONTAVIO_TEST_DATA "/pbf_corpus/untyped_last_header.osm.pbf"),
         true},
    };
    for (const Case &c : cases) {
        write(dir.filePath(c.name), c.bytes);
        const Imported r = import_and_save(dir.filePath(c.name), dir);
        const QString why = r.ok ? r.outcome.fault : r.outcome.error;
        EXPECT_FALSE(why.isEmpty()) << c.name;
        EXPECT_TRUE(why.contains(c.name)) << c.name << ": " << why.toStdString();
        // For the other rows only a reason that names the file is required; whether the import
        // counts as successful is left open.
        if (c.someDataRead) {
            EXPECT_TRUE(r.ok) << c.name << ": " << why.toStdString();
        }
    }
    // a damaged file is not left open: a batch reads many (the decoder alone would keep one
    // handle per damaged file)
    const auto openHandles = [] { return QDir("/proc/self/fd").entryList(QDir::Files | QDir::System).size(); };
    // Listing the directory opens a handle of its own, but it does so in both counts and cancels
    // out. Counting here also leaves out handles that the imports above may have kept for good.
    const qsizetype handlesBefore = openHandles();
    // The files were written by the loop over the cases, so this must come after it. Six reads
    // that each kept a handle would raise the count by six, and each database is gone before the
    // second count.
    for (int i = 0; i < 3; ++i)
        for (const char *damaged : {"cut.osm.pbf", "garbage.osm.pbf"}) { // in the data, in the header
            OSM db;
            ReadReport report;
            set_file_name(db, dir.filePath(damaged));
            read_file(db, &report);
        }
    EXPECT_EQ(openHandles(), handlesBefore);
    // every file of the fuzzing corpus reads without a fault of memory
    const QDir corpus(MONTAVIO_TEST_DATA "/pbf_corpus");
    // Nothing is expected of the results, since the files may be damaged in any way: the test
    // fails by crashing or by the report of a memory checker.
    for (const QString &name : corpus.entryList(QDir::Files)) {
        OSM db;
        ReadReport report;
        set_file_name(db, corpus.filePath(name));
        read_file(db, &report);
    }
}

} // namespace
