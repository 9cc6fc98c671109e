#include "base/textdecode.h"

#include <QStringDecoder>

namespace kelvora {

namespace {
// 0x80..0x9F of Windows-1252.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

QString fromUtf16(const QByteArray &bytes, qsizetype skip, bool littleEndian)
{
    QString out;
    const qsizetype n = (bytes.size() - skip) / 2;
    out.reserve(n);
    const auto *b = reinterpret_cast<const uchar *>(bytes.constData() + skip);
    const auto unit = [b, littleEndian](qsizetype i) {
        return littleEndian ? char16_t(b[2 * i] | (b[2 * i + 1] << 8)) : char16_t((b[2 * i] << 8) | b[2 * i + 1]);
    };
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = unit(i);
        if (QChar::isHighSurrogate(u) && i + 1 < n && QChar::isLowSurrogate(unit(i + 1))) {
            out.append(QChar(u)).append(QChar(unit(++i)));
            continue;
        }
        // Half a surrogate pair is no character, and UTF-8 (in which the
        // file is written again) has no form for it: it reads as the
        // replacement character, the same before and after a write.
        out.append(QChar::isSurrogate(u) ? QChar(QChar::ReplacementCharacter) : QChar(u));
    }
    // An odd last byte cannot be a character.
    if ((bytes.size() - skip) % 2)
        out.append(QChar(QChar::ReplacementCharacter));
    return out;
}
} // namespace

QString fromWindows1252(const QByteArray &bytes)
{
    QString out(bytes.size(), Qt::Uninitialized);
    QChar *d = out.data();
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const uchar c = static_cast<uchar>(bytes[i]);
        d[i] = (c >= 0x80 && c <= 0x9F) ? QChar(kCp1252High[c - 0x80]) : QChar(c);
    }
    return out;
}

QString fromMixedUtf8(const QByteArray &bytes)
{
    const auto *b = reinterpret_cast<const uchar *>(bytes.constData());
    const qsizetype n = bytes.size();
    QString out;
    out.reserve(n);
    auto continuation = [b, n](qsizetype at, uchar low = 0x80, uchar high = 0xBF) {
        return at < n && b[at] >= low && b[at] <= high;
    };
    for (qsizetype i = 0; i < n;) {
        const uchar c = b[i];
        if (c < 0x80) {
            out.append(QChar(c));
            ++i;
            continue;
        }
        // The length of a well-formed sequence starting here, 0 if none
        // (the ranges of the second byte exclude overlong forms, surrogates
        // and code points past U+10FFFF).
        int length = 0;
        if (c >= 0xC2 && c <= 0xDF)
            length = continuation(i + 1) ? 2 : 0;
        else if (c >= 0xE0 && c <= 0xEF) {
            const uchar low = c == 0xE0 ? 0xA0 : 0x80;
            const uchar high = c == 0xED ? 0x9F : 0xBF;
            length = continuation(i + 1, low, high) && continuation(i + 2) ? 3 : 0;
        } else if (c >= 0xF0 && c <= 0xF4) {
            const uchar low = c == 0xF0 ? 0x90 : 0x80;
            const uchar high = c == 0xF4 ? 0x8F : 0xBF;
            length = continuation(i + 1, low, high) && continuation(i + 2) && continuation(i + 3) ? 4 : 0;
        }
        if (length == 0) {
            out.append(QChar(c <= 0x9F ? kCp1252High[c - 0x80] : char16_t(c)));
            ++i;
            continue;
        }
        char32_t cp = c & (0x7F >> length);
        for (int k = 1; k < length; ++k)
            cp = (cp << 6) | (b[i + k] & 0x3F);
        if (cp >= 0x10000)
            out.append(QChar(QChar::highSurrogate(cp))).append(QChar(QChar::lowSurrogate(cp)));
        else
            out.append(QChar(char16_t(cp)));
        i += length;
    }
    return out;
}

QString decodeText(const QByteArray &bytes, TextEncoding *used)
{
    TextEncoding dummy;
    TextEncoding &enc = used ? *used : dummy;
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        enc = TextEncoding::Utf8;
        // The mark is gone; a U+FEFF after it is text and stays.
        QStringDecoder utf8(QStringDecoder::Utf8,
                            QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
        return utf8.decode(QByteArrayView(bytes).sliced(3));
    }
    if (bytes.startsWith("\xFF\xFE")) {
        enc = TextEncoding::Utf16LE;
        return fromUtf16(bytes, 2, true);
    }
    if (bytes.startsWith("\xFE\xFF")) {
        enc = TextEncoding::Utf16BE;
        return fromUtf16(bytes, 2, false);
    }
    // UTF-16 without a mark still starts with an ASCII character and a zero.
    if (bytes.size() >= 4 && bytes[0] != 0 && bytes[1] == 0 && bytes[2] != 0 && bytes[3] == 0) {
        enc = TextEncoding::Utf16LE;
        return fromUtf16(bytes, 0, true);
    }
    if (bytes.size() >= 4 && bytes[0] == 0 && bytes[1] != 0 && bytes[2] == 0 && bytes[3] != 0) {
        enc = TextEncoding::Utf16BE;
        return fromUtf16(bytes, 0, false);
    }
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(bytes);
    if (!utf8.hasError()) {
        enc = TextEncoding::Utf8;
        return text;
    }
    enc = TextEncoding::Windows1252;
    return fromMixedUtf8(bytes);
}

} // namespace kelvora
