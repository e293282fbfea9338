#pragma once
// Decoder of FIT files (the binary format of bike computers and sports watches): file
// headers, definition and data messages, compressed-timestamp headers, developer fields (read
// past), the CRC of every file, several files chained in one. Keeps the record messages and
// the product of the file_id message; every other message is read past.
#include "formats/read_report.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

// Seconds from 1970-01-01 to the FIT epoch 1989-12-31 00:00:00 UTC.
inline constexpr int64_t kFitEpochOffset = 631065600;
inline constexpr qint64 kFitMaxBytes = 256ll << 20;

inline constexpr int32_t kFitInvalidSint32 = 0x7fffffff;

// One record message as stored; absent fields keep the protocol's invalid values.
struct FitRecord {
    uint32_t timestamp = 0xffffffffu; // seconds since the FIT epoch
    int32_t lat = kFitInvalidSint32;  // semicircles
    int32_t lon = kFitInvalidSint32;
    uint16_t altitude = 0xffff;              // raw: m = raw / 5 - 500
    uint32_t enhancedAltitude = 0xffffffffu; // raw: m = raw / 5 - 500
    uint16_t speed = 0xffff;                 // raw: m/s = raw / 1000
    uint32_t enhancedSpeed = 0xffffffffu;    // raw: m/s = raw / 1000
    uint32_t distance = 0xffffffffu;         // raw: m = raw / 100
    uint8_t heartRate = 0xff;
    uint8_t cadence = 0xff;
    uint16_t power = 0xffff;
    int8_t temperature = 0x7f; // deg C
};

// The scaled values of a record; none where the device left the field invalid. The enhanced
// fields (32 bits) win over the plain ones where a device writes both.
double fit_degrees(int32_t semicircles);
std::optional<double> fit_altitude_m(const FitRecord &r);
std::optional<double> fit_speed_mps(const FitRecord &r);
std::optional<double> fit_distance_m(const FitRecord &r);

struct FitDecodeResult : ReadReport {
    std::vector<FitRecord> records;
    int files = 0;          // files decoded in the chain (also a partly read one)
    int product = -1;       // product of the last file_id message, -1 none
};

// Decoding stops at the end of the data, at a CRC mismatch, at a header without ".FIT", at a
// protocol major version above 2 and at damaged data; what was read before stays.
FitDecodeResult decode_fit(const QByteArray &bytes);
FitDecodeResult read_fit(const QString &path);

// CRC-16 as the FIT protocol computes it (poly 0xA001, start 0).
uint16_t fit_crc(const uint8_t *data, std::size_t size, uint16_t crc = 0);
