#pragma once

#include <QList>
#include <QPointF>
#include <QString>

namespace kelvora::map {

// The demo site: the plan that ships with the map and the places of Kelvora's
// demo samplers on it.
class DemoLayout
{
public:
    // The shipped plan, a drawing of a small factory floor, from the shared
    // files (see SharedData); empty when it is missing.
    static QString planPath();
    // What earlier versions stored as the demo plan (it was built into the map).
    static QString formerPlanPath() { return QStringLiteral(":/map/demoplan.svg"); }

    // The place for a sampler of this name on the demo plan, as fractions of
    // the plan's size: the room the name speaks of when it is free, else the
    // first free place. False when every place is taken.
    static bool spotFor(const QString &name, const QList<QPointF> &taken, QPointF *spot);

    static int spotCount();
};

} // namespace kelvora::map
