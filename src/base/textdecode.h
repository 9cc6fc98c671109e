#pragma once

#include <QByteArray>
#include <QString>

namespace kelvora {

// How the bytes of a text file were understood.
enum class TextEncoding { Utf8, Utf16LE, Utf16BE, Windows1252 };

// Decodes a text file written by this program or by an older installation:
// a byte-order mark decides first (UTF-8, UTF-16 little or big endian, as an
// editor such as Notepad writes them); otherwise the bytes are UTF-8 when
// they are valid UTF-8. Bytes that are not (a file of the old Windows code
// page 1252, or a UTF-8 file into which an old editor put a few such bytes)
// read as that code page one by one, while the well-formed UTF-8 sequences
// among them stay the characters they encode; `used` then says
// Windows1252. The byte-order mark is not part of the result. Never fails.
QString decodeText(const QByteArray &bytes, TextEncoding *used = nullptr);

// Well-formed UTF-8 sequences as what they encode, every other byte as
// Windows-1252.
QString fromMixedUtf8(const QByteArray &bytes);

// The Windows-1252 code page: Latin-1 with typographic characters in
// 0x80..0x9F (the five unassigned bytes map to the C1 control of the same
// value, as Windows does).
QString fromWindows1252(const QByteArray &bytes);

} // namespace kelvora
