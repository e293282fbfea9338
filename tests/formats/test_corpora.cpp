// The fuzz corpora of the track exchange readers read without faults here too (the fuzz
// targets start from them; sanitizer builds of this suite check memory on every file).
#include "formats/fit_reader.h"
#include "formats/gpx_reader.h"
#include "formats/recording.h"
#include "formats/track_files.h"
#include "network/osm.h"

#include "sample_check.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

namespace {

// Runs the files of three corpus folders through their readers and checks what must hold for
// damaged input too: a stated error or a complete decode, plausible cleaned samples, and track
// nodes that point into the network. Unreadable files are left out of the returned list, so the
// tests first require at least five files; an empty folder would otherwise pass.
std::vector<QByteArray> corpus(const QString &name) {
    std::vector<QByteArray> out;
    const QDir dir(QString(MONTAVIO_TEST_DATA) + "/" + name);
    for (const QString &f : dir.entryList(QDir::Files)) {
        QFile file(dir.filePath(f));
        if (file.open(QIODevice::ReadOnly))
            out.push_back(file.readAll());
    }
    return out;
}

} // namespace

TEST(Corpora, FitFilesDecode) {
    const auto files = corpus("fit_corpus");
    ASSERT_GE(files.size(), 5u);
    int complete = 0;
    for (const QByteArray &b : files) {
        const FitDecodeResult r = decode_fit(b);
        complete += r.complete;
        // Incomplete files are expected here, but a reader that stops early has to say why.
        EXPECT_TRUE(r.complete || !r.error.isEmpty());
        for (const RecordedSample &s : import_recording_bytes(b, true).samples)
            EXPECT_TRUE(cleaned_sample_sane(s));
    }
    EXPECT_GE(complete, 3);
}

TEST(Corpora, GpxFilesRead) {
    const auto files = corpus("gpx_corpus");
    ASSERT_GE(files.size(), 5u);
    std::size_t points = 0;
    for (const QByteArray &b : files) {
        points += parse_gpx(b).points.size();
        for (const RecordedSample &s : import_recording_bytes(b, false).samples)
            EXPECT_TRUE(cleaned_sample_sane(s));
    }
    EXPECT_GT(points, 20u);
}

TEST(Corpora, MvtFilesReadOverTheFuzzNetwork) {
    OSM db; // the network of the fuzz target: ids 1..64
    // The nodes lie on one meridian, 0.001 degrees apart: id 1 at latitude 47.001, id 64 at
    // 47.064.
    for (int64_t id = 1; id <= 64; ++id) {
        KOO *k = db.find_or_add_node(id);
        k->lat = 47.0 + 0.001 * double(id);
        k->lon = 11.0;
    }
    const auto files = corpus("mvt_corpus");
    ASSERT_GE(files.size(), 5u);
    int withNodes = 0;
    for (const QByteArray &b : files) {
        MvtReadResult r;
        const Track t = parse_mvt(db, b, &r);
        withNodes += !t.empty();
        for (const TrackNode &n : t.nodes) {
            EXPECT_TRUE(n.point);
            // The index is used to look up a profile, so it must stay below the number the track
            // holds.
            EXPECT_LT(n.profileIndex, t.profileCount());
        }
        // The same bytes also go to the other track reader; its result is dropped, since returning
        // normally is the whole check.
        parse_trk(b);
    }
    EXPECT_GE(withNodes, 2);
}
