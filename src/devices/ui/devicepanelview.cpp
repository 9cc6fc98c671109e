/*
 * Mirrors the panel's places as ears on a strip and as rows in two lists, and turns mouse input
 * back into signals. The panel's signals drive the drawing: a place is added, changed, selected or
 * cleared, and the matching slot reads its current data from the panel. A position is the common
 * key, being at once the index into m_ears, the row in both lists and the place in the panel.
 * Clicks change nothing here; they are emitted, and the display follows when the panel reports a
 * new selection. Since the widgets overlap, most slots also restore the stacking order.
 */
#include "devices/ui/devicepanelview.h"

#include "devices/devicepanel.h"
#include "devices/ui/ear.h"

#include <QEvent>
#include <QFrame>
#include <QIcon>
#include <QLabel>
#include <QListWidget>
#include <QPixmapCache>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QToolTip>

namespace kelvora {

namespace {

// Green and any unlisted code share the default colour.
QColor colourOf(int code)
{
    switch (code) {
    case earcolour::Yellow: return QColor(255, 255, 0);
    case earcolour::Red: return QColor(255, 0, 0);
    case earcolour::Neutral: return QColor(111, 168, 232);
    default: return QColor(0, 192, 0);
    }
}

// Draws every item's text in the colour kept in its data.
class ColouredTextDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        // An item without a colour code keeps the palette it already has.
        const QVariant code = index.data(Qt::UserRole);
        if (code.isValid())
            option->palette.setColor(QPalette::Text, colourOf(code.toInt()));
    }
};

// The list's ear icons, drawn from their SVG once per colour (the pixmap
// cache belongs to the application and goes with it), so that a level
// every second parses nothing; a list item whose icon does not change is
// not given it again.
QIcon listIcon(int imageIndex)
{
    // The order is the meaning of imageIndex: 0 green, 1 yellow, 2 red, 3 blue. Values outside are
    // clamped, so -1 gives green and 7 gives blue.
    static const char *names[] = {"green", "yellow", "red", "blue"};
    const char *name = names[qBound(0, imageIndex, 3)];
    const QString key = QStringLiteral("kelvora-list-ear-%1").arg(QLatin1String(name));
    QPixmap picture;
    // The cache may drop entries when it is full; a miss simply draws the picture again.
    if (!QPixmapCache::find(key, &picture)) {
        picture = QIcon(QStringLiteral(":/images/ear_%1.svg").arg(QLatin1String(name))).pixmap(16, 20);
        QPixmapCache::insert(key, picture);
    }
    return QIcon(picture);
}
// Qt::UserRole already holds the colour code, so the icon number shown last takes the next role.
constexpr int kIconIndexRole = Qt::UserRole + 1;

// A small picture for the view switches: two arrows in or out.
QPixmap viewSwitchPicture(bool shrink)
{
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(170, 220, 170), 1.6));
    p.drawRect(QRectF(1.5, 1.5, 13, 13));
    // Both pictures share the shaft from x 4 to 12; only the end that carries the arrowhead
    // differs, left for shrinking and right for enlarging.
    if (shrink) {
        p.drawLine(QPointF(4, 8), QPointF(12, 8));
        p.drawLine(QPointF(4, 8), QPointF(7, 5));
        p.drawLine(QPointF(4, 8), QPointF(7, 11));
    } else {
        p.drawLine(QPointF(4, 8), QPointF(12, 8));
        p.drawLine(QPointF(12, 8), QPointF(9, 5));
        p.drawLine(QPointF(12, 8), QPointF(9, 11));
    }
    return pm;
}

} // namespace

