#pragma once

#include "data/asdataset.h"
#include "data/assample.h"
#include "reports/reportindicators.h"

#include <QDate>
#include <QHash>
#include <QList>
#include <QString>

#include <map>
#include <utility>
#include <vector>

namespace kelvora {

class Config;
class DayStore;

// A sampler as a report names it.
struct ReportDevice
{
    QString name;
    QString location;
    qint64 longAddress = 0;
    DayThresholds thresholds;
    bool exposure = false; // the workplace section is on for it
};

// Where a report reads a sampler's day: the day files of the data folder,
// or the image of a day the program holds in memory (which is newer than
// its file: it has the seconds not yet saved). Built on the thread of the
// day store, read on any one thread afterwards; reading never writes.
//
// This is the one place that turns a day's records into time-ordered
// seconds.
class ReportDaySource
{
public:
    // The folder of the day files ("…/AudioSamplerData/").
    explicit ReportDaySource(QString dayFolder);

    enum class Result { Read, Missing, Unreadable };

    // The seconds of a sampler's day in time order; Missing with nothing
    // in *out when there is neither a file nor an image of the day.
    Result read(qint64 longAddress, const QDate &day, DaySeconds *out, QString *error) const;
    // A day file or an image of the day exists.
    bool hasDay(qint64 longAddress, const QDate &day) const;

    // Takes a copy of every day of these samplers within [from, to + 1 day]
    // that the store holds in memory (call on the store's thread).
    void takeFromStore(const DayStore &store, const QList<qint64> &longAddresses, const QDate &from,
                       const QDate &to);
    // An image of a day (86,400 records, index = second of the day).
    void addDay(qint64 longAddress, const QDate &day, std::vector<TASSample> records);

    // The seconds of a day file's records in time order: each second of
    // the day at its local time; seconds a clock change skipped have no
    // time and are left out.
    static void toSeconds(const QDate &day, const TASSample *records, DaySeconds *out);
    // Every second of a day set in true time order, the hour that comes
    // twice in autumn both times (its second pass from the day's companion).
    static void toSeconds(const QDate &day, const TASDataSet &set, DaySeconds *out);

    QString pathOf(qint64 longAddress, const QDate &day) const;

private:
    QString m_folder;
    std::map<std::pair<qint64, qint64>, DaySeconds> m_memory; // (address, julian day)
};

// What a report says around the figures: the site, the period bounds, the
// calibrations and alarm episodes on record, the workplace section. Read
// from the data folder without writing to it.
struct ReportContext
{
    QString site;          // [Report] Site, or the data folder's name
    ReportPeriods periods; // [Report] DayStart, EveningStart, NightStart
    ExposureSettings exposure;
    QString exposureDevices; // [Report] ExposureDevices: "" none, "all", or names / long addresses
    QHash<qint64, QDateTime> lastCalibration;
    QHash<qint64, QHash<qint64, int>> alarmEpisodes; // address → julian day → episodes begun that day
    QDateTime generatedAt;
    QString version = QStringLiteral(KELVORA_VERSION);
    QStringList notes; // what could not be read (an unreadable alarm log, …)

    // Reads the configuration's report settings and the calibration and
    // alarm histories of the data folder.
    static ReportContext load(const QString &dataFolder, const Config &config, const QDateTime &now);
    int episodes(qint64 longAddress, const QDate &day) const;
    bool exposureFor(const ReportDevice &device) const;
};

namespace reports {

// The devices of the device file (read-only): false with a one-line reason
// when it is missing or unreadable.
bool readDevices(const QString &dataFolder, QList<ReportDevice> *devices, QString *error);

// The device a text names: a long address in any form the program accepts,
// an exact name, or the one name that matches regardless of case.
bool findDevice(const QList<ReportDevice> &devices, const QString &wanted, ReportDevice *found, QString *error);

// The name shown for a device: its name, or its long address.
QString deviceLabel(const ReportDevice &device);

} // namespace reports

} // namespace kelvora
