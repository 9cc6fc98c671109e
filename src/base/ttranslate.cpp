/*
 * Builds the path of the chosen language's file from the configuration and answers keyed texts
 * from it. The path is fixed in the constructor, so a language chosen later needs a new object.
 * Lookup cuts the key out of the text and falls back to the text itself; LookupOrEnglish goes on
 * to the shipped English file. installShippedLanguages fills the folder that the path points into.
 */
#include "base/ttranslate.h"

#include "base/appenvironment.h"
#include "base/configkeys.h"
#include "base/shareddata.h"

#include <QDir>
#include <QFile>

#include <algorithm>

namespace kelvora {

TTranslate::TTranslate(const AppEnvironment &env)
    : m_file(env.dataFolder + QStringLiteral("language/Kelvora_") + languageName(env.configPath())
             + QStringLiteral(".ini"))
{
}

QString TTranslate::languageName(const QString &configPath)
{
    const QString fallback = QString::fromUtf8(cfg::LanguageName.def);
    const QString name = IniFile(configPath)
                             .readString(cfg::LanguageName.section, cfg::LanguageName.key, fallback);
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\'))
        || name.contains(QLatin1String("..")) || name.contains(QLatin1Char(':'))
        // A control character (a zero one above all) makes no file name.
        || std::any_of(name.cbegin(), name.cend(), [](QChar c) { return c.category() == QChar::Other_Control; }))
        return fallback;
    return name;
}

QString TTranslate::keyOf(const QString &keyedText)
{
    const int first = keyedText.indexOf(QLatin1Char('|'));
    if (first < 0)
        return QString();
    const int last = keyedText.lastIndexOf(QLatin1Char('|'));
    // For "|M10|&File" first is 0 and last is 4, which gives "|M10|"; a lone bar is its own key.
    return keyedText.mid(first, last - first + 1);
}

QString TTranslate::Lookup(const QString &section, const QString &keyedText) const
{
    const QString key = keyOf(keyedText);
    if (key.isEmpty())
        return keyedText;
    return m_file.readString(section, key, keyedText);
}

QString TTranslate::LookupOrEnglish(const QString &section, const QString &keyedText) const
{
    const QString text = Lookup(section, keyedText);
    const QString key = keyOf(keyedText);
    // Lookup returns the text unchanged when the entry is missing, so equality is the sign to try
    // English; a text without a key ends here.
    if (key.isEmpty() || text != keyedText)
        return text;
    const QString shipped = SharedData::find(QStringLiteral("language/Kelvora_English.ini"));
    return shipped.isEmpty() ? text : IniFile(shipped).readString(section, key, keyedText);
}

void TTranslate::installShippedLanguages(const AppEnvironment &env)
{
    const QString source = SharedData::find(QStringLiteral("language"));
    if (source.isEmpty())
        return;
    const QString target = env.dataFolder + QStringLiteral("language/");
    QDir().mkpath(target);
    const QDir shipped(source);
    const QStringList names = shipped.entryList({QStringLiteral("Kelvora_*.ini")}, QDir::Files | QDir::Readable);
    for (const QString &name : names) {
        const QString dest = target + name;
        // A file already there is kept, even an older one, so keys it lacks are found only through
        // LookupOrEnglish.
        if (QFile::exists(dest))
            continue;
        // The copy takes over the source's permissions, which may be read-only in an installed
        // folder; the owner gets write access here.
        if (QFile::copy(shipped.filePath(name), dest))
            QFile::setPermissions(dest, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup
                                            | QFile::ReadOther);
    }
}

} // namespace kelvora
