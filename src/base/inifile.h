#pragma once

#include <QString>
#include <QStringList>

namespace kelvora {

// Access to one INI file by path. Every read opens and parses the file, every
// write rewrites it atomically, so a value written by one user is seen at once
// by the next reader and a crash never leaves a half-written file.
//
// Rules: section and key names match without regard to case; a value runs to
// the end of its line (surrounding blanks trimmed); integers are decimal, or
// hexadecimal after "0x"; booleans are written "1"/"0" and any integer other
// than 0 reads as true; anything missing or malformed gives the caller's
// default. A written key replaces its value in place, or is appended to its
// section, or a new section is appended at the end of the file.
//
// A missing file reads as empty and is created by the first write. A file
// that exists but cannot be read (no permission, held by another program, a
// folder in its place, too large) also gives the defaults, but is never
// written: replacing it would lose every setting it holds. A write that would
// not change the value leaves the file alone. Files in the old Windows code
// page or in UTF-16 with a byte-order mark are read too; writes are UTF-8.
class IniFile
{
public:
    enum class FileState { Missing, Readable, Unreadable };

    // Larger files are not read (and so never written).
    static constexpr qint64 kMaxFileSize = 4 * 1024 * 1024;

    explicit IniFile(QString path) : m_path(std::move(path)) {}

    const QString &path() const { return m_path; }

    QString readString(const QString &section, const QString &key, const QString &def) const;
    int readInteger(const QString &section, const QString &key, int def) const;
    bool readBool(const QString &section, const QString &key, bool def) const;
    bool valueExists(const QString &section, const QString &key) const;

    bool writeString(const QString &section, const QString &key, const QString &value) const;
    bool writeInteger(const QString &section, const QString &key, int value) const;
    bool writeBool(const QString &section, const QString &key, bool value) const;

    // Parses an integer by the file's rules; false when the text is not one.
    static bool parseInteger(const QString &text, int *out);

    // Whether the file is there and can be read now; the reason when not.
    FileState state(QString *error = nullptr) const;

private:
    bool lookup(const QString &section, const QString &key, QString *value) const;

    QString m_path;
};

} // namespace kelvora
