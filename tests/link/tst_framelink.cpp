/*
 * Checks the byte framing of FrameLink in both directions with no serial device. Wire stands in
 * for the line: what the link transmits collects in one byte array, what it receives comes from
 * another, and finished frames land in a list. The send tests compare the transmitted bytes with
 * hand-worked ones, and the receive tests feed raw bytes and compare the frames handed over. C0
 * delimits frames; inside them C0 travels as C3 C4 and C3 as C3 C5.
 */
#include "link/framelink.h"

#include <QtTest>

using namespace kelvora;

namespace {
QByteArray hex(const char *s)
{
    return QByteArray::fromHex(QByteArray(s).replace(' ', ""));
}

// A channel wired to in-memory byte queues.
struct Wire
{
    FrameLink link;
    int ch = -1;
    QByteArray out;
    QByteArray in;
    int inPos = 0;
    QList<QByteArray> frames;

    // The callbacks capture this, so a Wire has to stay at its address while the link is in use.
    Wire()
    {
        link.FrameLinkOpen(&ch);
        link.FrameLinkSetByteIO(
            ch, [this](uint8_t b) { out.append(static_cast<char>(b)); },
            [this](uint8_t &b) {
                // With the input used up, b keeps the value the link passed in, which is how the
                // link is told that no byte came.
                if (inPos < in.size())
                    b = static_cast<uint8_t>(in[inPos++]);
            });
        // The bytes are copied at once, so a stored frame does not depend on the link's buffer.
        link.FrameLinkSetFrameHandler(ch, [this](uint8_t *bytes, int n) {
            frames << QByteArray(reinterpret_cast<char *>(bytes), n);
        });
    }
    // Replaces the input but keeps the link's state and the collected frames, so a second call
    // continues the same stream.
    void receive(const QByteArray &bytes)
    {
        in = bytes;
        inPos = 0;
        while (inPos < in.size())
            link.FrameLinkRxStep(ch);
    }
};
} // namespace

