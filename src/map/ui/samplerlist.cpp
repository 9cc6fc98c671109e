/*
 * Keeps one list of rows, samplers and site headers alike, told apart by item roles and ordered by
 * a stored sort key. Updates come in by address through setEntry, which creates the site's header
 * when there is one to create, fills the row's roles and sorts; the delegate later reads those
 * same roles to paint, so the two must agree on what each role holds. Two hashes find rows by
 * address and by site. Drags and the context menu turn a row back into its address, where 0 stands
 * for no sampler.
 */
#include "map/ui/samplerlist.h"

#include "map/ui/mapcolours.h"
#include "map/ui/planview.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPointer>

namespace kelvora::map {

namespace {
// Rows sort by their sort key, so that each site's samplers follow its header.
class SortedItem : public QListWidgetItem
{
public:
    // The widget's sort calls this. Headers and samplers must both be SortedItem, because a plain
    // QListWidgetItem would compare by its displayed text and headers would drift away from their
    // samplers.
    bool operator<(const QListWidgetItem &other) const override
    {
        return data(SamplerList::SortRole).toString().localeAwareCompare(other.data(SamplerList::SortRole).toString())
               < 0;
    }
};
} // namespace

SamplerList::SamplerList(QWidget *parent) : QListWidget(parent)
{
    // The view does not take ownership of a delegate, so the list is made its parent to have it
    // deleted.
    setItemDelegate(new SamplerDelegate(this));
    setDragEnabled(true);
    setDragDropMode(QAbstractItemView::DragOnly);
    // A drag copies, so the row stays in the list after the drop and the pointer in m_items stays
    // good.
    setDefaultDropAction(Qt::CopyAction);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setUniformItemSizes(false); // site headers are lower than samplers
    setMouseTracking(true);
    setFrameShape(QFrame::NoFrame);
    setSortingEnabled(true);
}

QListWidgetItem *SamplerList::itemFor(qint64 address) const
{
    // Gives null for an address that has no row yet, which setEntry uses to decide whether to
    // create one.
    return m_items.value(address);
}

// Null items and header rows both give 0, so callers test for 0 instead of checking the kind of
// row. A sampler must therefore not use 0 as its address.
qint64 SamplerList::addressOf(const QListWidgetItem *it) const
{
    return it && !it->data(HeaderRole).toBool() ? it->data(AddressRole).toLongLong() : 0;
}

// The digit puts the header first within its site: for site North the header's key ends in 0,
// while sampler Hall's ends in 1Hall.
QString SamplerList::sortKey(const QString &site, bool header, const QString &name)
{
    // A control character keeps a site's rows together whatever its name.
    return site + QChar(1) + (header ? QLatin1Char('0') : QLatin1Char('1')) + name;
}

// Returns the existing header or creates it, so it can be called on every update. The hash only
// borrows the item, which the list widget owns; code that deletes a row must drop its hash entry
// too.
QListWidgetItem *SamplerList::ensureHeader(const QString &site)
{
    if (QListWidgetItem *h = m_headers.value(site))
        return h;
    auto *h = new SortedItem;
    h->setData(HeaderRole, true);
    // The key is set before the item is added, since a sorting list already compares items on
    // insertion.
    h->setData(SortRole, sortKey(site, true, QString()));
    // Enabled only: a header can be neither selected nor dragged.
    h->setFlags(Qt::ItemIsEnabled);
    h->setText(site);
    h->setToolTip(QStringLiteral("Kelvora site %1").arg(site));
    addItem(h);
    m_headers.insert(site, h);
    sortItems();
    return h;
}

// The state may arrive before any sampler of the site, in which case the header is created here.
// An empty site means no grouping and gets no header.
void SamplerList::setSiteState(const QString &site, const QString &state)
{
    if (site.isEmpty())
        return;
    ensureHeader(site)->setData(StatusRole, state);
}

qint64 SamplerList::currentAddress() const
{
    return addressOf(currentItem());
}

void SamplerList::selectAddress(qint64 address)
{
    // An unknown address leaves the current selection as it is.
    if (QListWidgetItem *it = itemFor(address)) {
        setCurrentItem(it);
        scrollToItem(it);
    }
}

void SamplerList::setEntry(qint64 address, const Entry &e)
{
    QListWidgetItem *it = itemFor(address);
    // Must be worked out before setText below, after which the names would always match. A new row
    // counts as renamed.
    const bool renamed = !it || it->text() != e.name;
    if (!e.site.isEmpty())
        ensureHeader(e.site);
    if (!it) {
        it = new SortedItem;
        it->setData(AddressRole, address);
        it->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled);
        addItem(it);
        m_items.insert(address, it);
    }
    it->setText(e.name);
    it->setData(SortRole, sortKey(e.site, false, e.name));
    it->setData(StatusRole, e.status);
    // Stored as an int because the delegate reads it with toInt and casts it back to LevelColour.
    it->setData(ColourRole, static_cast<int>(e.colour));
    it->setData(PlacedRole, e.placed);
    it->setToolTip(e.placed ? QStringLiteral("On the plan. Double-click to show it.")
                            : QStringLiteral("Drag onto the plan to place it."));
    // Updates that keep the name, such as a new status or colour, skip the full sort.
    if (renamed)
        sortItems();
}

