/*
 * Streams rows of numbers into the parts of an .xlsx package. begin() checks the arguments, writes
 * the small fixed parts as whole archive entries and leaves the sheet's entry open with its header
 * row waiting in m_rows. addRow() appends row XML to that buffer, which flushRows() hands to the
 * ZipWriter whenever it reaches kRowChunk. finish() closes the XML, the entry and the archive, in
 * that order. The calls must come in this sequence with exactly the announced number of rows, and
 * an error recorded in m_error or in the ZipWriter stops the work for good.
 */
#include "charts/xlsxsheetwriter.h"

#include <QDateTime>

#include <charconv>
#include <cmath>
#include <cstring>

namespace kelvora {

namespace {

// Amount of sheet XML that is collected before it goes to the compressor. Larger chunks mean fewer
// calls and more memory.
constexpr qsizetype kRowChunk = 64 * 1024;
constexpr int kMaxColumns = 16384; // A to XFD
// Longest text of one cell: `<c r="XFD1048576" s="16385"><v>` + a number
// (at most 24 characters from to_chars) + `</v></c>`.
constexpr qsizetype kMaxCellText = 96;
// Room for the tags around a row's cells. With the seven-digit row number 1048576 they take 23
// characters.
constexpr qsizetype kMaxRowTags = 32;

const char kXmlDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
const char kMainNamespace[] = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
const char kRelNamespace[] = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// Text for XML content and attribute values. Characters that XML 1.0 does
// not allow (most control characters) are left out.
QByteArray escaped(const QString &text)
{
    QByteArray out;
    // Works on UTF-8 bytes. The bytes of a multi-byte character are all 0x80 or above, so they
    // match no case and pass through unchanged.
    for (const char c : text.toUtf8()) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default:
            // The cast matters where char is signed: bytes from 0x80 up would be negative there
            // and be dropped as control characters.
            if (static_cast<unsigned char>(c) >= 0x20 || c == '\t' || c == '\n' || c == '\r')
                out += c;
        }
    }
    return out;
}

// "A" for the first column, "Z", "AA", ... "XFD".
QByteArray columnName(int index)
{
    QByteArray out;
    // Base 26 without a zero digit, hence the n - 1 in both places. Index 27 starts with n = 28:
    // 27 % 26 gives B, then n = 1 gives A, so the name is AB.
    for (int n = index + 1; n > 0; n = (n - 1) / 26)
        out.prepend(static_cast<char>('A' + (n - 1) % 26));
    return out;
}

// The stored width of a column that shows `characters` digits of the
// default font (Calibri 11: 7 pixels a digit and 5 pixels of margin),
// rounded down to 1/256 of a character as spreadsheets keep it.
double storedWidth(double characters)
{
    // A width of 10 gives 70 + 5 = 75 pixels, and 75 / 7 cut to 1/256 is stored as 10.7109375.
    // Below one character the margin shrinks along with the width; both formulas meet at 12 pixels
    // for a width of 1.
    const double pixels = characters < 1.0 ? std::floor(characters * 12.0 + 0.5)
                                           : std::floor(characters * 7.0 + 0.5) + 5.0;
    return std::floor(pixels / 7.0 * 256.0) / 256.0;
}

// to_chars writes the shortest text that reads back as the same double, with a point as decimal
// sign whatever the locale. The 24 characters it needs at most fit the buffer. The value must be
// finite, as XML numbers here have no form for anything else.
QByteArray number(double v)
{
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return QByteArray(buf, static_cast<qsizetype>(r.ptr - buf));
}

// Excel's naming rules: 1 to 31 UTF-16 units, no apostrophe at either end, none of the listed
// characters. Control characters are refused here because escaped() would silently drop them and
// change the name.
bool validSheetName(const QString &name)
{
    if (name.isEmpty() || name.size() > 31 || name.startsWith(QLatin1Char('\'')) || name.endsWith(QLatin1Char('\'')))
        return false;
    for (const QChar c : name)
        if (QStringLiteral("[]:*?/\\").contains(c) || c.unicode() < 0x20)
            return false;
    return true;
}

// The names here must match the entries that begin() writes. The two relationship parts are
// covered by the "rels" default, the others by an override each; a new part needs an entry here,
// one in begin() and a relationship that leads to it.
QByteArray contentTypes()
{
    return QByteArray(kXmlDeclaration)
           + "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
             "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
             "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
             "<Override PartName=\"/docProps/app.xml\" "
             "ContentType=\"application/vnd.openxmlformats-officedocument.extended-properties+xml\"/>"
             "<Override PartName=\"/docProps/core.xml\" "
             "ContentType=\"application/vnd.openxmlformats-package.core-properties+xml\"/>"
             "<Override PartName=\"/xl/workbook.xml\" "
             "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
             "<Override PartName=\"/xl/styles.xml\" "
             "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>"
             "<Override PartName=\"/xl/worksheets/sheet1.xml\" "
             "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>"
             "</Types>";
}

