/*
 * Sets up the process for one test and moves files in and out of its data folder; widget pictures
 * are saved only on request.
 */
#include "support/testenv.h"

#include "base/ttimer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QWidget>

namespace kelvora::test {

TestEnv::TestEnv(const QString &programName)
{
    // Must come before forProgram(), so that the data folder is worked out from the temporary
    // path.
    qputenv("APPDATA", m_dir.path().toUtf8());
    TTimer::setManualMode(true);
    m_env = AppEnvironment::forProgram(programName);
}

void TestEnv::writeFile(const QString &relative, const QByteArray &content) const
{
    // Joined without a separator, so dataFolder has to end with one.
    const QString path = m_env.dataFolder + relative;
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(content);
}

QByteArray TestEnv::readFile(const QString &relative) const
{
    QFile f(m_env.dataFolder + relative);
    // A missing file and an empty one look the same to the caller.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void QWidgetShot::save(QWidget *w, const QString &name)
{
    const QString dir = qEnvironmentVariable("KELVORA_SHOT_DIR");
    if (dir.isEmpty() || !w)
        return;
    QDir().mkpath(dir);
    w->grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}

} // namespace kelvora::test
