/*
 * Shows the site plan with the sampler markers on it and handles zooming, fitting and drops from
 * the list. loadPlan checks and decodes a file completely before it replaces the current plan,
 * then sets m_planRect, on which the scene rectangle, marker bounds and coordinate conversions
 * rest. Outside this view positions are relative to the plan, 0 to 1 across its width and height,
 * so they do not depend on the picture's size. Zooming by wheel, key or button goes through
 * animateZoom or setZoom and leaves fit mode; in fit mode each resize fits the plan again.
 */
#include "map/ui/planview.h"

#include "map/planfile.h"
#include "map/ui/samplermarker.h"

#include <QDragEnterEvent>
#include <QFileInfo>
#include <QGraphicsEllipseItem>
#include <QGraphicsPixmapItem>
#include <QGraphicsSvgItem>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QScrollBar>
#include <QSvgRenderer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <QWheelEvent>

#include <cmath>

namespace kelvora::map {

namespace {
const QColor kBackdrop(0xdd, 0xe1, 0xe6);

// Qt refuses to decode an image above its allocation limit (128 MB unless
// set); a plan within the map's own bounds is let through while it is read.
class AllocationLimit
{
public:
    // The limit is given in whole MB, so one is added to cover the part lost by the shift: 200 MB
    // and a few bytes give 201. The limit is only ever raised, and an old value of 0, meaning no
    // limit, is left alone.
    explicit AllocationLimit(qint64 bytes) : m_old(QImageReader::allocationLimit())
    {
        const qint64 mb = (bytes >> 20) + 1;
        if (m_old != 0 && mb > m_old)
            QImageReader::setAllocationLimit(static_cast<int>(mb));
    }
    // The limit is shared by the whole process, so it is put back as soon as the one read is over.
    ~AllocationLimit() { QImageReader::setAllocationLimit(m_old); }
    AllocationLimit(const AllocationLimit &) = delete;
    AllocationLimit &operator=(const AllocationLimit &) = delete;

private:
    int m_old;
};
} // namespace

PlanView::PlanView(QWidget *parent) : QGraphicsView(parent)
{
    // The scene is a child of the view and would be deleted only after this class's own members,
    // the SVG renderer among them; hence the clearing in the destructor.
    setScene(new QGraphicsScene(this));
    setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform | QPainter::TextAntialiasing);
    setDragMode(QGraphicsView::ScrollHandDrag);
    // setZoom keeps its own anchor point with the scroll bars, and an anchor applied by Qt would
    // interfere with that.
    setTransformationAnchor(QGraphicsView::NoAnchor);
    setResizeAnchor(QGraphicsView::AnchorViewCenter);
    setViewportUpdateMode(QGraphicsView::SmartViewportUpdate);
    setFrameShape(QFrame::NoFrame);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    setBackgroundBrush(kBackdrop);

    // The circle is centred on its own origin, so setPos puts its middle under the pointer. It
    // ignores the view's scale and stays 20 pixels wide at any zoom.
    m_dropHint = new QGraphicsEllipseItem(-10, -10, 20, 20);
    m_dropHint->setFlag(QGraphicsItem::ItemIgnoresTransformations);
    m_dropHint->setPen(QPen(QColor(0x2f, 0x6f, 0xd0), 2.5, Qt::DashLine));
    m_dropHint->setBrush(QColor(0x2f, 0x6f, 0xd0, 50));
    m_dropHint->setZValue(100);
    m_dropHint->setVisible(false);
    scene()->addItem(m_dropHint);