// The entry point of the package: readers find the workbook and the two property parts from here.
// The targets are relative to the package root.
QByteArray packageRelationships()
{
    return QByteArray(kXmlDeclaration)
           + "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
             "<Relationship Id=\"rId1\" "
             "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
             "Target=\"xl/workbook.xml\"/>"
             "<Relationship Id=\"rId2\" "
             "Type=\"http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties\" "
             "Target=\"docProps/core.xml\"/>"
             "<Relationship Id=\"rId3\" "
             "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/extended-properties\" "
             "Target=\"docProps/app.xml\"/>"
             "</Relationships>";
}

QByteArray appProperties()
{
    return QByteArray(kXmlDeclaration)
           + "<Properties xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/extended-properties\">"
             "<Application>Kelvora</Application></Properties>";
}

QByteArray coreProperties()
{
    // The clock is read once, so the created and modified stamps are equal. It is UTC, as the Z at
    // its end says.
    const QByteArray now =
        QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ")).toLatin1();
    return QByteArray(kXmlDeclaration)
           + "<cp:coreProperties "
             "xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
             "xmlns:dcterms=\"http://purl.org/dc/terms/\" "
             "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">"
             "<dcterms:created xsi:type=\"dcterms:W3CDTF\">"
           + now + "</dcterms:created><dcterms:modified xsi:type=\"dcterms:W3CDTF\">" + now
           + "</dcterms:modified></cp:coreProperties>";
}

// The sheet's rId1 is resolved through workbookRelationships(), so the ids in both places must
// stay equal. The name is escaped because a valid sheet name may still hold an ampersand or a
// quote.
QByteArray workbook(const QString &sheetName)
{
    return QByteArray(kXmlDeclaration) + "<workbook xmlns=\"" + kMainNamespace + "\" xmlns:r=\"" + kRelNamespace
           + "\"><bookViews><workbookView/></bookViews><sheets><sheet name=\"" + escaped(sheetName)
           + "\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>";
}

// Targets are relative to the xl folder, where the workbook part lies.
QByteArray workbookRelationships()
{
    return QByteArray(kXmlDeclaration)
           + "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
             "<Relationship Id=\"rId1\" "
             "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
             "Target=\"worksheets/sheet1.xml\"/>"
             "<Relationship Id=\"rId2\" "
             "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" "
             "Target=\"styles.xml\"/>"
             "</Relationships>";
}

// Cell formats: 0 the default, 1 the bold header, 2 + i column i.
QByteArray styles(const QList<XlsxSheetWriter::Column> &columns)
{
    QByteArray formats;
    QByteArray xfs;
    int custom = 0;
    for (const XlsxSheetWriter::Column &c : columns) {
        // Format 0 is General and needs no definition. Columns with the formats "", "0.0" and
        // "0.00" get the ids 0, 164 and 165.
        int id = 0;
        if (!c.numberFormat.isEmpty()) {
            id = 164 + custom++; // the first number of formats of one's own
            formats += "<numFmt numFmtId=\"" + QByteArray::number(id) + "\" formatCode=\""
                       + escaped(c.numberFormat) + "\"/>";
        }
        // One entry per column, even for equal formats, so that column i is always cell format 2 +
        // i. begin() builds its cell text on that numbering.
        xfs += "<xf numFmtId=\"" + QByteArray::number(id) + "\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\""
               + (id != 0 ? " applyNumberFormat=\"1\"" : "") + "/>";
    }
    QByteArray out = QByteArray(kXmlDeclaration) + "<styleSheet xmlns=\"" + kMainNamespace + "\">";
    if (custom > 0)
        out += "<numFmts count=\"" + QByteArray::number(custom) + "\">" + formats + "</numFmts>";
    // Entries are referred to by position: font 1 is the bold one that the header's format uses.
    // Excel reserves the first two fills for none and gray125, so both are present although cells
    // use only the first. The order of the sections is fixed by the schema.
    out += "<fonts count=\"2\">"
           "<font><sz val=\"11\"/><name val=\"Calibri\"/><family val=\"2\"/></font>"
           "<font><b/><sz val=\"11\"/><name val=\"Calibri\"/><family val=\"2\"/></font></fonts>"
           "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill>"
           "<fill><patternFill patternType=\"gray125\"/></fill></fills>"
           "<borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border></borders>"
           "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/></cellStyleXfs>"
           "<cellXfs count=\""
           + QByteArray::number(2 + columns.size())
           + "\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>"
             "<xf numFmtId=\"0\" fontId=\"1\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyFont=\"1\"/>"
           + xfs
           + "</cellXfs><cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles>"
             "</styleSheet>";
    return out;
}

