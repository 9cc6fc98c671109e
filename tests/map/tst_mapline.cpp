/*
 * Checks the two steps that turn received bytes into map lines: LineSplitter cuts a stream at line
 * feeds, and parseMapLine gives one line a kind with its values, or Malformed with a reason. The
 * parser gets fixed rows, lines built by TcpDataServer and random bytes; the splitter gets streams
 * cut in different places. No socket or event loop is involved. The carriage return links both
 * halves: the splitter leaves it on the line, and the parser accepts it at the end.
 */
#include "base/datetimetext.h"
#include "map/mapline.h"
#include "outputs/tcpdataserver.h"

#include <QRandomGenerator>
#include <QtTest>

using namespace kelvora;
using namespace kelvora::map;

// Lets the enum serve as a column type in addColumn and QFETCH. The macro has to stand outside all
// namespaces and before the first such use.
Q_DECLARE_METATYPE(kelvora::map::MapLine::Kind)

class TestMapLine : public QObject
{
    Q_OBJECT

    static QList<LineSplitter::Piece> split(const QList<QByteArray> &chunks, LineSplitter *s = nullptr)
    {
        LineSplitter own;
        // Without a splitter passed in, a fresh one is used and its unfinished line is lost on
        // return. Tests that look at the leftover, or go on feeding, pass their own.
        LineSplitter &sp = s ? *s : own;
        QList<LineSplitter::Piece> out;
        for (const QByteArray &c : chunks)
            sp.feed(c, &out);
        return out;
    }

private Q_SLOTS:
    void parse_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<MapLine::Kind>("kind");
        // Holds the version for a greeting and the address for data and sampler rows; it stays
        // empty where a row has neither to compare.
        QTest::addColumn<QString>("addressOrVersion");
        QTest::addColumn<double>("laeq");
        QTest::addColumn<double>("lcpeak");

        const QByteArray t = dateTimeText(QDateTime(QDate(2026, 3, 14), QTime(9, 26, 53))).toLatin1();
        const QString a = QStringLiteral("00:13:a2:00:12:34:56:78");
        const QByteArray ab = a.toLatin1();
        using K = MapLine::Kind;
        auto row = [](const char *name, const QByteArray &line, K kind, const QString &s = {}, double l = 0,
                      double p = 0) { QTest::newRow(name) << line << kind << s << l << p; };

        // As Kelvora writes them.
        row("greeting", "Kelvora 1.0.0.0\r", K::Greeting, "1.0.0.0");
        row("data", "DATA;" + t + ";" + ab + ";72.3;95.1\r", K::Data, a, 72.3, 95.1);
        row("history", "HDATA;" + t + ";" + ab + ";45.0;0.0\r", K::HistoryData, a, 45.0, 0.0);
        row("noconn controller", "NOCONN;" + t + ";CC\r", K::NoConnController);
        row("noconn sampler", "NOCONN;" + t + ";AS;" + ab + ";\r", K::NoConnSampler, a);
        row("without carriage return", "DATA;" + t + ";" + ab + ";60.0;80.0", K::Data, a, 60.0, 80.0);
        row("upper-case hex", "DATA;" + t + ";00:13:A2:00:12:34:56:78;60.0;80.0", K::Data, a, 60.0, 80.0);
        row("negative address", "DATA;" + t + ";f0:00:00:00:00:00:00:01;60.0;80.0", K::Data,
            QStringLiteral("f0:00:00:00:00:00:00:01"), 60.0, 80.0);
        row("time in another form still counts", "DATA;yesterday noon;" + ab + ";60.0;80.0", K::Data, a, 60, 80);