QStringList SamplerList::mimeTypes() const
{
    return {QLatin1String(PlanView::kSamplerMimeType)};
}

// Only the first item is carried, which suffices with single selection. Returning null for an
// empty list or a header stops the drag from starting; otherwise the caller takes ownership of the
// data.
QMimeData *SamplerList::mimeData(const QList<QListWidgetItem *> &items) const
{
    if (items.isEmpty() || addressOf(items.first()) == 0)
        return nullptr;
    auto *mime = new QMimeData;
    // The address travels as decimal text, so 42 becomes the two bytes "42". The receiving side
    // has to parse it the same way.
    mime->setData(QLatin1String(PlanView::kSamplerMimeType), QByteArray::number(addressOf(items.first())));
    mime->setText(items.first()->text());
    return mime;
}

void SamplerList::contextMenuEvent(QContextMenuEvent *event)
{
    QListWidgetItem *it = itemAt(event->pos());
    if (!it || addressOf(it) == 0)
        return;
    // Address and placement are copied out now, because the row could be gone once the menu
    // closes.
    const qint64 address = addressOf(it);
    const bool placed = it->data(PlacedRole).toBool();
    // On the stack and without a parent, so destroying the list while the menu is open does not
    // delete the menu as well.
    QMenu menu;
    QAction *show = menu.addAction(QStringLiteral("Show on plan"));
    QAction *remove = menu.addAction(QStringLiteral("Remove from plan"));
    show->setEnabled(placed);
    remove->setEnabled(placed);
    QPointer<SamplerList> self(this);
    // Runs a nested event loop in which the list may be destroyed, hence the guard before any
    // member is used. A dismissed menu gives null, which matches neither action.
    QAction *chosen = menu.exec(event->globalPos());
    if (!self)
        return;
    if (chosen == show)
        Q_EMIT showOnPlanRequested(address);
    else if (chosen == remove)
        Q_EMIT removeFromPlanRequested(address);
}

void SamplerList::paintEvent(QPaintEvent *event)
{
    QListWidget::paintEvent(event);
    // Headers count as rows too, so a site header alone is enough to hide the hint.
    if (count() > 0)
        return;
    // A scroll area paints its contents on the viewport, so the painter is opened there and not on
    // the list itself.
    QPainter p(viewport());
    p.setPen(QColor(0x8a, 0x90, 0x99));
    p.drawText(viewport()->rect().adjusted(16, 16, -16, -16), Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap,
               QStringLiteral("The samplers appear here as Kelvora reports them."));
}

void SamplerDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QStyleOptionViewItem opt(option);
    initStyleOption(&opt, index);
    // The painter is shared with the other rows; both ways out of this function must restore it.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (index.data(SamplerList::HeaderRole).toBool()) {
        // A site's header: its name in capitals on a tinted band, its state
        // on the right.
        const QRect r = opt.rect;
        painter->fillRect(r, QColor(0xee, 0xf1, 0xf5));
        painter->setPen(QColor(0xd5, 0xda, 0xe1));
        painter->drawLine(r.bottomLeft(), r.bottomRight());
        QFont f = opt.font;
        f.setBold(true);
        f.setPointSizeF(opt.font.pointSizeF() * 0.9);
        painter->setFont(f);
        const QFontMetrics fm(f);
        const QString state = index.data(SamplerList::StatusRole).toString();
        const QString site = QStringLiteral("Site ") + index.data(Qt::DisplayRole).toString();
        // The site's name keeps at least half the row; the state gets the rest.
        const int nameWidth = qMin(fm.horizontalAdvance(site), r.width() / 2);
        // With a row of 200, a site text of 120 and a state text of 90, the name reserves 100 and
        // the state gets min(96, 66) = 66.
        const int stateWidth = state.isEmpty() ? 0 : qMin(fm.horizontalAdvance(state) + 6, r.width() - 34 - nameWidth);
        painter->setPen(QColor(0x5c, 0x62, 0x6b));
        painter->drawText(QRect(r.right() - 10 - stateWidth, r.top(), stateWidth, r.height()),
                          Qt::AlignRight | Qt::AlignVCenter, fm.elidedText(state, Qt::ElideRight, stateWidth));
        painter->setPen(QColor(0x2b, 0x4a, 0x73));
        // The 30 covers the left and right insets and a gap between the texts. In the example
        // above the name gets 200 - 30 - 66 = 104; without a state it gets 170.
        const int w = r.width() - 30 - stateWidth;
        painter->drawText(QRect(r.left() + 12, r.top(), w, r.height()), Qt::AlignLeft | Qt::AlignVCenter,
                          fm.elidedText(site, Qt::ElideRight, w));
        painter->restore();
        return;
    }
    const bool selected = opt.state & QStyle::State_Selected;
    const bool hover = opt.state & QStyle::State_MouseOver;
    const QRect r = opt.rect;
    // Selection wins over hover when a row has both.
    painter->fillRect(r, selected ? QColor(0xdc, 0xe8, 0xf8) : hover ? QColor(0xf1, 0xf4, 0xf8) : opt.palette.base().color());
    painter->setPen(QColor(0xe6, 0xe9, 0xed));
    painter->drawLine(r.bottomLeft(), r.bottomRight());

    const auto colour = static_cast<LevelColour>(index.data(SamplerList::ColourRole).toInt());
    const bool placed = index.data(SamplerList::PlacedRole).toBool();
    const ColourLook look = colourLook(colour);
    const QPointF dot(r.left() + 18, r.center().y());
    painter->setPen(QPen(look.edge, 1));
    painter->setBrush(look.fill);
    painter->drawEllipse(dot, 7, 7);
    if (!placed) {
        // Not on the plan yet: a hollow ring around the dot.
        painter->setPen(QPen(QColor(0x8a, 0x90, 0x99), 1.2, Qt::DotLine));
        painter->setBrush(Qt::NoBrush);
        painter->drawEllipse(dot, 10.5, 10.5);
    }

    const int x = r.left() + 36;
    const int w = r.right() - 8 - x;
    QFont nameFont = opt.font;
    nameFont.setBold(true);
    painter->setFont(nameFont);
    painter->setPen(QColor(0x1d, 0x22, 0x29));
    const QFontMetrics nm(nameFont);
    painter->drawText(QRect(x, r.top() + 6, w, nm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                      nm.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, w));

    QFont small = opt.font;
    small.setPointSizeF(opt.font.pointSizeF() * 0.9);
    painter->setFont(small);
    painter->setPen(QColor(0x5c, 0x62, 0x6b));
    const QFontMetrics sm(small);
    QString status = index.data(SamplerList::StatusRole).toString();
    if (!placed)
        status = QStringLiteral("not on the plan · ") + status;
    // Starts 2 pixels below the name's line, so its place follows the bold font's height.
    painter->drawText(QRect(x, r.top() + 8 + nm.height(), w, sm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                      sm.elidedText(status, Qt::ElideRight, w));
    painter->restore();
}

// Must leave room for the offsets used in paint. With a font height of 16 a header is 28 high and
// a sampler 48: the name starts at 6, the state line at about 24, and some space remains below.
QSize SamplerDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const QFontMetrics fm(option.font);
    if (index.data(SamplerList::HeaderRole).toBool())
        return QSize(200, fm.height() + 12);
    return QSize(200, fm.height() * 2 + 16);
}

} // namespace kelvora::map
