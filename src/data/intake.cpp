/*
 * Turns raw records and ready-made samples into stored seconds and announcements. Network records
 * enter through handleRecord and split by their first byte; meter samples enter through
 * deliverByLongAddress. Both paths apply the future check, the plausibility check and, once a
 * place is known, the relived check, then meet in deliverToPlace. From there a DayRecorder stores
 * the second, and its signal comes back as sampleAccepted, completed from the m_storing fields set
 * just before. A clock watch supplies the spans that the relived check relies on, and history
 * samples drive a progress bar run by two timers.
 */
#include "data/intake.h"

#include "base/appshell.h"
#include "base/clock.h"
#include "base/inifile.h"
#include "base/ttimer.h"
#include "base/ttranslate.h"
#include "data/daystore.h"
#include "devices/devicepanel.h"
#include "devices/longaddress.h"
#include "link/dsprecord.h"

#include <QElapsedTimer>
#include <QFile>

namespace kelvora {

// The shell, panel and store are held by reference and must outlive this object.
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
    // Ends the display of a finished download and switches itself off, so it fires once per
    // completion. The record count can be zeroed here because progressTick has already announced
    // it.
    ClearProgressBarTimer.setOnTimer([this] {
        CCHistoryDataProgressBarTimer.setEnabled(false);
        ClearProgressBarTimer.setEnabled(false);
        m_historyRecords = 0;
        setProgress(0);
    });
    // A recorder keeps the position and long address it was made with, so recorders must not
    // survive a clearing of the places.
    connect(&panel, &DevicePanel::placesCleared, this, &MeasurementIntake::dropRecorders);
    ClockWatchTimer.setOnTimer([this] { checkClock(); });
}

void MeasurementIntake::stop()
{
    CCHistoryDataProgressBarTimer.setEnabled(false);
    ClearProgressBarTimer.setEnabled(false);
    ClockWatchTimer.setEnabled(false);
}

// An empty function switches the clock watch off: m_steadySet still becomes true, so checkClock
// does not fall back to the system's clock, and it returns when it finds nothing to call.
// Forgetting the last reading keeps the next check from subtracting values of two different
// clocks.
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

// Compares whole hours of the clock, not the time since the last entry: a refusal at 10:59 and
// another at 11:00 UTC are both logged. Clearing an overfull table can at worst let a device be
// logged again within the same hour.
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

// Measures how much further the wall clock moved than the steady clock since the previous call. If
// the wall clock advanced 61,000 ms and the steady one 1,000 ms, the step is +60,000 ms. A late
// timer tick moves both clocks alike and so does not count as a step.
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
    // Must be worked out before the last readings are overwritten. On the first call there is no
    // earlier reading and the value means nothing, which is why `read` is tested before it is
    // used.
    const qint64 step = (wall - m_lastWallMs) - (mono - m_lastSteadyMs);
    m_clockRead = true;
    // Stored on every check, also when no step is found, so differences below the threshold do not
    // add up over time into a step.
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
    // Keeps at most 16 spans by giving up the oldest; its seconds are then no longer protected
    // against being overwritten.
    if (m_relived.size() >= 16)
        m_relived.erase(m_relived.begin());
    // wall - step is where the clock would have stood without the change. Set back 100 s from
    // 1000.5 s, wall is 900,500 ms and step -100,000 ms, giving the span 900 to 1001. The end is
    // exclusive, so the added 1 keeps the begun second 1000 inside.
    m_relived.push_back(Relived{nowSecs, (wall - step) / 1000 + 1});
}

