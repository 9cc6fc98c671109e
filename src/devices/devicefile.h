#pragma once

#include <QList>
#include <QString>

namespace kelvora {

class AppShell;
class TDeviceManager;

// The device file "KVRDeviceData.xml": the registry between runs, kept as a
// client data set's XML data packet (a DATAPACKET with the field list in
// METADATA and one ROW per device in ROWDATA). The rows of the last load or
// save are held in memory, as the data set held them.
class DeviceFile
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
    };

    static constexpr int kNameWidth = 20;
    static constexpr int kLocationWidth = 20;
    static constexpr int kEmailWidth = 100;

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
    void saveRegistry(const TDeviceManager &registry);

    const QList<Row> &rows() const { return m_rows; }
    bool isOpen() const { return m_open; }

    // Parses a data packet; false for anything that is not one.
    static bool parse(const QByteArray &bytes, QList<Row> *rows, QString *error);
    static QByteArray serialize(const QList<Row> &rows);

private:
    AppShell &m_shell;
    QList<Row> m_rows;
    bool m_open = false;
};

} // namespace kelvora
