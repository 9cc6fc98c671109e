#pragma once

#include "devices/devicemanager.h"

#include <QList>
#include <QString>

namespace kelvora {

class AppShell;

// The device file "KVRDeviceData.xml": the registry between runs, kept as a
// client data set's XML data packet (a DATAPACKET with the field list in
// METADATA and one ROW per device in ROWDATA). The rows of the last load or
// save are held in memory, as the data set held them.
//
// A file that cannot be read or parsed is never deleted: it is renamed to
// "KVRDeviceData.xml.bad-<date-time>", the log says where the XML breaks, and
// the registry starts empty. A save writes the new text only after reading
// it back and finding exactly the rows it was meant to hold.
class DeviceFile : public RegistryStore
{
public:
    struct Row
    {
        QString name;
        QString location;
        int shortAddress = 0;
        int type = 0;
        bool isBinded = false;
        qint64 longAddress = 0;
        int alarmLow = 0;
        int alarmHigh = 0;
        qint64 bindedTo = 0;
        int alarmHighCount = 0;
        QString alarmEmail;

        bool operator==(const Row &) const = default;
    };

    static constexpr int kNameWidth = 20;
    static constexpr int kLocationWidth = 20;
    static constexpr int kEmailWidth = 100;
    // A device file of 100 devices is some tens of kilobytes; anything far
    // larger is not one.
    static constexpr qint64 kMaxFileSize = 8 * 1024 * 1024;

    explicit DeviceFile(AppShell &shell);

    QString path() const;

    void LoadKVRDevicesFromXMLFile(TDeviceManager &registry);
    void EmptyDeviceDataSet();
    void AppendDeviceRow(int type, const QString &name, qint64 longAddress, int shortAddress,
                         const QString &location, bool isBinded, qint64 bindedTo, int alarmLow,
                         int alarmHigh, int alarmHighCount, const QString &alarmEmail);
    // Replaces the file atomically; false (and logged) when it cannot be written.
    bool SaveDeviceDataSetToFile();

    // The registry's save: every device that is not deleted, in index order.
    void saveRegistry(const TDeviceManager &registry) override;

    const QList<Row> &rows() const { return m_rows; }
    bool isOpen() const { return m_open; }
    // Where the last unusable file was put ("" when none, or when it could
    // not be moved and is therefore left alone and never saved over).
    const QString &movedAsidePath() const { return m_movedAside; }

    // Parses a data packet; false for anything that is not one, with the
    // reason and, for broken XML, the line and column.
    static bool parse(const QByteArray &bytes, QList<Row> *rows, QString *error);
    // The data packet of the rows; *ok is false when the XML writer failed.
    static QByteArray serialize(const QList<Row> &rows, bool *ok = nullptr);

    // A text field as it can be stored: control characters, halves of
    // surrogate pairs and the non-characters U+FFFE/U+FFFF left out, then cut
    // to at most width UTF-16 units at the end of a whole character (a
    // character with its combining marks, an emoji with its modifiers).
    static QString storableText(const QString &text, int width);

private:
    void setAsideUnusable(const QString &reason);

    AppShell &m_shell;
    QList<Row> m_rows;
    bool m_open = false;
    // The file on disk could not be read and could not be moved aside: it
    // must not be replaced in this run.
    bool m_keepFile = false;
    QString m_movedAside;
};

} // namespace kelvora
