/*
 * Converts a 64-bit long address between a signed integer, its eight bytes and the text forms the
 * program reads or shows. All shifting and hex parsing runs on the unsigned bit pattern, so an
 * address with its top bit set survives each conversion as a negative qint64.
 */
#include "devices/longaddress.h"

#include <QRegularExpression>

namespace kelvora {

qint64 longAddressFromBytes(const uint8_t *bytes)
{
    quint64 v = 0;
    for (int i = 0; i < 8; ++i)
        v |= static_cast<quint64>(bytes[i]) << (8 * i);
    return static_cast<qint64>(v);
}

void longAddressToBytes(qint64 address, uint8_t *bytes)
{
    const auto v = static_cast<quint64>(address);
    for (int i = 0; i < 8; ++i)
        bytes[i] = static_cast<uint8_t>(v >> (8 * i));
}

QString FormatLongAddress(qint64 address)
{
    const auto v = static_cast<quint64>(address);
    QString s;
    s.reserve(23);
    for (int i = 7; i >= 0; --i) {
        if (i != 7)
            s += QLatin1Char(':');
        s += QStringLiteral("%1").arg((v >> (8 * i)) & 0xFF, 2, 16, QLatin1Char('0'));
    }
    return s;
}

// The patterns are tested independently, so sixteen decimal digits give two entries, the
// hexadecimal reading first. A text that fits no pattern, or a 19-digit number too large for
// qint64, gives an empty list.
QList<qint64> longAddressesOf(const QString &text)
{
    static const QRegularExpression colonHex(QStringLiteral("^([0-9a-fA-F]{2}:){7}[0-9a-fA-F]{2}$"));
    static const QRegularExpression plainHex(QStringLiteral("^[0-9a-fA-F]{16}$"));
    static const QRegularExpression decimal(QStringLiteral("^-?[0-9]{1,19}$"));
    QList<qint64> out;
    bool ok = false;
    if (colonHex.match(text).hasMatch()) {
        const quint64 v = QString(text).remove(QLatin1Char(':')).toULongLong(&ok, 16);
        if (ok)
            out.append(static_cast<qint64>(v));
    }
    if (plainHex.match(text).hasMatch()) {
        const quint64 v = text.toULongLong(&ok, 16);
        if (ok)
            out.append(static_cast<qint64>(v));
    }
    if (decimal.match(text).hasMatch()) {
        const qint64 v = text.toLongLong(&ok, 10);
        if (ok)
            out.append(v);
    }
    return out;
}

} // namespace kelvora
