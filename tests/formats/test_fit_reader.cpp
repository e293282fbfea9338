// FIT decoding against the expected records of real files, damaged and non-activity files,
// chained files, and the samples the importer makes of them.
#include "formats/fit_reader.h"
#include "formats/recording.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QTimeZone>

#include <cmath>

namespace {

// Checks the FIT decoder and the recording importer on real, damaged, chained and hand-built
// files. File names are resolved against the fit test folder, bytes_of loads the content, and
// decode_fit yields the records together with a completeness flag and an error text. One
// parameterised test compares records with CSV tables line by line; others look at the samples the
// importer derives. A file that bytes_of cannot open arrives as empty bytes, which do not decode
// as complete, so a lost test file fails the checks for a complete decode.
QString fit_path(const QString &name) { return QString(MONTAVIO_TEST_DATA) + "/fit/" + name; }

QByteArray bytes_of(const QString &name) {
    QFile f(fit_path(name));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// "Sun Sep 25 06:00:22 PDT 2011" as a FIT timestamp.
uint32_t fit_time(const QString &text) {
    QString t = text;
    // Local time in PDT is seven hours behind UTC, an offset of -25200 seconds.
    const int offset = t.contains("PDT") ? -7 * 3600 : 0;
    // The zone is cut out because the date pattern below has no place for it.
    t.replace(" PDT", "").replace(" PST", "");
    QDateTime dt = QLocale::c().toDateTime(t, "ddd MMM d hh:mm:ss yyyy");
    // Relabels the parsed clock time as UTC without shifting it; the real shift comes from
    // subtracting the offset. 06:00:22 PDT is first read as 06:00:22 UTC and becomes 13:00:22 UTC.
    // The epoch offset then moves the count from 1970 to the FIT epoch at the end of 1989.
    dt.setTimeSpec(Qt::UTC);
    return uint32_t(dt.toSecsSinceEpoch() - offset - kFitEpochOffset);
}

struct CsvCase {
    const char *fit;
    const char *csv;
    bool dateTimes; // timestamps as dates (else raw FIT seconds)
};
// the case's name in test lists is its file
void PrintTo(const CsvCase &c, std::ostream *os) { *os << c.fit; }

} // namespace

class FitAgainstCsv : public testing::TestWithParam<CsvCase> {};

TEST_P(FitAgainstCsv, RecordsMatchTheExpectedTable) {
    const CsvCase c = GetParam();
    const FitDecodeResult r = decode_fit(bytes_of(c.fit));
    EXPECT_TRUE(r.complete) << r.error.toStdString();
    QFile csv(fit_path(c.csv));
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly | QIODevice::Text));
    const QStringList header = QString(csv.readLine()).trimmed().split(',');
    // Finds the first header that begins with the name, ignoring case, so a unit after the name
    // does no harm. It returns -1 for a missing column. The time column and, where a latitude is
    // given, the longitude column are indexed without that check and must exist.
    auto column = [&](const QString &name) {
        for (int i = 0; i < header.size(); ++i)
            if (header[i].trimmed().toLower().startsWith(name))
                return i;
        return -1;
    };
    const int cTime = column("timestamp"), cHr = column("heart"), cCad = column("cadence");
    const int cLat = column("position_lat"), cLon = column("position_long"), cAlt = column("altitude");
    const int cSpeed = column("speed"), cDist = column("distance"), cTemp = column("temperature");
    std::size_t i = 0;
    int speeds = 0, distances = 0, temperatures = 0;
    while (!csv.atEnd()) {
        const QStringList f = QString(csv.readLine()).trimmed().split(',');
        // Has to stop the test, because the next line would read past the last record.
        ASSERT_LT(i, r.records.size()) << "fewer records than lines";
        const FitRecord &rec = r.records[i];
        const uint32_t t = c.dateTimes ? fit_time(f[cTime]) : f[cTime].toUInt();
        // The time shows that line and record still belong together. After one missing or extra
        // record every later comparison would be off by one, so a mismatch ends the test.
        ASSERT_EQ(rec.timestamp, t) << c.fit << " record " << i;
        // the tables fill fields the device left invalid (0 cadence, the last position)
        auto given = [&](int col) { return col >= 0 && !f[col].isEmpty() && f[col] != "null"; };
        if (given(cHr)) {
            EXPECT_EQ(rec.heartRate, f[cHr].toInt()) << i;
        }
        if (given(cCad) && rec.cadence != 0xff) {
            EXPECT_EQ(rec.cadence, f[cCad].toInt()) << i;
        }
        // Latitude stands for the whole position: if it is given and valid, the longitude is
        // compared as well. Both are raw FIT integers, not degrees, so they must match exactly.
        if (given(cLat) && rec.lat != kFitInvalidSint32) {
            EXPECT_EQ(rec.lat, f[cLat].toInt()) << i;
            EXPECT_EQ(rec.lon, f[cLon].toInt()) << i;
        }
        if (given(cAlt)) {
            ASSERT_TRUE(fit_altitude_m(rec)) << i;
            EXPECT_NEAR(*fit_altitude_m(rec), f[cAlt].toDouble(), 0.01) << i;
        }
        // speed and distance as plain or enhanced fields; the compressed form is not decoded
        if (given(cSpeed) && fit_speed_mps(rec)) {
            // FIT stores speed in steps of 1 mm/s; the tolerance is half a step, enough for
            // rounding in the table but not for a wrong step.
            EXPECT_NEAR(*fit_speed_mps(rec), f[cSpeed].toDouble(), 0.0005) << i;
            ++speeds;
        }
        if (given(cDist) && fit_distance_m(rec)) {
            // Again half a stored step, since distance is kept in centimetres.
            EXPECT_NEAR(*fit_distance_m(rec), f[cDist].toDouble(), 0.005) << i;
            ++distances;
        }
        if (given(cTemp)) {
            EXPECT_EQ(rec.temperature, f[cTemp].toInt()) << i;
            ++temperatures;
        }
        ++i;
    }
    // The loop catches too few records; this catches records left over after the last line.
    EXPECT_EQ(i, r.records.size());
    // The comparisons above are skipped when a value is absent from the record. These counts make
    // sure that a decoder which loses speed or distance altogether does not pass unnoticed.
    if (c.dateTimes) { // the Garmin tables: every line has them
        EXPECT_EQ(speeds, int(i));
        EXPECT_EQ(distances, int(i));
        EXPECT_EQ(temperatures, int(i));
    }
}

