/*
 * Assigns samplers to fixed places on the demo plan. The caller passes in the places already used,
 * so no state is kept between calls.
 */
#include "map/demolayout.h"

#include "base/shareddata.h"

#include <iterator>

namespace kelvora::map {

namespace {

struct Spot
{
    const char *room;
    QPointF at;
};

// Places inside the rooms of demoplan.svg (1600 x 1000), clear of the room
// names, with room to the right for the marker's label.
const Spot kSpots[] = {
    {"workshop", {330.0 / 1600, 328.0 / 1000}},
    {"canteen", {660.0 / 1600, 760.0 / 1000}},
    {"office", {150.0 / 1600, 775.0 / 1000}},
    {"loading bay", {980.0 / 1600, 530.0 / 1000}},
};

bool taken(const QList<QPointF> &list, const QPointF &p)
{
    for (const QPointF &t : list)
        if (qAbs(t.x() - p.x()) < 1e-6 && qAbs(t.y() - p.y()) < 1e-6)
            return true;
    return false;
}

} // namespace

QString DemoLayout::planPath()
{
    return SharedData::find(QStringLiteral("map/demoplan.svg"));
}

int DemoLayout::spotCount()
{
    return static_cast<int>(std::size(kSpots));
}

// "Office 2" gets the office at (0.09375, 0.775); if that is taken, the second loop tries the
// table in order, starting with the workshop. When it returns false, *spot is left untouched.
bool DemoLayout::spotFor(const QString &name, const QList<QPointF> &takenSpots, QPointF *spot)
{
    const QString n = name.trimmed().toLower();
    for (const Spot &s : kSpots) {
        if (!n.isEmpty() && n.contains(QLatin1String(s.room)) && !taken(takenSpots, s.at)) {
            *spot = s.at;
            return true;
        }
    }
    for (const Spot &s : kSpots) {
        if (!taken(takenSpots, s.at)) {
            *spot = s.at;
            return true;
        }
    }
    return false;
}

} // namespace kelvora::map
