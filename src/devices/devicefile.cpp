/*
 * Keeps the device list as rows in memory and moves them between an XML file and the registry.
 * Loading decodes and parses the file once, then feeds the rows to the registry; later loads reuse
 * the rows in memory. Saving goes the other way: the rows are rebuilt from the registry, turned
 * into text, parsed again as a check and then put in place of the old file. A file that cannot be
 * used is moved aside, and when that fails a shared flag blocks saving for as long as something
 * still has the file's name.
 */
#include "devices/devicefile.h"

#include "base/appshell.h"
#include "base/fileaside.h"
#include "base/ioerror.h"
#include "base/textdecode.h"
#include "devices/devicemanager.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTextBoundaryFinder>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <cerrno>

namespace kelvora {

namespace {

// One column of the FIELDS list in the file's metadata. A width of 0 means that no WIDTH attribute
// is written, as for the numbers and the boolean.
struct FieldDef
{
    const char *name;
    const char *type;
    int width;
};

// The twelve fields in their order, types and widths.
const FieldDef kFields[] = {
    {"Name", "string", DeviceFile::kNameWidth},
    {"PublicName", "string", 20},
    {"Location", "string", DeviceFile::kLocationWidth},
    {"ShortAddress", "i4", 0},
    {"Type", "i4", 0},
    {"DeviceIsBinded", "boolean", 0},
    {"LongAddress", "i8", 0},
    {"AlarmLevelLow", "i4", 0},
    {"AlarmLevelHigh", "i4", 0},
    {"DeviceIsBindedToLongAddress", "i8", 0},
    {"AlarmLevelHighCount", "i4", 0},
    {"AlarmEmail", "string", DeviceFile::kEmailWidth},
};

QString where(const QXmlStreamReader &xml)
{
    return QStringLiteral(" (line %1, column %2)").arg(xml.lineNumber()).arg(xml.columnNumber());
}

// Tab and line breaks lie below 0x20 and are refused as well, so a stored text is always a single
// line. The two last values are not characters in XML 1.0. Surrogates are not tested here;
// storableText() deals with them first.
bool isStorable(char32_t c)
{
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F))
        return false; // control characters
    return c != 0xFFFE && c != 0xFFFF;
}

} // namespace

DeviceFile::DeviceFile(AppShell &shell) : m_shell(shell) {}

QString DeviceFile::path() const
{
    return m_shell.dataFolder() + QStringLiteral("KVRDeviceData.xml");
}

// Walks the start elements once and collects rows as they come, while the checks on the whole
// document follow after the loop. On failure *rows may therefore hold part of the file, so the
// result counts only when true is returned; *error then stays as it was.
bool DeviceFile::parse(const QByteArray &bytes, QList<Row> *rows, QString *error)
{
    rows->clear();
    // Older installations wrote single-byte text without saying so, and an
    // editor may have saved the file as UTF-16 with a byte-order mark; the
    // text is decoded here, so the declaration's encoding is not applied again.
    QXmlStreamReader xml(decodeText(bytes));
    bool sawRoot = false, sawFields = false, sawRowData = false;
    QStringList fieldNames;
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement())
            continue;
        const auto name = xml.name();
        if (!sawRoot) {
            if (name != QLatin1String("DATAPACKET")) {
                *error = QStringLiteral("no data packet, the first element is <") + name.toString()
                         + QLatin1Char('>') + where(xml);
                return false;
            }
            sawRoot = true;
            continue;
        }
        if (name == QLatin1String("FIELDS")) {
            sawFields = true;
        } else if (name == QLatin1String("FIELD")) {
            fieldNames << xml.attributes().value(QLatin1String("attrname")).toString();
        } else if (name == QLatin1String("ROWDATA")) {
            // ROW elements met before this one are ignored.
            sawRowData = true;
        } else if (name == QLatin1String("ROW") && sawRowData) {
            const QXmlStreamAttributes a = xml.attributes();
            auto text = [&](const char *f) { return a.value(QLatin1String(f)).toString(); };
            // A missing or malformed number becomes 0 rather than an error. A row without a usable
            // Type thus gets type 0, which the load passes over.
            auto i32 = [&](const char *f) { return a.value(QLatin1String(f)).toInt(); };
            auto i64 = [&](const char *f) { return a.value(QLatin1String(f)).toLongLong(); };
            Row r;
            r.name = text("Name");
            r.location = text("Location");
            r.shortAddress = i32("ShortAddress");
            r.type = i32("Type");
            r.isBinded = a.value(QLatin1String("DeviceIsBinded")).compare(QLatin1String("TRUE"), Qt::CaseInsensitive) == 0;
            r.longAddress = i64("LongAddress");
            r.alarmLow = i32("AlarmLevelLow");
            r.alarmHigh = i32("AlarmLevelHigh");
            r.bindedTo = i64("DeviceIsBindedToLongAddress");
            r.alarmHighCount = i32("AlarmLevelHighCount");
            r.alarmEmail = text("AlarmEmail");
            rows->append(r);
        }
    }
    // atEnd() is also true after a parse error, so the loop ends the same way for a complete
    // document and for a truncated or empty one; the difference shows here.
    if (xml.hasError()) {
        *error = xml.errorString() + where(xml);
        return false;
    }
    if (!sawRoot || !sawFields) {
        *error = QStringLiteral("no field list");
        return false;
    }
    // A field the rows need must be declared.
    for (const char *needed : {"Type", "LongAddress", "ShortAddress"}) {
        // Without this check an undeclared column would go unnoticed, since its values would all
        // read as 0.
        if (!fieldNames.contains(QLatin1String(needed))) {
            *error = QStringLiteral("field missing: ") + QLatin1String(needed);
            return false;
        }
    }
    return true;
}

