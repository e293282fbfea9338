#pragma once
// Extracts are often downloaded compressed (.osm.gz, .osm.bz2). DecompressingDevice reads such a
// file as the plain text the streaming reader expects, without unpacking it to disk first.
#include <QIODevice>

#include <memory>

class DecompressingDevice : public QIODevice {
public:
    enum class Format { Gzip, Bzip2 };
    // Reads from `source` (opened for reading, owned by the caller). Concatenated streams, as
    // parallel compressors write them, are read one after the other.
    DecompressingDevice(QIODevice &source, Format format);
    ~DecompressingDevice() override;

    bool isSequential() const override { return true; }
    // Set when the compressed data is damaged or ends inside a stream.
    bool damaged() const { return damaged_; }

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    struct Codec;
    bool fill();
    void fail(const QString &why);

    QIODevice &source_;
    std::unique_ptr<Codec> codec_;
    std::unique_ptr<char[]> in_;
    qint64 inFill_ = 0, inPos_ = 0;
    bool sourceDone_ = false, streamEnded_ = false, finished_ = false, damaged_ = false;
    qint64 compressedRead_ = 0;
};

// The format of a file name: Gzip for ".gz", Bzip2 for ".bz2"; false for anything else.
bool compression_of(const QString &path, DecompressingDevice::Format &format);
