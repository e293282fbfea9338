/*
 * Walks a chain of FIT files held in one buffer: for each file it checks the header, decodes the
 * messages and then compares the trailing CRC. Definition messages fill a table of 16 local types,
 * and each data message is cut up by the entry its header names, so a definition has to come
 * before the data that uses it. wanted() picks the useful fields while a definition is read, which
 * leaves only a short list of offsets to visit per data message. Errors end the decoding through
 * r.fail, and the records gathered so far stay in the result.
 */
#include "formats/fit_reader.h"

#include "formats/byte_reader.h"

#include <array>
#include <cstring>

namespace {

constexpr uint16_t kMsgFileId = 0;
constexpr uint16_t kMsgRecord = 20;
constexpr uint8_t kFieldTimestamp = 253;

// Entry i is the CRC of the single byte i, worked out bit by bit from the low end. For i = 128
// seven plain shifts bring the set bit down to 1, and the eighth step shifts it out and leaves
// 0xA001.
std::array<uint16_t, 256> make_crc_table() {
    std::array<uint16_t, 256> t{};
    for (unsigned i = 0; i < 256; ++i) {
        uint16_t c = uint16_t(i);
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? uint16_t((c >> 1) ^ 0xA001) : uint16_t(c >> 1);
        t[i] = c;
    }
    return t;
}
const std::array<uint16_t, 256> kCrcTable = make_crc_table();

// What a data message of one local type holds for us.
enum class Target : uint8_t {
    Timestamp,
    Lat,
    Lon,
    Altitude,
    EnhancedAltitude,
    Speed,
    EnhancedSpeed,
    Distance,
    HeartRate,
    Cadence,
    Power,
    Temperature,
    Product
};

// One field to extract from a data message. The offset counts from the first byte after the record
// header; at most 255 fields of at most 255 bytes come before it, so it fits 16 bits.
struct Pick {
    uint16_t offset;
    uint8_t size;
    Target target;
};

// The layout that a definition message gives to one local type. size counts the unwanted fields
// too, because it is the distance to the next message.
struct Definition {
    bool defined = false;
    bool bigEndian = false;
    uint16_t global = 0;
    uint32_t size = 0; // bytes of one data message, developer fields included
    std::vector<Pick> picks;
};

// Reads `size` bytes as an unsigned integer in the message's byte order.
uint64_t field_value(const uint8_t *p, uint8_t size, bool bigEndian) {
    // The bytes 12 34 (hex) give 0x1234 in big-endian order, where i = 0 takes the last byte, and
    // 0x3412 in little-endian order. The size must not exceed 8; wanted() lets through only 1, 2
    // and 4.
    uint64_t v = 0;
    for (uint8_t i = 0; i < size; ++i)
        v |= uint64_t(p[bigEndian ? size - 1 - i : i]) << (8 * i);
    return v;
}

// The field we use, with the size its base type has; others are read past.
bool wanted(uint16_t global, uint8_t num, uint8_t size, Target &target) {
    // Sets the target even when the size differs, so the caller may use it only after a true
    // result. A field of an unexpected size is dropped here, but its bytes still count in the
    // message size.
    auto is = [&](Target t, uint8_t expected) {
        target = t;
        return size == expected;
    };
    // Tested before the message type, since a timestamp in any message moves the clock that later
    // records and compressed headers rely on.
    if (num == kFieldTimestamp)
        return is(Target::Timestamp, 4);
    if (global == kMsgRecord) {
        switch (num) {
        case 0:
            return is(Target::Lat, 4);
        case 1:
            return is(Target::Lon, 4);
        case 2:
            return is(Target::Altitude, 2);
        case 3:
            return is(Target::HeartRate, 1);
        case 4:
            return is(Target::Cadence, 1);
        case 5:
            return is(Target::Distance, 4);
        case 6:
            return is(Target::Speed, 2);
        case 7:
            return is(Target::Power, 2);
        case 13:
            return is(Target::Temperature, 1);
        case 73:
            return is(Target::EnhancedSpeed, 4);
        case 78:
            return is(Target::EnhancedAltitude, 4);
        default:
            return false;
        }
    }
    if (global == kMsgFileId && num == 2)
        return is(Target::Product, 2);
    return false;
}

QString at(std::size_t pos) { return QString("byte %1").arg(pos); }

} // namespace

