#include "data/intake.h"

#include "base/appshell.h"
#include "base/clock.h"
#include "base/inifile.h"
#include "base/ttimer.h"
#include "base/ttranslate.h"
#include "data/daystore.h"
#include "devices/devicepanel.h"
#include "devices/longaddress.h"

#include <QElapsedTimer>
#include <QFile>

namespace kelvora {

MeasurementIntake::MeasurementIntake(AppShell &shell, DevicePanel &panel, DayStore &store, QObject *parent)
    : QObject(parent),
      CCHistoryDataProgressBarTimer(QStringLiteral("CCHistoryDataProgressBarTimer"), 5000, false, this),
      ClearProgressBarTimer(QStringLiteral("ClearProgressBarTimer"), 6000, false, this),
      ClockWatchTimer(QStringLiteral("ClockWatchTimer"), 1000, true, this),
      m_shell(shell),
      m_panel(panel),
      m_store(store)
{
    CCHistoryDataProgressBarTimer.setOnTimer([this] { progressTick(); });
    ClearProgressBarTimer.setOnTimer([this] {
        CCHistoryDataProgressBarTimer.setEnabled(false);
        ClearProgressBarTimer.setEnabled(false);
        m_historyRecords = 0;
        setProgress(0);
    });
    connect(&panel, &DevicePanel::placesCleared, this, &MeasurementIntake::dropRecorders);
    ClockWatchTimer.setOnTimer([this] { checkClock(); });
}

void MeasurementIntake::setSteadyClock(std::function<qint64()> steadyMSecs)
{
    m_steady = std::move(steadyMSecs);
    m_steadySet = true;
    m_clockRead = false;
}

namespace {
// A text of the clock checks; a language file installed before they were
// added gives the English one shipped with the program.
QString clockText(const AppShell &shell, const char *key)
{
    return TTranslate(shell.env()).LookupOrEnglish(QStringLiteral("ClockChecks"), QString::fromLatin1(key));
}
} // namespace

bool MeasurementIntake::firstThisHour(QHash<qint64, qint64> &logged, qint64 key)
{
    const qint64 hour = Clock::nowSecs() / 3600;
    auto it = logged.find(key);
    if (it != logged.end() && it.value() == hour)
        return false;
    // Bounded by the devices there are; entries of past hours go now and then.
    if (logged.size() > 4096)
        logged.clear();
    logged.insert(key, hour);
    return true;
}

void MeasurementIntake::checkClock()
{
    std::function<qint64()> steady = m_steady;
    if (!m_steadySet) {
        // The program's clock held by a test moves only when told: no step
        // of it can be seen against the system's steady clock.
        if (Clock::isFixed())
            return;
        static QElapsedTimer monotonic;
        if (!monotonic.isValid())
            monotonic.start();
        steady = [] { return monotonic.elapsed(); };
    }
    if (!steady)
        return;
    const qint64 wall = Clock::nowMSecs();
    const qint64 mono = steady();
    const bool read = m_clockRead;
    const qint64 step = (wall - m_lastWallMs) - (mono - m_lastSteadyMs);
    m_clockRead = true;
    m_lastWallMs = wall;
    m_lastSteadyMs = mono;
    // Spans the clock has left behind again need no watching.
    const qint64 nowSecs = wall / 1000;
    std::erase_if(m_relived, [nowSecs](const Relived &r) { return r.to <= nowSecs; });
    if (!read || std::abs(step) < kClockStepMSecs)
        return;
    ++m_clockSteps;
    const QString size = QString::number(static_cast<double>(std::abs(step)) / 1000.0, 'f', 1);
    if (step > 0) {
        m_shell.WriteLog(clockText(m_shell, "|C1|").arg(size));
        return;
    }
    // Set back: the seconds from now to where the clock stood come again;
    // records for those of them already stored are refused.
    m_shell.WriteLog(clockText(m_shell, "|C2|").arg(size));
    if (m_relived.size() >= 16)
        m_relived.erase(m_relived.begin());
    m_relived.push_back(Relived{nowSecs, (wall - step) / 1000 + 1});
}

bool MeasurementIntake::refusedAsFuture(int a, qint64 longAddress, qint64 stamp, qint64 now)
{
    if (stamp <= now + kMaxAheadSecs)
        return false;
    ++m_futureRecords;
    if (firstThisHour(m_futureLogged, a >= 0 ? a : longAddress)) {
        const int p = a >= 0 ? m_panel.positionOfShortAddress(static_cast<uint16_t>(a)) : -1;
        const QString device = a < 0    ? FormatLongAddress(longAddress)
                               : p >= 0 ? FormatLongAddress(m_panel.place(p)->longAddress)
                                        : QString::number(a);
        m_shell.WriteLog(clockText(m_shell, "|C3|")
                             .arg(device,
                                  QDateTime::fromSecsSinceEpoch(stamp).toString(Qt::ISODate),
                                  QString::number(stamp - now), QString::number(kMaxAheadSecs)));
    }
    return true;
}

bool MeasurementIntake::refusedAsRelived(int p, const Sample &s)
{
    if (m_relived.empty())
        return false;
    const qint64 t = s.time.toSecsSinceEpoch();
    bool inside = false;
    for (const Relived &r : m_relived)
        inside = inside || (t >= r.from && t < r.to);
    if (!inside)
        return false;
    DayRecorder *r = recorder(p);
    if (!r || !(r->manager().levelAt(s.time) > 0.0f))
        return false;
    ++m_relivedRecords;
    if (firstThisHour(m_relivedLogged, r->longAddress())) {
        m_shell.WriteLog(clockText(m_shell, "|C4|")
                             .arg(FormatLongAddress(r->longAddress()), s.time.toString(Qt::ISODate)));
    }
    return true;
}

DayRecorder *MeasurementIntake::recorder(int position)
{
    if (DayRecorder *r = m_recorders.value(position))
        return r;
    const TPanelDevice *pl = m_panel.place(position);
    if (!pl)
        return nullptr;
    auto *r = new DayRecorder(m_store, position, pl->longAddress, this);
    r->setJournal(m_journal);
    connect(r, &DayRecorder::sampleStored, this, [this, r](const Sample &s, bool interpolated) {
        Q_EMIT sampleAccepted(AcceptedSample{r->longAddress(), m_storingShortAddress, r->position(), s,
                                             m_storingOrigin, interpolated});
    });
    m_recorders.insert(position, r);
    return r;
}

void MeasurementIntake::setJournal(SampleJournal *journal)
{
    m_journal = journal;
    for (DayRecorder *r : std::as_const(m_recorders))
        r->setJournal(journal);
}

void MeasurementIntake::dropRecorders()
{
    // The day sets stay in the cache, unsaved samples included.
    qDeleteAll(m_recorders);
    m_recorders.clear();
}

void MeasurementIntake::handleRecord(uint16_t a, const uint8_t *bytes, int length, SampleOrigin origin)
{
    if (length < 1)
        return;
    if (m_shell.debugOn()) {
        QString line = QStringLiteral(" DSP: %1 ").arg(a, 5);
        for (int i = 0; i < length; ++i)
            line += QLatin1Char(' ') + QString::number(bytes[i], 16);
        m_shell.AddDebugLine(line);
    }
    if (bytes[0] == 0xDC)
        handleDsp(a, bytes, length, origin);
    else if (bytes[0] == 0xBD)
        handleFast(bytes, length);
}

bool MeasurementIntake::decodeDsp(const uint8_t *b, int n, uint32_t *time, float *laeq, float *level2, float *lcpeak,
                                  uint8_t *mode, uint8_t *aux, uint8_t *range)
{
    if (n < 13)
        return false;
    *time = static_cast<uint32_t>(b[1]) | static_cast<uint32_t>(b[2]) << 8 | static_cast<uint32_t>(b[3]) << 16
            | static_cast<uint32_t>(b[4]) << 24;
    *laeq = *level2 = *lcpeak = 0.0f;
    for (int off = 5; off < n; off += 2) {
        const uint8_t p0 = b[off];
        const uint8_t p1 = off + 1 < n ? b[off + 1] : 0;
        const int raw = (p0 >> 4) + (p1 << 4);
        const float level = static_cast<float>(raw) * 0.1f;
        switch (p0 & 0x0F) {
        case 1: *laeq = level; break;
        case 2: *level2 = level; break;
        case 3: *lcpeak = level; break;
        default: break;
        }
    }
    *mode = (b[11] >> 4) & 0x03;
    *aux = (b[11] >> 6) & 0x03;
    *range = b[12] & 0x03;
    return true;
}

void MeasurementIntake::handleDsp(uint16_t a, const uint8_t *bytes, int length, SampleOrigin origin)
{
    Sample s;
    uint32_t t = 0;
    if (!decodeDsp(bytes, length, &t, &s.laeq, &s.level2, &s.lcpeak, &s.mode, &s.aux, &s.range)) {
        ++m_shortRecords;
        return;
    }
    s.time = QDateTime::fromSecsSinceEpoch(static_cast<qint64>(t));
    if (!s.time.isValid())
        return;
    ++m_samples;
    const qint64 now = Clock::nowSecs();
    const qint64 ts = static_cast<qint64>(t);
    if (refusedAsFuture(a, 0, ts, now) || !plausibleReading(s, ts, now))
        return;
    if (s.history)
        advanceHistory();
    const int p = m_panel.positionOfShortAddress(a);
    if (p < 0) {
        unknownDevice(true, a);
        return;
    }
    if (refusedAsRelived(p, s))
        return;
    if (origin == SampleOrigin::Live && s.history)
        origin = SampleOrigin::History;
    deliverToPlace(p, s, true, a, origin);
}

void MeasurementIntake::deliverToPlace(int p, const Sample &s, bool calibration, int shortAddress,
                                       SampleOrigin origin)
{
    // Calibration measures the calibrator now: history from before is not for it.
    const bool calibrationTarget = calibration && !s.history && m_panel.place(p)->calibrationTarget;
    m_panel.RestartTimer(p);
    storeAndShow(p, s, shortAddress, origin);
    if (calibrationTarget)
        Q_EMIT calibrationSample(s.mode, s.laeq);
}

void MeasurementIntake::storeAndShow(int p, Sample s, int shortAddress, SampleOrigin origin)
{
    if (s.laeq <= 45.0f)
        s.laeq = 45.0f;
    DayRecorder *r = recorder(p);
    const qint64 longAddress = r->longAddress();
    m_storingShortAddress = shortAddress;
    m_storingOrigin = origin;
    r->storeAndShow(s); // announces the second (and one filled in before it)
    Q_EMIT tcpLine(s.history, s.laeq, s.lcpeak, longAddress, s.time);
    Q_EMIT sampleStored(p);
    if (!s.history)
        m_panel.UpdateEar(p, s.laeq);
}

void MeasurementIntake::unknownDevice(bool withStatus, uint16_t a)
{
    if (withStatus)
        m_shell.ShowStatusText(QStringLiteral("Data from unknown device ") + QString::number(a));
    if (m_unknownDevices.record(a, Clock::nowSecs())) {
        const TTranslate tr(m_shell.env());
        m_shell.ShowStatusText(tr.Lookup(QStringLiteral("MainDialog"), QStringLiteral("|S3|")));
        Q_EMIT discoveryRequested();
    }
}

bool MeasurementIntake::plausibleReading(Sample &s, qint64 ts, qint64 now)
{
    s.history = ts < now - kHistoryAfterSecs;
    return ts > now - kMaxAgeSecs && !(s.laeq >= 150.0f || s.level2 >= 150.0f || s.lcpeak >= 150.0f);
}

void MeasurementIntake::deliverByLongAddress(qint64 longAddress, Sample s)
{
    // A reading of the meter's clock, or a value of its readout.
    const bool reading = !s.history;
    if (reading) {
        if (!s.time.isValid())
            return;
        ++m_samples;
        const qint64 now = Clock::nowSecs();
        const qint64 ts = s.time.toSecsSinceEpoch();
        if (refusedAsFuture(-1, longAddress, ts, now) || !plausibleReading(s, ts, now))
            return;
    }
    if (s.history)
        advanceHistory();
    for (int p = 0; p < m_panel.NumOfDevOnPanel(); ++p) {
        if (m_panel.place(p)->longAddress == longAddress) {
            if (reading && refusedAsRelived(p, s))
                return;
            deliverToPlace(p, s, reading, -1, SampleOrigin::Meter);
            return;
        }
    }
    unknownDevice(false, 0);
}

void MeasurementIntake::handleFast(const uint8_t *bytes, int length)
{
    const QDateTime now = Clock::now();
    const QTime t = now.time();
    int ms = 0;
    // Complete pairs only; an odd trailing byte is ignored.
    for (int off = 3; off + 1 < length; off += 2) {
        const int raw = (bytes[off] >> 4) + (bytes[off + 1] << 4);
        const int level = raw / 10;
        if (ms > 960)
            ms = 0;
        const QDateTime at(now.date(), QTime(t.hour(), t.minute(), t.second(), ms));
        Q_EMIT fastLevel(level, at);
        ms += 25;
    }
}

void MeasurementIntake::setProgress(int value)
{
    m_progress = value;
    Q_EMIT progressChanged(m_progress, m_progressMax);
}

void MeasurementIntake::advanceHistory()
{
    if (m_historyPending) {
        // The bar covers every day of the last days without a day file.
        const int places = m_panel.NumOfDevOnPanel();
        const int days = places > 0 ? 30 / places : 0;
        const QDate today = Clock::now().date();
        int missing = 0;
        for (int p = 0; p < places; ++p)
            for (int d = 0; d < days; ++d)
                if (!QFile::exists(m_store.pathOf(dayKey(m_panel.place(p)->longAddress, today.addDays(-d)))))
                    ++missing;
        m_progressMax = missing * kSecondsPerDay;
        m_historyPending = false;
        m_firstTick = true;
        m_historyRecords = 0;
        setProgress(0);
    }
    ++m_historyRecords;
    setProgress(std::min(m_progress + 1, m_progressMax));
    CCHistoryDataProgressBarTimer.setInterval(3000);
    CCHistoryDataProgressBarTimer.setEnabled(true);
}

void MeasurementIntake::progressTick()
{
    if (m_firstTick) {
        m_historyStep = (m_progressMax - m_progress) / 20;
        CCHistoryDataProgressBarTimer.setInterval(250);
        m_firstTick = false;
    }
    // A step of 0 would never reach the end: finish at once.
    const int next = m_historyStep > 0 ? m_progress + m_historyStep : m_progressMax;
    setProgress(std::min(next, m_progressMax));
    if (m_progress >= m_progressMax) {
        CCHistoryDataProgressBarTimer.setEnabled(false);
        ClearProgressBarTimer.setEnabled(true);
        Q_EMIT historyComplete(m_historyRecords);
    }
}

QList<int> MeasurementIntake::daysWithData(qint64 longAddress, int year, int month) const
{
    QList<int> days;
    for (QDate d(year, month, 1); d.isValid() && d.month() == month; d = d.addDays(1))
        if (QFile::exists(m_store.pathOf(dayKey(longAddress, d))))
            days << d.day();
    return days;
}

} // namespace kelvora
