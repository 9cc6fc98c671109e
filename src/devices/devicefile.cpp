#include "devices/devicefile.h"

#include "base/appshell.h"
#include "devices/devicemanager.h"

#include <QFile>
#include <QSaveFile>
#include <QStringDecoder>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace kelvora {

namespace {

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

QString decode(const QByteArray &bytes)
{
    // Files of older installations hold single-byte text without saying so;
    // anything that is not valid UTF-8 is read as the Windows code page.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(bytes);
    if (!utf8.hasError())
        return text;
    QStringDecoder cp("windows-1252");
    if (cp.isValid())
        return cp.decode(bytes);
    return QString::fromLatin1(bytes);
}

} // namespace

DeviceFile::DeviceFile(AppShell &shell) : m_shell(shell) {}

QString DeviceFile::path() const
{
    return m_shell.dataFolder() + QStringLiteral("KVRDeviceData.xml");
}

bool DeviceFile::parse(const QByteArray &bytes, QList<Row> *rows, QString *error)
{
    rows->clear();
    QString text = decode(bytes);
    // The declaration may name an encoding we already applied.
    QXmlStreamReader xml(text);
    bool sawRoot = false, sawFields = false, sawRowData = false;
    QStringList fieldNames;
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement())
            continue;
        const auto name = xml.name();
        if (!sawRoot) {
            if (name != QLatin1String("DATAPACKET")) {
                *error = QStringLiteral("no data packet");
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
            sawRowData = true;
        } else if (name == QLatin1String("ROW") && sawRowData) {
            const QXmlStreamAttributes a = xml.attributes();
            auto text = [&](const char *f) { return a.value(QLatin1String(f)).toString(); };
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
    if (xml.hasError()) {
        *error = xml.errorString();
        return false;
    }
    if (!sawRoot || !sawFields) {
        *error = QStringLiteral("no field list");
        return false;
    }
    // A field the rows need must be declared.
    for (const char *needed : {"Type", "LongAddress", "ShortAddress"}) {
        if (!fieldNames.contains(QLatin1String(needed))) {
            *error = QStringLiteral("field missing: ") + QLatin1String(needed);
            return false;
        }
    }
    return true;
}

QByteArray DeviceFile::serialize(const QList<Row> &rows)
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
    return out;
}

void DeviceFile::LoadKVRDevicesFromXMLFile(TDeviceManager &registry)
{
    const QString file = path();
    m_shell.WriteLog(file);
    if (!m_open) {
        if (!QFile::exists(file)) {
            m_rows.clear();
            m_open = true;
            return;
        }
        m_shell.WriteLog(QStringLiteral("opening xml file"));
        QFile f(file);
        QString error;
        QList<Row> rows;
        const bool ok = f.open(QIODevice::ReadOnly) && parse(f.readAll(), &rows, &error);
        f.close();
        if (!ok) {
            m_shell.WriteLog(QStringLiteral("Invalid xml file - creating a new one: "));
            QFile::remove(file);
            m_rows.clear();
            m_open = true;
            return;
        }
        m_rows = rows;
        m_open = true;
    } else {
        m_shell.WriteLog(QStringLiteral("opening xml file"));
    }
    for (const Row &r : std::as_const(m_rows)) {
        m_shell.WriteLog(QString::number(r.type));
        if (r.type == 0)
            continue;
        registry.AddDevice(r.type, r.name, r.longAddress, r.shortAddress, r.location, r.isBinded, r.bindedTo,
                           r.alarmLow, r.alarmHigh, r.alarmHighCount, r.alarmEmail);
        m_shell.WriteLog(QStringLiteral("Found a device: ") + r.name);
    }
}

void DeviceFile::EmptyDeviceDataSet()
{
    m_rows.clear();
}

void DeviceFile::AppendDeviceRow(int type, const QString &name, qint64 longAddress, int shortAddress,
                                 const QString &location, bool isBinded, qint64 bindedTo, int alarmLow,
                                 int alarmHigh, int alarmHighCount, const QString &alarmEmail)
{
    Row r;
    r.type = type;
    r.name = name.left(kNameWidth);
    r.longAddress = longAddress;
    r.shortAddress = shortAddress;
    r.location = location.left(kLocationWidth);
    r.isBinded = isBinded;
    r.bindedTo = bindedTo;
    r.alarmLow = alarmLow;
    r.alarmHigh = alarmHigh;
    r.alarmHighCount = alarmHighCount;
    r.alarmEmail = alarmEmail.left(kEmailWidth);
    m_rows.append(r);
    m_open = true;
}

bool DeviceFile::SaveDeviceDataSetToFile()
{
    if (!m_open)
        return false;
    QSaveFile f(path());
    const QByteArray bytes = serialize(m_rows);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit()) {
        m_shell.WriteLog(QStringLiteral("SaveKVRDeviceData: cannot write ") + path() + QStringLiteral(": ")
                         + f.errorString());
        return false;
    }
    return true;
}

void DeviceFile::saveRegistry(const TDeviceManager &registry)
{
    EmptyDeviceDataSet();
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