class TestFrameLink : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void sendFrame_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("wire");
        // The last byte before END is the XOR of the body: 04 ^ 03 = 07.
        QTest::newRow("PCStarted") << hex("04 03") << hex("C0 04 03 07 C0");
        QTest::newRow("ping controller") << hex("08 02 00 00") << hex("C0 08 02 00 00 0A C0");
        QTest::newRow("fast off escapes data") << hex("09 03 FF FF C0") << hex("C0 09 03 FF FF C3 C4 CA C0");
        QTest::newRow("ESC in data") << hex("09 03 FF FF C3") << hex("C0 09 03 FF FF C3 C5 C9 C0");
        // The check byte is escaped like any other byte, END still follows.
        QTest::newRow("check byte C0") << hex("C0 00") << hex("C0 C3 C4 00 C3 C4 C0");
        QTest::newRow("check byte C3") << hex("01 C2") << hex("C0 01 C2 C3 C5 C0");
        QTest::newRow("zero bytes travel") << hex("00 00") << hex("C0 00 00 00 C0");
    }
    void sendFrame()
    {
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, wire);
        Wire w;
        // No transmit step is run here, so SendFrame itself must have pushed the whole frame out
        // before returning 0.
        QCOMPARE(SendFrame(w.link, w.ch, reinterpret_cast<const uint8_t *>(body.constData()),
                           static_cast<int>(body.size())),
                 0);
        QCOMPARE(w.out.toHex(' '), wire.toHex(' '));
    }

    void txStepCounts()
    {
        // L body bytes with k escapes: L + k + 1 busy steps, then idle.
        Wire w;
        const QByteArray body = hex("09 C0 C3 01");
        QCOMPARE(w.link.FrameLinkSend(w.ch, reinterpret_cast<const uint8_t *>(body.constData()), 4), 0);
        int busy = 0;
        while (w.link.FrameLinkTxStep(w.ch) == 2)
            ++busy;
        QCOMPARE(busy, 4 + 2 + 1);
        // FrameLinkSend adds no check byte; that comes from SendFrame. Eight bytes went out over
        // seven busy steps.
        QCOMPARE(w.out, hex("C0 09 C3 C4 C3 C5 01 C0"));
    }

    void sendLimitsAndCodes()
    {
        Wire w;
        uint8_t big[101] = {};
        QCOMPARE(w.link.FrameLinkSend(w.ch, big, 101), 3);
        QVERIFY(w.out.isEmpty());
        QCOMPARE(w.link.FrameLinkSend(w.ch, big, 100), 0);
        QCOMPARE(w.link.FrameLinkSend(w.ch, big, 3), 2); // busy: not queued
        while (w.link.FrameLinkTxStep(w.ch) == 2) {
        }
        // 100 zero bytes need no escapes, so the two END bytes make 102.
        QCOMPARE(w.out.size(), 102);
        QCOMPARE(w.link.FrameLinkSend(1, big, 3), 1);
        QCOMPARE(w.link.FrameLinkTxStep(5), 1);
        QCOMPARE(w.link.FrameLinkRxStep(-1), 1);
        // SendFrame refuses a body that would exceed the limit with its check byte.
        QCOMPARE(SendFrame(w.link, w.ch, big, 100), 3);
        int second = -1;
        QCOMPARE(w.link.FrameLinkOpen(&second), 3); // one channel only
        QCOMPARE(w.link.FrameLinkClose(0), 0);
        QCOMPARE(w.link.FrameLinkOpen(&second), 0);
        QCOMPARE(second, 0);
    }

    void receive_data()
    {
        QTest::addColumn<QByteArray>("wire");
        QTest::addColumn<QList<QByteArray>>("frames");
        QTest::newRow("leading empty frame ignored")
            << hex("C0 C0 88 02 00 00 8A C0") << QList<QByteArray>{hex("88 02 00 00 8A")};
        // The link hands over whatever lies between the ENDs without verifying a check byte: 01 C0
        // C3 is delivered although 01 ^ C0 is not C3.
        QTest::newRow("escapes") << hex("C0 01 C3 C4 C3 C5 C0") << QList<QByteArray>{hex("01 C0 C3")};
        QTest::newRow("escape of other byte yields it") << hex("C0 01 C3 41 C0") << QList<QByteArray>{hex("01 41")};
        QTest::newRow("bytes before the first END") << hex("11 22 C0 33 C0")
                                                    << QList<QByteArray>{hex("11 22"), hex("33")};
        QTest::newRow("two frames back to back") << hex("C0 01 C0 C0 02 C0")
                                                 << QList<QByteArray>{hex("01"), hex("02")};
    }
    void receive()
    {
        QFETCH(QByteArray, wire);
        QFETCH(QList<QByteArray>, frames);
        Wire w;
        w.receive(wire);
        QCOMPARE(w.frames, frames);
    }

    void handlerMayReceiveMoreBytes()
    {
        // A frame handler that runs a nested loop taking the next frame's
        // first bytes must not lose them.
        Wire w;
        bool nested = false;
        w.link.FrameLinkSetFrameHandler(w.ch, [&](uint8_t *bytes, int n) {
            w.frames << QByteArray(reinterpret_cast<char *>(bytes), n);
            if (!nested) {
                nested = true;
                // These steps advance the same inPos as the loop in receive(), which then goes on
                // at 0x44.
                w.link.FrameLinkRxStep(w.ch); // 0x22
                w.link.FrameLinkRxStep(w.ch); // 0x33
            }
        });
        w.receive(hex("11 C0 22 33 44 C0"));
        QCOMPARE(w.frames, (QList<QByteArray>{hex("11"), hex("22 33 44")}));
    }

    void receiveTruncatesLongFrames()
    {
        Wire w;
        QByteArray body;
        for (int i = 0; i < 102; ++i)
            body.append(static_cast<char>(i));
        w.receive(hex("C0") + body + hex("C0"));
        QCOMPARE(w.frames.size(), 1);
        // The limit is 101, a full body of 100 plus its check byte, so the last of the 102 bytes
        // is dropped.
        QCOMPARE(w.frames[0], body.left(101));
        // The link is usable again after the overflow.
        w.receive(hex("05 C0"));
        QCOMPARE(w.frames.last(), hex("05"));
    }
};

QTEST_GUILESS_MAIN(TestFrameLink)
#include "tst_framelink.moc"
