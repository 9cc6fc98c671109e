#pragma once

#include "base/ttimer.h"

#include <QDateTime>
#include <QObject>

namespace kelvora {

// Which sampler the fast chart has in fast mode. A new selection first
// switches every sampler off; the chosen one is switched on when
// ASSelectionShiftTimer fires, 3 s after the first selection that started
// it (a running timer is not restarted), so a sampler is on at most 3 s
// after all got the off command. The link's commands are asked for with
// the two signals.
class FastModeSelector : public QObject
{
    Q_OBJECT
public:
    static constexpr int kShiftMs = 3000;

    explicit FastModeSelector(QObject *parent = nullptr);

    // The window opens: every sampler off.
    void open();
    // 0 is "Fastmode OFF", 1 … n the panel's devices in panel order.
    void select(int selection);
    // The window closes: the timer stops and every sampler is switched off.
    void close();

    int selection() const { return m_selection; }

    TTimer ASSelectionShiftTimer;

Q_SIGNALS:
    void allFastModeOffRequested();
    void fastModeOnRequested(int panelIndex);

private:
    int m_selection = 0;
};

namespace fastchart {
// "hh:mm:ss" when the axis minimum and maximum lie in the same minute of
// the clock, "hh:mm" otherwise.
QString timeFormatFor(const QDateTime &min, const QDateTime &max);
} // namespace fastchart

} // namespace kelvora
