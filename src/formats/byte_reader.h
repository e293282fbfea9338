/*
 * Reads and writes arithmetic values as little-endian bytes, whatever the byte order of the host.
 * The reader walks a borrowed buffer with one position that its checks keep within 0 to size; the
 * writer appends to a byte array that it owns.
 */
#pragma once
// Bounds-checked little-endian reading from a byte buffer. A read past the end fails and
// leaves the position where it was, so a reader can stop cleanly on truncated data.
#include <QByteArray>

#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

// Holds a bare pointer, so the buffer must outlive the reader and stay unmodified while it is in
// use.
class ByteReader {
public:
    ByteReader(const char *data, std::size_t size) : data_(reinterpret_cast<const std::uint8_t *>(data)), size_(size) {}
    explicit ByteReader(const QByteArray &bytes) : ByteReader(bytes.constData(), std::size_t(bytes.size())) {}

    std::size_t pos() const { return pos_; }
    std::size_t size() const { return size_; }
    // Cannot wrap below zero, because pos_ stays at or below size_.
    std::size_t remaining() const { return size_ - pos_; }
    bool atEnd() const { return pos_ >= size_; }
    const std::uint8_t *here() const { return data_ + pos_; }

    bool skip(std::size_t n) {
        // Comparing with the remainder avoids computing pos_ + n, which could overflow for a huge
        // n.
        if (n > remaining())
            return false;
        pos_ += n;
        return true;
    }
    bool seek(std::size_t p) {
        // Seeking to exactly size_ is allowed and leaves the reader at its end.
        if (p > size_)
            return false;
        pos_ = p;
        return true;
    }

    // Integers and IEEE floats, little-endian.
    template <class T> bool read(T &value) {
        static_assert(std::is_arithmetic_v<T>);
        // Checked before anything is stored, so a failed read leaves value unchanged too.
        if (sizeof(T) > remaining())
            return false;
        using U = std::conditional_t<sizeof(T) == 1, std::uint8_t,
                                     std::conditional_t<sizeof(T) == 2, std::uint16_t,
                                                        std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>>>;
        U u = 0;
        // Byte i supplies bits 8i and up: the bytes 34 12 (hex) give 0x1234.
        for (std::size_t i = 0; i < sizeof(T); ++i)
            u |= U(U(data_[pos_ + i]) << (8 * i));
        // Copying the bits keeps floats exact, where a cast would convert the number.
        std::memcpy(&value, &u, sizeof(T));
        pos_ += sizeof(T);
        return true;
    }

private:
    const std::uint8_t *data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// Appends integers and IEEE floats little-endian.
class ByteWriter {
public:
    QByteArray bytes;
    template <class T> void write(T value) {
        static_assert(std::is_arithmetic_v<T>);
        using U = std::conditional_t<sizeof(T) == 1, std::uint8_t,
                                     std::conditional_t<sizeof(T) == 2, std::uint16_t,
                                                        std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>>>;
        U u;
        std::memcpy(&u, &value, sizeof(T));
        char b[sizeof(T)];
        // Shifting the integer, rather than copying its memory, puts the low byte first on any
        // host.
        for (std::size_t i = 0; i < sizeof(T); ++i)
            b[i] = char((u >> (8 * i)) & 0xff);
        bytes.append(b, int(sizeof(T)));
    }
};