// The full signed 32-bit range spans -180 to just under 180 degrees, so 1073741824 (2^30) gives
// 90. The invalid marker is not filtered: callers compare with kFitInvalidSint32 first.
double fit_degrees(int32_t semicircles) { return semicircles * (180.0 / 2147483648.0); }

// A raw value of 3000 gives 3000 / 5 - 500 = 100 m. The offset lets unsigned raw values express
// heights below sea level.
std::optional<double> fit_altitude_m(const FitRecord &r) {
    if (r.enhancedAltitude != 0xffffffffu)
        return r.enhancedAltitude / 5.0 - 500.0;
    if (r.altitude != 0xffff)
        return r.altitude / 5.0 - 500.0;
    return std::nullopt;
}

std::optional<double> fit_speed_mps(const FitRecord &r) {
    if (r.enhancedSpeed != 0xffffffffu)
        return r.enhancedSpeed / 1000.0;
    if (r.speed != 0xffff)
        return r.speed / 1000.0;
    return std::nullopt;
}

std::optional<double> fit_distance_m(const FitRecord &r) {
    if (r.distance == 0xffffffffu)
        return std::nullopt;
    return r.distance / 100.0;
}

// Passing an earlier result as crc continues the checksum, so two adjacent blocks give the same
// value as one call over both.
uint16_t fit_crc(const uint8_t *data, std::size_t size, uint16_t crc) {
    for (std::size_t i = 0; i < size; ++i)
        crc = uint16_t((crc >> 8) ^ kCrcTable[(crc ^ data[i]) & 0xff]);
    return crc;
}