DevicePanelView::DevicePanelView(DevicePanel &panel, QFrame *strip, QListWidget *deviceList, QObject *parent)
    : QObject(parent), m_panel(panel), m_strip(strip), m_deviceList(deviceList)
{
    // This widget lies over the ears and takes their clicks and tool tips. It starts with no width
    // and grows as places are added.
    m_area = new QWidget(strip);
    m_area->setObjectName(QStringLiteral("EarSelectionArea"));
    m_area->setGeometry(0, 0, 0, strip->height());
    m_area->setAttribute(Qt::WA_NoSystemBackground);
    m_area->installEventFilter(this);
    m_area->setCursor(Qt::PointingHandCursor);

    m_listView = new QListWidget(strip);
    m_listView->setObjectName(QStringLiteral("DeviceNameListView"));
    m_listView->setViewMode(QListView::ListMode);
    m_listView->setFlow(QListView::TopToBottom);
    m_listView->setWrapping(true);
    m_listView->setIconSize(QSize(16, 20));
    m_listView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_listView->setItemDelegate(new ColouredTextDelegate(m_listView));
    m_listView->setStyleSheet(QStringLiteral("QListWidget { background: #000000; border: none; font-size: 10pt; }"
                                             "QListWidget::item { padding: 2px 12px 2px 2px; }"
                                             "QListWidget::item:selected { background: #1f3f1f; }"));
    m_listView->hide();

    m_controlImage = new QLabel(strip);
    m_controlImage->setObjectName(QStringLiteral("ControlViewImage"));
    m_controlImage->setPixmap(viewSwitchPicture(true));
    m_controlImage->setToolTip(QStringLiteral("Show the ears only"));
    m_controlImage->setCursor(Qt::PointingHandCursor);
    m_controlImage->installEventFilter(this);
    m_fullImage = new QLabel(strip);
    m_fullImage->setObjectName(QStringLiteral("FullViewImage"));
    m_fullImage->setPixmap(viewSwitchPicture(false));
    m_fullImage->setToolTip(QStringLiteral("Show the whole window"));
    m_fullImage->setCursor(Qt::PointingHandCursor);
    m_fullImage->installEventFilter(this);
    m_fullImage->hide();
    strip->installEventFilter(this);
    placeViewImages();

    connect(&panel, &DevicePanel::placeAdded, this, &DevicePanelView::onPlaceAdded);
    connect(&panel, &DevicePanel::earChanged, this, &DevicePanelView::onEarChanged);
    connect(&panel, &DevicePanel::selectionChanged, this, &DevicePanelView::onSelectionChanged);
    connect(&panel, &DevicePanel::listsRebuilt, this, &DevicePanelView::rebuildLists);
    connect(&panel, &DevicePanel::placesCleared, this, &DevicePanelView::clearAll);

    // Rows are in place order in both lists, so the row number can be sent as the position.
    connect(m_deviceList, &QListWidget::itemClicked, this,
            [this](QListWidgetItem *item) { Q_EMIT placeChosen(m_deviceList->row(item)); });
    connect(m_listView, &QListWidget::itemClicked, this,
            [this](QListWidgetItem *item) { Q_EMIT placeChosen(m_listView->row(item)); });
}

// Both images get the same rectangle, and the full view image starts hidden. On a strip 800 wide
// they begin at x 775 and the list ends at 770, leaving the images uncovered.
void DevicePanelView::placeViewImages()
{
    const int x = m_strip->width() - 25;
    m_controlImage->setGeometry(x, 9, 16, 16);
    m_fullImage->setGeometry(x, 9, 16, 16);
    m_controlImage->raise();
    m_fullImage->raise();
    m_listView->setGeometry(0, 0, m_strip->width() - 30, m_strip->height());
}

