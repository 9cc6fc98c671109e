/*
 * Hands each typed key to the IniFile call for its type, so the key's struct decides how the text
 * is parsed and which default applies. No value is kept here: each read and write goes back to the
 * file.
 */
#pragma once

#include "base/configkeys.h"
#include "base/inifile.h"

namespace kelvora {

// The configuration file, read and written through the key table.
class Config
{
public:
    explicit Config(QString path) : m_ini(std::move(path)) {}

    const QString &path() const { return m_ini.path(); }
    const IniFile &ini() const { return m_ini; }

    int read(const cfg::IntKey &k) const { return m_ini.readInteger(k.section, k.key, k.def); }
    bool read(const cfg::BoolKey &k) const { return m_ini.readBool(k.section, k.key, k.def); }
    QString read(const cfg::TextKey &k) const
    {
        return m_ini.readString(k.section, k.key, QString::fromUtf8(k.def));
    }

    // True also when the file already held the value and was left alone.
    bool write(const cfg::IntKey &k, int v) const { return m_ini.writeInteger(k.section, k.key, v); }
    bool write(const cfg::BoolKey &k, bool v) const { return m_ini.writeBool(k.section, k.key, v); }
    bool write(const cfg::TextKey &k, const QString &v) const
    {
        return m_ini.writeString(k.section, k.key, v);
    }

private:
    IniFile m_ini;
};

} // namespace kelvora
