#pragma once

#include <QString>
#include <QStringList>

namespace kelvora {

// Files the programs share and only read: the language files and the demo
// plan. An installed program finds them in share/kelvora beside its own bin
// folder (/usr/bin -> /usr/share/kelvora), so an unpacked package works from
// any folder; a program run from its build tree finds them in the source
// tree's resources folder.
class SharedData
{
public:
    // The folders searched, in order, each with a trailing '/'.
    static QStringList folders();

    // The first existing file or folder of that relative path
    // ("language", "map/demoplan.svg"), or an empty text when none exists.
    static QString find(const QString &relative);
};

} // namespace kelvora
