#pragma once

#include <QColor>
#include <QFont>
#include <QList>
#include <QSize>

class QCustomPlot;
class QCPAxis;

namespace kelvora {
class ChartNavigationBar;
}

namespace kelvora::chartstyle {

inline const QColor kLime(0, 255, 0);
inline const QColor kAxisGreen(0, 170, 0);
inline const QColor kGridGreen(0, 90, 0);

// Green axis with a dotted grid on black.
void styleAxis(QCPAxis *axis, const QColor &colour);
// Black background, green axes, date-time bottom axis in local time with
// `format`, horizontal zoom and panning.
void styleTimePlot(QCustomPlot *plot, const QString &format);

// Font and button sizes that follow a chart window's size.
struct Scale
{
    int font = 11;
    int buttonHeight = 19;
    int buttonWidth = 25;
    int navHeight = 35;
};
Scale scaleFor(const QSize &size);
// Applies a scale to a plot's axes and to its navigation bar.
void applyScale(const Scale &scale, QCustomPlot *plot, ChartNavigationBar *navBar);

} // namespace kelvora::chartstyle