FitDecodeResult decode_fit(const QByteArray &bytes) {
    FitDecodeResult r;
    r.opened = true;
    const auto *data = reinterpret_cast<const uint8_t *>(bytes.constData());
    const std::size_t fileSize = std::size_t(bytes.size());
    r.records.reserve(fileSize / 32); // records of a typical activity file, no regrowth
    std::size_t start = 0;
    // One pass per file of the chain. A pass ends with start just behind the file's CRC, or leaves
    // the function with an error.
    while (start < fileSize) {
        // --- file header
        if (fileSize - start < 12) {
            r.fail("file header", at(start), "unexpected end of file");
            return r;
        }
        // Header layout as used here: byte 0 its own size, byte 1 the protocol version with the
        // major number in the high four bits, bytes 4 to 7 the data size, bytes 8 to 11 the
        // signature, bytes 12 and 13 a CRC in the longer form. Multi-byte header values are
        // little-endian whatever byte order the messages choose.
        const uint8_t headerSize = data[start];
        const uint8_t protocol = data[start + 1];
        const uint32_t dataSize = uint32_t(field_value(data + start + 4, 4, false));
        if (headerSize < 12 || std::size_t(headerSize) > fileSize - start) {
            r.fail("header size", at(start), QString("%1 is not a FIT header size").arg(headerSize));
            return r;
        }
        if (std::memcmp(data + start + 8, ".FIT", 4) != 0) {
            r.fail("file type", at(start + 8), "no \".FIT\" signature");
            return r;
        }
        if ((protocol >> 4) > 2) {
            r.fail("protocol version", at(start + 1), QString("major version %1 is not supported").arg(protocol >> 4));
            return r;
        }
        // A 12-byte header has no CRC of its own, and a stored 0 means that none was computed;
        // both are accepted.
        if (headerSize >= 14) {
            const uint16_t stored = uint16_t(field_value(data + start + 12, 2, false));
            if (stored != 0 && stored != fit_crc(data + start, 12)) {
                r.fail("header CRC", at(start + 12), "does not match the header");
                return r;
            }
        }
        ++r.files;
        const std::size_t dataStart = start + headerSize;
        const std::size_t dataEnd = dataStart + dataSize;
        // The subtraction runs only when dataEnd lies within the file, so it cannot wrap. A
        // truncated file is still decoded up to its last byte, and the error is raised after the
        // record loop.
        const bool truncated = dataEnd > fileSize || fileSize - dataEnd < 2;
        const std::size_t end = std::min(dataEnd, fileSize);

        // --- records
        std::array<Definition, 16> defs;
        // The clock and the definitions start afresh with each file of the chain, so local types
        // never carry over.
        uint32_t lastTimestamp = 0;
        ByteReader in(bytes.constData(), end);
        in.seek(dataStart);
        while (!in.atEnd()) {
            const std::size_t recordAt = in.pos();
            uint8_t header = 0;
            in.read(header);
            bool compressed = false;
            uint8_t local;
            uint32_t timeOffset = 0;
            // Compressed header: bits 5 and 6 hold the local type, the low five bits a time offset
            // in seconds. 0xA5 means local type 1, offset 5.
            if (header & 0x80) {
                compressed = true;
                local = (header >> 5) & 0x3;
                timeOffset = header & 0x1f;
            } else {
                local = header & 0x0f;
                if (header & 0x40) {
                    // definition message
                    Definition d;
                    d.defined = true;
                    uint8_t reserved, arch, fieldCount;
                    uint16_t global;
                    if (!in.read(reserved) || !in.read(arch) || !in.read(global) || !in.read(fieldCount)) {
                        r.fail("definition message", at(recordAt), "unexpected end of data");
                        return r;
                    }
                    if (arch > 1) {
                        r.fail("architecture", at(recordAt + 2), QString("unknown byte order %1").arg(arch));
                        return r;
                    }
                    d.bigEndian = arch == 1;
                    // Record messages have number 20: a value read as 0x1400 in a big-endian
                    // definition is swapped to 0x0014, which is kMsgRecord.
                    d.global = d.bigEndian ? uint16_t((global >> 8) | (global << 8)) : global;
                    // Checks the room for the whole list at once, so the loop can use in.here()
                    // without testing each entry.
                    if (in.remaining() < std::size_t(fieldCount) * 3) {
                        r.fail("field definitions", at(in.pos()), "unexpected end of data");
                        return r;
                    }
                    for (uint8_t f = 0; f < fieldCount; ++f) {
                        const uint8_t *p = in.here();
                        in.skip(3);
                        Target t;
                        // The running size is the offset of the current field: three fields of 4
                        // bytes start at 0, 4 and 8. The third byte of the entry, the base type,
                        // is not consulted.
                        if (wanted(d.global, p[0], p[1], t))
                            d.picks.push_back({uint16_t(d.size), p[1], t});
                        d.size += p[1];
                    }
                    if (header & 0x20) {
                        uint8_t devCount;
                        if (!in.read(devCount) || in.remaining() < std::size_t(devCount) * 3) {
                            r.fail("developer field definitions", at(in.pos()), "unexpected end of data");
                            return r;
                        }
                        // Developer fields lie behind the normal ones in a data message, so adding
                        // their sizes leaves the picked offsets untouched.
                        for (uint8_t f = 0; f < devCount; ++f) {
                            d.size += in.here()[1];
                            in.skip(3);
                        }
                    }
                    // A later definition of the same local type replaces the whole entry, and the
                    // data messages after it follow the new layout.
                    defs[local] = std::move(d);
                    continue;
                }
            }
            // data message
            const Definition &d = defs[local];
            if (!d.defined) {
                r.fail("data message", at(recordAt), QString("local message type %1 was not defined").arg(local));
                return r;
            }
            // This one check covers each picked field, since their offsets and sizes add up to no
            // more than d.size.
            if (in.remaining() < d.size) {
                r.fail("data message", at(recordAt), "unexpected end of data");
                return r;
            }
            const uint8_t *p = in.here();
            in.skip(d.size);
            FitRecord rec;
            bool hasTimestamp = false;
            int product = -1;
            for (const Pick &pk : d.picks) {
                const uint64_t v = field_value(p + pk.offset, pk.size, d.bigEndian);
                switch (pk.target) {
                case Target::Timestamp:
                    rec.timestamp = uint32_t(v);
                    hasTimestamp = true;
                    break;
                case Target::Lat:
                    rec.lat = int32_t(uint32_t(v));
                    break;
                case Target::Lon:
                    rec.lon = int32_t(uint32_t(v));
                    break;
                case Target::Altitude:
                    rec.altitude = uint16_t(v);
                    break;
                case Target::EnhancedAltitude:
                    rec.enhancedAltitude = uint32_t(v);
                    break;
                case Target::Speed:
                    rec.speed = uint16_t(v);
                    break;
                case Target::EnhancedSpeed:
                    rec.enhancedSpeed = uint32_t(v);
                    break;
                case Target::Distance:
                    rec.distance = uint32_t(v);
                    break;
                case Target::Temperature:
                    rec.temperature = int8_t(uint8_t(v));
                    break;
                case Target::HeartRate:
                    rec.heartRate = uint8_t(v);
                    break;
                case Target::Cadence:
                    rec.cadence = uint8_t(v);
                    break;
                case Target::Power:
                    rec.power = uint16_t(v);
                    break;
                case Target::Product:
                    product = int(v);
                    break;
                }
            }
            // A valid timestamp field wins over the offset in a compressed header.
            if (hasTimestamp && rec.timestamp != 0xffffffffu) {
                lastTimestamp = rec.timestamp;
            } else if (compressed) {
                // The offset replaces the low five bits of the last time, and a smaller offset
                // means that the 32-second window has rolled over. With last time 1000030 (low
                // bits 30) and offset 3, t is first 1000003, then 1000035, five seconds later.
                uint32_t t = (lastTimestamp & ~0x1fu) | timeOffset;
                if (timeOffset < (lastTimestamp & 0x1fu))
                    t += 0x20;
                lastTimestamp = t;
                rec.timestamp = t;
            } else if (d.global == kMsgRecord) {
                // A record without its own time takes the last one of this file, or 0 if there was
                // none yet.
                rec.timestamp = lastTimestamp;
            }
            if (d.global == kMsgRecord && d.size > 0) // a record without fields holds nothing
                r.records.push_back(rec);
            else if (d.global == kMsgFileId && product >= 0)
                r.product = product;
        }
        if (truncated) {
            r.fail("file data", at(end), dataEnd > fileSize ? "the data size reaches beyond the end of the file"
                                                            : "the file CRC is missing");
            return r;
        }
        const uint16_t stored = uint16_t(field_value(data + dataEnd, 2, false));
        // The file CRC covers header and data together. A mismatch stops the chain but keeps this
        // file's records.
        if (stored != fit_crc(data + start, dataEnd - start)) {
            r.fail("file CRC", at(dataEnd), "does not match the data");
            return r;
        }
        start = dataEnd + 2;
    }
    // Reached with no files only for empty input, because a non-empty buffer either fails in the
    // loop or counts a file.
    if (r.files == 0) {
        r.fail("file header", at(0), "empty file");
        return r;
    }
    r.complete = true;
    return r;
}

FitDecodeResult read_fit(const QString &path) {
    FitDecodeResult r;
    QByteArray bytes;
    if (!read_whole_file(path, kFitMaxBytes, bytes, r))
        return r;
    return decode_fit(bytes);
}
