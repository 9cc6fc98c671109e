#pragma once

#include <QString>

namespace kelvora {

// `kelvora --export DEVICE --date YYYY-MM-DD [--from HH:MM --to HH:MM]
// --output FILE.xlsx|FILE.csv`: one sampler's day (or part of it) written
// as the day chart's spreadsheet export, without any window. It only reads
// the data folder: the device file and the day file are opened read-only,
// nothing is renamed, saved or logged there.
struct CommandLineExport
{
    QString device; // a name from the device file, or a long address
    QString date;   // YYYY-MM-DD
    QString from;   // HH:MM or HH:MM:SS; empty = start of the day
    QString to;     // HH:MM or HH:MM:SS, included; empty = end of the day
    QString output; // ends in .xlsx or .csv

    // 0 on success with a one-line summary in *message; 1 when the export
    // is written but its day file was cut short (said in *message); 2 with
    // a one-line reason in *message for every failure (unknown device, no
    // or an empty day file, unwritable output, an output that exists and
    // is no regular file, bad arguments).
    int run(const QString &dataFolder, QString *message) const;
};

} // namespace kelvora