    m_zoomAnimation = new QVariantAnimation(this);
    m_zoomAnimation->setDuration(160);
    m_zoomAnimation->setEasingCurve(QEasingCurve::OutCubic);
    // Each step uses the anchors stored when the zoom began, not fresh ones, so rounding to whole
    // pixels does not add up over the animation.
    connect(m_zoomAnimation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &v) { setZoom(v.toDouble(), m_anchorView, m_anchorScene); });

    // Shown while there is no plan.
    auto *hint = new QFrame(this);
    hint->setObjectName(QStringLiteral("emptyHint"));
    hint->setStyleSheet(QStringLiteral(
        "#emptyHint { background: white; border: 1px solid #c9ced6; border-radius: 10px; }"
        "QLabel#hintTitle { font-size: 15pt; font-weight: bold; color: #2b3038; }"
        "QLabel#hintText { color: #5c626b; }"));
    auto *hl = new QVBoxLayout(hint);
    hl->setContentsMargins(28, 22, 28, 22);
    hl->setSpacing(10);
    auto *title = new QLabel(QStringLiteral("No site plan yet"), hint);
    title->setObjectName(QStringLiteral("hintTitle"));
    title->setAlignment(Qt::AlignCenter);
    auto *text = new QLabel(QStringLiteral("Open a picture of the site (PNG, JPEG or SVG),\n"
                                           "then drag the samplers from the list onto it."),
                            hint);
    text->setObjectName(QStringLiteral("hintText"));
    text->setAlignment(Qt::AlignCenter);
    auto *open = new QPushButton(QStringLiteral("Open plan..."), hint);
    open->setDefault(true);
    connect(open, &QPushButton::clicked, this, &PlanView::openPlanRequested);
    hl->addWidget(title);
    hl->addWidget(text);
    auto *row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(open);
    row->addStretch();
    hl->addLayout(row);
    hint->adjustSize();
    m_emptyHint = hint;

    // Zoom buttons in the lower right corner.
    auto *zoom = new QFrame(this);
    zoom->setObjectName(QStringLiteral("zoomButtons"));
    zoom->setStyleSheet(QStringLiteral(
        "#zoomButtons { background: white; border: 1px solid #c9ced6; border-radius: 6px; }"
        "QToolButton { border: none; min-width: 30px; min-height: 28px; font-size: 13pt; color: #2b3038; }"
        "QToolButton:hover { background: #eef1f5; }"));
    auto *zl = new QVBoxLayout(zoom);
    zl->setContentsMargins(2, 2, 2, 2);
    zl->setSpacing(0);
    // Makes one button and connects it. The slots passed in take no argument, so the checked flag
    // of clicked() is dropped.
    auto button = [&](const QString &label, const QString &tip, auto slot) {
        auto *b = new QToolButton(zoom);
        b->setText(label);
        b->setToolTip(tip);
        b->setAutoRaise(true);
        connect(b, &QToolButton::clicked, this, slot);
        zl->addWidget(b);
    };
    button(QStringLiteral("+"), QStringLiteral("Zoom in"), [this] { zoomIn(); });
    button(QStringLiteral("\u2212"), QStringLiteral("Zoom out"), [this] { zoomOut(); });
    button(QStringLiteral("\u2922"), QStringLiteral("Fit the plan"), [this] { fitPlan(); });
    zoom->adjustSize();
    m_zoomButtons = zoom;
    m_zoomButtons->setVisible(false);
    updateSceneRect();
}

PlanView::~PlanView()
{
    // Items first: the SVG item draws with the renderer this view owns.
    scene()->clear();
    // The scene has just deleted these markers, so only the dangling pointers are left to drop.
    m_markers.clear();
}

