#include "app/promptrouter.h"

#include <cstdio>

namespace kelvora {

namespace {
// Nobody to answer yet (only possible before main() has set the target):
// the question is declined and says so on stderr.
void unanswered(const QString &what)
{
    std::fprintf(stderr, "kelvora: nobody to answer yet, declined: %s\n", what.toLocal8Bit().constData());
}
} // namespace

void PromptRouter::information(const QString &text)
{
    if (m_target)
        m_target->information(text);
    else
        unanswered(text);
}

bool PromptRouter::question(const QString &text, const QString &caption)
{
    if (m_target)
        return m_target->question(text, caption);
    unanswered(caption + QStringLiteral(": ") + text);
    return false;
}

bool PromptRouter::deviceDialogVisible() const
{
    return m_target && m_target->deviceDialogVisible();
}

void PromptRouter::showConfigDialog(qint64 preselectLongAddress)
{
    if (m_target)
        m_target->showConfigDialog(preselectLongAddress);
    else
        unanswered(QStringLiteral("configuration of a new device"));
}

} // namespace kelvora
