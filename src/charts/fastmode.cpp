/*
 * Switches fast mode from one sampler to another by asking for all off at once and for the chosen
 * one on only when the timer fires.
 */
#include "charts/fastmode.h"

namespace kelvora {

FastModeSelector::FastModeSelector(QObject *parent)
    : QObject(parent), ASSelectionShiftTimer(QStringLiteral("ASSelectionShiftTimer"), kShiftMs, false, this)
{
    ASSelectionShiftTimer.setOnTimer([this] {
        ASSelectionShiftTimer.setEnabled(false); // one shot
        // The selection is read when the timer fires, so the latest choice wins: 2 followed by 3
        // requests panel index 2, and a change to 0 in the meantime requests nothing.
        if (m_selection > 0)
            Q_EMIT fastModeOnRequested(m_selection - 1);
    });
}

void FastModeSelector::open()
{
    m_selection = 0;
    Q_EMIT allFastModeOffRequested();
}

void FastModeSelector::select(int selection)
{
    m_selection = std::max(0, selection);
    Q_EMIT allFastModeOffRequested();
    if (m_selection > 0)
        ASSelectionShiftTimer.setEnabled(true);
}

void FastModeSelector::close()
{
    ASSelectionShiftTimer.setEnabled(false);
    m_selection = 0;
    Q_EMIT allFastModeOffRequested();
}

namespace fastchart {
QString timeFormatFor(const QDateTime &min, const QDateTime &max)
{
    return min.time().minute() == max.time().minute() ? QStringLiteral("hh:mm:ss") : QStringLiteral("hh:mm");
}
} // namespace fastchart

} // namespace kelvora
