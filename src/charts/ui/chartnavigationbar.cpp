/*
 * Lays out four tool buttons in a centred row and turns their clicks into one navigate signal that
 * carries the direction. The buttons start hidden, and setButtonsShown and applyScale treat the
 * four alike through m_buttons.
 */
#include "charts/ui/chartnavigationbar.h"

#include "charts/ui/chartstyle.h"

#include <QHBoxLayout>
#include <QToolButton>

namespace kelvora {

ChartNavigationBar::ChartNavigationBar(const QString &objectName, int spacing, QWidget *parent) : QFrame(parent)
{
    setObjectName(objectName);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(8, 3, 8, 3);
    if (spacing >= 0)
        row->setSpacing(spacing);
    row->addStretch(1);
    const struct
    {
        const char *text;
        const char *name;
        daychart::Nav which;
    } buttons[] = {{"\u23EE", "FastBackward", daychart::Nav::FastBackward},
                   {"\u25C0", "Backward", daychart::Nav::Backward},
                   {"\u25B6", "Forward", daychart::Nav::Forward},
                   {"\u23ED", "FastForward", daychart::Nav::FastForward}};
    for (const auto &b : buttons) {
        auto *button = new QToolButton(this);
        button->setObjectName(QLatin1String(b.name));
        button->setText(QString::fromUtf8(b.text));
        // Copied per button, since the lambda outlives the loop and the local table.
        const daychart::Nav which = b.which;
        connect(button, &QToolButton::clicked, this, [this, which] { Q_EMIT navigate(which); });
        row->addWidget(button);
        m_buttons << button;
        button->hide();
    }
    row->addStretch(1);
}

void ChartNavigationBar::setButtonsShown(bool on)
{
    for (QToolButton *b : std::as_const(m_buttons))
        b->setVisible(on);
}

bool ChartNavigationBar::buttonsShown() const
{
    // isHidden tells what setButtonsShown last set; isVisible would also be false while the bar or
    // its window is not on screen. The buttons change together, so the first speaks for the rest.
    return !m_buttons.first()->isHidden();
}

void ChartNavigationBar::applyScale(const chartstyle::Scale &s)
{
    setFixedHeight(s.navHeight);
    for (QToolButton *b : std::as_const(m_buttons))
        b->setFixedSize(s.buttonWidth + 8, s.buttonHeight + 4);
}

} // namespace kelvora
