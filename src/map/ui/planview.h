#pragma once

#include "map/planfile.h"

#include <QGraphicsView>
#include <QHash>
#include <QPointer>

#include <memory>

class QGraphicsItem;
class QMimeData;
class QGraphicsEllipseItem;
class QSvgRenderer;
class QToolButton;
class QVariantAnimation;

namespace kelvora::map {

class SamplerMarker;

// The site plan with the samplers' markers. Zooms smoothly about the mouse
// (wheel, keys or the buttons in its corner), pans by dragging the plan, and
// takes samplers dropped from the list. Positions leave it as fractions of
// the plan's width and height, so a plan redrawn at another size keeps them.
class PlanView : public QGraphicsView
{
    Q_OBJECT
public:
    static constexpr const char *kSamplerMimeType = "application/x-kelvora-map-sampler";
    // Pictures beyond these are refused rather than risked (planfile.h has
    // the bounds of drawings).
    static constexpr qint64 kMaxPlanFileBytes = planfile::kMaxFileBytes;
    static constexpr qint64 kMaxPlanPixels = planfile::kMaxPixels;

    explicit PlanView(QWidget *parent = nullptr);
    ~PlanView() override;

    // Shows a PNG, JPEG or SVG picture. On failure the view keeps what it
    // showed and `error` says why.
    bool loadPlan(const QString &path, QString *error);
    void clearPlan();
    bool hasPlan() const { return m_plan != nullptr; }
    QRectF planRect() const { return m_planRect; }

    SamplerMarker *marker(qint64 address) const { return m_markers.value(address); }
    SamplerMarker *ensureMarker(qint64 address);
    void removeMarker(qint64 address);
    QList<qint64> markerAddresses() const { return m_markers.keys(); }

    QPointF toRelative(const QPointF &scenePos) const;
    QPointF toScene(const QPointF &relative) const;

    double zoom() const;
    void zoomBy(double factor, bool animated = true);
    void zoomIn() { zoomBy(1.25); }
    void zoomOut() { zoomBy(1 / 1.25); }
    void fitPlan();
    void actualSize();
    void centreOn(qint64 address);

Q_SIGNALS:
    void samplerDropped(qint64 address, const QPointF &relative);
    void markerMoved(qint64 address, const QPointF &relative);
    void markerRemoveRequested(qint64 address);
    void markerPressed(qint64 address);
    void markerHovered(qint64 address);
    void openPlanRequested();

protected:
    void wheelEvent(QWheelEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void drawBackground(QPainter *painter, const QRectF &rect) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    void setZoom(double z, const QPoint &anchorView, const QPointF &anchorScene);
    void animateZoom(double target, const QPoint &anchorView);
    double fitZoom() const;
    void applyFit();
    void placeOverlays();
    bool dropAddress(const QMimeData *mime, qint64 *address) const;
    void updateSceneRect();

    QGraphicsItem *m_plan = nullptr;
    std::unique_ptr<QSvgRenderer> m_svg;
    QRectF m_planRect;
    QHash<qint64, SamplerMarker *> m_markers;
    QGraphicsEllipseItem *m_dropHint = nullptr;
    QVariantAnimation *m_zoomAnimation = nullptr;
    double m_targetZoom = 1;
    QPoint m_anchorView;
    QPointF m_anchorScene;
    bool m_fitMode = true;
    QWidget *m_emptyHint = nullptr;
    QWidget *m_zoomButtons = nullptr;
};

} // namespace kelvora::map