INSTANTIATE_TEST_SUITE_P(
    RealFiles, FitAgainstCsv,
    testing::Values(CsvCase{"garmin-edge-500-activity.fit", "garmin-edge-500-activity-records.csv", true},
                    CsvCase{"garmin-edge-820-bike.fit", "garmin-edge-820-bike-records.csv", true},
                    CsvCase{"garmin-fenix-5-bike.fit", "garmin-fenix-5-bike-records.csv", true},
                    CsvCase{"garmin-fenix-5-run.fit", "garmin-fenix-5-run-records.csv", true},
                    CsvCase{"garmin-fenix-5-walk.fit", "garmin-fenix-5-walk-records.csv", true},
                    CsvCase{"compressed-speed-distance.fit", "compressed-speed-distance-records.csv", false}));

TEST(FitReader, PowerAndProductOfARealRide) {
    const FitDecodeResult r = decode_fit(bytes_of("Edge810-Vector-2013-08-16-15-35-10.fit"));
    EXPECT_TRUE(r.complete) << r.error.toStdString();
    EXPECT_GT(r.records.size(), 4000u);
    int withPower = 0;
    // 0xffff marks a record without a power value and would otherwise count as a very high
    // reading.
    for (const FitRecord &rec : r.records)
        withPower += rec.power != 0xffff && rec.power > 0;
    EXPECT_GT(withPower, 1000);
    const Recording rec = import_recording(fit_path("Edge810-Vector-2013-08-16-15-35-10.fit"));
    EXPECT_EQ(rec.activityClass, 1); // power data: class 1 whatever the speed
    EXPECT_FALSE(rec.heightsTrusted);
    const Recording edge500 = import_recording(fit_path("garmin-edge-500-activity.fit"));
    EXPECT_TRUE(edge500.heightsTrusted); // product 1036
}

TEST(FitReader, BrokenFilesAreReadUpToTheFault) {
    // The second member is the beginning expected of the error text, which names the part of the
    // file where decoding stopped.
    struct Case {
        const char *file;
        const char *field;
    };
    const Case cases[] = {
        {"activity-filecrc.fit", "file CRC"},
        {"activity-activity-filecrc.fit", "file CRC"},
        {"activity-unexpected-eof.fit", "data message"},
        {"activity-settings-corruptheader.fit", ""},
        {"strava-android-app-201.10-b1218918.fit", ""},
        {"nick.fit", ""},
    };
    for (const Case &c : cases) {
        const FitDecodeResult r = decode_fit(bytes_of(c.file));
        // Damage inside a file is not a failure to open it; the two are reported separately.
        EXPECT_TRUE(r.opened);
        EXPECT_FALSE(r.complete) << c.file;
        EXPECT_TRUE(r.error.startsWith(c.field)) << c.file << ": " << r.error.toStdString();
    }
    // the samples before a CRC fault stay
    const FitDecodeResult crc = decode_fit(bytes_of("activity-activity-filecrc.fit"));
    const FitDecodeResult good = decode_fit(bytes_of("Activity.fit"));
    EXPECT_TRUE(good.complete) << good.error.toStdString();
    // The checksum is read after the data, so the records of the second file are already decoded
    // when its fault shows, and both copies count.
    EXPECT_EQ(crc.records.size(), 2 * good.records.size()); // two files, the second one's CRC is wrong
    const FitDecodeResult strava = decode_fit(bytes_of("strava-android-app-201.10-b1218918.fit"));
    EXPECT_GT(strava.records.size(), 100u);
}

