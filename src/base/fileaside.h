#pragma once

#include <QString>

namespace kelvora {

// Keeps a file that could not be used out of the way without destroying it:
// renames it to "<path>.bad-<yyyyMMdd-HHmmss>" (a counter is added when that
// name is taken). When the rename is refused, the bytes are copied to that
// name instead, so the original may then be replaced. Returns the new path,
// or an empty string when the file could be neither renamed nor copied
// (the caller must then leave the original alone).
QString moveFileAside(const QString &path);

// The name moveFileAside would choose now (for log lines and tests).
QString asideNameFor(const QString &path);

} // namespace kelvora