// Replaces the plan, or returns false with a message in error, which must not be null. All checks
// run on local objects, so a failure leaves the current plan on screen.
bool PlanView::loadPlan(const QString &path, QString *error)
{
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile()) {
        *error = QStringLiteral("The plan %1 does not exist.").arg(path);
        return false;
    }
    if (info.size() > kMaxPlanFileBytes) {
        *error = QStringLiteral("The plan %1 is larger than %2 MB.").arg(path).arg(kMaxPlanFileBytes >> 20);
        return false;
    }
    QGraphicsItem *item = nullptr;
    std::unique_ptr<QSvgRenderer> renderer;
    if (planfile::isSvg(path)) {
        QByteArray text;
        if (!planfile::readSvg(path, &text, error))
            return false;
        renderer = std::make_unique<QSvgRenderer>(text);
        // An SVG without a size of its own would give an empty plan rectangle, on which positions
        // cannot be worked out.
        if (!renderer->isValid() || renderer->defaultSize().isEmpty()) {
            *error = QStringLiteral("%1 is not an SVG drawing this program can show.").arg(path);
            return false;
        }
        auto *svg = new QGraphicsSvgItem;
        svg->setSharedRenderer(renderer.get());
        // Cached as drawn on screen: redrawn sharp at each new zoom, and
        // marker updates do not redraw the drawing.
        svg->setCacheMode(QGraphicsItem::NoCache);
        item = svg;
    } else {
        QImageReader reader(path);
        reader.setAutoTransform(true);
        const QSize size = reader.size();
        // The size is read from the header, before decoding. The product is taken in 64 bits,
        // since 50000 x 50000 already exceeds a 32-bit int. Some formats do not tell their size in
        // advance; for those the check is skipped.
        if (size.isValid() && qint64(size.width()) * size.height() > kMaxPlanPixels) {
            *error = QStringLiteral("The picture %1 has too many pixels (%2 x %3); plans are taken up to %4 "
                                    "million pixels.")
                         .arg(path)
                         .arg(size.width())
                         .arg(size.height())
                         .arg(kMaxPlanPixels / 1000000);
            return false;
        }
        qint64 bytes = 0;
        if (size.isValid()) {
            const QImage::Format format = reader.imageFormat();
            // An unknown format is assumed to take 32 bits, and smaller ones are counted as 32 as
            // well, to allow for decoding into a wider format. Deeper pictures count in full.
            const int bits = format == QImage::Format_Invalid ? 32 : QImage::toPixelFormat(format).bitsPerPixel();
            bytes = planfile::imageBytes(size.width(), size.height(), qMax(bits, 32));
            if (bytes > planfile::kMaxImageBytes) {
                *error = QStringLiteral("The picture %1 would take %2 MB of memory (%3 x %4 pixels, %5 bits each); "
                                        "plans are taken up to %6 MB. Save it with 8 bits per colour or with fewer "
                                        "pixels.")
                             .arg(path)
                             .arg(bytes >> 20)
                             .arg(size.width())
                             .arg(size.height())
                             .arg(bits)
                             .arg(planfile::kMaxImageBytes >> 20);
                return false;
            }
        }
        QImage image;
        {
            // Limited to this block so the old limit is back right after the read. With an unknown
            // size, bytes is 0 and Qt's own limit stays in force.
            const AllocationLimit limit(bytes);
            image = reader.read();
        }
        if (image.isNull()) {
            *error = QStringLiteral("%1 cannot be read as a picture: %2.").arg(path, reader.errorString());
            return false;
        }
        auto *pixmap = new QGraphicsPixmapItem(QPixmap::fromImage(std::move(image)));
        pixmap->setTransformationMode(Qt::SmoothTransformation);
        item = pixmap;
    }

    // The old plan goes before the new renderer is stored, because clearPlan resets m_svg and
    // would otherwise destroy the renderer the new item draws with.
    clearPlan();
    m_svg = std::move(renderer);
    m_plan = item;
    m_plan->setZValue(0);
    scene()->addItem(m_plan);
    m_planRect = m_plan->boundingRect();
    // Markers that outlived the old plan must be kept within the new one.
    for (SamplerMarker *m : std::as_const(m_markers))
        m->setBounds(m_planRect);
    updateSceneRect();
    m_emptyHint->setVisible(false);
    m_zoomButtons->setVisible(true);
    // A new plan starts in fit mode, whatever zoom was used before.
    fitPlan();
    return true;
}

void PlanView::clearPlan()
{
    if (m_plan) {
        // removeItem hands ownership back from the scene, so the item is deleted here. This has to
        // happen before m_svg is reset, as an SVG item still refers to that renderer.
        scene()->removeItem(m_plan);
        delete m_plan;
        m_plan = nullptr;
    }
    m_svg.reset();
    m_planRect = QRectF();
    updateSceneRect();
    m_emptyHint->setVisible(true);
    m_zoomButtons->setVisible(false);
    placeOverlays();
}

void PlanView::updateSceneRect()
{
    if (m_planRect.isEmpty()) {
        // A small fixed rectangle is used because a null one would make the view take its extent
        // from the scene's items.
        setSceneRect(QRectF(0, 0, 1, 1));
        return;
    }
    // The margin is 4 % of the longer side on all four sides: a plan of 2000 x 1000 gets 80 units
    // around it and a scene rectangle of 2160 x 1160.
    const qreal m = 0.04 * qMax(m_planRect.width(), m_planRect.height());
    setSceneRect(m_planRect.adjusted(-m, -m, m, m));
}

// Returns the marker of an address, creating and connecting it on first use. A new marker is not
// placed here; the caller sets its position and look. The scene owns it until removeMarker takes
// it out.
SamplerMarker *PlanView::ensureMarker(qint64 address)
{
    if (SamplerMarker *m = m_markers.value(address))
        return m;
    auto *m = new SamplerMarker(address);
    m->setBounds(m_planRect);
    scene()->addItem(m);
    m_markers.insert(address, m);
    // The marker reports scene coordinates; they are made relative here so that receivers need not
    // know the plan's size.
    connect(m, &SamplerMarker::moved, this,
            [this](qint64 a, const QPointF &p) { Q_EMIT markerMoved(a, toRelative(p)); });
    connect(m, &SamplerMarker::pressed, this, &PlanView::markerPressed);
    connect(m, &SamplerMarker::hovered, this, &PlanView::markerHovered);
    // Queued: the receiver removes the marker, which is still in its own event handler.
    connect(m, &SamplerMarker::removeRequested, this, &PlanView::markerRemoveRequested, Qt::QueuedConnection);
    return m;
}

