#pragma once

#include <QDateTime>
#include <QString>

namespace kelvora {

// `kelvora --report DEVICE|all --from YYYY-MM-DD [--to YYYY-MM-DD]
// --output FILE.pdf|FILE.csv`: the daily report of one sampler or of every
// sampler with a day file in the range, without any window. It only reads
// the data folder; the output appears only when it is complete.
struct CommandLineReport
{
    QString device; // a name or long address from the device file, or "all"
    QString from;   // YYYY-MM-DD
    QString to;     // YYYY-MM-DD; empty = from
    QString output; // ends in .pdf or .csv

    // 0 with a one-line summary in *message; 2 with a one-line reason.
    int run(const QString &dataFolder, const QString &configPath, const QDateTime &now, QString *message) const;
};

} // namespace kelvora
