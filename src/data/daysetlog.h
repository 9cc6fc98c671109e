#pragma once

#include <QString>

#include <functional>

namespace kelvora::daysetlog {

// Where the day files report a failure the moment it happens (a save that
// did not reach the disk): the program's event log, set by its owner. While
// none is set the text goes to the warning output.
void setLog(std::function<void(const QString &)> log);
void write(const QString &text);

} // namespace kelvora::daysetlog
