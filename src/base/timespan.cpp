/*
 * Turns four-digit time texts into date-times, and settles the year of a neighbouring month and
 * the keys a time field accepts.
 */
#include "base/timespan.h"

#include <Qt>

namespace kelvora {

bool ParseTime(const QDate &day, const QString &text, QDateTime *out)
{
    if (text.size() != 4)
        return false;
    // toInt alone would accept a sign or a leading space, so a text such as " 930" has to be
    // stopped here.
    for (QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    const int h = text.left(2).toInt();
    const int m = text.right(2).toInt();
    if (h > 23 || m > 59)
        return false;
    *out = QDateTime(day, QTime(h, m, 0));
    return true;
}

bool TimeSpan(const QDate &day, bool fixedTime, const QString &startText, const QString &endText, QDateTime *start,
              QDateTime *end)
{
    // The start is parsed first: when only the end text is bad, *start has already been written
    // although the result is false.
    if (fixedTime)
        return ParseTime(day, startText, start) && ParseTime(day, endText, end);
    return ParseTime(day, QStringLiteral("0001"), start) && ParseTime(day, QStringLiteral("2359"), end);
}

int yearOfAskedMonth(int asked, const QDate &current)
{
    const int year = current.year();
    const int month = current.month();
    // A month up to two steps back can cross the year: with January 2024 shown, 11 and 12 give
    // 2023; with February, only 12 does.
    if (((asked == 12 || asked == 11) && month == 1) || (asked == 12 && month == 2))
        return year - 1;
    // The mirror case: December 2024 gives 2025 for 1 and 2, November only for 1.
    if ((asked == 1 && (month == 11 || month == 12)) || (asked == 2 && month == 12))
        return year + 1;
    return year;
}

bool timeFieldKeyAllowed(int key)
{
    if (key >= Qt::Key_0 && key <= Qt::Key_9)
        return true;
    if (key >= Qt::Key_F1 && key <= Qt::Key_F12)
        return true;
    switch (key) {
    case Qt::Key_Shift: case Qt::Key_Control: case Qt::Key_Backspace: case Qt::Key_Clear: case Qt::Key_CapsLock:
    case Qt::Key_Escape: case Qt::Key_PageUp: case Qt::Key_PageDown: case Qt::Key_End: case Qt::Key_Home:
    case Qt::Key_Left: case Qt::Key_Up: case Qt::Key_Right: case Qt::Key_Down: case Qt::Key_Insert:
    case Qt::Key_Delete: case Qt::Key_Meta: case Qt::Key_NumLock: case Qt::Key_Tab: case Qt::Key_Backtab:
        return true;
    default:
        return false;
    }
}

} // namespace kelvora
