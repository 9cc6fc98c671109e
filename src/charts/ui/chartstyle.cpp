/*
 * Gives time charts their common dark look and fits their text and buttons to the window.
 * styleTimePlot sets up a plot's colours, axes and mouse handling; scaleFor picks a step from a
 * window size, and applyScale hands it to the axes, the legend and the navigation bar.
 */
#include "charts/ui/chartstyle.h"

#include "charts/ui/chartnavigationbar.h"

#include <qcustomplot.h>

namespace kelvora::chartstyle {

void styleAxis(QCPAxis *a, const QColor &c)
{
    a->setBasePen(QPen(c));
    a->setTickPen(QPen(c));
    a->setSubTickPen(QPen(c));
    a->setTickLabelColor(c);
    a->setLabelColor(c);
    a->grid()->setPen(QPen(kGridGreen, 1, Qt::DotLine));
    a->grid()->setZeroLinePen(Qt::NoPen);
}

void styleTimePlot(QCustomPlot *p, const QString &format)
{
    p->setBackground(QBrush(Qt::black));
    p->axisRect()->setBackground(QBrush(Qt::black));
    // Lines are drawn without antialiasing, which keeps redraws of long series quick while
    // dragging.
    p->setNoAntialiasingOnDrag(true);
    p->setPlottingHint(QCP::phFastPolylines, true);
    p->setNotAntialiasedElements(QCP::aeAll);
    styleAxis(p->xAxis, kAxisGreen);
    styleAxis(p->yAxis, kAxisGreen);
    QSharedPointer<QCPAxisTickerDateTime> ticker(new QCPAxisTickerDateTime);
    ticker->setDateTimeFormat(format);
    ticker->setDateTimeSpec(Qt::LocalTime);
    p->xAxis->setTicker(ticker);
    p->yAxis->setNumberFormat(QStringLiteral("f"));
    p->yAxis->setNumberPrecision(0); // whole decibels on the axis
    p->yAxis->setPadding(5);
    p->setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);
    p->axisRect()->setRangeDrag(Qt::Horizontal);
    p->axisRect()->setRangeZoom(Qt::Horizontal);
}

Scale scaleFor(const QSize &size)
{
    const int h = size.height(), w = size.width();
    if (h < 320 || w < 600)
        return {8, 12, 20, 29};
    if (h < 400)
        return {9, 15, 23, 32};
    // The larger step is tested first, or the next test would catch it too. A window 700 wide and
    // 540 high is too narrow for both and gets the middle step below.
    if (h >= 540 && w >= 800)
        return {14, 24, 31, 41};
    if (h >= 460 && w >= 800)
        return {13, 21, 28, 38};
    return {11, 19, 25, 35};
}

void applyScale(const Scale &s, QCustomPlot *plot, ChartNavigationBar *navBar)
{
    QFont axis = plot->font();
    // Two points below the scale's font but not under 8: 14 gives 12, 8 stays 8.
    axis.setPointSize(std::max(8, s.font - 2));
    for (QCPAxis *a : {plot->xAxis, plot->yAxis}) {
        a->setTickLabelFont(axis);
        a->setLabelFont(axis);
    }
    QFont legend = axis;
    plot->legend->setFont(legend);
    if (navBar)
        navBar->applyScale(s);
}

} // namespace kelvora::chartstyle
