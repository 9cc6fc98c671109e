/*
 * Checks which site plans PlanView::loadPlan() takes and which it refuses, and with what message.
 * The helpers build PNG, SVG and gzip-compressed SVG content in memory, so sizes can be set right
 * at the limits without sample files. Each test writes its content to a temporary folder and loads
 * it into a new PlanView, then looks at the plan's size or at the error text.
 */
#include "map/planfile.h"
#include "map/ui/planview.h"

#include <QApplication>
#include <QImage>
#include <QImageReader>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <zlib.h>

using namespace kelvora::map;

namespace {

// The chunk passed in is type plus data, without the length field, as PNG defines its checksum.
quint32 crcOf(const QByteArray &chunk)
{
    return static_cast<quint32>(
        crc32(0, reinterpret_cast<const Bytef *>(chunk.constData()), static_cast<uInt>(chunk.size())));
}

QByteArray be32(quint32 v)
{
    QByteArray b(4, 0);
    qToBigEndian(v, b.data());
    return b;
}

// A PNG file's beginning: signature, header chunk and the start of the
// data. Enough for a reader to tell its size and pixel format; decoding it
// fails.
QByteArray pngHeader(quint32 width, quint32 height, int bitDepth, int colourType)
{
    // Type, two sizes, depth, colour type and three zero bytes make 17 bytes. The length field
    // leaves out the 4 type bytes, hence be32(13) below.
    QByteArray ihdr("IHDR");
    ihdr += be32(width) + be32(height);
    ihdr += char(bitDepth);
    ihdr += char(colourType);
    ihdr += QByteArray(3, 0);
    const QByteArray idat = QByteArray("IDAT") + QByteArray("\x78\x9c", 2);
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + be32(13) + ihdr + be32(crcOf(ihdr)) + be32(2) + idat
           + be32(crcOf(idat));
}

// A whole black RGB picture, 8 bits a channel.
QByteArray blackPng(quint32 width, quint32 height)
{
    // Each row is a filter byte followed by 3 bytes a pixel; zeros mean no filter and black. For
    // 7000 x 5000 that is 5000 * 21001 = 105,005,000 bytes.
    const QByteArray rows(static_cast<qsizetype>(height) * (1 + 3 * width), 0);
    uLongf packedSize = compressBound(static_cast<uLong>(rows.size()));
    QByteArray packed(static_cast<qsizetype>(packedSize), 0);
    // packedSize goes in as the buffer's capacity and comes out as the bytes used, which the
    // resize below trims to.
    compress2(reinterpret_cast<Bytef *>(packed.data()), &packedSize,
              reinterpret_cast<const Bytef *>(rows.constData()), static_cast<uLong>(rows.size()), 1);
    packed.resize(static_cast<qsizetype>(packedSize));
    const QByteArray idat = "IDAT" + packed;
    const QByteArray iend = "IEND";
    // 33 bytes are the signature (8) and the complete header chunk (4 + 17 + 4); the unfinished
    // data chunk after them is cut off and replaced by a whole one.
    return pngHeader(width, height, 8, 2).left(33) + be32(static_cast<quint32>(packed.size())) + idat
           + be32(crcOf(idat)) + be32(0) + iend + be32(crcOf(iend));
}

QByteArray gzip(const QByteArray &data)
{
    z_stream z {};
    // Adding 16 to the window bits makes zlib write a gzip wrapper instead of its own. The zeroed
    // z_stream selects the default allocators.
    deflateInit2(&z, 9, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // deflateBound() needs the initialised stream; with that much room a single deflate() with
    // Z_FINISH completes.
    QByteArray out(static_cast<qsizetype>(deflateBound(&z, static_cast<uLong>(data.size()))), 0);
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(static_cast<qsizetype>(z.total_out));
    deflateEnd(&z);
    return out;
}

QByteArray svgWith(int elements, qsizetype padding = 0)
{
    QByteArray s = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"1000\" height=\"600\">";
    s.reserve(elements * 40 + padding + 100);
    for (int i = 0; i < elements; ++i)
        s += "<rect x=\"" + QByteArray::number(i % 1000) + "\" y=\"1\" width=\"1\" height=\"1\"/>";
    // Spaces add text without adding elements, so the size limit can be exceeded with very few
    // elements.
    s += QByteArray(padding, ' ');
    s += "</svg>";
    return s;
}

} // namespace

// Site plans: what the map promises to take, it takes; what it refuses, it
// refuses before decoding, with the reason.
class TestPlanFile : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    // Returns an empty path on failure. The file is closed when f goes out of scope, so its
    // content is on disk before a test loads it.
    QString write(const QString &name, const QByteArray &content)
    {
        const QString path = m_dir.filePath(name);
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(content) != content.size())
            return QString();
        return path;
    }

