/*
 * Supplies one fixed style sheet as a string; nothing is computed and no state is kept. Its rules
 * pick widgets by class, by object name and by dynamic property, so the names and property values
 * used by the widgets must match the ones written here.
 */
#include "base/ui/windowstyle.h"

namespace kelvora {

// Each call returns the same text. An object name that is changed on a widget but not here raises
// no error: the rule just stops matching.
QString mainWindowStyleSheet()
{
    // The adjacent literals join into one string, so a rule may run over two pieces as long as the
    // first ends after a complete declaration. A selector with an object name outranks one with
    // only classes: #ShowDebug is drawn black on black despite the QLabel colour. The heading and
    // linkState selectors read dynamic properties, and Qt may need the widget's style to be
    // polished again before a later change of such a property shows.
    return QStringLiteral(
        "QMainWindow, #CentralWidget, #Panel1, #Panel2 { background: #000000; color: #d4d4d4; }"
        "#Panel1 { border-bottom: 1px solid #2e2e2e; }"
        "#Panel2 { border-right: 1px solid #2e2e2e; }"
        "QLabel { color: #d4d4d4; }"
        "QLabel[heading=\"true\"] { color: #9fd89f; font-weight: bold; }"
        "#ShowDebug { color: #000000; background: #000000; }"
        "QCheckBox { color: #d4d4d4; }"
        "QListWidget { background: #101010; color: #d4d4d4; border: 1px solid #3a3a3a; }"
        "QListWidget::item:selected { background: #2f5f2f; color: #ffffff; }"
        "QLineEdit { background: #101010; color: #e8e8e8; border: 1px solid #4a4a4a;"
        "  padding: 2px 4px; }"
        "QLineEdit:disabled { color: #6a6a6a; border-color: #2a2a2a; }"
        "QPushButton { background: #262626; color: #e0e0e0; border: 1px solid #4a4a4a;"
        "  padding: 4px 10px; border-radius: 2px; }"
        "QPushButton:hover { background: #333333; }"
        "QPushButton:disabled { color: #666666; border-color: #2e2e2e; }"
        "QStatusBar { background: #000000; color: #d4d4d4; border-top: 1px solid #2e2e2e; }"
        "QStatusBar QLabel { color: #d4d4d4; }"
        "QStatusBar::item { border: none; }"
        "#LinkStatusText { padding: 0 10px; border-left: 1px solid #3a3a3a; }"
        "#LinkStatusText[linkState=\"connected\"] { color: #8fd88f; }"
        "#LinkStatusText[linkState=\"searching\"], #LinkStatusText[linkState=\"waiting\"] { color: #e6c36a; }"
        "#LinkStatusText[linkState=\"lost\"] { color: #ff8a65; }"
        "QProgressBar { background: #101010; border: 1px solid #3a3a3a; }"
        "QProgressBar::chunk { background: #3c9a3c; }"
        "QCalendarWidget QWidget#qt_calendar_navigationbar { background: #1c1c1c; }"
        "QCalendarWidget QToolButton { color: #e0e0e0; background: transparent; border: none;"
        "  font-weight: bold; padding: 2px 6px; }"
        "QCalendarWidget QToolButton:hover { background: #333333; }"
        "QCalendarWidget QMenu { background: #1c1c1c; color: #e0e0e0; }"
        "QCalendarWidget QSpinBox { background: #1c1c1c; color: #e0e0e0; }"
        "QCalendarWidget QAbstractItemView { background: #0c0c0c; color: #d4d4d4;"
        "  selection-background-color: #2f6f2f; selection-color: #ffffff; }"
        "QCalendarWidget QAbstractItemView:disabled { color: #555555; }"
        "QSplitter::handle { background: #2e2e2e; }"
        "QMenuBar { background: #161616; color: #e0e0e0; }"
        "QMenuBar::item:selected { background: #2f5f2f; }"
        "QMenu { background: #1c1c1c; color: #e0e0e0; border: 1px solid #3a3a3a; }"
        "QMenu::item:selected { background: #2f5f2f; }"
        "QMenu::item:disabled { color: #6a6a6a; }");
}

} // namespace kelvora
