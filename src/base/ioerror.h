#pragma once

#include <QString>

class QFileDevice;

namespace kelvora {

// The system's reason for a failed file operation, with its name so that
// it can be looked up: "No space left on device (ENOSPC)".
QString systemReason(int error);

// Why a write or commit of `file` failed, right after it did: the file's
// own error text, or, where Qt left none (a write the disk took only part
// of, which Qt reports as a short count without an error), the system's
// reason of `error` (errno saved straight after the call).
QString fileFailure(const QFileDevice &file, int error);

// The reason `folder` cannot be written (EROFS, EACCES, ENOENT, ...), or an
// empty text when it can.
QString folderUnwritableReason(const QString &folder);

} // namespace kelvora
