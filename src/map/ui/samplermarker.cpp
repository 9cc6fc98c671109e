/*
 * Draws a sampler as a pin with a card beside it and turns mouse actions on it into signals that
 * carry its address. The item's origin is the pin's centre, so its position is the spot being
 * marked. A new look passes through layout, which measures the texts and stores the badge and card
 * widths that the geometry methods and paint then share. Dragging is left to the graphics
 * framework: itemChange limits the position, and press and release compare positions to tell a
 * move from a click.
 */
#include "map/ui/samplermarker.h"

#include "map/ui/mapcolours.h"

#include <QApplication>
#include <QCursor>
#include <QFontMetricsF>
#include <QGraphicsSceneContextMenuEvent>
#include <QGraphicsSceneMouseEvent>
#include <QMenu>
#include <QPainter>
#include <QPointer>

namespace kelvora::map {

namespace {
// Sizes are in the item's own coordinates, which stay at a fixed size on screen whatever the zoom.
// The card's left edge must lie beyond the pin's radius, or the two would overlap.
constexpr qreal kPinRadius = 8;
constexpr qreal kCardLeft = 16;
constexpr qreal kCardHeight = 48;
constexpr qreal kPad = 9;
constexpr qreal kStrip = 5;
} // namespace

SamplerMarker::SamplerMarker(qint64 address, QGraphicsItem *parent) : QGraphicsObject(parent), m_address(address)
{
    // ItemIgnoresTransformations keeps the marker readable at every zoom. Without
    // ItemSendsGeometryChanges, itemChange would not hear of position changes and the bounds would
    // not hold.
    setFlags(ItemIsMovable | ItemIsSelectable | ItemIgnoresTransformations | ItemSendsGeometryChanges);
    setAcceptHoverEvents(true);
    setCursor(Qt::OpenHandCursor);
    setZValue(10);
    m_nameFont = QApplication::font();
    m_nameFont.setPointSizeF(9.5);
    m_nameFont.setBold(true);
    m_levelFont = QApplication::font();
    m_levelFont.setPointSizeF(10);
    m_levelFont.setBold(true);
    m_detailFont = QApplication::font();
    m_detailFont.setPointSizeF(8.5);
    // Gives the card its minimum width even before the first setLook.
    layout();
}

void SamplerMarker::setLook(const Look &look)
{
    // An unchanged look returns early, so repeated reports cost neither a text measurement nor a
    // repaint.
    if (look.name == m_look.name && look.level == m_look.level && look.detail == m_look.detail
        && look.colour == m_look.colour)
        return;
    m_look = look;
    layout();
    update();
}

void SamplerMarker::setHighlighted(bool on)
{
    if (on == m_highlighted)
        return;
    m_highlighted = on;
    // Stacking levels are 10 at rest, 20 when highlighted and 30 under the mouse, so overlapping
    // cards come forward in that order.
    setZValue(on ? 20 : 10);
    update();
}

void SamplerMarker::layout()
{
    const QFontMetricsF name(m_nameFont);
    const QFontMetricsF level(m_levelFont);
    const QFontMetricsF detail(m_detailFont);
    // Adds 6 pixels of padding on either side of the level text. A width of 0 means no badge, and
    // paint relies on that.
    m_badgeWidth = m_look.level.isEmpty() ? 0 : level.horizontalAdvance(m_look.level) + 12;
    const qreal second = m_badgeWidth + (m_badgeWidth > 0 ? 6 : 0) + detail.horizontalAdvance(m_look.detail);
    const qreal width = kStrip + kPad + qMax(name.horizontalAdvance(m_look.name), second) + kPad;
    const qreal clamped = qBound<qreal>(110, width, 320);
    if (!qFuzzyCompare(clamped, m_cardWidth)) {
        // Must come before the width changes, since the scene still needs the old bounding
        // rectangle to update its index and repaint the area being left.
        prepareGeometryChange();
        m_cardWidth = clamped;
    }
}

QRectF SamplerMarker::cardRect() const
{
    return QRectF(kCardLeft, -kCardHeight / 2, m_cardWidth, kCardHeight);
}

// Everything painted must fall inside this, or traces stay behind when the marker moves. The ring
// reaches 12 plus half its pen, 13.25, within the 14 allowed on the left; the shadow ends at 29,
// within the 32 allowed below.
QRectF SamplerMarker::boundingRect() const
{
    // Pin, card, the shadow below the card and the highlight ring.
    return QRectF(-kPinRadius - 6, -kCardHeight / 2 - 6, kCardLeft + m_cardWidth + kPinRadius + 12, kCardHeight + 14);
}

// Decides what the mouse hits: the pin with 2 pixels to spare, and the card. The shadow and the
// gap crossed by the leader do not react.
QPainterPath SamplerMarker::shape() const
{
    QPainterPath p;
    p.addEllipse(QPointF(0, 0), kPinRadius + 2, kPinRadius + 2);
    p.addRoundedRect(cardRect(), 6, 6);
    return p;
}

void SamplerMarker::paint(QPainter *painter, const QStyleOptionGraphicsItem *, QWidget *)
{
    const ColourLook c = colourLook(m_look.colour);
    const bool silent = m_look.colour == LevelColour::Silent;
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::TextAntialiasing);

