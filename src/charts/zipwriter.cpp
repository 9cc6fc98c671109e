/*
 * Writes a ZIP archive of deflated entries to a seekable device through one fixed buffer.
 * beginEntry() puts out a header with empty sizes, write() compresses data behind it, and
 * endEntry() goes back to fill in the CRC and sizes; finish() then writes the central directory
 * from the list of entries. m_flushed counts the bytes already on the device and m_used those
 * waiting in the buffer, so their sum is the current offset in the archive. The first error is
 * kept in m_error and makes the later calls return false.
 */
#include "charts/zipwriter.h"

#include <QDateTime>
#include <QIODevice>

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace kelvora {

namespace {

// Holds headers and compressed data alike. It must be larger than the longest local header, 30 +
// 65535 bytes, for patchHeader() to find a header in one piece.
constexpr qsizetype kBufferSize = 256 * 1024;
constexpr quint32 kLocalHeaderSignature = 0x04034b50;
constexpr quint32 kCentralHeaderSignature = 0x02014b50;
constexpr quint32 kEndSignature = 0x06054b50;
// Size of the local header without its name. endEntry() uses it to find where the data starts, so
// it must match the fields written in beginEntry().
constexpr int kLocalHeaderSize = 30;
constexpr quint16 kVersion = 20; // 2.0: deflate
constexpr quint16 kDeflated = 8;
// 0xFFFFFFFF and 0xFFFF in a size, offset or count mean "see the Zip64
// record", which this writer does not write.
constexpr quint64 kMax32 = 0xFFFFFFFEu;
constexpr qsizetype kMaxEntries = 0xFFFE;
// zlib counts in unsigned int; larger inputs go in pieces.
constexpr qsizetype kMaxPiece = qsizetype(1) << 30;

// ZIP stores numbers with the low byte first, whatever the machine's order: 20 becomes the bytes
// 14 00 in hex.
void put16(QByteArray &out, quint16 v)
{
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>(v >> 8);
}

void put32(QByteArray &out, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Same byte order as put32(), but over existing bytes, for fields that are filled in later.
void set32(char *at, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

} // namespace

ZipWriter::ZipWriter(QIODevice *device, int level)
    : m_device(device), m_stream(std::make_unique<z_stream_s>())
{
    // zlib reads the allocator fields during initialisation; zero there selects its own allocator.
    std::memset(m_stream.get(), 0, sizeof(z_stream_s));
    // Raw deflate (negative window bits): ZIP keeps its own CRC and sizes.
    if (deflateInit2(m_stream.get(), std::clamp(level, 0, 9), Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        fail(QStringLiteral("the compressor could not be started"));
    else
        m_streamReady = true;
    // The size stays fixed from here on and serves as the capacity, while m_used tells how much is
    // filled.
    m_buffer.resize(kBufferSize);

    // MS-DOS date and time of the entries: local time, two-second steps,
    // nothing before 1980.
    const QDateTime now = QDateTime::currentDateTime();
    const QDate d = now.date();
    const QTime t = now.time();
    // The year has seven bits counted from 1980, hence the limit of 2107. As an example of the
    // time, 13:45:31 is stored as 13, 45 and 15, which reads back as 13:45:30.
    if (d.year() >= 1980 && d.year() <= 2107) {
        m_dosDate = static_cast<quint16>(((d.year() - 1980) << 9) | (d.month() << 5) | d.day());
        m_dosTime = static_cast<quint16>((t.hour() << 11) | (t.minute() << 5) | (t.second() / 2));
    } else {
        m_dosDate = (1 << 5) | 1; // 1980-01-01
    }
}

// Releases the compressor only. Buffered bytes are not written, so an archive without a successful
// finish() has no directory.
ZipWriter::~ZipWriter()
{
    if (m_streamReady)
        deflateEnd(m_stream.get());
}

bool ZipWriter::fail(const QString &why)
{
    if (m_error.isEmpty())
        m_error = why;
    return false;
}

// Writes at the device's current position and leaves m_flushed alone; the callers count the bytes,
// except where patchHeader() overwrites old ones.
bool ZipWriter::writeAll(const char *data, qint64 size)
{
    // A write that stops short (a file-size limit, a disk filling up) is
    // tried again for the rest, which then fails with the system's reason.
    while (size > 0) {
        const qint64 written = m_device->write(data, size);
        if (written <= 0) {
            const QString reason = m_device->errorString();
            return fail(reason.isEmpty() ? QStringLiteral("the file could not be written") : reason);
        }
        data += written;
        size -= written;
    }
    return true;
}

bool ZipWriter::flushBuffer()
{
    if (!m_error.isEmpty())
        return false;
    if (m_used == 0)
        return true;
    if (!writeAll(m_buffer.constData(), m_used))
        return false;
    // Counted only after the whole buffer is out, so the sum of m_flushed and m_used stays the
    // same across a flush.
    m_flushed += static_cast<quint64>(m_used);
    m_used = 0;
    return true;
}

bool ZipWriter::put(const QByteArray &bytes)
{
    if (!m_error.isEmpty())
        return false;
    // Flushed first when the bytes do not fit, which keeps them in order and keeps a small block
    // in one piece. A block larger than the buffer always passes here too, so the direct write
    // below follows an emptied buffer.
    if (m_used + bytes.size() > m_buffer.size() && !flushBuffer())
        return false;
    if (bytes.size() > m_buffer.size()) {
        if (!writeAll(bytes.constData(), bytes.size()))
            return false;
        m_flushed += static_cast<quint64>(bytes.size());
        return true;
    }
    std::memcpy(m_buffer.data() + m_used, bytes.constData(), static_cast<size_t>(bytes.size()));
    m_used += bytes.size();
    return true;
}

bool ZipWriter::beginEntry(const QByteArray &name)
{
    if (!m_error.isEmpty())
        return false;
    if (m_inEntry || m_finished)
        return fail(QStringLiteral("an archive entry was begun out of turn"));
    if (name.isEmpty() || name.size() > 0xFFFF)
        return fail(QStringLiteral("an archive entry has no usable name"));
    if (m_entries.size() >= kMaxEntries)
        return fail(QStringLiteral("too many entries for an archive"));
    Entry e;
    e.name = name;
    // Taken before the header is put out, so it is the offset of the signature. The directory and
    // patchHeader() both depend on it.
    e.headerOffset = m_flushed + static_cast<quint64>(m_used);
    if (e.headerOffset > kMax32)
        return fail(QStringLiteral("the archive grew too large"));
    // CRC-32 and sizes stay zero until the entry ends.
    QByteArray h;
    h.reserve(kLocalHeaderSize + name.size());
    put32(h, kLocalHeaderSignature);
    put16(h, kVersion);
    put16(h, 0); // flags
    put16(h, kDeflated);
    put16(h, m_dosTime);
    put16(h, m_dosDate);
    put32(h, 0); // CRC-32
    put32(h, 0); // compressed size
    put32(h, 0); // size
    put16(h, static_cast<quint16>(name.size()));
    put16(h, 0); // extra field
    h += name;
    if (!put(h))
        return false;
    // Added only once the header is accepted; write() and endEntry() work on the last entry of the
    // list.
    m_entries.append(e);
    m_inEntry = true;
    return true;
}

// Feeds one piece to zlib and collects the output in the buffer, flushing it whenever it is full.
// With Z_FINISH it goes on until zlib reports the end of the stream.
bool ZipWriter::deflateInput(const char *data, qsizetype size, int flush)
{
    z_stream_s *z = m_stream.get();
    z->next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data));
    z->avail_in = static_cast<uInt>(size);
    for (;;) {
        if (m_used == m_buffer.size() && !flushBuffer())
            return false;
        // Compressed data goes straight into the free part of the buffer, and the fall in
        // avail_out tells how much was added.
        z->next_out = reinterpret_cast<Bytef *>(m_buffer.data() + m_used);
        z->avail_out = static_cast<uInt>(m_buffer.size() - m_used);
        const uInt room = z->avail_out;
        const int rc = deflate(z, flush);
        m_used += static_cast<qsizetype>(room - z->avail_out);
        if (rc == Z_STREAM_END)
            return true;
        // Z_BUF_ERROR only says that no progress was possible. It occurs when the last round
        // filled the buffer exactly and zlib has nothing more to give, so the loop takes it as
        // normal.
        if (rc != Z_OK && rc != Z_BUF_ERROR)
            return fail(QStringLiteral("the compressor failed (%1)").arg(rc));
        // Without Z_FINISH, done when the input is taken and output had room.
        if (flush != Z_FINISH && z->avail_in == 0 && z->avail_out != 0)
            return true;
    }
}

bool ZipWriter::write(const char *data, qsizetype size)
{
    if (!m_error.isEmpty())
        return false;
    if (!m_inEntry)
        return fail(QStringLiteral("archive data outside an entry"));
    Entry &e = m_entries.last();
    while (size > 0) {
        const qsizetype piece = std::min(size, kMaxPiece);
        // CRC and size cover the uncompressed data and run on over several calls, starting from
        // zero for each entry.
        e.crc = static_cast<quint32>(
            crc32(e.crc, reinterpret_cast<const Bytef *>(data), static_cast<uInt>(piece)));
        e.size += static_cast<quint64>(piece);
        // Checked before the piece is compressed, so an entry past the 32-bit limit fails early
        // and not after it has been written.
        if (e.size > kMax32)
            return fail(QStringLiteral("an archive entry grew too large"));
        if (!deflateInput(data, piece, Z_NO_FLUSH))
            return false;
        data += piece;
        size -= piece;
    }
    return true;
}

bool ZipWriter::patchHeader(const Entry &e)
{
    char fields[12];
    set32(fields, e.crc);
    set32(fields + 4, static_cast<quint32>(e.compressedSize));
    set32(fields + 8, static_cast<quint32>(e.size));
    // The CRC field follows 14 bytes: the signature with 4, then version, flags, method, time and
    // date with 2 each. The two sizes come right behind it.
    const quint64 at = e.headerOffset + 14;
    if (e.headerOffset >= m_flushed) {
        // The header is still in the buffer (a header goes in whole, and the
        // buffer goes out whole).
        std::memcpy(m_buffer.data() + (at - m_flushed), fields, sizeof fields);
        return true;
    }
    // The buffer goes out first so that m_flushed is the end of the archive, the place to return
    // to afterwards. Offsets are used as device positions, so the archive must start at position
    // 0.
    if (!flushBuffer())
        return false;
    if (!m_device->seek(static_cast<qint64>(at)))
        return fail(m_device->errorString());
    if (!writeAll(fields, sizeof fields))
        return false;
    // Without the return, the next flush would overwrite the entry's data.
    if (!m_device->seek(static_cast<qint64>(m_flushed)))
        return fail(m_device->errorString());
    return true;
}

bool ZipWriter::endEntry()
{
    if (!m_error.isEmpty())
        return false;
    if (!m_inEntry)
        return fail(QStringLiteral("an archive entry was ended out of turn"));
    // No input is left; this makes zlib put out what it still holds and the end of the stream, so
    // it must precede the size calculation.
    if (!deflateInput(nullptr, 0, Z_FINISH))
        return false;
    Entry &e = m_entries.last();
    const quint64 dataStart = e.headerOffset + kLocalHeaderSize + static_cast<quint64>(e.name.size());
    // With the header at offset 100 and a name of 10 bytes the data starts at 140; if the archive
    // now ends at 500, the compressed size is 360.
    e.compressedSize = m_flushed + static_cast<quint64>(m_used) - dataStart;
    if (e.compressedSize > kMax32)
        return fail(QStringLiteral("an archive entry grew too large"));
    // Keeps the compressor's settings and memory but forgets the data, so the next entry can be
    // unpacked independently.
    if (deflateReset(m_stream.get()) != Z_OK)
        return fail(QStringLiteral("the compressor could not be reset"));
    m_inEntry = false;
    return patchHeader(e);
}

bool ZipWriter::addEntry(const QByteArray &name, const QByteArray &data)
{
    return beginEntry(name) && write(data) && endEntry();
}

bool ZipWriter::finish()
{
    if (!m_error.isEmpty())
        return false;
    if (m_inEntry || m_finished)
        return fail(QStringLiteral("the archive was finished out of turn"));
    // The directory starts at the current end of the archive, so this is read before any of it is
    // put out.
    const quint64 directoryOffset = m_flushed + static_cast<quint64>(m_used);
    QByteArray dir;
    for (const Entry &e : std::as_const(m_entries)) {
        // Repeats the values of the local header, with the entry's offset added. Readers find
        // entries through this directory, so both must agree.
        put32(dir, kCentralHeaderSignature);
        put16(dir, kVersion); // made by: MS-DOS attributes, 2.0
        put16(dir, kVersion);
        put16(dir, 0);
        put16(dir, kDeflated);
        put16(dir, m_dosTime);
        put16(dir, m_dosDate);
        put32(dir, e.crc);
        put32(dir, static_cast<quint32>(e.compressedSize));
        put32(dir, static_cast<quint32>(e.size));
        put16(dir, static_cast<quint16>(e.name.size()));
        put16(dir, 0); // extra field
        put16(dir, 0); // comment
        put16(dir, 0); // disk
        put16(dir, 0); // internal attributes
        put32(dir, 0); // external attributes
        put32(dir, static_cast<quint32>(e.headerOffset));
        dir += e.name;
    }
    // Measured before the end record is appended to the same array, because the size must not
    // include that record.
    const quint64 directorySize = static_cast<quint64>(dir.size());
    if (directoryOffset > kMax32 || directorySize > kMax32)
        return fail(QStringLiteral("the archive grew too large"));
    put32(dir, kEndSignature);
    put16(dir, 0); // this disk
    put16(dir, 0); // disk of the directory
    // The count is written twice, for this disk and for the whole archive, which are the same
    // here.
    put16(dir, static_cast<quint16>(m_entries.size()));
    put16(dir, static_cast<quint16>(m_entries.size()));
    put32(dir, static_cast<quint32>(directorySize));
    put32(dir, static_cast<quint32>(directoryOffset));
    put16(dir, 0); // comment
    // The flush is what brings the last bytes to the device; m_finished is set only when it
    // succeeds.
    if (!put(dir) || !flushBuffer())
        return false;
    m_finished = true;
    return true;
}

} // namespace kelvora
