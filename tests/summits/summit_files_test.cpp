// The gazetteer split, the cell and list readers, the world-list collector and the log append.

#include "summits/summit_files.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace summits;

// A file that cannot be opened gives the same empty bytes as an empty file, so a comparison with
// expected content fails instead of crashing, and no separate message tells the two apart.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The assertion leaves only this helper, so the calling test runs on after a failed open; it also
// needs the void return type. Opening truncates an existing file, and the destructor of f flushes
// the bytes before the caller reads them back.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

TEST(GazetteerLine, WorldLayoutTakesFieldsTwoFiveAndSix)
{
    struct Case {
        const char *line;
        bool ok;
        // Compared only for accepted lines; rejected rows carry fillers here.
        double lat, lon;
        const char *name;
    };
    // Fields count from one: name, latitude and longitude are the second, fifth and sixth. In the
    // second row the longitude comes last, so the CR LF behind it must not spoil the number. The
    // rejected rows have too few fields, a latitude that is text, one beyond 90, a longitude
    // beyond -180, an empty name and no text at all.
    const Case cases[] = {
        {"1\tPica d'Estats\tPica d'Estats\t\t42.666952\t1.3978986\tT\tPK\t\t\t2\n", true, 42.666952, 1.3978986,
         "Pica d'Estats"},
        {"7\tCerro\t\t\t-33.5\t-70.25\r\n", true, -33.5, -70.25, "Cerro"}, // six fields are enough
        {"7\tCerro\t\t\t-33.5\n", false, 0, 0, ""},
        {"7\tCerro\t\t\tnorth\t5\n", false, 0, 0, ""},
        {"7\tCerro\t\t\t95\t5\n", false, 0, 0, ""},
        {"7\tCerro\t\t\t45\t-181\n", false, 0, 0, ""},
        {"7\t\t\t\t45\t5\n", false, 0, 0, ""}, // no name
        {"", false, 0, 0, ""},
    };
    for (const Case &c : cases) {
        const std::optional<GazetteerEntry> e = parseGazetteerLine(c.line);
        // Fatal, because the checks below dereference e.
        ASSERT_EQ(e.has_value(), c.ok) << c.line;
        if (c.ok) {
            EXPECT_DOUBLE_EQ(e->lat, c.lat);
            EXPECT_DOUBLE_EQ(e->lon, c.lon);
            EXPECT_EQ(e->name, QByteArray(c.name));
        }
    }
}

TEST(GazetteerLine, CellLayoutAndEitherLayout)
{
    std::optional<GazetteerEntry> e = parseCellGazetteerLine("42.666952\t1.397899\tPica d'Estats\n");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->name, QByteArray("Pica d'Estats"));
    EXPECT_FALSE(parseCellGazetteerLine("42.6\t1.3\n"));
    EXPECT_FALSE(parseCellGazetteerLine("x\t1.3\tName\n"));
    // The name is the rest of the line.
    e = parseCellGazetteerLine("1\t2\tName\twith tab\n");
    ASSERT_TRUE(e);
    // The inner tab turns into a space, so the name stays a single field when it is written to a
    // tab-separated file again.
    EXPECT_EQ(e->name, QByteArray("Name with tab"));

    e = parseAnyGazetteerLine("42.5\t1.5\tTossal\n");
    ASSERT_TRUE(e);
    EXPECT_DOUBLE_EQ(e->lat, 42.5);
    // As a cell line this would have latitude 99 and the longitude "Tossal", so only the world
    // layout fits.
    e = parseAnyGazetteerLine("99\tTossal\tTossal\t\t42.5\t1.5\tT\tPK\n");
    ASSERT_TRUE(e);
    EXPECT_DOUBLE_EQ(e->lon, 1.5);
    EXPECT_EQ(e->name, QByteArray("Tossal"));
}

TEST(GazetteerLines, OverlongLineIsSkippedAndReadingGoesOn)
{
    QByteArray text = "1\t2\tFirst\n";
    text += QByteArray(kMaxLineBytes + 100, 'x') + "\n";
    // The last line has no line end and must still be read.
    text += "3\t4\tLast";
    // The buffer works on text itself, not on a copy, so text has to outlive it.
    QBuffer buffer(&text);
    ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
    const std::vector<GazetteerEntry> entries = readCellGazetteer(buffer);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, QByteArray("First"));
    EXPECT_EQ(entries[1].name, QByteArray("Last"));
}

