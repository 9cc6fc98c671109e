#include "base/fileaside.h"

#include "base/clock.h"

#include <QFile>
#include <QFileInfo>

namespace kelvora {

QString asideNameFor(const QString &path)
{
    const QString base = path + QStringLiteral(".bad-") + Clock::now().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString name = base;
    // Bounded: a thousand bad files in one second is not a case to serve.
    for (int n = 2; QFileInfo::exists(name) || QFileInfo(name).isSymLink(); ++n) {
        if (n > 1000)
            return QString();
        name = base + QLatin1Char('-') + QString::number(n);
    }
    return name;
}

QString moveFileAside(const QString &path)
{
    const QString target = asideNameFor(path);
    if (target.isEmpty())
        return QString();
    if (QFile::rename(path, target))
        return target;
    if (QFile::copy(path, target))
        return target;
    return QString();
}

} // namespace kelvora