// Settings, weights, workouts and monitoring data are not rides, and the importer must return an
// empty list instead of making samples out of their messages.
TEST(FitReader, NonActivityFilesGiveNoSamples) {
    for (const char *name : {"Settings.fit", "Settings2.fit", "WeightScaleMultiUser.fit", "WeightScaleSingleUser.fit",
                             "WorkoutCustomTargetValues.fit", "WorkoutIndividualSteps.fit",
                             "WorkoutRepeatGreaterThanStep.fit", "WorkoutRepeatSteps.fit", "MonitoringFile.fit",
                             "antfs-dump.63.fit"}) {
        const Recording rec = import_recording(fit_path(name));
        EXPECT_TRUE(rec.samples.empty()) << name;
    }
}

TEST(FitReader, ChainedFilesAreReadWhole) {
    const FitDecodeResult r = decode_fit(bytes_of("sample_mulitple_header.fit"));
    EXPECT_TRUE(r.complete) << r.error.toStdString();
    EXPECT_EQ(r.files, 4);
    // each file's records follow the previous ones: decoding them one by one gives the same
    const QByteArray all = bytes_of("sample_mulitple_header.fit");
    // Walks the chain by its own arithmetic, independent of how the decoder finds the next file.
    // It relies on correct sizes in every header.
    std::size_t sum = 0, start = 0;
    while (start < std::size_t(all.size())) {
        // Byte 0 is the header length and bytes 4 to 7 hold the data size, low byte first. With
        // the two checksum bytes a file takes h + size + 2 bytes: a 14-byte header with 1000 data
        // bytes puts the next file at offset 1016. The casts to uint8_t keep bytes above 0x7f from
        // being sign-extended.
        const uint8_t h = uint8_t(all[int(start)]);
        const uint32_t size = uint32_t(uint8_t(all[int(start) + 4])) | uint32_t(uint8_t(all[int(start) + 5])) << 8 |
                              uint32_t(uint8_t(all[int(start) + 6])) << 16 | uint32_t(uint8_t(all[int(start) + 7])) << 24;
        const FitDecodeResult one = decode_fit(all.mid(int(start), int(h + size + 2)));
        EXPECT_TRUE(one.complete);
        sum += one.records.size();
        start += h + size + 2;
    }
    EXPECT_EQ(sum, r.records.size());
    // Four files without records would satisfy the equality above, so the sum must not be zero.
    EXPECT_GT(sum, 0u);
}

TEST(FitReader, DeveloperFieldsAreReadPast) {
    for (const char *name : {"developer-types-sample.fit", "DeveloperData.fit",
                             "elemnt-bolt-no-application-id-inside-developer-data-id.fit",
                             "coros-pace-2-cycling-misaligned-fields.fit"}) {
        const FitDecodeResult r = decode_fit(bytes_of(name));
        // Developer fields lengthen each data message. If their bytes were not skipped by the
        // declared sizes, the following message headers would be read from the wrong place and the
        // decode would not finish cleanly.
        EXPECT_TRUE(r.complete) << name << ": " << r.error.toStdString();
    }
    const Recording dev = import_recording(fit_path("developer-types-sample.fit"));
    EXPECT_GT(dev.samples.size(), 100u);
}

TEST(FitReader, EveryFileDecodesWithoutACrash) {
    const QDir dir(QString(MONTAVIO_TEST_DATA) + "/fit");
    for (const QString &name : dir.entryList({"*.fit", "*.FIT"}, QDir::Files)) {
        const QByteArray b = bytes_of(name);
        // and every prefix of a small file stops cleanly
        const FitDecodeResult r = decode_fit(b);
        EXPECT_TRUE(r.opened) << name.toStdString();
        // The size limit bounds the work, because each prefix is decoded from its start: a file
        // just under 6000 bytes gives 857 prefixes. Steps of 7 let the cuts fall at varying places
        // within headers, definitions and data.
        if (b.size() < 6000)
            for (int cut = 0; cut < b.size(); cut += 7)
                decode_fit(b.left(cut));
    }
}

