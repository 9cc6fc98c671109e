/*
 * Paints the text itself, cut at the right to the contents width, and reports a minimum width of
 * zero so that a layout may shrink the label freely.
 */
#include "base/ui/elidedlabel.h"

#include <QPainter>

namespace kelvora {

QSize ElidedLabel::minimumSizeHint() const
{
    return {0, QLabel::minimumSizeHint().height()};
}

void ElidedLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QRect r = contentsRect();
    painter.setPen(palette().color(foregroundRole()));
    painter.drawText(r, static_cast<int>(alignment()), fontMetrics().elidedText(text(), Qt::ElideRight, r.width()));
}

} // namespace kelvora
