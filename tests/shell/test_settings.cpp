/*
 * Pins down the settings record byte by byte: the defaults at their offsets, the round trip
 * through a 2912-byte file, and the path fields of fixed size inside the record. Most tests start
 * from defaults(), change the record through its setters or straight in its bytes, and then
 * compare single fields or the whole array. Most offsets are written as plain numbers, so a field
 * that moves makes a test fail even when its setter and getter still agree with each other. File
 * tests work in a temporary folder of their own.
 */
#include "common/user_folders.h"
#include "qt_app.h"
#include "common/settings.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <gtest/gtest.h>

#include <cmath>
#include <variant>

using namespace settings_layout;

namespace {


// A file that cannot be opened gives an empty array, so callers notice it through the size they
// expect.
QByteArray read_file(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Returns void because ASSERT_TRUE needs that. A failed open leaves only this helper, and the
// calling test runs on. The file is closed when f goes out of scope, so the bytes are out before
// the caller loads them.
void write_file(const QString &path, const QByteArray &bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

Settings defaults() {
    Settings s;
    set_defaults(s);
    return s;
}

using Value =
    std::variant<std::int8_t, std::uint8_t, std::int32_t, std::uint32_t, std::uint16_t, float, double>;
// The type held in value counts as much as the number, since it selects how many bytes are read:
// 0.3f checks four bytes, 50.0 checks eight, std::int8_t(4) checks one.
struct Expected {
    const char *what;
    std::size_t offset;
    Value value;
};

void expect_at(const Settings &s, const Expected &e) {
    const std::uint8_t *p = s.bytes.data() + e.offset;
    // The visitor instantiates le_get with the type of the expected value. The comparison is
    // exact, so floating point entries must be written just as the default is computed, as in 23 /
    // 3.6.
    std::visit(
        [&](auto v) {
            using T = decltype(v);
            EXPECT_EQ(le_get<T>(p), v) << e.what << " at " << e.offset;
        },
        e.value);
}

} // namespace

// Sums in the table are the start of a part plus the offset inside it. A row of penalties is seven
// floats, 28 bytes, so the third value of the second row sits at 408 + 28 + 8 = 444. The last
// value of the third row, at 488, ends right where routeTypeMin begins at 492.
TEST(Settings, DefaultsSitAtTheirOffsets) {
    const Settings s = defaults();
    const Expected table[] = {
        // own fields and reserved words
        {"routeTypeMin", 492, std::int8_t(0)},
        {"routeTypeMax", 493, std::int8_t(4)},
        {"reserved 494", 494, std::uint16_t(0)},
        {"height resolution", 1680, std::int8_t(0)},
        {"routing mode", 1944, std::int32_t(0)},
        {"showStrongLayer", 1948, std::int32_t(1)},
        {"reserved 1952", 1952, std::int32_t(0)},
        {"showClimbLayer", 1956, std::int32_t(1)},
        {"showSpeed", 2896, std::int32_t(1)},
        {"showPower", 2900, std::int32_t(1)},
        {"showBpm", 2904, std::int32_t(1)},
        {"reserved 2908", 2908, std::int32_t(0)},
        // map settings
        {"viewLatMin", 0, 50.0},
        {"viewLonMax", 24, 14.5},
        {"roadColor 0", 32, std::uint32_t(0xFF00AA7F)},
        {"roadColor 10", 72, std::uint32_t(0xFF000000)},
        {"roadWidth 10", 116, 0.3f},
        {"dash1 6", 144, 6.0f},
        {"dash2 10", 204, 3.0f},
        {"trackWidthProportional", 216, std::uint8_t(1)},
        {"colSize", 248, 4.0f},
        {"drawStreetContour", 280, std::uint8_t(1)},
        {"padding 281", 281, std::uint8_t(0)},
        {"woodColor", 284, std::uint32_t(0x37005000)},
        {"waterColor", 292, std::uint32_t(0x640000C8)},
        {"drawStreetLabel", 297, std::uint8_t(1)},
        {"heightColor 4", 316, std::uint32_t(0xFFDCDCDC)},
        {"heightClass 4", 352, 1200.0},
        {"climbShading", 360, 0.2},
        {"lightAzimuth", 368, -135.0f},
        {"lightIntensity", 376, 2.0f},
        {"cosElev", 388, 1.0f},
        {"sinElev", 392, 0.0f},
        {"hikeBike", 396, std::uint8_t(0)},
        {"maxIntersection", 400, 0.5f},
        {"globalZoom", 404, 1.0f},
        // traffic penalties: rows short, flat, fast
        {"short give way", 408, 0.02f},
        {"short one way", 408 + 24, 20.0f},
        {"flat traffic lights", 408 + 28 + 8, 50.0f},
        {"fast one way", 408 + 56 + 24, 2000.0f},
        // STRONG m, s, c
        {"m radiusFactor", 496, 1.5},
        {"m step", 496 + 16, std::uint32_t(40)},
        {"m noRestrictions", 496 + 44, std::uint8_t(1)},
        {"s radiusAbsolut", 544 + 8, 200.0},
        {"s maxTotal", 544 + 20, std::uint32_t(10000)},
        {"s dhmin", 544 + 32, std::uint16_t(200)},
        {"c maxhmperkm", 592 + 24, 15.0},
        {"c downtoupmax", 592 + 36, 0.1f},
        {"c minP", 592 + 40, 5.0f},
        {"c noRestrictions", 592 + 44, std::uint8_t(0)},
        // climb analysis
        {"minGradient", 1960 + 8, 0.05},
        {"minHm", 1960 + 24, 100.0},
        {"createList", 1960 + 34, std::uint8_t(1)},
        {"mapMegaPixels", 1960 + 560, 8.0},
        {"createClimblayer", 1960 + 568, std::uint8_t(1)},
        // profile
        {"font color", 2536 + 4, std::uint32_t(0xFF000000)},
        {"lattice color", 2536 + 8, std::uint32_t(0x64000000)},
        {"draw y grid", 2536 + 16, std::uint8_t(1)},
        {"titel font size", 2536 + 24, std::int32_t(10)},
        {"xmin", 2536 + 136, -1.0},
        {"height [px]", 2536 + 168, std::int32_t(300)},
        {"fill single color", 2536 + 173, std::uint8_t(0)},
        {"fill color", 2536 + 176, std::uint32_t(0x9600FF00)},
        {"nr. of shown data points", 2536 + 192, 100.0},
        // power parameters
        {"wind strength", 2736, 3.0},
        {"air pressure", 2736 + 40, 1013.25},
        {"cwAvd", 2736 + 72, 23 / 3.6},
        {"fight wind", 2736 + 104, std::int32_t(0)},
        {"a break", 2736 + 112, 2.0},
        {"run: target power", 2736 + 152, 320.0},
    };
    for (const Expected &e : table)
        expect_at(s, e);

    // The sine and cosine are computed from the azimuth, so they get a tolerance instead of a
    // table entry. The default azimuth is -135 and the record holds the values of the negated
    // angle, about 0.7071 and -0.7071.
    EXPECT_NEAR(le_get<float>(&s.bytes[380]), std::sin(135 * M_PI / 180), 1e-6); // sin(-az)
    EXPECT_NEAR(le_get<float>(&s.bytes[384]), std::cos(135 * M_PI / 180), 1e-6);
    EXPECT_EQ(fixed_text(std::span(s.bytes).subspan(1960 + 35, 260)), montavio::documents_folder().toLocal8Bit());
    EXPECT_EQ(fixed_text(std::span(s.bytes).subspan(1960 + 295, 260)), "projectname");
    EXPECT_EQ(fixed_text(std::span(s.bytes).subspan(2536 + 28, 100)), "Arial");
    for (int r = 0; r < 4; ++r)
        EXPECT_TRUE(s.folder(r).isEmpty());
    EXPECT_TRUE(s.startFile().isEmpty());
}

// A padding or reserved byte that set_defaults skipped would keep the 0xAB pattern and show up in
// the comparison of the whole record.
TEST(Settings, DefaultsOverwriteEveryByteOfAnOldRecord) {
    Settings dirty;
    dirty.bytes.fill(0xAB);
    set_defaults(dirty);
    EXPECT_EQ(dirty.bytes, defaults().bytes);
}

// The hike/bike flag lies inside the map settings at offset 396, yet map_settings_defaults must
// leave it as the user set it. It is switched on before the call because its default is off.
TEST(Settings, MapDefaultsKeepHikeBikeAndDerivedLightFollowsTheAngles) {
    Settings s = defaults();
    s.setHikeBike(true);
    map_settings_defaults(s.mapSettings());
    EXPECT_TRUE(s.hikeBike());

    struct Case {
        float az, el, sinMinusAz, cosMinusAz, cosElev, sinElev;
    } cases[] = {{0, 0, 0, 1, 1, 0}, {90, 90, -1, 0, 0, 1}, {-90, 30, 1, 0, 0.8660254f, 0.5f}};
    // Writing the angles does not touch the four derived floats, so recompute_light has to follow
    // each change. For azimuth -90 and elevation 30 it must give sin(90) = 1, cos(90) = 0, cos(30)
    // = 0.866 and sin(30) = 0.5.
    for (const Case &c : cases) {
        le_put<float>(&s.bytes[368], c.az);
        le_put<float>(&s.bytes[372], c.el);
        recompute_light(s.mapSettings());
        EXPECT_NEAR(le_get<float>(&s.bytes[380]), c.sinMinusAz, 1e-6) << c.az;
        EXPECT_NEAR(le_get<float>(&s.bytes[384]), c.cosMinusAz, 1e-6) << c.az;
        EXPECT_NEAR(le_get<float>(&s.bytes[388]), c.cosElev, 1e-6) << c.el;
        EXPECT_NEAR(le_get<float>(&s.bytes[392]), c.sinElev, 1e-6) << c.el;
    }
}

TEST(Settings, PlotBackgroundTakesTheGivenWindowColour) {
    Settings s;
    set_defaults(s, 0xFF123456);
    EXPECT_EQ(le_get<std::uint32_t>(&s.bytes[2536]), 0xFF123456u);
}

TEST(SettingsFile, SaveWritesExactlyTheRecordAndLoadGivesItBack) {
    QTemporaryDir dir;
    const QString path = dir.filePath("settings.stg");
    Settings s = defaults();
    // The values set here differ from the defaults, so a load that fell back to defaults would be
    // noticed. The -2 also checks that the byte is read back with its sign.
    s.setRouteTypeMin(-2);
    s.setRouteTypeMax(9);
    s.setRoutingMode(5);
    s.setShowBpm(false);
    s.setView(46.5, 7.25, 47.0, 8.5);
    ASSERT_TRUE(s.setFolder(2, "/data/srtm066"));
    ASSERT_TRUE(s.setStartFile("/data/alps.mvo"));
    s.bytes[2911] = 0x5A; // the last byte must reach the file too

    ASSERT_TRUE(save_settings(s, path));
    const QByteArray file = read_file(path);
    // The size has to be asserted first, because memcmp below reads 2912 bytes from the array
    // whatever its length.
    ASSERT_EQ(file.size(), 2912);
    EXPECT_EQ(0, std::memcmp(file.constData(), s.bytes.data(), 2912));

    Settings back;
    ASSERT_TRUE(load_settings(back, path));
    EXPECT_EQ(back.bytes, s.bytes);
    EXPECT_EQ(back.routeTypeMin(), -2);
    EXPECT_EQ(back.routeTypeMax(), 9);
    EXPECT_EQ(back.routingMode(), 5);
    EXPECT_FALSE(back.showBpm());
    EXPECT_DOUBLE_EQ(back.viewLonMin(), 7.25);
    EXPECT_EQ(back.folder(2), "/data/srtm066");
    EXPECT_EQ(back.startFile(), "/data/alps.mvo");

    // Saving again replaces, never appends.
    ASSERT_TRUE(save_settings(back, path));
    EXPECT_EQ(read_file(path).size(), 2912);
}

// Bytes from the file are laid over the defaults. With 100 bytes in the file, bytes 0 to 99 become
// 0x11 and the rest hold defaults; of 3000 bytes only the first 2912 count. Loading succeeds
// whenever the file exists, even if it is empty.
TEST(SettingsFile, MissingShortAndLongFiles) {
    QTemporaryDir dir;
    const Settings def = defaults();
    Settings changed = def;
    changed.bytes.fill(0x11);

    struct Case {
        const char *name;
        int fileBytes; // -1: no file
    } cases[] = {{"missing", -1}, {"empty", 0}, {"short", 100}, {"one short", 2911}, {"long", 3000}};
    for (const Case &c : cases) {
        const QString path = dir.filePath(QString("%1.stg").arg(c.name));
        if (c.fileBytes >= 0)
            write_file(path, QByteArray(c.fileBytes, char(0x11)));
        Settings s;
        // The record starts out filled with 0xEE, so old content that survives a load is caught,
        // also when there is no file.
        s.bytes.fill(0xEE);
        EXPECT_EQ(load_settings(s, path), c.fileBytes >= 0) << c.name;
        // The clamp turns -1 for the missing file into 0 bytes taken, and 3000 into 2912.
        const int taken = std::clamp(c.fileBytes, 0, 2912);
        for (int i = 0; i < 2912; ++i)
            ASSERT_EQ(s.bytes[i], i < taken ? changed.bytes[i] : def.bytes[i]) << c.name << " byte " << i;
    }
}

// Saving must not create the missing folders; it reports failure and leaves no file.
TEST(SettingsFile, UnwritablePathWritesNothing) {
    QTemporaryDir dir;
    const QString path = dir.filePath("no/such/folder/settings.stg");
    EXPECT_FALSE(save_settings(defaults(), path));
    EXPECT_FALSE(QFile::exists(path));
}

TEST(SettingsFile, PathSitsNextToTheExecutable) {
    // applicationDirPath needs an application object, so this must come before the path is asked
    // for.
    ensure_app();
    EXPECT_EQ(settings_file_path(), QCoreApplication::applicationDirPath() + "/settings.stg");
}

// The last byte of a field is kept for the terminating zero, so a folder field of 260 bytes takes
// 259 characters and the start file field of 263 takes 262. One more is refused as a whole, not
// cut.
TEST(SettingsPaths, FieldsRefuseWhatDoesNotFitAndNeverSpill) {
    struct Case {
        const char *name;
        bool startFile;
        int length;
        bool fits;
    } cases[] = {{"folder full", false, 259, true},
                 {"folder one over", false, 260, false},
                 {"start file full", true, 262, true},
                 {"start file one over", true, 263, false}};
    for (const Case &c : cases) {
        Settings s = defaults();
        ASSERT_TRUE(s.setFolder(1, "old"));
        ASSERT_TRUE(s.setStartFile("old.mvo"));
        // Taken after the old paths are stored, so a refused path must leave those in place and
        // not an empty field.
        const Settings before = s;
        const QString path(c.length, QChar('p'));
        const bool ok = c.startFile ? s.setStartFile(path) : s.setFolder(1, path);
        EXPECT_EQ(ok, c.fits) << c.name;
        if (c.fits) {
            EXPECT_EQ(c.startFile ? s.startFile() : s.folder(1), path) << c.name;
            // only the field changed; the byte after it is the next field's
            const std::size_t begin = c.startFile ? kStartFile : kFolders + kFolderSize;
            const std::size_t end = begin + (c.startFile ? kStartFileSize : kFolderSize);
            for (std::size_t i = 0; i < 2912; ++i) {
                if (i < begin || i >= end) {
                    ASSERT_EQ(s.bytes[i], before.bytes[i]) << c.name << " byte " << i;
                }
            }
            EXPECT_EQ(s.bytes[end - 1], 0) << c.name;
        } else {
            EXPECT_EQ(s.bytes, before.bytes) << c.name;
        }
    }
    Settings s;
    // Folder numbers run from 0 to 3. Outside that range the setter refuses and the getter gives
    // an empty path.
    EXPECT_FALSE(s.setFolder(4, "x"));
    EXPECT_FALSE(s.setFolder(-1, "x"));
    EXPECT_TRUE(s.folder(4).isEmpty());
}

TEST(SettingsPaths, ShorterPathClearsTheRestOfTheField) {
    Settings s = defaults();
    ASSERT_TRUE(s.setFolder(0, QString(200, 'a')));
    ASSERT_TRUE(s.setFolder(0, "b"));
    // Checked in the raw bytes, because folder(0) would read "b" even with the rest of the long
    // path still behind its terminator.
    for (std::size_t i = kFolders + 1; i < kFolders + kFolderSize; ++i)
        ASSERT_EQ(s.bytes[i], 0) << i;
}

TEST(SettingsPaths, UnterminatedFieldFromAFileStopsAtTheFieldEnd) {
    Settings s = defaults();
    std::fill_n(s.bytes.begin() + kFolders, kFolderSize, std::uint8_t('a'));
    // The neighbouring field is filled on purpose: reading past the 260 bytes of folder 0 would
    // add "next" to the result.
    ASSERT_TRUE(s.setFolder(1, "next"));
    std::fill_n(s.bytes.begin() + kStartFile, kStartFileSize, std::uint8_t('m'));
    EXPECT_EQ(s.folder(0), QString(260, 'a'));
    EXPECT_EQ(s.startFile(), QString(263, 'm'));
}

TEST(SettingsStartMvo, ChooseCancelAndTooLong) {
    Settings s = defaults();
    EXPECT_EQ(set_start_mvo_record(s, "/maps/tirol.mvo"), "Loading /maps/tirol.mvo at program start.");
    EXPECT_EQ(s.startFile(), "/maps/tirol.mvo");

    // A path of 300 characters exceeds the 262 that fit. The empty message signals the refusal,
    // and the earlier start file stays.
    EXPECT_TRUE(set_start_mvo_record(s, QString(300, 'x')).isEmpty());
    EXPECT_EQ(s.startFile(), "/maps/tirol.mvo");

    // A null string, as from a cancelled chooser, clears the entry and gets a message of its own,
    // unlike the refusal above.
    EXPECT_EQ(set_start_mvo_record(s, QString()), "Loading no mvo data at programm start.");
    EXPECT_TRUE(s.startFile().isEmpty());
    for (std::size_t i = kStartFile; i < kStartFile + kStartFileSize; ++i)
        ASSERT_EQ(s.bytes[i], 0);
}
