#include "devices/ui/ear.h"

#include "devices/devicepanel.h"

#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPixmapCache>

namespace kelvora {

namespace {
// The pictures are drawn from their SVG once per colour and size; every
// ear of the strip shares them.
QPixmap earPicture(const char *colour, int w, int h)
{
    const QString key = QStringLiteral("kelvora-ear-%1-%2x%3").arg(QLatin1String(colour)).arg(w).arg(h);
    QPixmap picture;
    if (!QPixmapCache::find(key, &picture)) {
        picture = QIcon(QStringLiteral(":/images/ear_%1.svg").arg(QLatin1String(colour))).pixmap(w, h);
        QPixmapCache::insert(key, picture);
    }
    return picture;
}

QString colourName(int code)
{
    switch (code) {
    case earcolour::Yellow: return QStringLiteral("#ffff00");
    case earcolour::Red: return QStringLiteral("#ff0000");
    case earcolour::Neutral: return QStringLiteral("#6fa8e8");
    default: return QStringLiteral("#00c000");
    }
}
// The mark of a standing alarm: an amber disc with an exclamation mark.
QPixmap standingMark()
{
    const QString key = QStringLiteral("kelvora-ear-standing-mark");
    QPixmap pm;
    if (QPixmapCache::find(key, &pm))
        return pm;
    pm = QPixmap(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0, 0, 0), 1));
    p.setBrush(QColor(255, 176, 0));
    p.drawEllipse(QRectF(0.5, 0.5, 15, 15));
    p.setPen(QPen(QColor(0, 0, 0), 2.2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(8, 3.8), QPointF(8, 9.2));
    p.drawPoint(QPointF(8, 12.2));
    p.end();
    QPixmapCache::insert(key, pm);
    return pm;
}
} // namespace

TEar::TEar(int position, QWidget *strip)
    : QObject(strip), m_position(position), m_left(position * 60 + 10), m_colour(earcolour::Green)
{
    const int L = m_left;
    m_frame = new QLabel(strip);
    m_frame->setGeometry(L - 2, 0, 57, 117);
    m_frame->setStyleSheet(QStringLiteral("background: rgb(192,220,192); border-radius: 3px;"));
    m_frame->hide();

    m_number = new QLabel(QString::number(position + 1), strip);
    m_number->setGeometry(L, 2, kWidth, 14);
    m_number->setStyleSheet(QStringLiteral("color: #00c000; background: transparent; font-size: 8pt;"));

    m_green = new QLabel(strip);
    m_green->setGeometry(L, 17, 53, 73);
    m_green->setPixmap(earPicture("green", 53, 73));
    m_green->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_yellow = new QLabel(strip);
    m_yellow->setGeometry(L + 11, 37, 27, 29);
    m_yellow->setPixmap(earPicture("yellow", 27, 29));
    m_yellow->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_yellow->hide();
    m_red = new QLabel(strip);
    m_red->setGeometry(L + 18, 45, 13, 13);
    m_red->setPixmap(earPicture("red", 13, 13));
    m_red->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_red->hide();

    m_mark = new QLabel(strip);
    m_mark->setGeometry(L + 37, 17, 16, 16);
    m_mark->setPixmap(standingMark());
    m_mark->setAttribute(Qt::WA_TransparentForMouseEvents);

    m_db = new QLabel(QStringLiteral("-"), strip);
    m_db->setGeometry(L - 2, 89, kWidth + 4, 22);
    m_db->setAlignment(Qt::AlignCenter);
    SetColour(earcolour::Green);
    for (QLabel *l : {m_frame, m_number, m_green, m_yellow, m_red, m_mark, m_db}) {
        m_labels << l;
        // Of fixed size, a label whose text changes (the level, every
        // second) asks its strip for no new layout.
        l->setFixedSize(l->size());
        l->show();
    }
    m_frame->hide();
    m_yellow->hide();
    m_red->hide();
    m_mark->hide();
}

TEar::~TEar()
{
    // The labels belong to the strip; when the strip goes first they are gone.
    for (const QPointer<QLabel> &l : m_labels)
        delete l.data();
}

void TEar::SetColour(int code)
{
    if (code != earcolour::Green && code != earcolour::Yellow && code != earcolour::Red && code != earcolour::Neutral)
        return;
    // A level comes every second; a style sheet is parsed anew on each set.
    if (code == m_colour && m_styled)
        return;
    m_styled = true;
    m_colour = code;
    // A device without thresholds has an ear of its own colour, as the
    // noise map shows it.
    m_green->setPixmap(earPicture(code == earcolour::Neutral ? "blue" : "green", 53, 73));
    m_yellow->setVisible(m_standing || (code != earcolour::Green && code != earcolour::Neutral));
    m_red->setVisible(m_standing || code == earcolour::Red);
    m_db->setStyleSheet(QStringLiteral("color: %1; background: #000000; font-size: 14pt; font-weight: bold;")
                            .arg(colourName(code)));
}

void TEar::SetStanding(bool standing)
{
    if (standing == m_standing)
        return;
    m_standing = standing;
    m_mark->setVisible(standing);
    m_mark->raise();
    m_yellow->setVisible(standing || (m_colour != earcolour::Green && m_colour != earcolour::Neutral));
    m_red->setVisible(standing || m_colour == earcolour::Red);
}

void TEar::SetLevelText(const QString &text)
{
    m_db->setText(text);
}

QString TEar::levelText() const
{
    return m_db->text();
}

void TEar::Select()
{
    m_frame->show();
    m_frame->lower();
    m_green->raise();
    m_yellow->raise();
    m_red->raise();
    m_mark->raise();
}

void TEar::Unselect()
{
    m_frame->hide();
}

bool TEar::selected() const
{
    return !m_frame->isHidden();
}

void TEar::Hide()
{
    for (QLabel *l : {m_frame, m_number, m_green, m_yellow, m_red, m_mark, m_db})
        l->hide();
}

} // namespace kelvora
