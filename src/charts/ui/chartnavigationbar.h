#pragma once

#include "charts/daychartlogic.h"

#include <QFrame>
#include <QList>

class QToolButton;

namespace kelvora {

namespace chartstyle {
struct Scale;
}

// The bar below a chart with the four buttons that move its time window:
// to the first sample, a window back, a window forward, to the last sample
// (FastBackward, Backward, Forward, FastForward). The buttons show only
// while the chart is zoomed in; the bar keeps its height either way.
class ChartNavigationBar : public QFrame
{
    Q_OBJECT
public:
    // `spacing` between the buttons; -1 leaves the style's.
    ChartNavigationBar(const QString &objectName, int spacing, QWidget *parent);

    void setButtonsShown(bool on);
    bool buttonsShown() const;
    // Button and bar sizes that follow the chart window's size.
    void applyScale(const chartstyle::Scale &scale);

Q_SIGNALS:
    void navigate(daychart::Nav button);

private:
    QList<QToolButton *> m_buttons;
};

} // namespace kelvora
