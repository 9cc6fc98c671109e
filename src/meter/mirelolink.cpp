/*
 * Opens Mirelo meters, turns their bytes into samples and closes the silent ones. A port claimed
 * in the device search goes through a bring-up driven by a timer: line reset, wake-up byte, data
 * image and its echo, time, calibration. A finished bring-up hands its port to a TMirelo in
 * m_meters, and from then on the port's notifications arrive in event() and are drained by
 * takeArrivedBytes(). Slots may close meters while a signal is being handled, so events and
 * delayed calls carry a meter id that is looked up again.
 */
#include "meter/mirelolink.h"

#include "base/appshell.h"
#include "base/clock.h"
#include "base/configkeys.h"
#include "base/userprompts.h"
#include "base/ttimer.h"
#include "data/intake.h"
#include "devices/devicetypes.h"
#include "link/comlink.h"
#include "link/dsprecord.h"
#include "link/ftdi.h"
#include "link/linkkeys.h"
#include "meter/mirelocalibration.h"

#include <QCoreApplication>
#include <QFile>
#include <QTimer>

#include <cstring>

namespace kelvora {

// A meter on its way to being opened, owned by m_bringUps until finishBringUp() or
// CloseMireloMeters() removes it.
struct MireloMeterLink::BringUp
{
    // The stage tells what the next timer tick deals with: in WakeUp, for example, the byte is
    // already sent and its answer is due.
    enum class Stage { Opening, LineReset, WakeUp, Echo, AfterTime };
    int portNumber = 0;
    QString serial;
    std::array<int16_t, 3> values {};
    std::unique_ptr<TAsync> port;
    Stage stage = Stage::LineReset;
    // Counts the tries to open the port first; openPort() sets it back to 0, and then it counts
    // wake-up bytes.
    int attempts = 0;
    // Kept after sending, to compare the echo with.
    QByteArray image;
    TTimer *timer = nullptr; // deleted later: it may be the caller
};

MireloMeterLink::MireloMeterLink(AppShell &shell, FtdiLayer &ftdi, QObject *parent)
    : MeterSource(parent),
      MLOtimeTimer(QStringLiteral("MLOtimeTimer"), 60000, true, this),
      m_shell(shell),
      m_ftdi(ftdi),
      m_calibration(std::make_unique<MireloCalibrationDevice>(shell, *this))
{
    MLOtimeTimer.setOnTimer([this] { UpdateMireloTimes(); });
}

MireloMeterLink::~MireloMeterLink()
{
    // Does no harm after stop(): both lists are empty by then.
    CloseMireloMeters();
}

void MireloMeterLink::searchTick()
{
    // The tick is also the measure of silence: a meter has to complete a record between two ticks
    // to stay open.
    PruneMireloMeters();
}

bool MireloMeterLink::claimPort(const FoundPort &port)
{
    // The description alone decides, so the port counts as taken even when opening it fails.
    if (port.description != QLatin1String("Mirelo"))
        return false;
    // A busy port (the meter is open, or being brought up) stays ours.
    OpenMireloMeter(port.number, port.serial);
    return true;
}

void MireloMeterLink::stop()
{
    MLOtimeTimer.setEnabled(false);
    CloseMireloMeters();
}

CalibrationDevice *MireloMeterLink::calibrationDevice()
{
    return m_calibration.get();
}

const TMirelo *MireloMeterLink::meter(int index) const
{
    if (index < 0 || index >= meterCount())
        return nullptr;
    auto it = m_meters.begin();
    std::advance(it, index);
    return it->meter.get();
}

const TMirelo *MireloMeterLink::meterByShortAddress(int shortAddress) const
{
    for (const Meter &m : m_meters)
        if (m.meter->shortAddress() == shortAddress)
            return m.meter.get();
    return nullptr;
}

TMirelo *MireloMeterLink::findByShortAddress(int shortAddress)
{
    // The newest entry of that address: an older one may be waiting, without
    // its port, to be pruned.
    TMirelo *found = nullptr;
    for (Meter &m : m_meters)
        if (m.meter->shortAddress() == shortAddress)
            found = m.meter.get();
    return found;
}

// Ids are counted up and not reused, so a late event for a closed meter finds nothing instead of a
// newer meter.
MireloMeterLink::Meter *MireloMeterLink::findMeter(int id)
{
    for (Meter &m : m_meters)
        if (m.id == id)
            return &m;
    return nullptr;
}

bool MireloMeterLink::bringingUp(int portNumber) const
{
    for (const auto &b : m_bringUps)
        if (b->portNumber == portNumber)
            return true;
    return false;
}

// Returns -1 when no bring-up runs on this port and 0 while its port is not open yet.
int MireloMeterLink::bringUpBytesWaiting(int portNumber) const
{
    for (const auto &b : m_bringUps)
        if (b->portNumber == portNumber)
            return b->port ? b->port->Count() : 0;
    return -1;
}

bool MireloMeterLink::OpenMireloMeter(int portNumber, const QString &serialNumber)
{
    // Set by CloseMireloMeters(); no meter is opened after that.
    if (m_closed)
        return false;
    // The port is busy: an open meter or a bring-up holds it. A meter whose
    // port was given up does not count.
    for (const Meter &m : m_meters)
        if (m.meter->portNumber() == portNumber && m.meter->port())
            return false;
    if (bringingUp(portNumber))
        return false;

    auto b = std::make_unique<BringUp>();
    b->portNumber = portNumber;
    b->serial = serialNumber;
    int16_t v[3] = {TMirelo::kDefaultValues[0], TMirelo::kDefaultValues[1], TMirelo::kDefaultValues[2]};
    bool eepromRead = false;
    // Values come from the remembered ones, else from the meter's USB chip, else from the
    // defaults. Remembering them spares reading the chip at each new try. Defaults are not
    // remembered, so the chip is asked again next time.
    if (const auto it = m_storedValues.constFind(serialNumber); it != m_storedValues.cend()) {
        v[0] = (*it)[0];
        v[1] = (*it)[1];
        v[2] = (*it)[2];
    } else if (readStoredCalibration(serialNumber, &v[0], &v[1], &v[2])) {
        eepromRead = true;
        // Keeps the table bounded; values dropped here are read from the chip again when needed.
        if (m_storedValues.size() >= 64)
            m_storedValues.clear();
        m_storedValues.insert(serialNumber, {v[0], v[1], v[2]});
    } else {
        v[0] = TMirelo::kDefaultValues[0];
        v[1] = TMirelo::kDefaultValues[1];
        v[2] = TMirelo::kDefaultValues[2];
    }
    b->values = {v[0], v[1], v[2]};

    // Created stopped and before openPort(), which sets its interval. It is started last, once the
    // bring-up is in the list where finishBringUp() looks for it.
    b->timer = new TTimer(QStringLiteral("MireloBringUp%1").arg(portNumber), kLineResetMs, false, this);
    // Stays valid when the unique_ptr moves into the list, because the object itself does not
    // move.
    BringUp *raw = b.get();
    b->timer->setOnTimer([this, raw] { step(*raw); });
    if (!openPort(*b)) {
        // Without a chip read just before, there is no reason to wait for the port; the next
        // search can try again.
        if (!eepromRead) {
            delete b->timer;
            return false;
        }
        // The serial device is being given back after the EEPROM read.
        b->stage = BringUp::Stage::Opening;
        // The openPort() that just failed counts as the first attempt.
        b->attempts = 1;
        b->timer->setInterval(kOpenRetryMs);
    }
    m_bringUps.push_back(std::move(b));
    raw->timer->setEnabled(true);
    return true;
}

// Used for the first try and for the retries. On failure the bring-up is left as it was; on
// success its stage, attempts and interval are set for the line reset.
bool MireloMeterLink::openPort(BringUp &b)
{
    const QString path = ComControllerLink::portPath(b.portNumber, m_shell.config().read(cfg::PortPathPrefix));
    auto port = std::make_unique<TAsync>(path, TMirelo::kBaud, 'n', 8, 1, [this](const QString &t) {
        if (m_shell.debugOn())
            m_shell.AddDebugLine(t);
    });
    if (!port->IsOpen())
        return false;
    b.port = std::move(port);
    // Bring-up step 1: a clean line and a reset pulse on DTR and RTS.
    b.port->Purge();
    // The pulse starts here and ends in step() when the LineReset wait is over.
    b.port->SetDtrRts(true);
    b.stage = BringUp::Stage::LineReset;
    b.attempts = 0;
    b.timer->setInterval(kLineResetMs);
    return true;
}

QByteArray MireloMeterLink::readImage(bool *found) const
{
    QFile f(m_shell.dataFolder() + QStringLiteral("Mirelo.dat"));
    *found = f.open(QIODevice::ReadOnly);
    if (!*found)
        return {};
    return f.read(kImageFileMaxBytes);
}

// Runs at each timer tick and does what the current stage calls for. finishBringUp() destroys b,
// so nothing may touch b, its port or its timer after that call.
void MireloMeterLink::step(BringUp &b)
{
    if (b.stage == BringUp::Stage::Opening) {
        // openPort() has already set the next stage and its wait, so there is nothing more to do
        // in this tick.
        if (openPort(b))
            return;
        if (++b.attempts >= kOpenAttempts)
            finishBringUp(&b, false, QStringLiteral("the port does not open"));
        return;
    }
    TAsync &port = *b.port;
    auto wakeUp = [&] {
        // Whatever the meter sent before (records of an earlier session)
        // is no answer to this attempt.
        port.ClearInput();
        const uint8_t a = TMirelo::kWakeUp;
        port.Write(&a, 1);
        ++b.attempts;
        b.timer->setInterval(kWakeUpWaitMs);
    };

    switch (b.stage) {
    case BringUp::Stage::Opening:
        return; // handled above
    case BringUp::Stage::LineReset:
        port.SetDtrRts(false);
        b.stage = BringUp::Stage::WakeUp;
        // The first of up to kWakeUpAttempts tries, as openPort() left the count at 0.
        wakeUp();
        return;
    case BringUp::Stage::WakeUp: {
        uint8_t got = 0;
        // Just one byte is looked at: a missing byte and a wrong one both use up the attempt.
        if (port.Read(&got, 1) != 1 || got != TMirelo::kWakeUp) {
            if (b.attempts < kWakeUpAttempts) {
                wakeUp();
                return;
            }
            finishBringUp(&b, false, QStringLiteral("no answer to the wake-up byte"));
            return;
        }
        bool found = false;
        b.image = readImage(&found);
        if (!found) {
            Q_EMIT informationWanted(QStringLiteral("Mirelo.dat not found"));
            finishBringUp(&b, false, QStringLiteral("Mirelo.dat not found in ") + m_shell.dataFolder());
            return;
        }
        // Leftover input would otherwise be read as the start of the image's echo.
        port.ClearInput();
        if (port.Write(reinterpret_cast<const uint8_t *>(b.image.constData()), static_cast<int>(b.image.size()))
            != b.image.size()) {
            finishBringUp(&b, false, QStringLiteral("the data image could not be sent"));
            return;
        }
        b.stage = BringUp::Stage::Echo;
        b.timer->setInterval(kImageEchoWaitMs);
        return;
    }
    case BringUp::Stage::Echo: {
        QByteArray echo(b.image.size(), 0);
        const int n = b.image.isEmpty()
                          ? 0
                          : port.Read(reinterpret_cast<uint8_t *>(echo.data()), static_cast<int>(echo.size()));
        // Only the start of the echo has to arrive and match; the read may fall short of the whole
        // image. For an empty image nothing is compared and the stage passes.
        const int compare = std::min<int>(kEchoCompareBytes, static_cast<int>(b.image.size()));
        if (n < compare || std::memcmp(echo.constData(), b.image.constData(), static_cast<size_t>(compare)) != 0) {
            finishBringUp(&b, false, QStringLiteral("the echo of the data image differs"));
            return;
        }
        // The meter stamps its records by its own clock, so it gets the time before its records
        // are used.
        const QByteArray t = TMirelo::timeMessage(static_cast<uint32_t>(Clock::nowSecs()));
        port.Write(reinterpret_cast<const uint8_t *>(t.constData()), static_cast<int>(t.size()));
        b.stage = BringUp::Stage::AfterTime;
        b.timer->setInterval(kAfterTimeMs);
        return;
    }
    case BringUp::Stage::AfterTime: {
        const QByteArray c = TMirelo::calibrationMessage(b.values[0], b.values[1], b.values[2]);
        port.Write(reinterpret_cast<const uint8_t *>(c.constData()), static_cast<int>(c.size()));
        finishBringUp(&b, true, QString());
        return;
    }
    }
}

// Ends a bring-up either way. The entry leaves the list before any signal is sent, and "own" keeps
// it alive until this method returns.
void MireloMeterLink::finishBringUp(BringUp *b, bool ok, const QString &why)
{
    b->timer->setEnabled(false);
    // Usually called from this timer's own callback, so the timer cannot be deleted on the spot.
    b->timer->deleteLater();
    std::unique_ptr<BringUp> own;
    for (auto it = m_bringUps.begin(); it != m_bringUps.end(); ++it)
        if (it->get() == b) {
            own = std::move(*it);
            m_bringUps.erase(it);
            break;
        }
    if (!own)
        return;
    const int portNumber = own->portNumber;
    if (!ok) {
        // Tried again at every search tick: logged only when the reason changes.
        if (m_lastFailure.value(own->serial) != why) {
            if (m_lastFailure.size() >= 64)
                m_lastFailure.clear();
            m_lastFailure.insert(own->serial, why);
            m_shell.WriteLog(QStringLiteral("Mirelo meter ") + own->serial + QStringLiteral(" on ")
                             + ComControllerLink::portPath(portNumber, m_shell.config().read(cfg::PortPathPrefix))
                             + QStringLiteral(" not opened: ") + why);
        }
        // Closed before the signal, so a slot that tries this port again finds it free.
        own->port.reset();
        Q_EMIT bringUpFinished(portNumber, false);
        return;
    }
    m_lastFailure.remove(own->serial);
    const int id = m_nextId++;
    auto meter = std::make_unique<TMirelo>(portNumber, std::move(own->port), own->serial, own->values);
    TMirelo *m = meter.get();
    m_meters.push_back(Meter{id, std::move(meter)});
    m_shell.WriteLog(QStringLiteral("Mirelo meter ") + m->serialNumber() + QStringLiteral(" opened on ")
                     + m->port()->portName());
    // The id travels in each notification, so one still queued when the meter closes can be
    // recognised as stale.
    m->port()->setNotify(this, kNotifyMessage, id);
    // Slots run from here on and may close the meter, so the lines below use the id and port
    // number but not m.
    announce(id);
    Q_EMIT bringUpFinished(portNumber, true);
    // Records that arrived during the last wait are taken now.
    QCoreApplication::postEvent(this, new TAsyncEvent(tasyncEventType(kNotifyMessage), 0, id));
}

// Puts itself off while a device dialog is open, and gives up once the meter or its port is gone.
// Samples are delivered in the meantime all the same.
void MireloMeterLink::announce(int meterId)
{
    Meter *m = findMeter(meterId);
    if (!m || !m->meter->port() || m_closed)
        return;
    if (m_gate && m_gate->deviceDialogVisible()) {
        QTimer::singleShot(kAnnounceRetryMs, this, [this, meterId] { announce(meterId); });
        return;
    }
    const qint64 longAddress = m->meter->longAddress();
    Q_EMIT deviceAnnounced(m->meter->shortAddress(), longAddress, devtype::MireloMeter, TMirelo::nameOf(longAddress));
}

bool MireloMeterLink::event(QEvent *e)
{
    if (e->type() == tasyncEventType(kNotifyMessage)) {
        takeArrivedBytes(static_cast<TAsyncEvent *>(e)->parameter());
        return true;
    }
    return QObject::event(e);
}

// Reads what the port holds, a chunk at a time, and sends a sample for each record that decodes.
// After about kMaxDrainBytes it posts itself a new event for the rest, so a steady stream cannot
// keep other events from running.
void MireloMeterLink::takeArrivedBytes(int meterId)
{
    // Taken before the drain: bytes that arrive from now on post again.
    if (Meter *m = findMeter(meterId); m && m->meter->port())
        m->meter->port()->arrivalTaken();
    int taken = 0;
    while (taken < kMaxDrainBytes) {
        // Looked up anew for each chunk, as the slots of the previous samples may have closed the
        // meter or its port.
        Meter *m = findMeter(meterId);
        if (!m || !m->meter->port() || m->meter->port()->IsEmpty())
            return;
        uint8_t chunk[256];
        const int n = m->meter->port()->Read(chunk, sizeof chunk);
        taken += n;
        for (int i = 0; i < n; ++i) {
            m = findMeter(meterId);
            if (!m)
                return; // gone during a hand-over; the rest is lost with it
            if (!m->meter->takeByte(chunk[i]))
                continue;
            // Counted before decoding: a record that cannot be decoded still shows that the meter
            // is alive.
            m->meter->countRecord();
            DspFields f;
            if (!decodeDspRecord(m->meter->record(), TMirelo::kRecordSize, &f))
                continue;
            Sample s;
            s.laeq = f.laeq;
            s.level2 = f.level2;
            s.lcpeak = f.lcpeak;
            s.mode = f.mode;
            s.aux = f.aux;
            s.range = f.range;
            s.time = QDateTime::fromSecsSinceEpoch(static_cast<qint64>(f.time));
            // The slots may destroy the meter; m is not used again before the next lookup.
            Q_EMIT sampleRead(m->meter->longAddress(), s);
        }
    }
    Meter *m = findMeter(meterId);
    if (m && m->meter->port() && !m->meter->port()->IsEmpty())
        QCoreApplication::postEvent(this, new TAsyncEvent(tasyncEventType(kNotifyMessage), 0, meterId));
}

// With 5 records since the last tick a meter stays and its count returns to 0; with none by the
// next tick it is closed. A meter whose port was given up goes at once, whatever its count.
void MireloMeterLink::PruneMireloMeters()
{
    for (auto it = m_meters.begin(); it != m_meters.end();) {
        TMirelo &m = *it->meter;
        if (m.recordCounter() > 0 && m.port()) {
            m.resetRecordCounter();
            ++it;
            continue;
        }
        // Logged before the erase, which destroys m.
        m_shell.WriteLog(QStringLiteral("Mirelo meter ") + m.serialNumber()
                         + (m.port() ? QStringLiteral(" sent nothing; closed") : QStringLiteral(" dropped")));
        it = m_meters.erase(it);
    }
}

// Sends the time again every minute to keep the meters' clocks from drifting. A failed write is
// just logged; the next minute brings another try.
void MireloMeterLink::UpdateMireloTimes()
{
    for (Meter &m : m_meters) {
        TAsync *port = m.meter->port();
        if (!port)
            continue;
        const QByteArray t = TMirelo::timeMessage(static_cast<uint32_t>(Clock::nowSecs()));
        if (port->Write(reinterpret_cast<const uint8_t *>(t.constData()), static_cast<int>(t.size())) != t.size())
            m_shell.WriteLog(QStringLiteral("Failed to update time on ") + m.meter->serialNumber());
    }
}

void MireloMeterLink::CloseMireloMeters()
{
    // Set first, so that nothing can be opened while or after the lists are emptied.
    m_closed = true;
    while (!m_bringUps.empty()) {
        BringUp *b = m_bringUps.front().get();
        // A stopped timer no longer calls step(), whose pointer to this bring-up is about to
        // dangle. No bringUpFinished is sent.
        b->timer->setEnabled(false);
        b->timer->deleteLater();
        m_bringUps.pop_front();
    }
    m_meters.clear(); // each meter purges and closes its port
}

// Takes the newest entry of that address, and works for a meter whose port was given up as well.
bool MireloMeterLink::calibrationValues(int shortAddress, int16_t *v1, int16_t *v2, int16_t *v3) const
{
    const TMirelo *found = nullptr;
    for (const Meter &m : m_meters)
        if (m.meter->shortAddress() == shortAddress)
            found = m.meter.get();
    if (!found)
        return false;
    *v1 = found->values()[0];
    *v2 = found->values()[1];
    *v3 = found->values()[2];
    return true;
}

// Sends the values for the running session only: neither the chip nor the remembered values
// change, so a reopened meter starts with the old ones.
bool MireloMeterLink::sendCalibrationValues(int shortAddress, int16_t v1, int16_t v2, int16_t v3)
{
    TMirelo *m = findByShortAddress(shortAddress);
    if (!m || !m->port())
        return false;
    const QByteArray c = TMirelo::calibrationMessage(v1, v2, v3);
    if (m->port()->Write(reinterpret_cast<const uint8_t *>(c.constData()), static_cast<int>(c.size())) != c.size()) {
        m_shell.WriteLog(QStringLiteral("Calibration values not sent to Mirelo meter ") + m->serialNumber());
        return false;
    }
    return true;
}

bool MireloMeterLink::readStoredCalibration(const QString &serialNumber, int16_t *v1, int16_t *v2, int16_t *v3)
{
    // Read into locals first, so the caller's values stay untouched when the read fails.
    int16_t a = 0, b = 0, c = 0;
    const int rc = m_ftdi.FtdiReadUserArea(serialNumber, &a, &b, &c);
    if (rc != 0) {
        if (m_shell.debugOn())
            m_shell.AddDebugLine(QStringLiteral("Mirelo meter %1: user area not read (%2)").arg(serialNumber).arg(rc));
        return false;
    }
    *v1 = a;
    *v2 = b;
    *v3 = c;
    return true;
}

bool MireloMeterLink::writeStoredCalibration(const QString &serialNumber, int16_t v1, int16_t v2, int16_t v3)
{
    const int rc = m_ftdi.FtdiWriteUserArea(serialNumber, v1, v2, v3);
    if (rc != 0) {
        m_shell.WriteLog(QStringLiteral("Calibration values not stored in Mirelo meter %1 (error %2)")
                             .arg(serialNumber)
                             .arg(rc));
        return false;
    }
    // Remembered after a successful write only, so the next opening uses what the chip really
    // holds.
    m_storedValues.insert(serialNumber, {v1, v2, v3});
    return true;
}

bool MireloMeterLink::closeMeterPort(int shortAddress)
{
    TMirelo *m = findByShortAddress(shortAddress);
    if (!m)
        return false;
    // The entry stays in the list without a port until the next prune. OpenMireloMeter() passes
    // over it, so the same port can be opened again before then.
    m->closePort();
    return true;
}

} // namespace kelvora