TEST(SplitGazetteer, FilesEachEntryIntoItsCellAndRunsTwiceAlike)
{
    QTemporaryDir dir;
    const QString gazetteer = dir.filePath("allCountries.txt");
    writeFile(gazetteer, "1\tPica d'Estats\tx\t\t42.666952\t1.3978986\tT\tPK\n"
                         "2\tComa Pedrosa\tx\t\t42.5916\t1.4446\tT\tPK\n"
                         "3\tAconcagua\tx\t\t-32.6532\t-70.0109\tT\tPK\n"
                         "4\tbroken\tx\n"
                         "5\tFar North\tx\t\t89.5\t179.5\tT\tPK\n");
    const QString folder = dir.filePath("ranking");
    ASSERT_TRUE(QDir().mkpath(folder));
    // The second run must replace the cell files of the first; appending would double their lines
    // and fail the same comparisons.
    for (int run = 0; run < 2; ++run) {
        const SplitResult r = splitGazetteer(gazetteer, folder);
        EXPECT_TRUE(r.opened);
        // The broken line counts as read but gives no entry: 5 lines, 4 entries. Two of those
        // share cell 42, 1, which leaves 3 files.
        EXPECT_EQ(r.lines, 5);
        EXPECT_EQ(r.entries, 4);
        EXPECT_EQ(r.cellFiles, 3);
        EXPECT_TRUE(r.errors.isEmpty());
        // Entries keep the gazetteer's order, and coordinates are written with six decimals:
        // 1.3978986 becomes 1.397899.
        EXPECT_EQ(readFile(cellGazetteerPath(folder, 42, 1)),
                  QByteArray("42.666952\t1.397899\tPica d'Estats\n42.591600\t1.444600\tComa Pedrosa\n"));
        // Cells are named by rounding down, not towards zero: -32.6532 belongs to -33 and -70.0109
        // to -71.
        EXPECT_EQ(readFile(QDir(folder).filePath("N-33E-71.txt")), QByteArray("-32.653200\t-70.010900\tAconcagua\n"));
        EXPECT_EQ(readFile(QDir(folder).filePath("N89E179.txt")), QByteArray("89.500000\t179.500000\tFar North\n"));
    }
    EXPECT_FALSE(splitGazetteer(dir.filePath("missing.txt"), folder).opened);
}

TEST(ListLine, FirstThreeFieldsMustBeNumbers)
{
    EXPECT_FALSE(parseListLine("Index\tlar\tlon\theight\tprominence\tNewIndex\n"));
    // Three leading numbers are not enough: five fields are refused, while the six-field line
    // below passes.
    EXPECT_FALSE(parseListLine("1\t2\t3\t4\t5\n"));
    const std::optional<ListLine> l = parseListLine("329.3\t42.666667\t1.398333\t3100\t0\t775.9\t500\tPica\t\n");
    ASSERT_TRUE(l);
    EXPECT_DOUBLE_EQ(l->score, 329.3);
    EXPECT_DOUBLE_EQ(l->dominance, 775.9);
    // A sixth field that is no number leaves the line valid with dominance 0.
    const std::optional<ListLine> noDominance = parseListLine("200\t1\t2\t3\t4\tx\n");
    ASSERT_TRUE(noDominance);
    EXPECT_EQ(noDominance->dominance, 0.0);
}

