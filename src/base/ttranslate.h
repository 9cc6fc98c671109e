#pragma once

#include "base/inifile.h"

#include <QString>

namespace kelvora {

class AppEnvironment;

// Finds the language file chosen in the configuration and looks keyed texts
// up in it. A keyed text starts with a key in bars, e.g. "|M10|&File"; the
// language file's entry for that key, in the window's section, replaces the
// whole text. The file is opened for each lookup.
class TTranslate
{
public:
    explicit TTranslate(const AppEnvironment &env);

    // Replacement for the key that keyedText carries, or keyedText itself.
    QString Lookup(const QString &section, const QString &keyedText) const;

    // As Lookup; a key the language file lacks (one installed by an older
    // version) gives the English text shipped with the program.
    QString LookupOrEnglish(const QString &section, const QString &keyedText) const;

    const QString &languageFile() const { return m_file.path(); }

    // The key of a keyed text: from its first to its last bar; empty when the
    // text holds no bar.
    static QString keyOf(const QString &keyedText);

    // Language name from the configuration: English when missing, or when
    // the name could reach outside the language folder.
    static QString languageName(const QString &configPath);

    // Copies the language files shipped with the program (the shared
    // folder's language folder, see SharedData) into the data folder's
    // language folder where they are missing.
    static void installShippedLanguages(const AppEnvironment &env);

private:
    IniFile m_file;
};

} // namespace kelvora