QByteArray DeviceFile::serialize(const QList<Row> &rows, bool *ok)
{
    QByteArray out;
    QXmlStreamWriter xml(&out);
    xml.setAutoFormatting(false);
    xml.writeStartDocument(QStringLiteral("1.0"), true);
    xml.writeStartElement(QStringLiteral("DATAPACKET"));
    xml.writeAttribute(QStringLiteral("Version"), QStringLiteral("2.0"));
    xml.writeStartElement(QStringLiteral("METADATA"));
    xml.writeStartElement(QStringLiteral("FIELDS"));
    for (const FieldDef &f : kFields) {
        // An empty element takes the attributes written next and closes itself when something else
        // is written, so it needs no writeEndElement().
        xml.writeEmptyElement(QStringLiteral("FIELD"));
        xml.writeAttribute(QStringLiteral("attrname"), QLatin1String(f.name));
        xml.writeAttribute(QStringLiteral("fieldtype"), QLatin1String(f.type));
        if (f.width > 0)
            xml.writeAttribute(QStringLiteral("WIDTH"), QString::number(f.width));
    }
    xml.writeEndElement(); // FIELDS
    xml.writeEmptyElement(QStringLiteral("PARAMS"));
    xml.writeEndElement(); // METADATA
    xml.writeStartElement(QStringLiteral("ROWDATA"));
    for (const Row &r : rows) {
        xml.writeEmptyElement(QStringLiteral("ROW"));
        // Null (empty) text fields are left out, as the data set does.
        if (!r.name.isEmpty())
            xml.writeAttribute(QStringLiteral("Name"), r.name);
        // parse() turns a left-out attribute back into an empty string, so the comparison before
        // saving sees the same text.
        if (!r.location.isEmpty())
            xml.writeAttribute(QStringLiteral("Location"), r.location);
        xml.writeAttribute(QStringLiteral("ShortAddress"), QString::number(r.shortAddress));
        xml.writeAttribute(QStringLiteral("Type"), QString::number(r.type));
        xml.writeAttribute(QStringLiteral("DeviceIsBinded"), r.isBinded ? QStringLiteral("TRUE") : QStringLiteral("FALSE"));
        xml.writeAttribute(QStringLiteral("LongAddress"), QString::number(r.longAddress));
        xml.writeAttribute(QStringLiteral("AlarmLevelLow"), QString::number(r.alarmLow));
        xml.writeAttribute(QStringLiteral("AlarmLevelHigh"), QString::number(r.alarmHigh));
        xml.writeAttribute(QStringLiteral("DeviceIsBindedToLongAddress"), QString::number(r.bindedTo));
        xml.writeAttribute(QStringLiteral("AlarmLevelHighCount"), QString::number(r.alarmHighCount));
        if (!r.alarmEmail.isEmpty())
            xml.writeAttribute(QStringLiteral("AlarmEmail"), r.alarmEmail);
    }
    xml.writeEndElement(); // ROWDATA
    xml.writeEndElement(); // DATAPACKET
    xml.writeEndDocument();
    if (ok)
        *ok = !xml.hasError();
    return out;
}