// The sheet up to its first data row: extent, the frozen header, column
// widths and the header row.
QByteArray sheetStart(const QList<XlsxSheetWriter::Column> &columns, qint64 rows)
{
    // The extent counts the header row: three columns and ten data rows give A1:C11, and no data
    // rows give A1:C1.
    const QByteArray last = columnName(static_cast<int>(columns.size()) - 1);
    QByteArray out = QByteArray(kXmlDeclaration) + "<worksheet xmlns=\"" + kMainNamespace + "\" xmlns:r=\""
                     + kRelNamespace + "\"><dimension ref=\"A1:" + last + QByteArray::number(rows + 1)
                     + "\"/><sheetViews><sheetView tabSelected=\"1\" workbookViewId=\"0\">"
                       "<pane ySplit=\"1\" topLeftCell=\"A2\" activePane=\"bottomLeft\" state=\"frozen\"/>"
                       "<selection pane=\"bottomLeft\"/></sheetView></sheetViews>"
                       "<sheetFormatPr defaultRowHeight=\"15\"/><cols>";
    for (int i = 0; i < columns.size(); ++i) {
        const QByteArray n = QByteArray::number(i + 1);
        out += "<col min=\"" + n + "\" max=\"" + n + "\" width=\""
               + number(storedWidth(columns[i].width)) + "\" customWidth=\"1\"/>";
    }
    out += "</cols><sheetData><row r=\"1\">";
    for (int i = 0; i < columns.size(); ++i) {
        const QString &t = columns[i].title;
        // Without the attribute a reader may drop spaces at the ends of a title. An empty title is
        // tested first, since front() and back() need a character.
        const bool spaced = !t.isEmpty() && (t.front().isSpace() || t.back().isSpace());
        out += "<c r=\"" + columnName(i) + "1\" s=\"1\" t=\"inlineStr\"><is><t"
               + (spaced ? " xml:space=\"preserve\"" : "") + ">" + escaped(t) + "</t></is></c>";
    }
    out += "</row>";
    return out;
}

// Closes the elements that sheetStart() leaves open; change the two together.
const char kSheetEnd[] = "</sheetData><pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\" "
                         "header=\"0.3\" footer=\"0.3\"/></worksheet>";

} // namespace

XlsxSheetWriter::XlsxSheetWriter(QIODevice *device, int compressionLevel)
    : m_zip(device, compressionLevel)
{
}

// Keeps the first reason, since later failures are mostly its consequences. Returns false so that
// callers can pass it straight on.
bool XlsxSheetWriter::fail(const QString &why)
{
    if (m_error.isEmpty())
        m_error = why;
    return false;
}

// An error of this class comes before one of the archive, which covers a compressor or device
// failure.
QString XlsxSheetWriter::errorString() const
{
    return m_error.isEmpty() ? m_zip.errorString() : m_error;
}

bool XlsxSheetWriter::begin(const QString &sheetName, const QList<Column> &columns, qint64 rows)
{
    if (!m_error.isEmpty())
        return false;
    if (m_begun)
        return fail(QStringLiteral("the workbook was begun twice"));
    // Set before the checks: a begin() that was refused cannot be repeated with better arguments.
    m_begun = true;
    if (!validSheetName(sheetName))
        return fail(QStringLiteral("\"%1\" cannot name a worksheet").arg(sheetName));
    if (columns.isEmpty() || columns.size() > kMaxColumns)
        return fail(QStringLiteral("a worksheet has 1 to %1 columns").arg(kMaxColumns));
    if (rows < 0 || rows > kMaxRows)
        return fail(QStringLiteral("more rows than a worksheet holds"));
    m_columns = static_cast<int>(columns.size());
    m_declaredRows = rows;
    // The unchanging text of each column's cells is built once, so addRow() only copies it. For
    // column 0 a cell refers to style 2, the first one after the default and the header.
    for (int i = 0; i < m_columns; ++i) {
        m_cellStart.append("<c r=\"" + columnName(i));
        m_cellStyle.append("\" s=\"" + QByteArray::number(2 + i) + "\"><v>");
    }
    // The archive holds one open entry at a time, so the sheet comes last and stays open for the
    // rows.
    if (!m_zip.addEntry("[Content_Types].xml", contentTypes())
        || !m_zip.addEntry("_rels/.rels", packageRelationships())
        || !m_zip.addEntry("docProps/app.xml", appProperties())
        || !m_zip.addEntry("docProps/core.xml", coreProperties())
        || !m_zip.addEntry("xl/workbook.xml", workbook(sheetName))
        || !m_zip.addEntry("xl/_rels/workbook.xml.rels", workbookRelationships())
        || !m_zip.addEntry("xl/styles.xml", styles(columns)) || !m_zip.beginEntry("xl/worksheets/sheet1.xml"))
        return false;
    m_row = 1;
    m_rows = sheetStart(columns, rows);
    // Before a row is added the buffer usually holds less than kRowChunk, so this capacity takes
    // the chunk plus one more row at its longest without moving. With 3 columns a row is at most
    // 32 + 3 * 96 = 320 characters.
    const qsizetype rowSize = kMaxRowTags + m_columns * kMaxCellText;
    m_rows.reserve(std::max(kRowChunk, rowSize) + rowSize);
    return true;
}