TEST(CollectSummits, CopiesStrongLinesUntilTheScoresFall)
{
    QTemporaryDir dir;
    const QString lists = collectFolder(dir.path());
    ASSERT_TRUE(QDir().mkpath(lists));
    const QByteArray strong1 = "500.000000\t42.1\t1.1\t2000\t300\t600.0\t1\tA\t\n";
    const QByteArray strong2 = "150.000000\t42.3\t1.3\t1500\t100\t900.0\t1\n";
    // A line is strong with a score above 100 and a dominance above 500. The 300 line fails on its
    // dominance of 400 and the garbage is passed over, yet reading goes on to strong2. The score
    // of 90 ends the list, so the 200 line after it is not copied although it is strong by itself.
    writeFile(QDir(lists).filePath("N42E1.lst"),
              "Index\tlar\tlon\theight\tprominence\tNewIndex\n" + strong1 +
                  "300.000000\t42.2\t1.2\t1800\t200\t400.0\t1\tweak\t\n" + "garbage line\n" + strong2 +
                  "90.000000\t42.4\t1.4\t900\t50\t5000.0\t1\n" + "200.000000\t42.5\t1.5\t900\t50\t5000.0\t1\n");
    // Score 101 and dominance 501 lie just above both limits. The collector has to add the missing
    // line end, or the next list's first line would run into this one.
    const QByteArray strong3 = "101.000000\t-33.1\t-70.1\t6000\t5000\t501\t1\tAconcagua\t"; // no line end
    writeFile(QDir(lists).filePath("N-34E-71.lst"), "Index\n" + strong3);
    // A strong line in a file that is not a .lst: it must raise neither listsRead nor linesCopied.
    writeFile(QDir(lists).filePath("notes.txt"), strong1);

    const CollectResult r = collectSummits(lists);
    EXPECT_TRUE(r.written) << r.error.toStdString();
    EXPECT_EQ(r.listsRead, 2);
    EXPECT_EQ(r.linesCopied, 3);
    EXPECT_EQ(r.outputPath, QDir(lists).filePath("WorldSummits.txt"));
    // Lists in name order: "N-34..." before "N42...".
    EXPECT_EQ(readFile(r.outputPath), strong3 + "\n" + strong1 + strong2);

    const CollectResult none = collectSummits(dir.filePath("nowhere"));
    EXPECT_FALSE(none.written);
    EXPECT_FALSE(none.error.isEmpty());
}

TEST(AppendToFile, AddsToWhatIsThere)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("status.txt");
    EXPECT_TRUE(appendToFile(path, "one\n"));
    EXPECT_TRUE(appendToFile(path, "two\n"));
    EXPECT_EQ(readFile(path), QByteArray("one\ntwo\n"));
    QString error;
    // Missing parent folders are not created; the append fails and fills the optional error text.
    EXPECT_FALSE(appendToFile(dir.filePath("no/such/folder/status.txt"), "x", &error));
    EXPECT_FALSE(error.isEmpty());
}

// What CI runs of the fuzz target: every reader over every corpus file, with its invariants.
TEST(SummitFileCorpus, ReadersStayInBounds)
{
    const QDir corpus(QStringLiteral(MONTAVIO_TEST_DATA "/summits_corpus"));
    const QStringList files = corpus.entryList(QDir::Files);
    // With a wrong corpus path the list would be empty and the loop below would pass without
    // testing anything.
    ASSERT_GE(files.size(), 5);
    for (const QString &name : files) {
        QByteArray bytes = readFile(corpus.filePath(name));
        QBuffer buffer(&bytes);
        ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
        for (const GazetteerEntry &e : readCellGazetteer(buffer)) {
            EXPECT_TRUE(std::fabs(e.lat) <= 90 && std::fabs(e.lon) <= 180) << name.toStdString();
            EXPECT_FALSE(e.name.isEmpty() || e.name.contains('\t') || e.name.contains('\n')) << name.toStdString();
        }
        // The previous reader left the buffer at its end; without the rewind the next one would
        // see no lines.
        buffer.seek(0);
        forEachLine(buffer, [&](const QByteArray &line) {
            EXPECT_LE(line.size(), kMaxLineBytes + 1);
            if (const std::optional<GazetteerEntry> e = parseAnyGazetteerLine(line)) {
                EXPECT_TRUE(std::fabs(e->lat) <= 90 && std::fabs(e->lon) <= 180) << name.toStdString();
            }
        });
        buffer.seek(0);
        // The lines come back as raw bytes, so each is parsed again to show that the filter let
        // through only valid lines strictly above both limits.
        for (const QByteArray &line : strongListLines(buffer)) {
            const std::optional<ListLine> l = parseListLine(line);
            ASSERT_TRUE(l) << name.toStdString();
            EXPECT_TRUE(l->score > 100 && l->dominance > 500) << name.toStdString();
        }
    }
}

} // namespace