// Makes a text fit for the file: first drops what XML or the column cannot hold, then shortens it.
// The width counts UTF-16 units, so a character outside the basic plane takes two of them.
// Cleaning comes first so that dropped characters use up none of the width.
QString DeviceFile::storableText(const QString &text, int width)
{
    QString clean;
    clean.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate()) {
            if (i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
                clean.append(c);
                clean.append(text.at(++i));
            }
            continue; // half a pair is no character
        }
        if (c.isLowSurrogate() || !isStorable(c.unicode()))
            continue;
        clean.append(c);
    }
    if (clean.size() <= width)
        return clean;
    // The last boundary between whole characters within the width.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, clean);
    qsizetype cut = 0;
    // With width 5, "abcde" followed by a combining accent has 6 units and boundaries at 1, 2, 3,
    // 4 and 6; 6 is too far, so the cut is at 4 and "abcd" remains, not an "e" stripped of its
    // accent. If even the first character is too wide, the result is empty.
    for (qsizetype next = finder.toNextBoundary(); next >= 0 && next <= width; next = finder.toNextBoundary())
        cut = next;
    return clean.left(cut);
}

// Gets an unusable file out of the way so that the next save can write a new one. If it cannot be
// moved, m_keepFile makes SaveDeviceDataSetToFile() refuse, because saving would replace the
// content that could not be read.
void DeviceFile::setAsideUnusable(const QString &reason)
{
    const QString file = path();
    m_shell.WriteLog(QStringLiteral("Invalid xml file - creating a new one: "));
    const QString aside = moveFileAside(file);
    m_movedAside = aside;
    if (aside.isEmpty()) {
        m_keepFile = true;
        m_shell.WriteLog(QStringLiteral("KVRDeviceData.xml: ") + reason
                         + QStringLiteral("; the file could not be moved aside and is left untouched: ") + file);
    } else {
        m_shell.WriteLog(QStringLiteral("KVRDeviceData.xml: ") + reason + QStringLiteral("; the file is kept as ")
                         + aside);
    }
}

// The file is read on the first load; once m_open is set, the rows in memory are used again,
// including those appended since. A missing or unusable file gives an open, empty set, so the
// registry gains nothing and a later save can still start a new file.
void DeviceFile::LoadKVRDevicesFromXMLFile(TDeviceManager &registry)
{
    const QString file = path();
    m_shell.WriteLog(file);
    const bool readNow = !m_open;
    if (!m_open) {
        if (!QFile::exists(file)) {
            m_rows.clear();
            m_open = true;
            return;
        }
        m_shell.WriteLog(QStringLiteral("opening xml file"));
        QString error;
        QList<Row> rows;
        bool ok = false;
        QFile f(file);
        if (QFileInfo(file).isDir()) {
            error = QStringLiteral("a folder has the name of the file");
        } else if (!f.open(QIODevice::ReadOnly)) {
            error = QStringLiteral("cannot be read: ") + f.errorString();
        } else if (f.size() > kMaxFileSize) {
            error = QStringLiteral("larger than %1 bytes").arg(kMaxFileSize);
        } else {
            // One byte more than allowed is asked for, so a file that grew after the size check is
            // noticed instead of being cut off silently.
            const QByteArray bytes = f.read(kMaxFileSize + 1);
            if (f.error() != QFileDevice::NoError)
                error = QStringLiteral("cannot be read: ") + f.errorString();
            else if (bytes.size() > kMaxFileSize)
                error = QStringLiteral("larger than %1 bytes").arg(kMaxFileSize);
            else
                ok = parse(bytes, &rows, &error);
        }
        // Closed before the file may be moved aside, since Windows does not normally let an open
        // file be renamed.
        f.close();
        if (!ok) {
            setAsideUnusable(error);
            m_rows.clear();
            m_open = true;
            return;
        }
        m_rows = rows;
        m_open = true;
    } else {
        m_shell.WriteLog(QStringLiteral("opening xml file"));
    }
    qsizetype notLoaded = 0;
    for (const Row &r : std::as_const(m_rows)) {
        // A full registry takes no more: the rest are counted, not logged
        // one by one (a file may hold a hundred thousand rows).
        if (registry.GetNumberOfDevices() >= TDeviceManager::kMaxDevices) {
            // Adds 1 for a real device and 0 for a row of type 0, which would not have been loaded
            // anyway.
            notLoaded += r.type != 0;
            continue;
        }
        m_shell.WriteLog(QString::number(r.type));
        if (r.type == 0)
            continue;
        registry.AddDevice(r.type, r.name, r.longAddress, r.shortAddress, r.location, r.isBinded, r.bindedTo,
                           r.alarmLow, r.alarmHigh, r.alarmHighCount, r.alarmEmail);
        m_shell.WriteLog(QStringLiteral("Found a device: ") + r.name);
    }
    // Limited to the load that read the file: a repeated load works from memory and would
    // otherwise make another copy each time.
    if (notLoaded > 0 && readNow) {
        // The next save writes only the registry's devices: the file as it
        // is now is copied aside first, so the rows left out stay somewhere.
        const QString copy = asideNameFor(file);
        const bool kept = !copy.isEmpty() && QFile::copy(file, copy);
        m_shell.WriteLog(QStringLiteral("KVRDeviceData.xml: %1 devices beyond the limit of %2 are not loaded; ")
                             .arg(notLoaded)
                             .arg(TDeviceManager::kMaxDevices)
                         + (kept ? QStringLiteral("the file is copied to ") + copy
                                 : QStringLiteral("the file could not be copied aside, so it is not saved over"))
                         + QStringLiteral(": ") + file);
        if (!kept)
            m_keepFile = true;
    }
}