    const QRectF card = cardRect();
    // Soft shadow.
    painter->setPen(Qt::NoPen);
    painter->setBrush(QColor(0, 0, 0, 28));
    painter->drawRoundedRect(card.translated(0, 3), 6, 6);
    painter->setBrush(QColor(0, 0, 0, 18));
    painter->drawRoundedRect(card.adjusted(-1, 1, 1, 5), 7, 7);

    // Leader from the pin to the card.
    painter->setPen(QPen(c.edge, 2));
    painter->drawLine(QPointF(kPinRadius - 1, 0), QPointF(kCardLeft, 0));

    // Card with a colour strip on its left.
    const QColor cardFill = m_highlighted || m_hover ? QColor(255, 255, 255) : QColor(255, 255, 255, 238);
    painter->setPen(QPen(m_highlighted ? QColor(0x2f, 0x6f, 0xd0) : QColor(0, 0, 0, 60), m_highlighted ? 2 : 1));
    painter->setBrush(cardFill);
    painter->drawRoundedRect(card, 6, 6);
    QPainterPath strip;
    // The rounded shape is made wider than the strip and then cut to the strip's width, which
    // leaves the left corners round and the right edge straight.
    strip.addRoundedRect(QRectF(card.left(), card.top(), kStrip + 6, card.height()), 6, 6);
    QPainterPath clip;
    clip.addRect(QRectF(card.left(), card.top(), kStrip, card.height()));
    painter->setPen(Qt::NoPen);
    painter->setBrush(c.fill);
    painter->drawPath(strip.intersected(clip));

    const qreal x = card.left() + kStrip + kPad;
    const qreal textWidth = card.right() - kPad - x;
    // Name.
    painter->setFont(m_nameFont);
    painter->setPen(silent ? QColor(0x5c, 0x62, 0x6b) : QColor(0x1d, 0x22, 0x29));
    const QFontMetricsF nameMetrics(m_nameFont);
    painter->drawText(QRectF(x, card.top() + 5, textWidth, 18), Qt::AlignLeft | Qt::AlignVCenter,
                      nameMetrics.elidedText(m_look.name, Qt::ElideRight, textWidth));

    // Level badge and detail.
    qreal dx = x;
    // The name takes 5 to 23 from the card's top and this row 24 to 43, within the card's height
    // of 48.
    const QRectF row(x, card.top() + 24, textWidth, 19);
    if (m_badgeWidth > 0) {
        const QRectF badge(dx, row.top(), m_badgeWidth, row.height());
        painter->setPen(Qt::NoPen);
        painter->setBrush(c.fill);
        painter->drawRoundedRect(badge, 4, 4);
        painter->setFont(m_levelFont);
        painter->setPen(c.text);
        painter->drawText(badge, Qt::AlignCenter, m_look.level);
        // Moves the detail past the badge with the same 6 pixel gap that layout counted; without a
        // badge the detail starts at the left edge of the text.
        dx += m_badgeWidth + 6;
    }
    painter->setFont(m_detailFont);
    painter->setPen(QColor(0x5c, 0x62, 0x6b));
    const QFontMetricsF detailMetrics(m_detailFont);
    const qreal detailWidth = row.right() - dx;
    painter->drawText(QRectF(dx, row.top(), detailWidth, row.height()), Qt::AlignLeft | Qt::AlignVCenter,
                      detailMetrics.elidedText(m_look.detail, Qt::ElideRight, detailWidth));

