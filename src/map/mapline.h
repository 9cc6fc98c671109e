#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QList>
#include <QString>

namespace kelvora::map {

// One line of Kelvora's data server, decoded. Kelvora writes five kinds:
//   "Kelvora <version>"                        greeting, first line of a connection
//   "DATA;<time>;<address>;<LAeq>;<LCpeak>"    live measurement
//   "HDATA;<time>;<address>;<LAeq>;<LCpeak>"   history measurement
//   "NOCONN;<now>;CC"                          the Com Controller is not connected
//   "NOCONN;<now>;AS;<address>;"               a sampler has been quiet for a while
// Anything else is Malformed, with a short reason.
struct MapLine
{
    enum Kind { Malformed, Greeting, Data, HistoryData, NoConnController, NoConnSampler };

    Kind kind = Malformed;
    QString version;      // Greeting
    QString timeText;     // the time field exactly as sent (read back by parseLineTime)
    qint64 address = 0;   // Data, HistoryData, NoConnSampler
    double laeq = 0;      // Data, HistoryData
    double lcpeak = 0;
    QString error;        // Malformed: why
};

// Decodes one line without its line end (a trailing carriage return is
// allowed and ignored).
MapLine parseMapLine(QByteArrayView line);

// "00:13:a2:00:12:34:56:78": eight two-digit hex bytes, most significant
// first. False for any other text.
bool parseLongAddress(QByteArrayView text, qint64 *address);

// The time text of the lines: the system's short date, a blank and its long
// time, as Kelvora writes it (no time part at midnight). Invalid when the
// text is in neither form.
QDateTime parseLineTime(const QString &text);

// Cuts a byte stream into lines at line feeds. A line may be at most
// kMaxLineLength bytes long; the rest of a longer line is discarded up to
// its line feed and the line is reported as overlong, so a flood without
// line ends costs no more than kMaxLineLength bytes of memory.
class LineSplitter
{
public:
    static constexpr qsizetype kMaxLineLength = 64 * 1024;

    struct Piece
    {
        QByteArray line;       // without the line feed
        bool overlong = false; // the line was cut; `line` holds its start
    };

    // Appends every line completed by `bytes` to `out`.
    void feed(QByteArrayView bytes, QList<Piece> *out);

    // Forgets any incomplete line (the connection ended); true when there was one.
    bool reset();

    bool hasPartialLine() const { return !m_buffer.isEmpty() || m_discarding; }
    const QByteArray &partialLine() const { return m_buffer; }

private:
    QByteArray m_buffer;
    bool m_discarding = false;
};

} // namespace kelvora::map
