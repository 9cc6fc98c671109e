#pragma once

#include <QString>

namespace kelvora {

// Program name, data folder and version text: fixed for the whole run.
struct AppEnvironment
{
    QString programName;  // executable file name without extension
    QString dataFolder;   // absolute, with a trailing '/'
    QString versionText;  // "FileVersion" of the build

    QString configPath() const { return dataFolder + programName + QStringLiteral(".ini"); }
    QString path(const QString &relative) const { return dataFolder + relative; }

    // Program name of an executable path ("/opt/x/Other.exe" -> "Other").
    static QString programNameFromPath(const QString &exePath);

    // APPDATA/<name>/ when APPDATA is set, else <user data location>/<name>/
    // ($XDG_DATA_HOME or ~/.local/share).
    static QString dataFolderFor(const QString &programName);

    // Computes the environment of this process and creates the data folder
    // with any missing parents.
    static AppEnvironment forProgram(const QString &programName);

    // Named string of the build's version information: 0 found, 1 no such string.
    static int readVersionString(const QString &name, QString *out);
};

} // namespace kelvora
