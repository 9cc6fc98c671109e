#pragma once

#include "charts/zipwriter.h"

#include <QList>
#include <QString>

#include <span>

class QIODevice;

namespace kelvora {

// An Office Open XML workbook (.xlsx) of one worksheet of numbers under a
// bold header row that stays in view, written straight to a device: the
// rows are turned into sheet XML and compressed as they are added, so a
// sheet of a million rows needs no more memory than one of ten.
//
// begin() writes the package's fixed parts and opens the sheet, addRow()
// adds one row of numbers, finish() closes the sheet and the archive.
// Each returns false once anything has failed, with the reason in
// errorString(); the device then holds no usable workbook.
class XlsxSheetWriter
{
public:
    struct Column
    {
        QString title;
        // Width in characters of the default font, as a spreadsheet shows it.
        double width = 10.0;
        // Number format of the column's cells ("0.0", "yyyy-mm-dd hh:mm:ss");
        // empty for General.
        QString numberFormat;
    };

    // Rows a worksheet holds below its header row.
    static constexpr qint64 kMaxRows = 1048575;
    // zlib's level for the parts. Measured on a day of one-second levels
    // (86,400 rows, 8.9 MB of sheet XML): level 1 gives 1.6 MB in 56 ms,
    // level 2 1.5 MB in 59 ms, the default level 6 1.3 MB in 134 ms, and
    // storing without compression 8.9 MB in 18 ms.
    static constexpr int kCompressionLevel = 1;

    // `device` is open for writing, at its start, and seekable.
    explicit XlsxSheetWriter(QIODevice *device, int compressionLevel = kCompressionLevel);

    // `rows` is the number of rows that addRow() will add (the sheet's
    // extent is written before its rows); at most kMaxRows.
    bool begin(const QString &sheetName, const QList<Column> &columns, qint64 rows);
    // One number per column; a value that is not finite leaves its cell empty.
    bool addRow(std::span<const double> values);
    bool finish();

    QString errorString() const;

private:
    bool fail(const QString &why);
    bool flushRows();

    ZipWriter m_zip;
    QString m_error;
    int m_columns = 0;
    qint64 m_declaredRows = 0;
    qint64 m_row = 0; // sheet row of the last row written; the header is 1
    QByteArray m_rows; // sheet XML not yet handed to the compressor
    QList<QByteArray> m_cellStart; // per column: `<c r="` is followed by its letters
    QList<QByteArray> m_cellStyle; // per column: `" s="N"><v>`
    bool m_begun = false;
    bool m_finished = false;
};

} // namespace kelvora
