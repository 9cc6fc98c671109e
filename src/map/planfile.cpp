/*
 * Loads a drawing's text within limits on size and element count. readSvg() checks the file's
 * size, reads it, unpacks it through gunzip() if its first bytes are those of gzip, then walks the
 * XML to count elements. The caller's text is set only after all of these pass; otherwise the
 * error holds a sentence for the user. imageBytes() works out a picture's memory from its
 * dimensions alone.
 */
#include "map/planfile.h"

#include <QFile>
#include <QXmlStreamReader>

#include <zlib.h>

namespace kelvora::map::planfile {

namespace {

// Rounds up, so a file one byte over 32 MB is reported as 33 MB and not as equal to the limit it
// broke.
QString megabytes(qint64 bytes)
{
    return QString::number((bytes + (1 << 20) - 1) >> 20);
}

// Unpacks gzip data, stopping once more than `limit` bytes come out.
bool gunzip(const QByteArray &packed, qint64 limit, QByteArray *out, bool *tooBig)
{
    *tooBig = false;
    z_stream z {};
    // Adding 16 to the window bits makes zlib expect a gzip header and trailer instead of its own
    // format.
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK)
        return false;
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(packed.constData()));
    z.avail_in = static_cast<uInt>(packed.size());
    char buffer[64 * 1024];
    int r = Z_OK;
    while (r != Z_STREAM_END) {
        z.next_out = reinterpret_cast<Bytef *>(buffer);
        z.avail_out = sizeof buffer;
        r = inflate(&z, Z_NO_FLUSH);
        // inflate() returns Z_BUF_ERROR when it can make no progress, so input that ends early
        // also leaves the loop here.
        if (r != Z_OK && r != Z_STREAM_END) {
            inflateEnd(&z);
            return false;
        }
        const qsizetype n = static_cast<qsizetype>(sizeof buffer - z.avail_out);
        // Tested before the append, so `out` never grows past the limit, however far a small file
        // would expand.
        if (out->size() + n > limit) {
            *tooBig = true;
            inflateEnd(&z);
            return false;
        }
        out->append(buffer, n);
        if (r == Z_OK && n == 0 && z.avail_in == 0) {
            inflateEnd(&z);
            return false; // cut short
        }
    }
    inflateEnd(&z);
    return true;
}

} // namespace

bool isSvg(const QString &path)
{
    const QString p = path.toLower();
    return p.endsWith(QLatin1String(".svg")) || p.endsWith(QLatin1String(".svgz"));
}

qint64 imageBytes(qint64 width, qint64 height, int bitsPerPixel)
{
    // Each row is padded to a multiple of 32 bits: 10 pixels of 24 bits are 240 bits, which take 8
    // words or 32 bytes.
    return (width * bitsPerPixel + 31) / 32 * 4 * height;
}

bool readSvg(const QString &path, QByteArray *text, QString *error)
{
    QFile f(path);
    const bool packed = path.toLower().endsWith(QLatin1String(".svgz"));
    // A .svgz is exempt because its packed size does not tell its unpacked one; gunzip() bounds
    // that. A missing file has size 0 and fails at the open below, with the system's reason.
    if (!packed && f.size() > kMaxSvgBytes) {
        *error = QStringLiteral("The drawing %1 holds %2 MB of text; plans are taken up to %3 MB, since a drawing "
                                "is drawn anew at every zoom. Simplify it, or save the plan as a PNG picture.")
                     .arg(path, megabytes(f.size()), megabytes(kMaxSvgBytes));
        return false;
    }
    if (!f.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("The plan %1 cannot be read: %2.").arg(path, f.errorString());
        return false;
    }
    QByteArray raw = f.readAll();
    if (f.error() != QFileDevice::NoError) {
        *error = QStringLiteral("The plan %1 cannot be read: %2.").arg(path, f.errorString());
        return false;
    }
    // The content decides, not the name: gzip data named .svg is unpacked, and plain text named
    // .svgz is held to the limit in the branch below.
    if (raw.startsWith("\x1f\x8b")) {
        QByteArray unpacked;
        bool tooBig = false;
        if (!gunzip(raw, kMaxSvgBytes, &unpacked, &tooBig)) {
            *error = tooBig ? QStringLiteral("The drawing %1 unpacks to more than %2 MB of text; plans are taken up "
                                             "to %2 MB, since a drawing is drawn anew at every zoom. Simplify it, "
                                             "or save the plan as a PNG picture.")
                                  .arg(path, megabytes(kMaxSvgBytes))
                            : QStringLiteral("The drawing %1 is not a complete compressed SVG file.").arg(path);
            return false;
        }
        raw = std::move(unpacked);
    } else if (raw.size() > kMaxSvgBytes) {
        *error = QStringLiteral("The drawing %1 holds %2 MB of text; plans are taken up to %3 MB, since a drawing "
                                "is drawn anew at every zoom. Simplify it, or save the plan as a PNG picture.")
                     .arg(path, megabytes(raw.size()), megabytes(kMaxSvgBytes));
        return false;
    }
    // Counted before the SVG reader builds its tree, which takes far more
    // memory per element than the text.
    QXmlStreamReader xml(raw);
    int elements = 0;
    // atEnd() also turns true at a parse error, so broken XML ends the count and its text is still
    // returned.
    while (!xml.atEnd()) {
        if (xml.readNext() == QXmlStreamReader::StartElement && ++elements > kMaxSvgElements) {
            *error = QStringLiteral("The drawing %1 has more than %2 elements; plans are taken up to %2, since a "
                                    "drawing is drawn anew, element by element, at every zoom. Simplify it, or "
                                    "save the plan as a PNG picture.")
                         .arg(path)
                         .arg(kMaxSvgElements);
            return false;
        }
    }
    *text = std::move(raw);
    return true;
}

} // namespace kelvora::map::planfile
