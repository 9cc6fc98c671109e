/*
 * Builds dark palettes from a small set of colours and gives one to the whole application.
 * darkPalette maps the colours onto the palette roles; the menu and application variants fill in a
 * DarkColours and pass it through, and the application one then overrides a few roles.
 * applyDarkLook sets the style first, then the application and tool tip palettes.
 */
#include "base/ui/darkpalette.h"

#include <QApplication>
#include <QLabel>
#include <QStyle>
#include <QStyleFactory>
#include <QToolTip>

namespace kelvora {

QPalette darkPalette(const QPalette &from, const DarkColours &c)
{
    // Roles not set below, such as Link, keep the colour they have in from.
    QPalette p = from;
    p.setColor(QPalette::Window, c.window);
    p.setColor(QPalette::WindowText, c.text);
    p.setColor(QPalette::Button, c.button);
    p.setColor(QPalette::ButtonText, c.buttonText);
    p.setColor(QPalette::Base, c.base);
    p.setColor(QPalette::AlternateBase, c.button);
    p.setColor(QPalette::Text, c.baseText);
    p.setColor(QPalette::ToolTipBase, c.button);
    p.setColor(QPalette::ToolTipText, c.buttonText);
    p.setColor(QPalette::PlaceholderText, c.disabledText);
    p.setColor(QPalette::Highlight, c.highlight);
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::BrightText, Qt::white);
    // The shades a style draws frames and bevels with.
    p.setColor(QPalette::Light, c.border.lighter(130));
    // With the default border of 0x3c (60), Light comes out as 78, Mid as 50 and Dark as 40.
    p.setColor(QPalette::Midlight, c.border);
    p.setColor(QPalette::Mid, c.border.darker(120));
    p.setColor(QPalette::Dark, c.border.darker(150));
    p.setColor(QPalette::Shadow, Qt::black);
    // setColor without a group writes every group, so the disabled colours must follow the lines
    // above or be overwritten by them.
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text})
        p.setColor(QPalette::Disabled, role, c.disabledText);
    return p;
}

QPalette darkMenuPalette(const QPalette &from)
{
    // Colours not assigned here, such as button and highlight, stay at the struct's defaults.
    DarkColours c;
    c.window = QColor(0x1c, 0x1c, 0x1c);
    c.text = QColor(0xe0, 0xe0, 0xe0);
    c.border = QColor(0x3a, 0x3a, 0x3a);
    return darkPalette(from, c);
}

QPalette darkApplicationPalette()
{
    DarkColours c;
    c.window = QColor(0x1c, 0x1c, 0x1c);
    c.text = QColor(0xe0, 0xe0, 0xe0);
    c.button = QColor(0x2a, 0x2a, 0x2a);
    c.base = QColor(0x12, 0x12, 0x12);
    c.border = QColor(0x44, 0x44, 0x44);
    QPalette p = darkPalette(QPalette(), c);
    // Set after darkPalette, which gives tool tips the button colours.
    p.setColor(QPalette::ToolTipBase, QColor(0x26, 0x26, 0x26));
    p.setColor(QPalette::ToolTipText, QColor(0xf0, 0xf0, 0xf0));
    p.setColor(QPalette::Link, QColor(0x8f, 0xc8, 0xff));
    p.setColor(QPalette::LinkVisited, QColor(0xc0, 0xa0, 0xff));
    return p;
}

void applyDarkLook()
{
    if (QStyle *fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        QApplication::setStyle(fusion);
    const QPalette p = darkApplicationPalette();
    QApplication::setPalette(p);
    QToolTip::setPalette(p);
}

void setLabelColour(QLabel *label, const QColor &colour)
{
    // The colour goes into every group of the label's palette, so a disabled label shows it too
    // instead of turning grey.
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, colour);
    label->setPalette(p);
}

} // namespace kelvora
