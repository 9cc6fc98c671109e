/*
 * Turns an errno value, a failed Qt file or an unwritable folder into a readable reason, with
 * systemReason supplying the text wherever errno is the source.
 */
#include "base/ioerror.h"

#include <QFile>
#include <QFileDevice>

#include <cerrno>
#include <cstring>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace kelvora {

QString systemReason(int error)
{
    // Zero means that no system call reported a failure, as after a short write.
    if (error == 0)
        return QStringLiteral("the disk took only part of it");
    QString text = QString::fromLocal8Bit(std::strerror(error));
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 32))
    if (const char *name = ::strerrorname_np(error))
        text += QStringLiteral(" (") + QString::fromLatin1(name) + QLatin1Char(')');
#endif
    return text;
}

QString fileFailure(const QFileDevice &file, int error)
{
    // Qt's text for a failure it saw itself is errno's text: the name is
    // added where errno still holds it.
    if (file.error() != QFileDevice::NoError) {
        const QString own = file.errorString();
        if (error != 0 && own == QString::fromLocal8Bit(std::strerror(error)))
            return systemReason(error);
        // Qt's placeholder text says less than errno does, so it falls through to the system's
        // reason.
        if (!own.isEmpty() && own != QLatin1String("Unknown error"))
            return own;
    }
    return systemReason(error);
}

QString folderUnwritableReason(const QString &folder)
{
#ifdef Q_OS_UNIX
    // Creating a file in a folder needs search permission as well as write permission, hence both
    // flags.
    if (::access(QFile::encodeName(folder).constData(), W_OK | X_OK) == 0)
        return QString();
    return systemReason(errno);
#else
    Q_UNUSED(folder);
    return QString();
#endif
}

} // namespace kelvora