void PlanView::removeMarker(qint64 address)
{
    // Taken out of the map first, so from here on the address counts as having no marker, even
    // though the object lives a little longer. An unknown address does nothing.
    SamplerMarker *m = m_markers.take(address);
    if (!m)
        return;
    scene()->removeItem(m);
    // Deletion waits for the event loop, since the marker may still be handling the event that led
    // here.
    m->deleteLater();
}

// Inverse of toScene. On a plan of 2000 x 1000 at the origin, the point (500, 250) becomes (0.25,
// 0.25). Without a plan it returns (0, 0), which avoids dividing by zero.
QPointF PlanView::toRelative(const QPointF &scenePos) const
{
    if (m_planRect.isEmpty())
        return {};
    return QPointF((scenePos.x() - m_planRect.left()) / m_planRect.width(),
                   (scenePos.y() - m_planRect.top()) / m_planRect.height());
}

QPointF PlanView::toScene(const QPointF &relative) const
{
    return QPointF(m_planRect.left() + relative.x() * m_planRect.width(),
                   m_planRect.top() + relative.y() * m_planRect.height());
}

double PlanView::zoom() const
{
    // Scaling is uniform and without rotation, so the horizontal factor is the zoom.
    return transform().m11();
}

double PlanView::fitZoom() const
{
    const QRectF r = sceneRect();
    const QSize v = viewport()->size();
    if (r.isEmpty() || v.isEmpty())
        return 1;
    // The tighter direction decides: a scene of 2160 x 1160 in a viewport of 1000 x 700 allows
    // 0.46 across and 0.60 down, so 0.46 is used and all of it is visible.
    return qMin(v.width() / r.width(), v.height() / r.height());
}

void PlanView::setZoom(double z, const QPoint &anchorView, const QPointF &anchorScene)
{
    setTransform(QTransform::fromScale(z, z));
    // Keep the point under the anchor where it was.
    const QPoint now = mapFromScene(anchorScene);
    // The distance the anchor point has moved through scaling. If it went from (100, 100) to (130,
    // 110), scrolling by 30 and 10 brings it back, as far as the scroll range allows.
    const QPoint d = now - anchorView;
    horizontalScrollBar()->setValue(horizontalScrollBar()->value() + d.x());
    verticalScrollBar()->setValue(verticalScrollBar()->value() + d.y());
}

void PlanView::animateZoom(double target, const QPoint &anchorView)
{
    const double fit = fitZoom();
    // Limits follow the fit zoom: half of it at the bottom, and at the top twenty times it or 8,
    // whichever is more. A fit of 0.1 allows 0.05 to 8, a fit of 1 allows 0.5 to 20.
    target = qBound(fit * 0.5, target, qMax(fit * 20, 8.0));
    m_fitMode = false;
    m_targetZoom = target;
    // Both anchors are read by the valueChanged handler, so they must be stored before the
    // animation starts.
    m_anchorView = anchorView;
    m_anchorScene = mapToScene(anchorView);
    m_zoomAnimation->stop();
    m_zoomAnimation->setStartValue(zoom());
    m_zoomAnimation->setEndValue(target);
    m_zoomAnimation->start();
}

void PlanView::zoomBy(double factor, bool animated)
{
    if (!hasPlan())
        return;
    const QPoint centre = viewport()->rect().center();
    // During an animation the step builds on its target, not on the value passed through at the
    // moment, so quick repeated presses add up in full.
    const double base = m_zoomAnimation->state() == QAbstractAnimation::Running ? m_targetZoom : zoom();
    if (animated) {
        animateZoom(base * factor, centre);
        return;
    }
    m_zoomAnimation->stop();
    m_fitMode = false;
    const double fit = fitZoom();
    // Applies the same limits as animateZoom. The scene point is worked out before the scale
    // changes, so the centre of the view stays put.
    setZoom(qBound(fit * 0.5, base * factor, qMax(fit * 20, 8.0)), centre, mapToScene(centre));
}

// Turning fit mode on makes resizeEvent repeat the fit until a zoom or centreOn ends it.
void PlanView::fitPlan()
{
    m_fitMode = true;
    applyFit();
}

void PlanView::applyFit()
{
    m_zoomAnimation->stop();
    const double z = fitZoom();
    setTransform(QTransform::fromScale(z, z));
    centerOn(sceneRect().center());
}

void PlanView::actualSize()
{
    if (hasPlan())
        animateZoom(1.0, viewport()->rect().center());
}

void PlanView::centreOn(qint64 address)
{
    if (SamplerMarker *m = m_markers.value(address)) {
        // Fit mode ends here, or the next resize would centre the whole plan again and lose the
        // sampler.
        m_fitMode = false;
        centerOn(m->pos());
    }
}

