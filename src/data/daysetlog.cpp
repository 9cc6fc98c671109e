/*
 * Passes each text to one process-wide handler, or to qWarning while none is set.
 */
#include "data/daysetlog.h"

#include <QDebug>

namespace kelvora::daysetlog {

namespace {
std::function<void(const QString &)> &target()
{
    // Built on first use, so setLog may run during static initialisation.
    static std::function<void(const QString &)> log;
    return log;
}
} // namespace

void setLog(std::function<void(const QString &)> log)
{
    target() = std::move(log);
}

void write(const QString &text)
{
    if (target())
        target()(text);
    else
        qWarning().noquote() << text;
}

} // namespace kelvora::daysetlog
