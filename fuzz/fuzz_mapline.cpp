// The noise map's reading of Kelvora's TCP data lines: a stream cut into
// lines (in pieces of the sizes the first bytes choose, as a socket delivers
// them), each line decoded, its time text read back. Checked: the lines are
// the stream's lines, none longer than the limit; a decoded line carries
// what its kind needs.

#include "fuzzcommon.h"

#include "map/mapline.h"

#include <cmath>

using namespace kelvora;
using namespace kelvora::map;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const int pieceSize = 1 + data[0] % 64;
    const QByteArray stream = fuzz::bytesOf(data + 1, size - 1);

    LineSplitter splitter;
    QList<LineSplitter::Piece> pieces;
    for (qsizetype off = 0; off < stream.size(); off += pieceSize)
        splitter.feed(QByteArrayView(stream).sliced(off, qMin<qsizetype>(pieceSize, stream.size() - off)), &pieces);

    // The inputs are shorter than the line limit: every line is whole.
    QList<QByteArray> expected = stream.split('\n');
    const QByteArray rest = expected.takeLast();
    FUZZ_CHECK(pieces.size() == expected.size());
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        FUZZ_CHECK(!pieces[i].overlong);
        FUZZ_CHECK(pieces[i].line == expected[i]);
    }
    FUZZ_CHECK(splitter.partialLine() == rest);
    FUZZ_CHECK(splitter.reset() == !rest.isEmpty());
    FUZZ_CHECK(!splitter.hasPartialLine());

    for (const LineSplitter::Piece &p : pieces) {
        const MapLine m = parseMapLine(p.line);
        switch (m.kind) {
        case MapLine::Malformed:
            FUZZ_CHECK(!m.error.isEmpty());
            break;
        case MapLine::Data:
        case MapLine::HistoryData:
            FUZZ_CHECK(std::isfinite(m.laeq) && std::isfinite(m.lcpeak));
            FUZZ_CHECK(m.laeq >= 0 && m.lcpeak >= 0);
            [[fallthrough]];
        case MapLine::NoConnController:
        case MapLine::NoConnSampler:
            (void)parseLineTime(m.timeText);
            break;
        case MapLine::Greeting:
            break;
        }
        qint64 address = 0;
        (void)parseLongAddress(p.line, &address);
    }
    return 0;
}