    // Pin on top, ringed when highlighted.
    if (m_highlighted) {
        painter->setPen(QPen(QColor(0x2f, 0x6f, 0xd0), 2.5));
        painter->setBrush(Qt::NoBrush);
        painter->drawEllipse(QPointF(0, 0), kPinRadius + 4, kPinRadius + 4);
    }
    // The white ring separates the pin from the plan, and the thin edge ring drawn after it closes
    // it off.
    painter->setPen(QPen(Qt::white, 2.5));
    painter->setBrush(c.fill);
    painter->drawEllipse(QPointF(0, 0), kPinRadius, kPinRadius);
    painter->setPen(QPen(c.edge, 1));
    painter->setBrush(Qt::NoBrush);
    painter->drawEllipse(QPointF(0, 0), kPinRadius + 1.5, kPinRadius + 1.5);
}

QVariant SamplerMarker::itemChange(GraphicsItemChange change, const QVariant &value)
{
    // The value is the proposed position in the parent's coordinates, and what is returned
    // replaces it. With bounds from 0 to 800, a drag to x = 850 stops at 800. Invalid bounds set
    // no limit.
    if (change == ItemPositionChange && m_bounds.isValid()) {
        const QPointF p = value.toPointF();
        return QPointF(qBound(m_bounds.left(), p.x(), m_bounds.right()),
                       qBound(m_bounds.top(), p.y(), m_bounds.bottom()));
    }
    return QGraphicsObject::itemChange(change, value);
}

void SamplerMarker::mousePressEvent(QGraphicsSceneMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        m_dragging = true;
        // Kept for the comparison on release, so it has to be taken before any dragging starts.
        m_pressPos = pos();
        setCursor(Qt::ClosedHandCursor);
        Q_EMIT pressed(m_address);
    }
    QGraphicsObject::mousePressEvent(event);
}

void SamplerMarker::mouseReleaseEvent(QGraphicsSceneMouseEvent *event)
{
    // The base class finishes its own handling first, so the position read below is the final one.
    QGraphicsObject::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && m_dragging) {
        m_dragging = false;
        setCursor(Qt::OpenHandCursor);
        // A plain click, or a drag that ends where it began, reports no move. The position sent is
        // in the parent's coordinates and already limited by itemChange.
        if (pos() != m_pressPos)
            Q_EMIT moved(m_address, pos());
    }
}

void SamplerMarker::hoverEnterEvent(QGraphicsSceneHoverEvent *event)
{
    m_hover = true;
    setZValue(30);
    Q_EMIT hovered(m_address); // refreshes the tooltip before it shows
    update();
    QGraphicsObject::hoverEnterEvent(event);
}

void SamplerMarker::hoverLeaveEvent(QGraphicsSceneHoverEvent *event)
{
    m_hover = false;
    // A highlighted marker falls back to 20, not 10, so it stays above its unhighlighted
    // neighbours.
    setZValue(m_highlighted ? 20 : 10);
    update();
    QGraphicsObject::hoverLeaveEvent(event);
}

void SamplerMarker::contextMenuEvent(QGraphicsSceneContextMenuEvent *event)
{
    QMenu menu;
    QAction *remove = menu.addAction(QStringLiteral("Remove from plan"));
    // The menu runs its own loop; the marker may be gone when it returns.
    QPointer<SamplerMarker> self(this);
    // Copied before the menu runs, so the signal's argument does not depend on the marker's
    // members afterwards.
    const qint64 address = m_address;
    QAction *chosen = menu.exec(event->screenPos());
    // The marker only asks to be removed; whoever handles the signal does the removing. Dismissing
    // the menu gives null and sends nothing.
    if (self && chosen == remove)
        Q_EMIT self->removeRequested(address);
}

} // namespace kelvora::map