// A stamp exactly kMaxAheadSecs ahead still passes; one second more is refused. Every refusal is
// counted, but only the first per device and hour is logged.
bool MeasurementIntake::refusedAsFuture(int a, qint64 longAddress, qint64 stamp, qint64 now)
{
    if (stamp <= now + kMaxAheadSecs)
        return false;
    ++m_futureRecords;
    if (firstThisHour(m_futureLogged, a >= 0 ? a : longAddress)) {
        // A short address with no place on the panel has no known long address, so the log then
        // shows the bare number.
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

// Refuses only when both hold: the stamp lies in a span lived through again, and the day set
// already has a level for that second. Seconds of the span that are still empty are filled as
// usual.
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

// Returns null when the panel has no such place.
DayRecorder *MeasurementIntake::recorder(int position)
{
    if (DayRecorder *r = m_recorders.value(position))
        return r;
    const TPanelDevice *pl = m_panel.place(position);
    if (!pl)
        return nullptr;
    auto *r = new DayRecorder(m_store, position, pl->longAddress, this);
    r->setJournal(m_journal);
    // Runs while storeAndShow of this class is storing, so the m_storing fields describe the
    // current sample. An interpolated second was never received, so its own level stands in for
    // the received one.
    connect(r, &DayRecorder::sampleStored, this, [this, r](const Sample &s, bool interpolated) {
        Q_EMIT sampleAccepted(AcceptedSample{r->longAddress(), m_storingShortAddress, r->position(), s,
                                             m_storingOrigin, interpolated,
                                             interpolated ? s.laeq : m_storingReceivedLaeq});
    });
    m_recorders.insert(position, r);
    return r;
}

// Reaches the recorders that exist already; later ones get the journal from recorder().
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
    // The first byte tells the kind of record; other kinds are dropped without being counted.
    if (bytes[0] == kDspRecordCode)
        handleDsp(a, bytes, length, origin);
    else if (bytes[0] == kFastRecordCode)
        handleFast(a, bytes, length);
}

void MeasurementIntake::handleDsp(uint16_t a, const uint8_t *bytes, int length, SampleOrigin origin)
{
    DspFields f;
    if (!decodeDspRecord(bytes, length, &f)) {
        ++m_shortRecords;
        return;
    }
    Sample s;
    const uint32_t t = f.time;
    s.laeq = f.laeq;
    s.level2 = f.level2;
    s.lcpeak = f.lcpeak;
    s.mode = f.mode;
    s.aux = f.aux;
    s.range = f.range;
    s.time = QDateTime::fromSecsSinceEpoch(static_cast<qint64>(t));
    if (!s.time.isValid())
        return;
    // Counts every decoded record with a valid time, including those refused below.
    ++m_samples;
    const qint64 now = Clock::nowSecs();
    const qint64 ts = static_cast<qint64>(t);
    // plausibleReading also sets s.history, so it has to run before the history flag is read
    // below.
    if (refusedAsFuture(a, 0, ts, now) || !plausibleReading(s, ts, now))
        return;
    // Comes before the place is looked up, so history from a device that is not on the panel moves
    // the bar too.
    if (s.history)
        advanceHistory();
    const int p = m_panel.positionOfShortAddress(a);
    if (p < 0) {
        unknownDevice(true, a);
        return;
    }
    if (refusedAsRelived(p, s))
        return;
    // Only Live is turned into History; a meter's record keeps its origin whatever its age.
    if (origin == SampleOrigin::Live && s.history)
        origin = SampleOrigin::History;
    deliverToPlace(p, s, a, origin);
}

// The place's timer is restarted only here, so refused records do not restart it.
void MeasurementIntake::deliverToPlace(int p, const Sample &s, int shortAddress, SampleOrigin origin)
{
    m_panel.RestartTimer(p);
    storeAndShow(p, s, shortAddress, origin);
}

// The caller must pass a position that has a place, as the recorder is used unchecked. Levels
// below 45 dB are raised to 45 for storing and display, while the level as received is kept for
// the announcement: 38.2 is stored as 45 and announced with a receivedLaeq of 38.2.
void MeasurementIntake::storeAndShow(int p, Sample s, int shortAddress, SampleOrigin origin)
{
    m_storingReceivedLaeq = s.laeq;
    if (s.laeq <= 45.0f)
        s.laeq = 45.0f;
    DayRecorder *r = recorder(p);
    m_storingShortAddress = shortAddress;
    m_storingOrigin = origin;
    r->storeAndShow(s); // announces the second (and one filled in before it)
    // A consumer of the announcement may have reloaded the panel.
    if (!s.history && p < m_panel.NumOfDevOnPanel())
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

// With now = 10,000,000, a stamp of 9,999,990 is still live and 9,999,989 is history. A stamp
// exactly 30 days old is already refused.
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
            // `reading` was fixed before plausibleReading could set s.history, so a late reading
            // is still checked here, while a readout value is not.
            if (reading && refusedAsRelived(p, s))
                return;
            deliverToPlace(p, s, -1, SampleOrigin::Meter);
            return;
        }
    }
    unknownDevice(false, 0);
}

