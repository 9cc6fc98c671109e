#include "data/intake.h"

#include "base/appshell.h"
#include "base/clock.h"
#include "base/ttimer.h"
#include "base/ttranslate.h"
#include "data/daystore.h"
#include "devices/devicepanel.h"

#include <QFile>

namespace kelvora {

MeasurementIntake::MeasurementIntake(AppShell &shell, DevicePanel &panel, DayStore &store, QObject *parent)
    : QObject(parent),
      CCHistoryDataProgressBarTimer(QStringLiteral("CCHistoryDataProgressBarTimer"), 5000, false, this),
      ClearProgressBarTimer(QStringLiteral("ClearProgressBarTimer"), 6000, false, this),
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

void MeasurementIntake::handleRecord(uint16_t a, const uint8_t *bytes, int length)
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
        handleDsp(a, bytes, length);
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

void MeasurementIntake::handleDsp(uint16_t a, const uint8_t *bytes, int length)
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
    s.history = ts < now - kHistoryAfterSecs;
    if (!(ts > now - kMaxAgeSecs) || s.laeq >= 150.0f || s.level2 >= 150.0f || s.lcpeak >= 150.0f)
        return;
    if (s.history)
        advanceHistory();
    const int p = m_panel.positionOfShortAddress(a);
    if (p < 0) {
        unknownDevice(true, a);
        return;
    }
    deliverToPlace(p, s, true);
}

void MeasurementIntake::deliverToPlace(int p, const Sample &s, bool calibration)
{
    // Calibration measures the calibrator now: history from before is not for it.
    const bool calibrationTarget = calibration && !s.history && m_panel.place(p)->calibrationTarget;
    m_panel.RestartTimer(p);
    storeAndShow(p, s);
    if (calibrationTarget)
        Q_EMIT calibrationSample(s.mode, s.laeq);
}

void MeasurementIntake::storeAndShow(int p, Sample s)
{
    if (s.laeq <= 45.0f)
        s.laeq = 45.0f;
    DayRecorder *r = recorder(p);
    Q_EMIT tcpLine(s.history, s.laeq, s.lcpeak, r->longAddress(), s.time);
    r->storeAndShow(s);
    Q_EMIT sampleStored(p);
    if (!s.history)
        m_panel.UpdateEar(p, s.laeq);
}

void MeasurementIntake::unknownDevice(bool withStatus, uint16_t a)
{
    ++m_unknown;
    if (withStatus)
        m_shell.ShowStatusText(QStringLiteral("Data from unknown device ") + QString::number(a));
    if (m_unknown > 20) {
        m_unknown = 0;
        const TTranslate tr(m_shell.env());
        m_shell.ShowStatusText(tr.Lookup(QStringLiteral("MainDialog"), QStringLiteral("|S3|")));
        Q_EMIT discoveryRequested();
    }
}

void MeasurementIntake::deliverByLongAddress(qint64 longAddress, Sample s)
{
    if (s.history)
        advanceHistory();
    for (int p = 0; p < m_panel.NumOfDevOnPanel(); ++p) {
        if (m_panel.place(p)->longAddress == longAddress) {
            deliverToPlace(p, s, false);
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