// Hands the text to the compressor; it may stay in the ZipWriter's own buffer for some time before
// it reaches the device.
bool XlsxSheetWriter::flushRows()
{
    const bool ok = m_zip.write(m_rows);
    m_rows.resize(0); // keeps the capacity
    return ok;
}

bool XlsxSheetWriter::addRow(std::span<const double> values)
{
    // The archive's error is checked as well, because a failed flushRows() leaves m_error empty.
    if (!m_error.isEmpty() || !m_zip.errorString().isEmpty())
        return false;
    if (!m_begun || m_finished)
        return fail(QStringLiteral("a row was added out of turn"));
    // m_row includes the header, so m_row - 1 is the number of data rows so far. The extent is
    // already written and cannot grow.
    if (m_row - 1 >= m_declaredRows)
        return fail(m_declaredRows == kMaxRows ? QStringLiteral("more rows than a worksheet holds")
                                               : QStringLiteral("more rows than announced"));
    if (static_cast<qsizetype>(values.size()) != m_columns)
        return fail(QStringLiteral("a row of %1 values in a sheet of %2 columns").arg(values.size()).arg(m_columns));
    ++m_row;

    // Written straight into the reserved room: one row is at most
    // kMaxRowTags + columns * kMaxCellText characters.
    const qsizetype start = m_rows.size();
    // Grown to the longest possible row first and cut back at the end. The pointers are taken
    // after this line because resizing may move the data.
    m_rows.resize(start + kMaxRowTags + m_columns * kMaxCellText);
    char *p = m_rows.data() + start;
    char *const end = m_rows.data() + m_rows.size();
    auto put = [&p](const char *s, size_t n) {
        std::memcpy(p, s, n);
        p += n;
    };
    char rowNumber[16];
    const auto rn = std::to_chars(rowNumber, rowNumber + sizeof rowNumber, m_row);
    const size_t rowDigits = static_cast<size_t>(rn.ptr - rowNumber);
    put("<row r=\"", 8);
    put(rowNumber, rowDigits);
    put("\">", 2);
    for (int i = 0; i < m_columns; ++i) {
        // No cell is written at all, and the following ones stay in place because each carries its
        // own reference.
        if (!std::isfinite(values[static_cast<size_t>(i)]))
            continue;
        put(m_cellStart[i].constData(), static_cast<size_t>(m_cellStart[i].size()));
        put(rowNumber, rowDigits);
        put(m_cellStyle[i].constData(), static_cast<size_t>(m_cellStyle[i].size()));
        // Bounded by the end of the reserved room. For row 5, column 0 and the value 61.5 the cell
        // is A5 with style 2 and the text 61.5.
        p = std::to_chars(p, end, values[static_cast<size_t>(i)]).ptr;
        put("</v></c>", 8);
    }
    put("</row>", 6);
    // Cuts off the unused room; without this the leftover bytes would end up in the sheet.
    m_rows.resize(p - m_rows.data());
    return m_rows.size() < kRowChunk || flushRows();
}

bool XlsxSheetWriter::finish()
{
    if (!m_error.isEmpty())
        return false;
    if (!m_begun || m_finished)
        return fail(QStringLiteral("the workbook was finished out of turn"));
    // Too few rows is an error too, because the extent in the sheet's start would be wrong.
    if (m_row - 1 != m_declaredRows)
        return fail(QStringLiteral("%1 rows were announced and %2 added").arg(m_declaredRows).arg(m_row - 1));
    m_finished = true;
    m_rows += kSheetEnd;
    // The order matters: the last rows must be in the entry before it ends, and the entry must end
    // before the archive can. The first failure stops the chain.
    return flushRows() && m_zip.endEntry() && m_zip.finish();
}

} // namespace kelvora