void MeasurementIntake::handleFast(uint16_t a, const uint8_t *bytes, int length)
{
    // Fast levels are shown, not stored: they are announced with origin
    // Fast, 25 ms apart within the second they arrived in.
    int levels[kMaxFastLevels];
    const int count = decodeFastLevels(bytes, length, levels, kMaxFastLevels);
    if (count == 0)
        return;
    const int p = m_panel.positionOfShortAddress(a);
    AcceptedSample fast;
    fast.shortAddress = a;
    // A device without a place is still announced, with position and long address left at their
    // defaults.
    if (p >= 0) {
        fast.position = p;
        fast.longAddress = m_panel.place(p)->longAddress;
    }
    fast.origin = SampleOrigin::Fast;
    // Read once, so that all levels of the record fall in the same second.
    const QDateTime now = Clock::now();
    const QTime t = now.time();
    int ms = 0;
    for (int i = 0; i < count; ++i) {
        if (ms > 960)
            ms = 0;
        fast.sample.time = QDateTime(now.date(), QTime(t.hour(), t.minute(), t.second(), ms));
        fast.sample.laeq = fast.receivedLaeq = static_cast<float>(levels[i]);
        Q_EMIT sampleAccepted(fast);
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
        // Shares 30 days among the places by whole division: 4 places get 7 days each, and more
        // than 30 places get none, which leaves the maximum at 0.
        const int days = places > 0 ? 30 / places : 0;
        const QDate today = Clock::now().date();
        int missing = 0;
        for (int p = 0; p < places; ++p)
            for (int d = 0; d < days; ++d)
                if (!QFile::exists(m_store.pathOf(dayKey(m_panel.place(p)->longAddress, today.addDays(-d)))))
                    ++missing;
        // One step stands for one second: 3 missing day files make 259,200.
        m_progressMax = missing * kSecondsPerDay;
        m_historyPending = false;
        m_firstTick = true;
        m_historyRecords = 0;
        setProgress(0);
    }
    ++m_historyRecords;
    setProgress(std::min(m_progress + 1, m_progressMax));
    // progressTick shortens the interval to 250 ms, so it is put back to 3 s while history comes.
    CCHistoryDataProgressBarTimer.setInterval(3000);
    CCHistoryDataProgressBarTimer.setEnabled(true);
}

void MeasurementIntake::progressTick()
{
    if (m_firstTick) {
        // Splits what is left of the bar into 20 steps: with a maximum of 86,400 and 400 received,
        // each tick adds 4,300 and the bar fills in about 5 s.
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

// Only the existence of the files is checked, not their contents. Days come in ascending order; an
// invalid month gives an empty list, because the first date is already invalid.
QList<int> MeasurementIntake::daysWithData(qint64 longAddress, int year, int month) const
{
    QList<int> days;
    for (QDate d(year, month, 1); d.isValid() && d.month() == month; d = d.addDays(1))
        if (QFile::exists(m_store.pathOf(dayKey(longAddress, d))))
            days << d.day();
    return days;
}

} // namespace kelvora
