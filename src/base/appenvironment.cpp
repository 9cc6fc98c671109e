/*
 * Works out the program's name, data folder and version text from the executable path, environment
 * variables and a build constant.
 */
#include "base/appenvironment.h"

#include <QDir>
#include <QFileInfo>

namespace kelvora {

QString AppEnvironment::programNameFromPath(const QString &exePath)
{
    QString path = exePath;
    // QFileInfo splits at backslashes only on Windows, so they become slashes first.
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    QString name = QFileInfo(path).fileName();
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    // Only the last extension goes, and a leading dot is kept: "Other.v2.exe" gives "Other.v2",
    // while ".tool" stays ".tool".
    if (dot > 0)
        name.truncate(dot);
    return name.isEmpty() ? QStringLiteral("Kelvora") : name;
}

QString AppEnvironment::dataFolderFor(const QString &programName)
{
    QString base = qEnvironmentVariable("APPDATA");
    if (base.isEmpty()) {
        base = qEnvironmentVariable("XDG_DATA_HOME");
        if (base.isEmpty())
            base = QDir::homePath() + QStringLiteral("/.local/share");
    }
    base = QDir::fromNativeSeparators(base);
    if (!base.endsWith(QLatin1Char('/')))
        base += QLatin1Char('/');
    // cleanPath() drops a trailing slash, so one is added back; configPath() and path() append
    // names straight to the folder.
    return QDir::cleanPath(base + programName) + QLatin1Char('/');
}

AppEnvironment AppEnvironment::forProgram(const QString &programName)
{
    AppEnvironment env;
    env.programName = programName;
    env.dataFolder = dataFolderFor(programName);
    QDir().mkpath(env.dataFolder);
    readVersionString(QStringLiteral("FileVersion"), &env.versionText);
    return env;
}

int AppEnvironment::readVersionString(const QString &name, QString *out)
{
    if (name == QLatin1String("FileVersion") || name == QLatin1String("ProductVersion")) {
        *out = QStringLiteral(KELVORA_VERSION);
        return 0;
    }
    out->clear();
    return 1;
}

} // namespace kelvora
