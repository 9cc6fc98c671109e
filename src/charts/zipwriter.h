#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>

#include <memory>

class QIODevice;
struct z_stream_s;

namespace kelvora {

// A ZIP archive written to a seekable device one deflated entry after the
// other. An entry's bytes are compressed as they come, so no entry is ever
// held in memory whole; its local header is written first and its CRC-32
// and sizes are filled in when the entry ends. No Zip64: an archive, and
// every entry in it, stays under 4 GiB, and anything larger is refused
// with an error instead of being written wrongly.
//
// Every call returns false once anything has failed; errorString() then
// gives the first reason (for a failed write, the device's own, such as
// "No space left on device").
class ZipWriter
{
public:
    // `level` is zlib's compression level (0 stores, 1 is fastest, 9 smallest).
    ZipWriter(QIODevice *device, int level);
    ~ZipWriter();
    ZipWriter(const ZipWriter &) = delete;
    ZipWriter &operator=(const ZipWriter &) = delete;

    bool beginEntry(const QByteArray &name);
    bool write(const char *data, qsizetype size);
    bool write(const QByteArray &data) { return write(data.constData(), data.size()); }
    bool endEntry();
    // A whole entry at once.
    bool addEntry(const QByteArray &name, const QByteArray &data);
    // The central directory and its end record; the archive is complete
    // when this returns true.
    bool finish();

    QString errorString() const { return m_error; }

private:
    struct Entry
    {
        QByteArray name;
        quint32 crc = 0;
        quint64 compressedSize = 0;
        quint64 size = 0;
        quint64 headerOffset = 0;
    };

    bool fail(const QString &why);
    bool deflateInput(const char *data, qsizetype size, int flush);
    bool writeAll(const char *data, qint64 size);
    bool flushBuffer();
    bool put(const QByteArray &bytes);
    bool patchHeader(const Entry &e);

    QIODevice *m_device;
    std::unique_ptr<z_stream_s> m_stream;
    bool m_streamReady = false;
    QString m_error;
    QByteArray m_buffer;     // compressed bytes not yet on the device
    qsizetype m_used = 0;    // bytes of m_buffer in use
    quint64 m_flushed = 0;   // bytes of the archive already on the device
    QVector<Entry> m_entries;
    bool m_inEntry = false;
    bool m_finished = false;
    quint16 m_dosTime = 0;
    quint16 m_dosDate = 0;
};

} // namespace kelvora
