#pragma once

#include "map/levelcolour.h"

#include <QHash>
#include <QListWidget>
#include <QStyledItemDelegate>

namespace kelvora::map {

// The side list of samplers: name, state line and colour of each, dragged
// from here onto the plan.
class SamplerList : public QListWidget
{
    Q_OBJECT
public:
    enum Role {
        AddressRole = Qt::UserRole,
        StatusRole,
        ColourRole,
        PlacedRole,
    };

    struct Entry
    {
        QString name;
        QString status;
        LevelColour colour = LevelColour::Silent;
        bool placed = false;
    };

    explicit SamplerList(QWidget *parent = nullptr);

    // Adds or updates the row of a sampler; rows stay sorted by name.
    void setEntry(qint64 address, const Entry &entry);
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
    QHash<qint64, QListWidgetItem *> m_items;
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
