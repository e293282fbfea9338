/*
 * Turns a gzip or bzip2 source into a sequential stream of plain bytes behind QIODevice. Each read
 * pulls compressed chunks from the source into one buffer, lends that buffer to the codec and lets
 * it write straight into the caller's memory. The codec hides which of the two libraries is at
 * work and is restarted for each further stream in the source. A failure at any point ends reading
 * for good.
 */
#include "network/compressed_input.h"

#include <bzlib.h>
#include <zlib.h>

#include <cstring>

namespace {
constexpr qint64 kInputChunk = 1 << 18;
}

struct DecompressingDevice::Codec {
    Format format;
    z_stream z{};
    bz_stream bz{};
    bool open = false;

    explicit Codec(Format f) : format(f) {}
    ~Codec() { end(); }

    // Also restarts a codec in use: end() must free the library's state before the struct is
    // zeroed. Zeroing drops the input pointer and count too, so setInput() has to follow.
    bool begin() {
        end();
        if (format == Format::Gzip) {
            std::memset(&z, 0, sizeof z);
            open = inflateInit2(&z, 16 + MAX_WBITS) == Z_OK; // gzip header expected
        } else {
            std::memset(&bz, 0, sizeof bz);
            open = BZ2_bzDecompressInit(&bz, 0, 0) == BZ_OK;
        }
        return open;
    }
    // The open flag makes repeated calls harmless, so begin() and the destructor can both call it.
    void end() {
        if (!open)
            return;
        if (format == Format::Gzip)
            inflateEnd(&z);
        else
            BZ2_bzDecompressEnd(&bz);
        open = false;
    }
    // The library keeps the pointer and copies nothing, so the buffer must stay unchanged until
    // inputLeft() is 0.
    void setInput(char *p, unsigned n) {
        if (format == Format::Gzip) {
            z.next_in = reinterpret_cast<Bytef *>(p);
            z.avail_in = n;
        } else {
            bz.next_in = p;
            bz.avail_in = n;
        }
    }
    unsigned inputLeft() const { return format == Format::Gzip ? z.avail_in : bz.avail_in; }
    // Decompresses into out; returns the bytes produced, -1 on damaged data; `ended` is set at
    // the end of a stream.
    qint64 run(char *out, unsigned room, bool &ended) {
        ended = false;
        if (format == Format::Gzip) {
            z.next_out = reinterpret_cast<Bytef *>(out);
            z.avail_out = room;
            const int rc = inflate(&z, Z_NO_FLUSH);
            // Z_BUF_ERROR only means that no progress was possible; readData() decides whether
            // that is damage.
            if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
                return -1;
            ended = rc == Z_STREAM_END;
            return qint64(room - z.avail_out);
        }
        bz.next_out = out;
        bz.avail_out = room;
        const int rc = BZ2_bzDecompress(&bz);
        if (rc != BZ_OK && rc != BZ_STREAM_END)
            return -1;
        ended = rc == BZ_STREAM_END;
        return qint64(room - bz.avail_out);
    }
};

DecompressingDevice::DecompressingDevice(QIODevice &source, Format format)
    : source_(source), codec_(std::make_unique<Codec>(format)), in_(new char[kInputChunk]) {
    open(QIODevice::ReadOnly);
    // On failure the device stays open, but finished_ makes every readData() return -1.
    if (!codec_->begin())
        fail(QStringLiteral("cannot start the decompressor"));
}

// Defined here because the unique_ptr needs the complete Codec to delete it.
DecompressingDevice::~DecompressingDevice() = default;

void DecompressingDevice::fail(const QString &why) {
    damaged_ = true;
    finished_ = true;
    setErrorString(why);
}

// Returns true when unread bytes are buffered. Overwriting the buffer is allowed because
// readData() calls this only after the codec has used up its input.
bool DecompressingDevice::fill() {
    if (inPos_ < inFill_ || sourceDone_)
        return inPos_ < inFill_;
    const qint64 n = source_.read(in_.get(), kInputChunk);
    if (n <= 0) {
        sourceDone_ = true;
        return false;
    }
    inFill_ = n;
    inPos_ = 0;
    compressedRead_ += n;
    return true;
}

qint64 DecompressingDevice::readData(char *data, qint64 maxSize) {
    qint64 produced = 0;
    while (!finished_ && produced < maxSize) {
        if (codec_->inputLeft() == 0) {
            if (produced > 0)
                break; // hand over what there is before reading more input
            // An empty source lands here as well and counts as damaged, since no stream has ended
            // yet.
            if (!fill()) {
                // the file ended: fine only between streams
                if (!streamEnded_)
                    fail(QStringLiteral("the compressed data ends inside a stream"));
                finished_ = true;
                break;
            }
            // Restarting waits until more input has arrived, so a source that stops right after a
            // stream ends normally.
            if (streamEnded_) { // another stream follows
                if (!codec_->begin()) {
                    fail(QStringLiteral("cannot start the decompressor"));
                    break;
                }
                streamEnded_ = false;
            }
            codec_->setInput(in_.get() + inPos_, unsigned(inFill_ - inPos_));
            inPos_ = inFill_;
        }
        bool ended = false;
        // The libraries count in unsigned int, so a 3 GiB request is served in steps of at most 1
        // GiB.
        const unsigned room = unsigned(std::min<qint64>(maxSize - produced, 1 << 30));
        const unsigned before = codec_->inputLeft();
        const qint64 n = codec_->run(data + produced, room, ended);
        // Neither output, nor stream end, nor consumed input: another call would loop forever.
        // Consuming input without output, as in a header, is progress.
        if (n < 0 || (n == 0 && !ended && codec_->inputLeft() == before)) {
            fail(QStringLiteral("the compressed data is damaged near byte %1").arg(compressedRead_));
            break;
        }
        produced += n;
        if (ended) {
            streamEnded_ = true;
            // bytes after the end of a stream belong to the next one
            if (const unsigned left = codec_->inputLeft(); left > 0) {
                // The unread bytes are the last ones of the buffer: with 1000 filled and 200 left,
                // the next stream starts at offset 800. The count is taken before begin() wipes
                // it.
                char *rest = in_.get() + inFill_ - left;
                if (!codec_->begin()) {
                    fail(QStringLiteral("cannot start the decompressor"));
                    break;
                }
                streamEnded_ = false;
                codec_->setInput(rest, left);
            }
        }
    }
    // Bytes produced before a failure are still delivered; the next call then returns -1. A normal
    // end gives -1 too, and damaged() tells them apart.
    return produced > 0 ? produced : -1;
}

// The suffix match is case-sensitive, and format is left untouched when false is returned.
bool compression_of(const QString &path, DecompressingDevice::Format &format) {
    if (path.endsWith(QLatin1String(".gz"))) {
        format = DecompressingDevice::Format::Gzip;
        return true;
    }
    if (path.endsWith(QLatin1String(".bz2"))) {
        format = DecompressingDevice::Format::Bzip2;
        return true;
    }
    return false;
}
