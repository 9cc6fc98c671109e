#pragma once

#include "map/levelcolour.h"

#include <QFont>
#include <QGraphicsObject>
#include <QString>

namespace kelvora::map {

// One placed sampler on the plan: a coloured pin at its place and a label
// card with its name and values. Keeps its size on screen whatever the zoom.
// The user drags it to move it and right-clicks it to take it off the plan.
class SamplerMarker : public QGraphicsObject
{
    Q_OBJECT
public:
    struct Look
    {
        QString name;
        QString level;   // LAeq text for the badge; empty without a current value
        QString detail;  // the rest of the second line
        LevelColour colour = LevelColour::Silent;
    };

    explicit SamplerMarker(qint64 address, QGraphicsItem *parent = nullptr);

    qint64 address() const { return m_address; }
    void setLook(const Look &look);
    const Look &look() const { return m_look; }
    // Where the marker may be dragged (the plan), in scene coordinates.
    void setBounds(const QRectF &bounds) { m_bounds = bounds; }
    void setHighlighted(bool on);
    bool highlighted() const { return m_highlighted; }

    QRectF boundingRect() const override;
    QPainterPath shape() const override;
    void paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget) override;

Q_SIGNALS:
    void moved(qint64 address, const QPointF &scenePos);
    void pressed(qint64 address);
    void removeRequested(qint64 address);
    void hovered(qint64 address);

protected:
    QVariant itemChange(GraphicsItemChange change, const QVariant &value) override;
    void mousePressEvent(QGraphicsSceneMouseEvent *event) override;
    void mouseReleaseEvent(QGraphicsSceneMouseEvent *event) override;
    void hoverEnterEvent(QGraphicsSceneHoverEvent *event) override;
    void hoverLeaveEvent(QGraphicsSceneHoverEvent *event) override;
    void contextMenuEvent(QGraphicsSceneContextMenuEvent *event) override;

private:
    void layout();
    QRectF cardRect() const;

    qint64 m_address;
    Look m_look;
    QRectF m_bounds;
    QFont m_nameFont;
    QFont m_levelFont;
    QFont m_detailFont;
    qreal m_cardWidth = 120;
    qreal m_badgeWidth = 0;
    bool m_highlighted = false;
    bool m_hover = false;
    bool m_dragging = false;
    QPointF m_pressPos;
};

} // namespace kelvora::map
