#pragma once

#include <QByteArray>
#include <QString>

namespace kelvora {

// How the bytes of a text file were understood.
enum class TextEncoding { Utf8, Utf16LE, Utf16BE, Windows1252 };

// Decodes a text file written by this program or by an older installation:
// a byte-order mark decides first (UTF-8, UTF-16 little or big endian, as an
// editor such as Notepad writes them); otherwise the bytes are UTF-8 when
// they are valid UTF-8, and the old Windows code page (1252) when they are
// not. The byte-order mark is not part of the result. Never fails.
QString decodeText(const QByteArray &bytes, TextEncoding *used = nullptr);

// The Windows-1252 code page: Latin-1 with typographic characters in
// 0x80..0x9F (the five unassigned bytes map to the C1 control of the same
// value, as Windows does).
QString fromWindows1252(const QByteArray &bytes);

} // namespace kelvora
