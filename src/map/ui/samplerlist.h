#pragma once

#include "map/levelcolour.h"

#include <QHash>
#include <QListWidget>
#include <QStyledItemDelegate>

namespace kelvora::map {

// The side list of samplers: name, state line and colour of each, dragged
// from here onto the plan. Samplers of a broker's sites are grouped under a
// header row per site.
class SamplerList : public QListWidget
{
    Q_OBJECT
public:
    enum Role {
        AddressRole = Qt::UserRole,
        StatusRole,
        ColourRole,
        PlacedRole,
        HeaderRole,  // a site's header row
        SortRole,    // site, then header before samplers, then name
    };

    struct Entry
    {
        QString name;
        QString status;
        LevelColour colour = LevelColour::Silent;
        bool placed = false;
        QString site; // empty: no grouping
    };

    explicit SamplerList(QWidget *parent = nullptr);

    // Adds or updates the row of a sampler; rows stay sorted by name.
    void setEntry(qint64 address, const Entry &entry);
    // The header of a site, with a state line (empty when not known).
    void setSiteState(const QString &site, const QString &state);
    QListWidgetItem *headerFor(const QString &site) const { return m_headers.value(site); }
    QListWidgetItem *itemFor(qint64 address) const;
    qint64 addressOf(const QListWidgetItem *item) const;
    qint64 currentAddress() const;
    void selectAddress(qint64 address);

Q_SIGNALS:
    void showOnPlanRequested(qint64 address);
    void removeFromPlanRequested(qint64 address);

protected:
    QStringList mimeTypes() const override;
    QMimeData *mimeData(const QList<QListWidgetItem *> &items) const override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QListWidgetItem *ensureHeader(const QString &site);
    static QString sortKey(const QString &site, bool header, const QString &name);

    QHash<qint64, QListWidgetItem *> m_items;
    QHash<QString, QListWidgetItem *> m_headers;
};

// Draws a row: colour dot, name in bold, the state line below it.
class SamplerDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};

} // namespace kelvora::map