TEST(FitReader, HeaderChecks) {
    QByteArray b = bytes_of("Activity.fit");
    // The edits below write to bytes 1 and 8, which must exist.
    ASSERT_GT(b.size(), 14);
    QByteArray noSignature = b;
    // Byte 8 is the first character of the .FIT signature. The file checksum no longer fits
    // either, but the error has to name the signature.
    noSignature[8] = 'X';
    EXPECT_TRUE(decode_fit(noSignature).error.startsWith("file type"));
    QByteArray version3 = b;
    // The major protocol version sits in the upper four bits, so 0x30 claims version 3.
    version3[1] = char(0x30);
    EXPECT_TRUE(decode_fit(version3).error.startsWith("protocol version"));
    EXPECT_FALSE(decode_fit(QByteArray()).complete);
    const FitDecodeResult missing = read_fit("/nonexistent/a.fit");
    EXPECT_FALSE(missing.opened);
}

TEST(FitReader, CompressedTimestampsRollOver) {
    // header, one definition of local type 0 (record: heart_rate), a full timestamp message,
    // then compressed headers with offsets 30, 2 (rolled over) and 3
    QByteArray d;
    auto u8 = [&](int v) { d.append(char(v)); };
    // Multi-byte values go low byte first, matching the 0 in the architecture byte of both
    // definitions; 20 becomes 14 00 in hex.
    auto u16 = [&](int v) { u8(v & 0xff), u8((v >> 8) & 0xff); };
    auto u32 = [&](uint32_t v) { u16(int(v & 0xffff)), u16(int(v >> 16)); };
    // definition local 0: record 20, fields timestamp(253,4,0x86) hr(3,1,2)
    u8(0x40), u8(0), u8(0), u16(20), u8(2), u8(253), u8(4), u8(0x86), u8(3), u8(1), u8(2);
    // definition local 1: record 20, field hr only
    u8(0x41), u8(0), u8(0), u16(20), u8(1), u8(3), u8(1), u8(2);
    // A normal header for local type 0. Its full timestamp is the base for the compressed ones
    // that follow.
    u8(0x00), u32(1000), u8(90); // 1000 = 0x3E8, low five bits 8
    // Bit 0x80 marks a compressed header, 0x20 selects local type 1, and the low five bits carry
    // the time. 1000 is 31 * 32 + 8; since 30 is not below 8, the time stays in the same block of
    // 32: 992 + 30.
    u8(0x80 | 0x20 | 30), u8(91); // local 1, offset 30 -> 1022
    u8(0x80 | 0x20 | 2), u8(92);  // offset 2 < 30 -> 1024 + 2 = 1026
    // 3 is not below the previous offset 2, so there is no further rollover: 1024 + 3.
    u8(0x80 | 0x20 | 3), u8(93);  // 1027
    QByteArray file;
    // The short 12-byte header has no checksum of its own: length, protocol version, then two
    // bytes of profile version.
    file.append(char(12)), file.append(char(0x20)), file.append(char(0)), file.append(char(0));
    const uint32_t size = uint32_t(d.size());
    // The size covers the messages alone, 33 bytes here, without the header and the final
    // checksum; the whole file is 47 bytes long.
    for (int i = 0; i < 4; ++i)
        file.append(char((size >> (8 * i)) & 0xff));
    file.append(".FIT");
    file.append(d);
    // Taken over header and data together, so it has to be computed after both are in place and
    // before its own two bytes are added.
    const uint16_t crc = fit_crc(reinterpret_cast<const uint8_t *>(file.constData()), std::size_t(file.size()));
    file.append(char(crc & 0xff)), file.append(char(crc >> 8));
    const FitDecodeResult r = decode_fit(file);
    ASSERT_TRUE(r.complete) << r.error.toStdString();
    ASSERT_EQ(r.records.size(), 4u);
    EXPECT_EQ(r.records[0].timestamp, 1000u);
    EXPECT_EQ(r.records[1].timestamp, 1022u);
    EXPECT_EQ(r.records[2].timestamp, 1026u);
    EXPECT_EQ(r.records[3].timestamp, 1027u);
    // The heart rate of the last message shows that compressed headers also pick the right
    // definition, the one with a single field.
    EXPECT_EQ(r.records[3].heartRate, 93);
    // records without a position are no samples
    EXPECT_TRUE(import_recording_bytes(file, true).samples.empty());
}
