#pragma once
// Writes record messages as a FIT activity file, as a device would: a file header with its
// CRC, a file_id message, one definition for all records, a data message per record and the
// file CRC. Lets tests build files that real devices write only by accident.
#include "formats/byte_reader.h"
#include "formats/fit_reader.h"

#include <QByteArray>

#include <vector>

inline QByteArray encode_fit(const std::vector<FitRecord> &records, int product = 0) {
    ByteWriter d;
    auto field = [&](uint8_t num, uint8_t size, uint8_t baseType) {
        d.write(num);
        d.write(size);
        d.write(baseType);
    };
    // file_id (local 0): type activity, manufacturer Garmin, product
    d.write(uint8_t(0x40));
    d.write(uint8_t(0)), d.write(uint8_t(0)), d.write(uint16_t(0)), d.write(uint8_t(3));
    field(0, 1, 0x00), field(1, 2, 0x84), field(2, 2, 0x84);
    d.write(uint8_t(0x00)), d.write(uint8_t(4)), d.write(uint16_t(1)), d.write(uint16_t(product));
    // record (local 1)
    d.write(uint8_t(0x41));
    d.write(uint8_t(0)), d.write(uint8_t(0)), d.write(uint16_t(20)), d.write(uint8_t(12));
    field(253, 4, 0x86), field(0, 4, 0x85), field(1, 4, 0x85), field(2, 2, 0x84), field(78, 4, 0x86),
        field(3, 1, 0x02), field(4, 1, 0x02), field(7, 2, 0x84), field(6, 2, 0x84), field(73, 4, 0x86),
        field(5, 4, 0x86), field(13, 1, 0x01);
    for (const FitRecord &r : records) {
        d.write(uint8_t(0x01));
        d.write(r.timestamp), d.write(r.lat), d.write(r.lon), d.write(r.altitude),
            d.write(r.enhancedAltitude);
        d.write(r.heartRate), d.write(r.cadence), d.write(r.power), d.write(r.speed),
            d.write(r.enhancedSpeed);
        d.write(r.distance), d.write(r.temperature);
    }
    ByteWriter f;
    f.write(uint8_t(14)), f.write(uint8_t(0x20)), f.write(uint16_t(2132)), f.write(uint32_t(d.bytes.size()));
    f.bytes.append(".FIT");
    f.write(fit_crc(reinterpret_cast<const uint8_t *>(f.bytes.constData()), 12));
    f.bytes.append(d.bytes);
    f.write(fit_crc(reinterpret_cast<const uint8_t *>(f.bytes.constData()), std::size_t(f.bytes.size())));
    return f.bytes;
}