private Q_SLOTS:
    // 35 million pixels: beyond Qt's own 128 MB decoding limit, well within
    // the map's 120 million.
    void largePictureIsShown()
    {
        const QString path = write("site.png", blackPng(7000, 5000));
        QVERIFY(!path.isEmpty());
        // The limit is global to the process, so it is noted before loading and compared
        // afterwards.
        const int limit = QImageReader::allocationLimit();
        PlanView view;
        QString error;
        QVERIFY2(view.loadPlan(path, &error), qPrintable(error));
        QCOMPARE(view.planRect().size(), QSizeF(7000, 5000));
        // Raised only while the plan was read.
        QCOMPARE(QImageReader::allocationLimit(), limit);
    }

    void refusedPlans_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("reason");
        // 12000 * 10001 = 120,012,000 pixels, just over the limit; a height of 10000 would meet it
        // exactly.
        QTest::newRow("too many pixels") << "huge.png" << pngHeader(12000, 10001, 8, 2)
                                         << "has too many pixels (12000 x 10001); plans are taken up to 120 million";
        // 90 million pixels pass the pixel limit, but at 8 bytes each they need 720,000,000 bytes,
        // which is 686 MB when divided by 1024 * 1024 and cut to a whole number.
        QTest::newRow("16 bits a channel") << "deep.png" << pngHeader(10000, 9000, 16, 6)
                                           << "would take 686 MB of memory (10000 x 9000 pixels, 64 bits each)";
        QTest::newRow("too many elements")
            << "busy.svg" << svgWith(planfile::kMaxSvgElements + 1) << "has more than 100000 elements";
        QTest::newRow("too much text") << "long.svg" << svgWith(10, planfile::kMaxSvgBytes)
                                       << "MB of text; plans are taken up to 32 MB";
        // The file itself is small, as repeated spaces pack tightly, so the limit has to be
        // applied to the unpacked text.
        QTest::newRow("unpacks too far") << "bomb.svgz" << gzip(svgWith(10, planfile::kMaxSvgBytes))
                                         << "unpacks to more than 32 MB of text";
        QTest::newRow("cut short") << "cut.svgz" << gzip(svgWith(100)).left(60)
                                   << "is not a complete compressed SVG file";
    }
    void refusedPlans()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(QString, reason);
        const QString path = write(name, content);
        QVERIFY(!path.isEmpty());
        PlanView view;
        QString error;
        QVERIFY(!view.loadPlan(path, &error));
        // The reasons are fragments of the message, so a match anywhere in it is enough.
        QVERIFY2(error.contains(reason), qPrintable(error));
        QVERIFY(!view.hasPlan());
    }

    void drawingsWithinBoundsAreShown_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        // Together with the svg element itself this makes exactly kMaxSvgElements.
        QTest::newRow("svg") << "plan.svg" << svgWith(planfile::kMaxSvgElements - 1);
        QTest::newRow("svgz") << "plan.svgz" << gzip(svgWith(1000));
    }
    void drawingsWithinBoundsAreShown()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        const QString path = write(name, content);
        PlanView view;
        QString error;
        QVERIFY2(view.loadPlan(path, &error), qPrintable(error));
        // The size comes from the width and height that svgWith() puts on the svg element.
        QCOMPARE(view.planRect().size(), QSizeF(1000, 600));
    }
};

QTEST_MAIN(TestPlanFile)
#include "tst_planfile.moc"
