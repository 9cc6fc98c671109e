/*
 * Supplies reports with their input: the seconds of a day, the devices, and the settings and
 * histories that apply to all of them. ReportDaySource answers from days held in memory first and
 * from day files otherwise, turning both into the same list of timed levels. ReportContext::load()
 * gathers configuration, calibrations and alarm counts once, so that later lookups by device and
 * day touch no files. Days in memory must be added before reading starts, because read() and
 * hasDay() only look them up. Devices come from readDevices(), and findDevice() picks one by
 * address or name.
 */
#include "reports/reportdata.h"

#include "base/config.h"
#include "base/configkeys.h"
#include "calibration/calibrationhistory.h"
#include "data/asdataset.h"
#include "data/daystore.h"
#include "data/daytime.h"
#include "devices/devicefile.h"
#include "devices/longaddress.h"
#include "outputs/alarmlog.h"
#include "reports/reportkeys.h"
#include "charts/chartkeys.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cmath>

namespace kelvora {

ReportDaySource::ReportDaySource(QString dayFolder) : m_folder(std::move(dayFolder))
{
    // An empty folder stays empty, since adding a slash would turn a relative path into one at the
    // root.
    if (!m_folder.isEmpty() && !m_folder.endsWith(QLatin1Char('/')))
        m_folder += QLatin1Char('/');
}

QString ReportDaySource::pathOf(qint64 longAddress, const QDate &day) const
{
    return m_folder + QStringLiteral("KVR") + dayKey(longAddress, day) + QStringLiteral(".dat");
}

// A day in memory counts as present even if its list of seconds is empty.
bool ReportDaySource::hasDay(qint64 longAddress, const QDate &day) const
{
    return m_memory.count({longAddress, day.toJulianDay()}) != 0 || QFileInfo::exists(pathOf(longAddress, day));
}

void ReportDaySource::addDay(qint64 longAddress, const QDate &day, std::vector<TASSample> records)
{
    // toSeconds() indexes all 24 x 3600 records without a bounds check, so a short vector must be
    // filled up first.
    records.resize(kSecondsPerDay);
    toSeconds(day, records.data(), &m_memory[{longAddress, day.toJulianDay()}]);
}

void ReportDaySource::takeFromStore(const DayStore &store, const QList<qint64> &longAddresses, const QDate &from,
                                    const QDate &to)
{
    for (qint64 address : longAddresses) {
        // Goes one day past the range, because computing the last day also needs the seconds of
        // the day after it. An invalid date ends the loop at once.
        for (QDate d = from; d.isValid() && d <= to.addDays(1); d = d.addDays(1)) {
            // A day that is not cached, or has an empty extent, gets no entry here, so read() can
            // still fall back to its file. An entry made earlier for the same day is replaced.
            const TASDataSet *set = store.cache().cached(dayKey(address, d));
            if (!set || set->extentEnd() <= set->extentFirst())
                continue;
            toSeconds(d, *set, &m_memory[{address, d.toJulianDay()}]);
        }
    }
}

// The records are indexed by wall clock second: record 3725 lies in hour 1 at s = 125, which is
// 01:02:05. Only seconds with a measurement are put out, so the result can have gaps.
void ReportDaySource::toSeconds(const QDate &day, const TASSample *records, DaySeconds *out)
{
    out->clear();
    for (int h = 0; h < 24; ++h) {
        // A clock hour that a clock change skipped holds no seconds; one
        // that it repeated is read at its first occurrence.
        const QDateTime start(day, QTime(h, 0));
        if (!start.isValid() || start.date() != day || start.time().hour() != h)
            continue;
        // Taken once for the hour and fixed into each time below, so that the seconds of a
        // repeated hour are not resolved differently one by one.
        const int offset = start.offsetFromUtc();
        const int first = h * 3600;
        for (int i = first; i < first + 3600; ++i) {
            const TASSample &r = records[i];
            // Two zeros mark a second without a record. NaN does not equal zero, so a second with
            // a non-finite level passes this test and is kept.
            if (r.LAeq == 0.0f && r.LCpeak == 0.0f)
                continue;
            // Each level is replaced by itself, so a bad LAeq does not cost the second its valid
            // LCpeak. A NaN left in would spread through every sum it enters.
            const float laeq = std::isfinite(r.LAeq) ? r.LAeq : 0.0f;
            const float peak = std::isfinite(r.LCpeak) ? r.LCpeak : 0.0f;
            const int s = i - first;
            out->push_back({QDateTime(day, QTime(h, s / 60, s % 60), Qt::OffsetFromUTC, offset), laeq, peak});
        }
    }
}

void ReportDaySource::toSeconds(const QDate &day, const TASDataSet &set, DaySeconds *out)
{
    out->clear();
    // Here the times come with the stored seconds, so the clock hours need no separate treatment
    // as in the overload above.
    const QVector<StoredSecond> seconds = storedSeconds(set, day);
    out->reserve(static_cast<size_t>(seconds.size()));
    for (const StoredSecond &s : seconds) {
        const float laeq = std::isfinite(s.record.LAeq) ? s.record.LAeq : 0.0f;
        const float peak = std::isfinite(s.record.LCpeak) ? s.record.LCpeak : 0.0f;
        out->push_back({s.time(), laeq, peak});
    }
}

// *out is emptied first, so Missing and Unreadable both leave an empty list, and callers may reuse
// one buffer for many days. *error is set only for Unreadable; a missing file is an ordinary
// result.
ReportDaySource::Result ReportDaySource::read(qint64 longAddress, const QDate &day, DaySeconds *out,
                                              QString *error) const
{
    out->clear();
    const auto it = m_memory.find({longAddress, day.toJulianDay()});
    // Memory wins over the file, so a day added beforehand hides the stored one.
    if (it != m_memory.end()) {
        *out = it->second;
        return Result::Read;
    }
    const QString path = pathOf(longAddress, day);
    TASDataSet set(dayKey(longAddress, day), path);
    switch (set.loadFile()) {
    case TASDataSet::LoadResult::Missing:
        return Result::Missing;
    case TASDataSet::LoadResult::Unreadable:
        if (error)
            *error = QStringLiteral("cannot read %1: %2").arg(path, set.lastError());
        return Result::Unreadable;
    case TASDataSet::LoadResult::Loaded:
        break;
    }
    toSeconds(day, set, out);
    return Result::Read;
}

// There is no failure result: bad period bounds, an unreadable calibration history or an
// unreadable alarm log become notes, and loading goes on with what is left.
ReportContext ReportContext::load(const QString &dataFolder, const Config &config, const QDateTime &now)
{
    ReportContext c;
    c.generatedAt = now;
    c.site = config.read(cfg::ReportSite).trimmed();
    if (c.site.isEmpty())
        c.site = QDir(dataFolder).dirName();
    c.periods.dayStart = config.read(cfg::ReportDayStart);
    c.periods.eveningStart = config.read(cfg::ReportEveningStart);
    c.periods.nightStart = config.read(cfg::ReportNightStart);
    // The bounds are replaced as a set, because mixing one default with two configured values
    // could again be out of order. The note is built first, while the rejected values are still
    // there.
    if (!c.periods.isValid()) {
        c.notes << QStringLiteral("The period bounds of the configuration (%1, %2, %3) are not in order; the "
                                  "defaults 7, 19 and 23 are used")
                       .arg(c.periods.dayStart)
                       .arg(c.periods.eveningStart)
                       .arg(c.periods.nightStart);
        c.periods = ReportPeriods();
    }
    c.exposureDevices = config.read(cfg::ReportExposureDevices).trimmed();
    const QTime shiftStart = QTime::fromString(config.read(cfg::ReportShiftStart), QStringLiteral("HH:mm"));
    const QTime shiftEnd = QTime::fromString(config.read(cfg::ReportShiftEnd), QStringLiteral("HH:mm"));
    // Each end of the shift is taken on its own; one that does not parse as HH:mm keeps its
    // default.
    if (shiftStart.isValid())
        c.exposure.shiftStart = shiftStart;
    if (shiftEnd.isValid())
        c.exposure.shiftEnd = shiftEnd;
    const int curveIndex = config.read(cfg::SelectedExchangeCurve);
    c.exposure.curve = ExchangeCurve::select(curveIndex, ExchangeCurve::configured(config));
    c.exposure.curveName = c.exposure.curve.text();

    // The calibration history: the newest successful run of every device.
    QFile history(dataFolder + QLatin1String(CalibrationHistory::kFileName));
    if (history.exists() && history.open(QIODevice::ReadOnly)) {
        // Only the tail of a long history is read. The seek can land in the middle of a line, so
        // the rest of that line is dropped. If the newest run of a device lies before the tail,
        // the device has no calibration on record.
        if (history.size() > CalibrationHistory::kMaxReadBytes) {
            history.seek(history.size() - CalibrationHistory::kMaxReadBytes);
            history.readLine();
        }
        const QString success = CalibrationHistory::resultName(CalibrationResult::Success);
        QStringList f;
        // The line length and the line count are both bounded, so a damaged file cannot hold up
        // the report or fill the memory.
        for (int lines = 0; !history.atEnd() && lines < 1000000; ++lines) {
            const QString text = QString::fromUtf8(history.readLine(4096)).trimmed();
            if (text.isEmpty() || !CalibrationHistory::splitLine(text, &f) || f.size() < 5 || f[4] != success)
                continue;
            const QDateTime when = QDateTime::fromString(f[0], Qt::ISODate);
            const QList<qint64> addresses = longAddressesOf(f[2]);
            if (!when.isValid() || addresses.isEmpty())
                continue;
            // Reached only with a valid time and address, because operator[] creates the entry. A
            // new entry is invalid and takes the first run; later ones replace it only if newer,
            // so the order of lines does not matter.
            QDateTime &last = c.lastCalibration[addresses.first()];
            if (!last.isValid() || when > last)
                last = when.toLocalTime();
        }
    } else if (history.exists()) {
        c.notes << QStringLiteral("The calibration history could not be read: %1").arg(history.errorString());
    }

    int skipped = 0;
    QString error;
    const QList<AlarmLog::Episode> episodes =
        AlarmLog::read(dataFolder + QLatin1String(AlarmLog::kFileName), &skipped, &error);
    if (!error.isEmpty())
        c.notes << QStringLiteral("The alarm log could not be read: %1").arg(error);
    // An episode counts for the local day it starts on and for no other: one from 23:50 to 00:20
    // adds 1 to the first day and nothing to the second.
    for (const AlarmLog::Episode &e : episodes)
        if (e.start.isValid())
            ++c.alarmEpisodes[e.longAddress][e.start.toLocalTime().date().toJulianDay()];
    return c;
}

int ReportContext::episodes(qint64 longAddress, const QDate &day) const
{
    const auto it = alarmEpisodes.constFind(longAddress);
    return it == alarmEpisodes.constEnd() ? 0 : it->value(day.toJulianDay(), 0);
}

bool ReportContext::exposureFor(const ReportDevice &device) const
{
    // The device's own flag comes first; the configured list can add devices but not switch one
    // off.
    if (device.exposure)
        return true;
    if (exposureDevices.isEmpty())
        return false;
    if (exposureDevices.compare(QStringLiteral("all"), Qt::CaseInsensitive) == 0)
        return true;
    for (const QString &part : exposureDevices.split(QLatin1Char(','))) {
        const QString p = part.trimmed();
        // Without this, a stray comma as in "A,,B" would match every device that has no name.
        if (p.isEmpty())
            continue;
        if (p.compare(device.name.trimmed(), Qt::CaseInsensitive) == 0 || longAddressesOf(p).contains(device.longAddress))
            return true;
    }
    return false;
}

namespace reports {

bool readDevices(const QString &dataFolder, QList<ReportDevice> *devices, QString *error)
{
    // The name is appended directly, so dataFolder must end with a separator.
    const QString path = dataFolder + QStringLiteral("KVRDeviceData.xml");
    QFile file(path);
    if (!file.exists()) {
        *error = QStringLiteral("no device file %1").arg(path);
        return false;
    }
    // Tested before readAll(), which would load a file of any size into memory.
    if (file.size() > DeviceFile::kMaxFileSize) {
        *error = QStringLiteral("%1 is too large to be a device file").arg(path);
        return false;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return false;
    }
    QList<DeviceFile::Row> rows;
    QString parseError;
    if (!DeviceFile::parse(file.readAll(), &rows, &parseError)) {
        *error = QStringLiteral("cannot read %1: %2").arg(path, parseError);
        return false;
    }
    // Cleared only after a successful parse, so on failure the caller's list stays as it was.
    devices->clear();
    for (const DeviceFile::Row &r : rows) {
        // Files and histories are looked up by long address, so a row without one has nothing to
        // report.
        if (r.longAddress == 0)
            continue;
        ReportDevice d;
        d.name = r.name.trimmed();
        d.location = r.location.trimmed();
        d.longAddress = r.longAddress;
        // Negative limits become 0.
        d.thresholds.low = std::max(0, r.alarmLow);
        d.thresholds.high = std::max(0, r.alarmHigh);
        devices->append(d);
    }
    return true;
}

bool findDevice(const QList<ReportDevice> &devices, const QString &wanted, ReportDevice *found, QString *error)
{
    // Addresses are tried before names. One text can stand for two addresses, as hexadecimal and
    // as decimal, so two devices can match; that is refused instead of guessed.
    const QList<qint64> addresses = longAddressesOf(wanted.trimmed());
    QList<ReportDevice> byAddress;
    for (const ReportDevice &d : devices)
        if (addresses.contains(d.longAddress))
            byAddress.append(d);
    if (byAddress.size() == 1) {
        *found = byAddress.first();
        return true;
    }
    if (byAddress.size() > 1) {
        *error = QStringLiteral("\"%1\" is the long address of more than one device read as hexadecimal or "
                                "decimal; write it as 00:13:a2:...")
                     .arg(wanted);
        return false;
    }
    // An exact match goes first, so names differing only in case stay reachable. With "Hall" and
    // "hall" on file, "hall" finds one device in the first pass, while "HALL" finds none there,
    // then two in the second, and is refused.
    for (Qt::CaseSensitivity cs : {Qt::CaseSensitive, Qt::CaseInsensitive}) {
        QList<ReportDevice> matches;
        for (const ReportDevice &d : devices)
            if (d.name.compare(wanted.trimmed(), cs) == 0)
                matches.append(d);
        if (matches.size() == 1) {
            *found = matches.first();
            return true;
        }
        if (matches.size() > 1) {
            *error = QStringLiteral("%1 devices are named \"%2\"; give the long address instead")
                         .arg(matches.size())
                         .arg(wanted);
            return false;
        }
    }
    *error = QStringLiteral("no device \"%1\" in the device file").arg(wanted);
    return false;
}

// The long address stands in for an empty name, so a nameless device can still be told apart.
QString deviceLabel(const ReportDevice &device)
{
    return device.name.isEmpty() ? FormatLongAddress(device.longAddress) : device.name;
}

} // namespace reports

} // namespace kelvora
