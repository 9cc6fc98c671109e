#pragma once

#include "base/appenvironment.h"

#include <QTemporaryDir>

namespace kelvora::test {

// A private data folder for one test: APPDATA points into a fresh temporary
// folder, so nothing a test writes reaches the user's data or other tests.
class TestEnv
{
public:
    explicit TestEnv(const QString &programName = QStringLiteral("Kelvora"));

    const AppEnvironment &env() const { return m_env; }
    QString appData() const { return m_dir.path(); }
    QString dataFolder() const { return m_env.dataFolder; }

    // Writes a file below the data folder (creating folders as needed).
    void writeFile(const QString &relative, const QByteArray &content) const;
    QByteArray readFile(const QString &relative) const;

private:
    QTemporaryDir m_dir;
    AppEnvironment m_env;
};

// Saves a picture of the widget into $KELVORA_SHOT_DIR when that is set.
class QWidgetShot
{
public:
    static void save(class QWidget *w, const QString &name);
};

} // namespace kelvora::test