        // Malformed.
        row("empty", "", K::Malformed);
        row("only carriage return", "\r", K::Malformed);
        row("unknown keyword", "DATUM;" + t + ";" + ab + ";60.0;80.0", K::Malformed);
        row("lower-case keyword", "data;" + t + ";" + ab + ";60.0;80.0", K::Malformed);
        row("too few fields", "DATA;" + t + ";" + ab + ";60.0", K::Malformed);
        row("too many fields", "DATA;" + t + ";" + ab + ";60.0;80.0;1", K::Malformed);
        row("empty time", "DATA;;" + ab + ";60.0;80.0", K::Malformed);
        // The time text needs no fixed form, but its length is limited, and 65 characters are too
        // many.
        row("time too long", "DATA;" + QByteArray(65, '1') + ";" + ab + ";60.0;80.0", K::Malformed);
        row("short address", "DATA;" + t + ";00:13:a2:00:12:34:56;60.0;80.0", K::Malformed);
        // This text has the same 23 characters as a proper address, so a check of length alone
        // would let it through.
        row("address without colons", "DATA;" + t + ";0013a200123456789abcdef;60.0;80.0", K::Malformed);
        row("address not hex", "DATA;" + t + ";00:13:a2:00:12:34:56:7g;60.0;80.0", K::Malformed);
        row("level with comma", "DATA;" + t + ";" + ab + ";60,0;80.0", K::Malformed);
        row("level with blank", "DATA;" + t + ";" + ab + "; 60.0;80.0", K::Malformed);
        row("negative level", "DATA;" + t + ";" + ab + ";-60.0;80.0", K::Malformed);
        row("level nan", "DATA;" + t + ";" + ab + ";nan;80.0", K::Malformed);
        row("level inf", "DATA;" + t + ";" + ab + ";60.0;inf", K::Malformed);
        row("level exponent", "DATA;" + t + ";" + ab + ";6e1;80.0", K::Malformed);
        row("level out of range", "DATA;" + t + ";" + ab + ";999.0;80.0", K::Malformed);
        row("level two points", "DATA;" + t + ";" + ab + ";60.0.1;80.0", K::Malformed);
        row("empty level", "DATA;" + t + ";" + ab + ";;80.0", K::Malformed);
        // A good sampler line ends in a semicolon, which makes a fifth field that must be present
        // and empty. This row leaves it out, the next one fills it.
        row("noconn sampler without final field", "NOCONN;" + t + ";AS;" + ab, K::Malformed);
        row("noconn sampler with a value", "NOCONN;" + t + ";AS;" + ab + ";x", K::Malformed);
        row("noconn unknown device", "NOCONN;" + t + ";ALI;" + ab + ";", K::Malformed);
        row("noconn controller with address", "NOCONN;" + t + ";CC;" + ab, K::Malformed);
        row("greeting without version", "Kelvora ", K::Malformed);
        row("greeting with field", "Kelvora 1.0;DATA", K::Malformed);
        // Index 4 is the semicolon after DATA, so the NUL takes the place of a separator.
        row("NUL inside", QByteArray("DATA;" + t + ";" + ab + ";60.0;80.0").replace(4, 1, QByteArray(1, '\0')),
            K::Malformed);
        row("bare carriage return inside", "DATA;" + t + "\r;" + ab + ";60.0;80.0", K::Malformed);
        row("cut mid-way", "DATA;" + t + ";" + ab + ";72.", K::Malformed);
        row("binary", QByteArray("\xff\xfe\x01\x02", 4), K::Malformed);
    }
    void parse()
    {
        QFETCH(QByteArray, line);
        QFETCH(MapLine::Kind, kind);
        QFETCH(QString, addressOrVersion);
        QFETCH(double, laeq);
        QFETCH(double, lcpeak);
        const MapLine l = parseMapLine(line);
        QCOMPARE(l.kind, kind);
        if (kind == MapLine::Malformed) {
            QVERIFY(!l.error.isEmpty());
            return;
        }
        if (kind == MapLine::Greeting) {
            QCOMPARE(l.version, addressOrVersion);
            return;
        }
        QVERIFY(!l.timeText.isEmpty());
        if (!addressOrVersion.isEmpty()) {
            qint64 expected = 0;
            // The expected number comes from the same address parser that is under test;
            // longAddressText checks that parser against written-out values.
            QVERIFY(parseLongAddress(addressOrVersion.toLatin1(), &expected));
            QCOMPARE(l.address, expected);
        }
        QCOMPARE(l.laeq, laeq);
        QCOMPARE(l.lcpeak, lcpeak);
    }

    // The lines Kelvora's server builds are read back field for field.
    void kelvoraLinesReadBack()
    {
        for (const QDateTime &t : {QDateTime(QDate(2026, 3, 14), QTime(9, 26, 53)),
                                   QDateTime(QDate(2026, 12, 31), QTime(23, 59, 59)),
                                   QDateTime(QDate(2027, 1, 1), QTime(0, 0, 0))}) {
            // The set top bit makes this address negative, and it must come back with the same
            // sign.
            const qint64 address = static_cast<qint64>(0xF013A20012345678ULL);
            QByteArray line = TcpDataServer::dataLine(false, 30.2f, 95.04f, address, t);
            QVERIFY(line.endsWith("\r\n"));
            line.chop(1); // the splitter removes the line feed
            const MapLine l = parseMapLine(line);
            QCOMPARE(l.kind, MapLine::Data);
            QCOMPARE(l.address, address);
            // What is read back is what was written, not what was passed in: 30.2 goes out as
            // 45.0, and 95.04 is rounded to 95.0.
            QCOMPARE(l.laeq, 45.0);
            QCOMPARE(l.lcpeak, 95.0);
            // Midnight is written as the date alone. A time text with
            // characters beyond Latin-1 (Japanese, Arabic digits) loses them
            // on the wire; such a line still counts, without a time.
            const QString text = dateTimeText(t);
            if (QString::fromLatin1(text.toLatin1()) == text)
                QCOMPARE(parseLineTime(l.timeText), t);
            else
                QVERIFY(!l.timeText.isEmpty());
            // Both line-end bytes are removed here, while the line parsed before kept its carriage
            // return, so both endings are covered.
            QCOMPARE(parseMapLine(TcpDataServer::dataLine(true, 61.26f, 80, 1, t).chopped(2)).kind,
                     MapLine::HistoryData);
        }
    }

    // Random bytes and mangled good lines: always a verdict, never a crash,
    // and anything accepted is a line Kelvora could have written.
    void hostileLines()
    {
        // The fixed seed gives the same 50000 lines on each run, so a failure can be repeated.
        QRandomGenerator rng(18);
        const QByteArray good = "DATA;14/03/2026 09:26:53;00:13:a2:00:12:34:56:78;72.3;95.1";
        QByteArray alphabet = "DATANOCHKelvr;:.0123456789abcdef \r";
        // Appended as a single char, since a NUL within the literal would end the string there.
        alphabet += '\0';
        alphabet += '\xff';
        int accepted = 0;
        for (int i = 0; i < 50000; ++i) {
            QByteArray line = good;
            // Odd rounds build 0 to 119 bytes from characters the format uses, and even rounds
            // damage the good line. Purely random bytes would hardly get past the keyword.
            if (i % 2) {
                line.resize(rng.bounded(120));
                for (char &c : line)
                    c = alphabet[rng.bounded(int(alphabet.size()))];
            } else {
                // The bound is drawn again before each pass. The first pass always runs, a second
                // follows in two of three cases, and k = 3 never passes, so one to three bytes are
                // overwritten, possibly the same one twice.
                for (int k = 0; k < 1 + rng.bounded(3); ++k)
                    line[rng.bounded(int(line.size()))] = char(rng.bounded(256));
            }
            const MapLine l = parseMapLine(line);
            if (l.kind == MapLine::Malformed) {
                QVERIFY(!l.error.isEmpty());
                continue;
            }
            ++accepted;
            if (l.kind == MapLine::Data || l.kind == MapLine::HistoryData) {
                QVERIFY(l.laeq >= 0 && l.laeq <= 250 && l.lcpeak >= 0 && l.lcpeak <= 250);
                QVERIFY(!l.timeText.isEmpty());
            }
        }
        QVERIFY(accepted > 0); // mangled times and digits still make lines
    }

    void longAddressText()
    {
        qint64 a = 0;
        QVERIFY(parseLongAddress("11:22:33:44:55:66:77:88", &a));
        QCOMPARE(a, qint64(0x1122334455667788));
        QVERIFY(parseLongAddress("ff:ff:ff:ff:ff:ff:ff:ff", &a));
        // All 64 bits set is -1, a valid address, so only the return value tells success from
        // failure.
        QCOMPARE(a, qint64(-1));
        QVERIFY(!parseLongAddress("11:22:33:44:55:66:77:88:", &a));
        QVERIFY(!parseLongAddress("11-22-33-44-55-66-77-88", &a));
        QVERIFY(!parseLongAddress("", &a));
    }

    void splitterCutsLinesAnywhere()
    {
        const QByteArray stream = "Kelvora 1.0\r\nDATA;a;b;c;d\r\n\r\nNOCONN;x;CC\r\n";
        // Only the line feed is removed, and the bare "\r\n" still yields a piece of its own.
        const QList<QByteArray> expected{"Kelvora 1.0\r", "DATA;a;b;c;d\r", "\r", "NOCONN;x;CC\r"};
        // Every way of cutting the stream in two, and byte by byte.
        for (int cut = 0; cut <= stream.size(); ++cut) {
            const auto pieces = split({stream.left(cut), stream.mid(cut)});
            QCOMPARE(pieces.size(), expected.size());
            for (int i = 0; i < pieces.size(); ++i) {
                QCOMPARE(pieces[i].line, expected[i]);
                QVERIFY(!pieces[i].overlong);
            }
        }
        QList<QByteArray> bytes;
        for (char c : stream)
            bytes << QByteArray(1, c);
        QCOMPARE(split(bytes).size(), expected.size());
    }

    void splitterLineCutByTheEnd()
    {
        LineSplitter s;
        const auto pieces = split({"DATA;1;2;3;4\r\nDATA;t;00:13:a2"}, &s);
        QCOMPARE(pieces.size(), 1);
        QVERIFY(s.hasPartialLine());
        QCOMPARE(s.partialLine(), QByteArray("DATA;t;00:13:a2"));
        // reset() drops the unfinished line and tells whether there was one, so the second call
        // returns false.
        QVERIFY(s.reset());
        QVERIFY(!s.reset());
        // The next connection starts clean.
        const auto next = split({"Kelvora 2\r\n"}, &s);
        QCOMPARE(next.size(), 1);
        QCOMPARE(next[0].line, QByteArray("Kelvora 2\r"));
    }

    void splitterOverlongLines_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("chunk");
        QTest::addColumn<bool>("overlong");
        const int max = int(LineSplitter::kMaxLineLength);
        QTest::newRow("exactly the limit") << max << 4096 << false;
        QTest::newRow("one byte over") << max + 1 << 4096 << true;
        // The chunk is larger than the line, so the limit must hold within one feed as well as
        // across several.
        QTest::newRow("one byte over, one chunk") << max + 1 << max + 100 << true;
        QTest::newRow("a megabyte in odd chunks") << 1024 * 1024 << 7777 << true;
    }
    void splitterOverlongLines()
    {
        QFETCH(int, length);
        QFETCH(int, chunk);
        QFETCH(bool, overlong);
        LineSplitter s;
        QList<LineSplitter::Piece> out;
        const QByteArray big(length, 'A');
        s.feed("NOCONN;x;CC\n", &out);
        for (int at = 0; at < big.size(); at += chunk) {
            // The last chunk is clipped because sliced() must stay within the data: a megabyte in
            // chunks of 7777 makes 134 full ones and a rest of 6458 bytes.
            s.feed(QByteArrayView(big).sliced(at, qMin(chunk, int(big.size()) - at)), &out);
            // Memory stays bounded whatever the sender does.
            QVERIFY(s.partialLine().size() <= LineSplitter::kMaxLineLength);
        }
        // The first line feed ends the big line. Overlong or not, that line gives exactly one
        // piece, between the two good ones.
        s.feed("\nNOCONN;y;CC\n", &out);
        QCOMPARE(out.size(), 3);
        QCOMPARE(out[0].line, QByteArray("NOCONN;x;CC"));
        QCOMPARE(out[1].overlong, overlong);
        if (overlong)
            QVERIFY(out[1].line.size() <= 80);
        else
            QCOMPARE(out[1].line.size(), length);
        QCOMPARE(out[2].line, QByteArray("NOCONN;y;CC"));
        QVERIFY(!out[2].overlong);
    }

    void splitterOverlongWithoutEnd()
    {
        // A sender that never ends its line is reported once, at once.
        LineSplitter s;
        QList<LineSplitter::Piece> out;
        for (int i = 0; i < 64; ++i)
            s.feed(QByteArray(64 * 1024, 'x'), &out);
        // The 64 feeds add up to 4 MiB, and still there is a single piece.
        QCOMPARE(out.size(), 1);
        QVERIFY(out[0].overlong);
        // Although already reported, the line counts as unfinished until its line feed comes.
        QVERIFY(s.hasPartialLine());
    }
};

QTEST_GUILESS_MAIN(TestMapLine)
#include "tst_mapline.moc"
