#pragma once

#include <QList>
#include <QObject>
#include <QPointer>

class QLabel;
class QWidget;

namespace kelvora {

// The drawing of one ear on the panel strip: three stacked ear pictures
// (green alone, green with yellow, all three for red), the level below, the
// number above and a selection frame behind.
class TEar : public QObject
{
    Q_OBJECT
public:
    static constexpr int kWidth = 53;

    TEar(int position, QWidget *strip);
    ~TEar() override;

    int position() const { return m_position; }
    int left() const { return m_left; }

    void SetColour(int colourCode);
    // An alarm that is over but not acknowledged (latching): the ear shows
    // red with a mark whatever its level.
    void SetStanding(bool standing);
    bool standing() const { return m_standing; }
    void SetLevelText(const QString &text);
    void Select();
    void Unselect();
    void Hide();
    bool selected() const;
    QString levelText() const;
    int colour() const { return m_colour; }

private:
    int m_position;
    int m_left;
    int m_colour;
    bool m_styled = false;
    bool m_standing = false;
    QLabel *m_frame;
    QLabel *m_number;
    QLabel *m_green;
    QLabel *m_yellow;
    QLabel *m_red;
    QLabel *m_db;
    QLabel *m_mark;
    QList<QPointer<QLabel>> m_labels;
};

} // namespace kelvora
