/*
 * Finds a plugged-in Quibra meter and turns its recording into history samples. The USB
 * transactions run on m_thread in the work methods, which queue their outcome back to the owner's
 * thread, where m_phase goes from Idle through Identifying, WaitingForSettings, Reading and
 * Delivering to Idle again. The meter opened by workIdentify stays open while the settings are
 * awaited and is closed by workRead. Both threads share m_cancel; the values and settings are
 * handled on the owner's thread, and the worker hands its values over by copy.
 */
#include "meter/quibrareader.h"

#include "base/appshell.h"
#include "base/clock.h"
#include "base/promptqueue.h"
#include "devices/devicepanel.h"
#include "devices/devicetypes.h"
#include "devices/longaddress.h"
#include "meter/quibra.h"
#include "meter/usbmeter.h"

#include <QTimer>

namespace kelvora {

namespace {
// A full memory of 8125 blocks gives 325 progress events on the owner's thread.
constexpr int kProgressEveryBlocks = 25;
} // namespace

QuibraReader::QuibraReader(AppShell &shell, UsbMeterLayer &driver, PromptQueue &prompts, const DevicePanel &panel,
                           QObject *parent)
    : MeterSource(parent), m_shell(shell), m_driver(driver), m_prompts(prompts), m_panel(panel)
{
    m_thread.setObjectName(QStringLiteral("QuibraMeter"));
    // The worker has no parent, since Qt does not move an object with a parent to another thread.
    // It does nothing itself: it is the context that makes queued lambdas run on m_thread.
    m_worker = new QObject;
    m_worker->moveToThread(&m_thread);
    connect(&m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    m_thread.start();
}

QuibraReader::QuibraReader(AppShell &shell, std::unique_ptr<UsbMeterLayer> driver, PromptQueue &prompts,
                           const DevicePanel &panel, QObject *parent)
    : QuibraReader(shell, *driver, prompts, panel, parent)
{
    // The delegated constructor has already bound m_driver to the driver object; moving the
    // pointer changes its owner but not its address, so the reference stays valid.
    m_ownDriver = std::move(driver);
}

QuibraReader::~QuibraReader()
{
    // The thread has to end before the members go, because the work queued on it uses this object.
    stop();
}

// A negative remaining time means unknown and leaves the time out. While reading, 125 gives
// "Reading Quibra meter: up to 2 min 5 s left"; "up to" because that estimate assumes a full
// memory.
QString QuibraReader::readoutText(int remaining) const
{
    const bool reading = m_phase == Phase::Reading;
    QString text = reading ? QStringLiteral("Reading Quibra meter") : QStringLiteral("Storing Quibra values");
    if (remaining < 0)
        return text;
    const QString span = remaining >= 60 ? QStringLiteral("%1 min %2 s").arg(remaining / 60).arg(remaining % 60)
                                         : QStringLiteral("%1 s").arg(remaining);
    return text + (reading ? QStringLiteral(": up to %1 left") : QStringLiteral(": %1 left")).arg(span);
}

uint16_t QuibraReader::shortAddressOf(int deviceIndex)
{
    return static_cast<uint16_t>((0xFF50 + deviceIndex) & 0xFFFF);
}

void QuibraReader::stop()
{
    if (m_stopped)
        return;
    // Both flags are set before the wait: m_cancel ends workRead's loop before its next block, and
    // m_stopped makes later calls and queued results turn back. The wait still lasts until a
    // transaction in progress returns.
    m_stopped = true;
    m_cancel = true;
    // The open meter is closed on its own thread, after whatever runs there.
    QMetaObject::invokeMethod(m_worker, [this] { m_meter.reset(); }, Qt::QueuedConnection);
    m_thread.quit();
    m_thread.wait();
    // The event loop may quit before it reaches the queued close. A meter still open is closed
    // here, when the worker thread no longer runs.
    m_meter.reset();
    if (m_phase != Phase::Idle) {
        m_shell.WriteLog(QStringLiteral("Quibra readout stopped at exit; nothing more is stored"));
        m_phase = Phase::Idle;
    }
}

void QuibraReader::SearchQuibraMeter()
{
    // One search at a time, and none during a readout; onSearched clears m_searching.
    if (m_stopped || m_searching || m_phase != Phase::Idle)
        return;
    m_searching = true;
    QMetaObject::invokeMethod(m_worker, [this] { workSearch(); }, Qt::QueuedConnection);
}

void QuibraReader::workSearch()
{
    int count = 0;
    if (m_driver.GetNumDevices(&count) != 0)
        count = 0;
    int found = -1;
    // Takes the first device whose product string is exactly "quibra", in lower case. A device
    // whose string cannot be read is passed over.
    for (int i = 0; i < count && i < 256; ++i) {
        QString text;
        if (m_driver.GetProductString(i, &text, UsbMeterLayer::kSerialString) != 0)
            continue;
        if (text == QLatin1String("quibra")) {
            found = i;
            break;
        }
    }
    // Posted even when nothing was found (-1), as m_searching would otherwise stay set and block
    // every later search.
    QMetaObject::invokeMethod(this, [this, found] { onSearched(found); }, Qt::QueuedConnection);
}

void QuibraReader::onSearched(int index)
{
    m_searching = false;
    const bool found = index >= 0;
    // m_present makes a meter that stays plugged in be read once, not at each search. A search
    // that misses it clears the flag, and so does onFailed when a retry is wanted.
    if (found && !m_present && m_phase == Phase::Idle && !m_stopped) {
        m_present = true;
        ReadOutQuibraMeter(index);
    } else {
        m_present = found;
    }
    Q_EMIT searchFinished(found);
}

void QuibraReader::ReadOutQuibraMeter(int deviceIndex)
{
    if (m_stopped || m_phase != Phase::Idle)
        return;
    m_phase = Phase::Identifying;
    m_index = deviceIndex;
    // Cleared before the work is queued, so that a cancel meant for an earlier readout does not
    // end this one.
    m_cancel = false;
    QMetaObject::invokeMethod(m_worker, [this, deviceIndex] { workIdentify(deviceIndex); }, Qt::QueuedConnection);
}

void QuibraReader::workIdentify(int index)
{
    auto failed = [this](const QString &why, bool retry) {
        // The device is closed before the failure is reported, so a retry does not find it still
        // held here.
        m_meter.reset();
        QMetaObject::invokeMethod(this, [this, why, retry] { onFailed(why, retry); }, Qt::QueuedConnection);
    };
    m_meter = std::make_unique<TQuibra>(m_driver, index);
    if (!m_meter->isOpen()) {
        failed(QStringLiteral("the meter does not open"), true);
        return;
    }
    std::array<uint8_t, 8> id {};
    // A read that failed is no proof of a new meter: a meter is given a new
    // identity only when it answered without the tag.
    if (!m_meter->ReadIdentity(id.data())) {
        failed(QStringLiteral("its identity could not be read"), true);
        return;
    }
    if (!TQuibra::hasTag(id.data())) {
        const auto fresh = TQuibra::newIdentity(static_cast<uint32_t>(Clock::nowSecs()));
        m_meter->WriteIdentity(fresh.data());
    }
    // The result of WriteIdentity is not looked at: reading the identity back and finding the tag
    // decides whether the write took.
    if (!m_meter->ReadIdentity(id.data()) || !TQuibra::hasTag(id.data())) {
        failed(QStringLiteral("its identity could not be written"), true);
        return;
    }
    QMetaObject::invokeMethod(this, [this, index, id] { onIdentified(index, id); }, Qt::QueuedConnection);
}

void QuibraReader::onFailed(const QString &why, bool retry)
{
    // The same reason is logged once, however often the search retries; onIdentified clears it, so
    // a later failure is logged anew.
    if (m_lastFailure != why) {
        m_lastFailure = why;
        m_shell.WriteLog(QStringLiteral("Quibra meter not read out: ") + why);
    }
    // Tried again at the next search tick.
    if (retry)
        m_present = false;
    finish(false, 0);
}

void QuibraReader::onIdentified(int index, const std::array<uint8_t, 8> &identity)
{
    if (m_stopped)
        return;
    m_lastFailure.clear();
    m_longAddress = longAddressFromBytes(identity.data());
    m_phase = Phase::WaitingForSettings;
    announce(index, identity);
}

void QuibraReader::announce(int index, const std::array<uint8_t, 8> &identity)
{
    // The announcement opens the configuration dialog; the readout goes on
    // once it has closed. Both wait their turn behind the prompts queued
    // before them, so the recording is read with the values set there.
    m_prompts.post([this, index, identity](UserPrompts &) {
        // The prompt may have waited long, so the state is checked when it runs, not when it was
        // posted.
        if (m_stopped || m_phase != Phase::WaitingForSettings)
            return;
        // Discovery drops reports while a device dialog is open or queued:
        // the meter is announced once they are done.
        if (m_prompts.deviceDialogVisible()) {
            QTimer::singleShot(kAnnounceRetryMs, this, [this, index, identity] { announce(index, identity); });
            return;
        }
        const qint64 longAddress = longAddressFromBytes(identity.data());
        Q_EMIT deviceAnnounced(shortAddressOf(index), longAddress, devtype::QuibraMeter, TQuibra::nameOf(longAddress));
        // Posted after the signal was emitted, so that it queues behind a dialog the announcement
        // has posted.
        m_prompts.post([this](UserPrompts &) {
            if (!m_stopped && m_phase == Phase::WaitingForSettings)
                startReading();
        });
    });
}

void QuibraReader::startReading()
{
    // Without settings, or with a wheel level outside kLowestWheel to kHighestWheel, the default
    // applies. The wheel is added to every level, so a wrong one would shift the whole recording.
    m_wheel = m_settings ? m_settings->WheelLevel() : kDefaultWheel;
    if (m_wheel < kLowestWheel || m_wheel > kHighestWheel)
        m_wheel = kDefaultWheel;
    QDateTime end = m_settings ? m_settings->RecordingEnd() : Clock::now();
    if (!end.isValid())
        end = Clock::now();
    // Hour and minute of the last recording; seconds 0.
    m_end = QDateTime(end.date(), QTime(end.time().hour(), end.time().minute()));
    m_shell.ShowStatusText(QStringLiteral("Quibra...."));
    m_shell.WriteLog(QStringLiteral("Quibra meter ") + FormatLongAddress(m_longAddress)
                     + QStringLiteral(": reading the recording (wheel %1 dB, last value at %2)")
                           .arg(m_wheel)
                           .arg(m_end.toString(QStringLiteral("yyyy-MM-dd HH:mm"))));
    m_phase = Phase::Reading;
    m_elapsed.start();
    // The -1 stands for a remaining time not yet known.
    Q_EMIT readoutProgress(0, TQuibra::kMaxBlocks, -1);
    QMetaObject::invokeMethod(m_worker, [this] { workRead(); }, Qt::QueuedConnection);
}

void QuibraReader::workRead()
{
    QList<uint16_t> values;
    bool cancelled = false;
    int failedBlock = -1;
    // The pointer is set once; the loop then relies on the meter moving on by one block with each
    // read.
    if (!m_meter || !m_meter->SetPointer(0))
        failedBlock = 0;
    if (failedBlock < 0) {
        bool end = false;
        for (int block = 0; block < TQuibra::kMaxBlocks && !end; ++block) {
            if (m_cancel.load()) {
                cancelled = true;
                break;
            }
            uint8_t b[8];
            // A block the meter did not deliver (unplugged, time-out) is no
            // end of the recording: the values before it would be filed at
            // the times of the last ones. The readout stops instead.
            if (!m_meter->ReadBlock(b)) {
                failedBlock = block;
                break;
            }
            for (uint16_t v : TQuibra::valuesOf(b)) {
                // A raw 0 marks the end of the recording, and what follows it in the block is
                // ignored: 1000, 900, 0, 5 adds two values. This also keeps 0 away from
                // TQuibra::level.
                if (v == 0) {
                    end = true;
                    break;
                }
                values.append(v);
            }
            if ((block + 1) % kProgressEveryBlocks == 0)
                QMetaObject::invokeMethod(this, [this, block] { onBlocksRead(block + 1); }, Qt::QueuedConnection);
        }
    }
    m_meter.reset(); // closes the device
    if (failedBlock >= 0) {
        const QString why = QStringLiteral("the meter stopped answering at block %1 of its memory; nothing stored")
                                .arg(failedBlock);
        // Its dialog has been answered: read again only once plugged in again.
        QMetaObject::invokeMethod(this, [this, why] { onFailed(why, false); }, Qt::QueuedConnection);
        return;
    }
    QMetaObject::invokeMethod(this, [this, values, cancelled] { onRecordingRead(values, cancelled); },
                              Qt::QueuedConnection);
}

int QuibraReader::remainingSecs(int done, int total) const
{
    if (done <= 0)
        return -1;
    const qint64 ms = m_elapsed.elapsed();
    // Scales the time used so far to the work left and rounds up to whole seconds: 1000 of 8125
    // blocks in 2000 ms leave 14250 ms, shown as 15 s. The check above avoids a division by zero.
    return static_cast<int>((ms * (total - done) / done + 999) / 1000);
}

void QuibraReader::onBlocksRead(int blocks)
{
    // A report still queued when the phase has left Reading, as after stop, is dropped.
    if (m_phase != Phase::Reading)
        return;
    // The bar runs to a full memory; a shorter recording ends it early.
    Q_EMIT readoutProgress(blocks, TQuibra::kMaxBlocks, remainingSecs(blocks, TQuibra::kMaxBlocks));
}

void QuibraReader::onRecordingRead(const QList<uint16_t> &values, bool cancelled)
{
    if (m_stopped)
        return;
    if (cancelled) {
        m_shell.WriteLog(QStringLiteral("Quibra readout cancelled after %1 values; nothing stored").arg(values.size()));
        finish(false, 0);
        return;
    }
    bool placed = false;
    // An empty place gives a null pointer and is passed over.
    for (int p = 0; p < m_panel.NumOfDevOnPanel() && !placed; ++p)
        placed = m_panel.place(p) && m_panel.place(p)->longAddress == m_longAddress;
    if (!placed) {
        m_shell.WriteLog(QStringLiteral("Quibra meter ") + FormatLongAddress(m_longAddress)
                         + QStringLiteral(" has no place on the panel; its %1 values are not stored")
                               .arg(values.size()));
        finish(false, 0);
        return;
    }
    m_values = values;
    m_delivered = 0;
    m_phase = Phase::Delivering;
    // Restarted so that the estimate follows the pace of delivery, not that of the USB reading.
    m_elapsed.start();
    deliverBatch();
}

void QuibraReader::deliverBatch()
{
    if (m_stopped || m_phase != Phase::Delivering)
        return;
    if (m_cancel.load()) {
        m_shell.WriteLog(QStringLiteral("Quibra readout cancelled: %1 of %2 values stored")
                             .arg(m_delivered)
                             .arg(m_values.size()));
        finish(false, m_delivered);
        return;
    }
    const int n = static_cast<int>(m_values.size());
    // From the last value (at the end time) back to the first, one minute
    // apart.
    const int stop = std::min(n, m_delivered + kDeliveryBatch);
    for (; m_delivered < stop; ++m_delivered) {
        // With three values and an end at 14:37, index 2 gets 14:37, index 1 gets 14:36 and index
        // 0 gets 14:35.
        const int i = n - 1 - m_delivered;
        Sample s;
        s.time = m_end.addSecs(-60LL * m_delivered);
        s.laeq = TQuibra::level(m_values[i], m_wheel);
        s.history = true;
        Q_EMIT sampleRead(m_longAddress, s);
        // A receiver of sampleRead may have stopped the reader or ended the phase, so both are
        // checked before m_values is used again.
        if (m_stopped || m_phase != Phase::Delivering)
            return;
    }
    if (m_delivered < n) {
        Q_EMIT readoutProgress(m_delivered, n, remainingSecs(m_delivered, n));
        // The next batch comes from the event loop, which lets the window and a cancel get their
        // turn in between. m_delivered keeps the position.
        QTimer::singleShot(0, this, [this] { deliverBatch(); });
        return;
    }
    m_shell.WriteLog(QStringLiteral("Quibra meter ") + FormatLongAddress(m_longAddress)
                     + QStringLiteral(": %1 values stored").arg(n));
    Q_EMIT readoutStored();
    finish(true, n);
}

// Only sets the flag, and has no effect in the earlier phases. A cancel that comes after the last
// block was read is seen by the first deliverBatch, which then stores nothing; later ones keep the
// samples already delivered.
void QuibraReader::cancelReadout()
{
    if (m_phase == Phase::Reading || m_phase == Phase::Delivering)
        m_cancel = true;
}

void QuibraReader::finish(bool complete, int values)
{
    // Idle is set before the signals, so a receiver that starts a new readout is not turned away.
    m_phase = Phase::Idle;
    m_values.clear();
    Q_EMIT readoutProgress(0, 0, 0);
    Q_EMIT readoutFinished(complete, values);
}

} // namespace kelvora