void PlanView::wheelEvent(QWheelEvent *event)
{
    if (!hasPlan()) {
        event->ignore();
        return;
    }
    const int delta = event->angleDelta().y();
    if (delta == 0)
        return;
    const double base = m_zoomAnimation->state() == QAbstractAnimation::Running ? m_targetZoom : zoom();
    // The factor grows with the turn: a usual notch of 120 gives 1.0015^120, about 1.20, and -120
    // gives about 0.84, so one notch back undoes one forward. The point under the pointer stays in
    // place.
    animateZoom(base * std::pow(1.0015, delta), event->position().toPoint());
    event->accept();
}

void PlanView::resizeEvent(QResizeEvent *event)
{
    QGraphicsView::resizeEvent(event);
    if (m_fitMode && hasPlan())
        applyFit();
    placeOverlays();
}

// The hint and the zoom buttons are children of the view, not scene items, so they do not scroll
// and must be placed again after each resize.
void PlanView::placeOverlays()
{
    const QRect r = rect();
    m_emptyHint->adjustSize();
    m_emptyHint->move(r.center() - QPoint(m_emptyHint->width() / 2, m_emptyHint->height() / 2));
    m_zoomButtons->move(r.right() - m_zoomButtons->width() - 14, r.bottom() - m_zoomButtons->height() - 14);
    m_emptyHint->raise();
    m_zoomButtons->raise();
}

void PlanView::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Plus:
    case Qt::Key_Equal:
        zoomIn();
        return;
    case Qt::Key_Minus:
        zoomOut();
        return;
    case Qt::Key_0:
        fitPlan();
        return;
    default:
        // Other keys keep the view's own behaviour, such as scrolling with the arrows.
        QGraphicsView::keyPressEvent(event);
    }
}

void PlanView::drawBackground(QPainter *painter, const QRectF &rect)
{
    painter->fillRect(rect, kBackdrop);
    if (!hasPlan())
        return;
    // A sheet of paper with a soft shadow under the plan.
    const double px = 1.0 / qMax(zoom(), 1e-6);
    painter->setPen(Qt::NoPen);
    painter->setBrush(QColor(0, 0, 0, 22));
    painter->drawRect(m_planRect.adjusted(-2 * px, 0, 2 * px, 6 * px));
    painter->setBrush(QColor(0, 0, 0, 30));
    painter->drawRect(m_planRect.adjusted(-px, 0, px, 3 * px));
    // The white sheet covers the inner part of both shadows and shows through where a plan is
    // transparent.
    painter->fillRect(m_planRect, Qt::white);
}

// The address travels as decimal text under the program's own MIME type. Returns false for other
// drags and for text that is not a number; address is only meaningful when it returns true.
bool PlanView::dropAddress(const QMimeData *mime, qint64 *address) const
{
    if (!mime || !mime->hasFormat(QLatin1String(kSamplerMimeType)))
        return false;
    bool ok = false;
    *address = mime->data(QLatin1String(kSamplerMimeType)).toLongLong(&ok);
    return ok;
}

void PlanView::dragEnterEvent(QDragEnterEvent *event)
{
    qint64 a = 0;
    // The position is not checked yet, because a drag enters at the edge, often beside the plan.
    // Refusing here would stop the move events that check it.
    if (hasPlan() && dropAddress(event->mimeData(), &a))
        event->acceptProposedAction();
    else
        event->ignore();
}

void PlanView::dragMoveEvent(QDragMoveEvent *event)
{
    qint64 a = 0;
    const QPointF p = mapToScene(event->position().toPoint());
    // The hint shows only over the plan itself, the same area where dropEvent takes the sampler.
    if (hasPlan() && dropAddress(event->mimeData(), &a) && m_planRect.contains(p)) {
        m_dropHint->setPos(p);
        m_dropHint->setVisible(true);
        event->acceptProposedAction();
    } else {
        m_dropHint->setVisible(false);
        event->ignore();
    }
}

void PlanView::dragLeaveEvent(QDragLeaveEvent *event)
{
    m_dropHint->setVisible(false);
    event->accept();
}

void PlanView::dropEvent(QDropEvent *event)
{
    // A drop is not followed by a leave event, so the hint must be hidden here as well.
    m_dropHint->setVisible(false);
    qint64 a = 0;
    const QPointF p = mapToScene(event->position().toPoint());
    // Checked again in full, since the drop decides by its own position and not by the last move.
    if (!hasPlan() || !dropAddress(event->mimeData(), &a) || !m_planRect.contains(p)) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    Q_EMIT samplerDropped(a, toRelative(p));
}

} // namespace kelvora::map