bool DevicePanelView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_strip && event->type() == QEvent::Resize) {
        // The event is not consumed, so the strip still gets its own resize.
        placeViewImages();
    } else if (watched == m_area && event->type() == QEvent::ToolTip) {
        auto *he = static_cast<QHelpEvent *>(event);
        const int p = positionAt(he->pos().x());
        if (p < 0) {
            QToolTip::hideText();
        } else {
            // The rectangle limits the tip to this ear: Qt hides it once the mouse leaves, and the
            // next ear can show its own.
            const QRect ear(m_panel.place(p)->earLeft(p), 0, TEar::kWidth, m_area->height());
            QToolTip::showText(he->globalPos(), m_panel.earToolTip(p), m_area, ear);
        }
        return true;
    } else if (event->type() == QEvent::MouseButtonPress) {
        auto *me = static_cast<QMouseEvent *>(event);
        if (watched == m_area) {
            const int p = positionAt(static_cast<int>(me->position().x()));
            // A press between two ears is reported too, with position -1.
            Q_EMIT earAreaClicked(p);
            return true;
        }
        if (watched == m_controlImage) {
            Q_EMIT controlViewRequested();
            return true;
        }
        if (watched == m_fullImage) {
            Q_EMIT fullViewRequested();
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

// The left edge must match the one TEar computes for itself. Position 0 covers x 10 to 63 and
// position 1 covers 70 to 123, both ends included; x 66 lies in the gap and gives -1.
int DevicePanelView::positionAt(int x) const
{
    for (int p = 0; p < m_panel.NumOfDevOnPanel(); ++p) {
        const int L = p * 60 + 10;
        if (L <= x && x <= L + TEar::kWidth)
            return p;
    }
    return -1;
}

// Ears are never hidden for the text view; the list is raised over them. The view images go on top
// last, or they could not be clicked.
void DevicePanelView::SetEarView(bool icon)
{
    m_iconView = icon;
    m_listView->setVisible(!icon);
    if (!icon)
        m_listView->raise();
    else
        m_area->raise();
    m_controlImage->raise();
    m_fullImage->raise();
}

void DevicePanelView::onPlaceAdded(int p)
{
    const TPanelDevice *pl = m_panel.place(p);
    auto *ear = new TEar(p, m_strip);
    // Resizing to p + 1 makes p the last ear, so places have to arrive in ascending order.
    m_ears.resize(p + 1);
    m_ears[p] = ear;
    // The area reaches to the right edge of the newest ear: for position 2 that is 130 + 53 = 183.
    // It is raised because the new ear's labels were created above it.
    m_area->setGeometry(0, 0, ear->left() + TEar::kWidth, m_strip->height());
    m_area->raise();
    m_deviceList->insertItem(p, pl->listText);
    auto *item = new QListWidgetItem(listIcon(pl->imageIndex), pl->listText);
    item->setData(Qt::UserRole, pl->colour);
    item->setData(kIconIndexRole, pl->imageIndex);
    ear->SetColour(pl->colour);
    ear->SetStanding(pl->alarmStanding);
    m_listView->addItem(item);
    if (!m_iconView)
        m_listView->raise();
    m_controlImage->raise();
    m_fullImage->raise();
}

void DevicePanelView::onEarChanged(int p)
{
    const TPanelDevice *pl = m_panel.place(p);
    TEar *ear = m_ears.value(p);
    // A change may name a position with no place or no ear; value() returns null for an index out
    // of range.
    if (!pl || !ear)
        return;
    ear->SetColour(pl->colour);
    ear->SetStanding(pl->alarmStanding);
    ear->SetLevelText(pl->levelText);
    if (QListWidgetItem *item = m_listView->item(p)) {
        const QVariant shown = item->data(kIconIndexRole);
        if (!shown.isValid() || shown.toInt() != pl->imageIndex) {
            item->setIcon(listIcon(pl->imageIndex));
            item->setData(kIconIndexRole, pl->imageIndex);
        }
        // An empty caption leaves the row's previous text standing.
        if (!pl->listCaption.isEmpty())
            item->setText(pl->listCaption);
        item->setData(Qt::UserRole, pl->colour);
    }
}

void DevicePanelView::onSelectionChanged(int p)
{
    // All ears are unselected first, so at most one frame is visible whatever was selected before.
    for (TEar *e : std::as_const(m_ears))
        if (e)
            e->Unselect();
    if (p < 0) {
        m_deviceList->clearSelection();
        m_listView->clearSelection();
        return;
    }
    if (TEar *e = m_ears.value(p))
        e->Select();
    m_area->raise();
    // Setting the row from code does not emit itemClicked, so this cannot send placeChosen back.
    m_deviceList->setCurrentRow(p);
    m_listView->setCurrentRow(p);
    m_controlImage->raise();
    m_fullImage->raise();
}

// Only the lists are refilled; the ears stay as they are. Rows start with listText again until a
// change brings a caption.
void DevicePanelView::rebuildLists()
{
    m_deviceList->clear();
    m_listView->clear();
    for (int p = 0; p < m_panel.NumOfDevOnPanel(); ++p) {
        const TPanelDevice *pl = m_panel.place(p);
        m_deviceList->addItem(pl->listText);
        auto *item = new QListWidgetItem(listIcon(pl->imageIndex), pl->listText);
        item->setData(Qt::UserRole, pl->colour);
        item->setData(kIconIndexRole, pl->imageIndex);
        m_listView->addItem(item);
    }
}

void DevicePanelView::clearAll()
{
    for (TEar *e : std::as_const(m_ears)) {
        if (e) {
            e->Hide();
            // Deleting an ear also deletes its labels on the strip.
            delete e;
        }
    }
    m_ears.clear();
    m_deviceList->clear();
    m_listView->clear();
    // With no width left, the area takes no more clicks.
    m_area->setGeometry(0, 0, 0, m_strip->height());
}

} // namespace kelvora