void DeviceFile::EmptyDeviceDataSet()
{
    m_rows.clear();
}

// Texts are cleaned and shortened here, before they enter m_rows, so that the row in memory equals
// what the file will give back. Numbers are taken as they are.
void DeviceFile::AppendDeviceRow(int type, const QString &name, qint64 longAddress, int shortAddress,
                                 const QString &location, bool isBinded, qint64 bindedTo, int alarmLow,
                                 int alarmHigh, int alarmHighCount, const QString &alarmEmail)
{
    Row r;
    r.type = type;
    r.name = storableText(name, kNameWidth);
    r.longAddress = longAddress;
    r.shortAddress = shortAddress;
    r.location = storableText(location, kLocationWidth);
    r.isBinded = isBinded;
    r.bindedTo = bindedTo;
    r.alarmLow = alarmLow;
    r.alarmHigh = alarmHigh;
    r.alarmHighCount = alarmHighCount;
    r.alarmEmail = storableText(alarmEmail, kEmailWidth);
    m_rows.append(r);
    m_open = true;
}

// Writes the rows in memory, and refuses when no set was ever opened. Every check comes before the
// file is touched, and each failure after the first test is logged with its reason.
bool DeviceFile::SaveDeviceDataSetToFile()
{
    if (!m_open)
        return false;
    const QString file = path();
    auto fail = [&](const QString &why) {
        m_shell.WriteLog(QStringLiteral("SaveKVRDeviceData: ") + file + QStringLiteral(" not written: ") + why);
        return false;
    };
    if (m_keepFile) {
        // exists() follows links and is false for a link whose target is gone, so the link itself
        // is tested too.
        if (QFileInfo::exists(file) || QFileInfo(file).isSymLink())
            return fail(QStringLiteral("the file there could not be read and is kept"));
        m_keepFile = false; // someone took it away: a new file harms nothing
    }
    bool written = false;
    const QByteArray bytes = serialize(m_rows, &written);
    if (!written)
        return fail(QStringLiteral("the XML writer failed"));
    // What is about to replace the file must read back as exactly these rows.
    QList<Row> back;
    QString error;
    if (!parse(bytes, &back, &error))
        return fail(QStringLiteral("the new text does not read back: ") + error);
    if (back != m_rows)
        return fail(QStringLiteral("the new text reads back different rows"));
    // The system's reason, named (a full disk, a read-only one).
    QSaveFile f(file);
    // Reset before each step, so that an error number left by an earlier call is not reported as
    // the reason for this one.
    errno = 0;
    if (!f.open(QIODevice::WriteOnly))
        return fail(fileFailure(f, errno));
    errno = 0;
    if (f.write(bytes) != bytes.size()) {
        const QString why = fileFailure(f, errno);
        f.cancelWriting();
        return fail(why);
    }
    errno = 0;
    // QSaveFile writes to a temporary file and gives it the real name here; until then, and when
    // this fails, the previous file stays as it was.
    if (!f.commit())
        return fail(fileFailure(f, errno));
    return true;
}

// Replaces the rows in memory by the registry's present devices, then writes them. Deleted entries
// are left out, so the rows after them move up and row numbers no longer match registry indices.
// The rows stay replaced even when the write fails.
void DeviceFile::saveRegistry(const TDeviceManager &registry)
{
    EmptyDeviceDataSet();
    // AppendDeviceRow() sets this too, but it does not run when no device is left; an emptied
    // registry must still be saved, as a file without rows.
    m_open = true;
    for (int i = 0; i < registry.GetNumberOfDevices(); ++i) {
        const TKelvoraDevice *d = registry.device(i);
        if (!d || d->Deleted)
            continue;
        AppendDeviceRow(d->Type, d->Name, d->LongAddress, d->ShortAddress, d->Location, d->DeviceIsBinded,
                        d->DeviceIsBindedToLongAddress, d->AlarmLevelLow, d->AlarmLevelHigh,
                        d->AlarmLevelHighCount, d->AlarmEmail);
    }
    SaveDeviceDataSetToFile();
}

} // namespace kelvora
