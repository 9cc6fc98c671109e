#pragma once

#include <QObject>
#include <QVector>

class QFrame;
class QLabel;
class QListWidget;
class QWidget;

namespace kelvora {

class DevicePanel;
class TEar;

// Shows the device panel: the ears on the panel strip, the device list in
// the left column and the text list view that covers the strip when ears
// are shown as text. Forwards the user's choices.
class DevicePanelView : public QObject
{
    Q_OBJECT
public:
    DevicePanelView(DevicePanel &panel, QFrame *strip, QListWidget *deviceList, QObject *parent = nullptr);

    TEar *ear(int position) const { return m_ears.value(position); }
    QListWidget *DeviceNameListView() const { return m_listView; }
    QWidget *EarSelectionArea() const { return m_area; }
    QLabel *ControlViewImage() const { return m_controlImage; }
    QLabel *FullViewImage() const { return m_fullImage; }

    // The ear view: icons (true) or the text list over the strip (false).
    void SetEarView(bool icon);
    bool earViewIcon() const { return m_iconView; }

    // Places the two view images at the strip's right edge.
    void placeViewImages();

    // Position of the ear under a horizontal position of the selection
    // area, or -1.
    int positionAt(int x) const;

Q_SIGNALS:
    void placeChosen(int position);     // from one of the lists
    void earAreaClicked(int position);  // from the ears
    void controlViewRequested();
    void fullViewRequested();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void onPlaceAdded(int position);
    void onEarChanged(int position);
    void onSelectionChanged(int position);
    void rebuildLists();
    void clearAll();

    DevicePanel &m_panel;
    QFrame *m_strip;
    QListWidget *m_deviceList;
    QListWidget *m_listView;
    QWidget *m_area;
    QLabel *m_controlImage;
    QLabel *m_fullImage;
    QVector<TEar *> m_ears;
    bool m_iconView = true;
};

} // namespace kelvora
