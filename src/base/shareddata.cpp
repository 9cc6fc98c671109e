#include "base/shareddata.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace kelvora {

QStringList SharedData::folders()
{
    QStringList result;
    // Without an application object there is no executable's folder to go by.
    if (QCoreApplication::instance()) {
        const QString bin = QCoreApplication::applicationDirPath();
        if (!bin.isEmpty())
            result << QDir::cleanPath(bin + QStringLiteral("/../share/kelvora")) + QLatin1Char('/');
    }
#ifdef KELVORA_SOURCE_RESOURCES
    // A development build: the files as they are in the source tree.
    result << QDir::cleanPath(QStringLiteral(KELVORA_SOURCE_RESOURCES)) + QLatin1Char('/');
#endif
    return result;
}

QString SharedData::find(const QString &relative)
{
    if (relative.isEmpty() || QDir::isAbsolutePath(relative) || relative.contains(QLatin1String("..")))
        return QString();
    for (const QString &folder : folders()) {
        const QString candidate = folder + relative;
        if (QFileInfo::exists(candidate))
            return candidate;
    }
    return QString();
}

} // namespace kelvora
