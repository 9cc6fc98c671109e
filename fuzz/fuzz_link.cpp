// Bytes as the Com Controller's serial port delivers them: through the frame
// link's receiver, the check byte, DIZI's Dispatch and the response handler
// into the measurement intake and the day sets of three samplers on the panel.
//
// The first byte chooses options (bit 0: debug view on, bit 1: history
// progress timers fired after the input); the rest is the line.
// Checked: the last sample that reached the store for a sampler lies in its
// day set at its second, with the level the intake announced.

#include "fuzzcommon.h"

#include "base/appshell.h"
#include "base/userprompts.h"
#include "data/daystore.h"
#include "data/intake.h"
#include "devices/devicemanager.h"
#include "devices/devicepanel.h"
#include "link/dizi.h"
#include "link/framelink.h"
#include "link/tresp.h"

#include <QHash>

using namespace kelvora;

namespace {

class NoPrompts : public UserPrompts
{
public:
    void information(const QString &) override {}
    bool question(const QString &, const QString &) override { return false; }
    bool deviceDialogVisible() const override { return false; }
    void showConfigDialog(qint64) override {}
};

// What lasts for the whole process: the registry, the panel and the store.
struct Network
{
    AppShell shell{fuzz::environment()};
    NoPrompts prompts;
    TDeviceManager registry{shell, nullptr};
    DevicePanel panel{shell, registry, prompts};
    DayStore store{fuzz::environment().dataFolder + QStringLiteral("AudioSamplerData")};

    Network()
    {
        QDir().mkpath(store.folder());
        registry.AddDevice(1, QStringLiteral("Hall"), 0x0013A20012345601LL, 0x1001, {}, false, 0, 60, 85, 1, {});
        registry.AddDevice(1, QStringLiteral("Shop"), 0x0013A20012345602LL, 0x1002, {}, false, 0, 60, 85, 1, {});
        registry.AddDevice(1, QStringLiteral("Yard"), 0x0013A20012345603LL, 0x0000, {}, false, 0, 60, 85, 1, {});
        panel.LoadDevicesToDevicePanel();
    }
};

struct Stored
{
    QDateTime time;
    float laeq = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Network net;
    if (size < 1)
        return 0;
    Clock::setNow(fuzz::fixedNow());
    const uint8_t options = data[0];
    net.shell.setDebugOn(options & 1);

    TResp resp(net.shell);
    MeasurementIntake intake(net.shell, net.panel, net.store);
    QObject::connect(
        &resp, &TResp::appDataReceived, &intake,
        [&intake](uint16_t a, const uint8_t *bytes, int n) { intake.handleRecord(a, bytes, n); },
        Qt::DirectConnection);
    QHash<qint64, Stored> last;
    QObject::connect(&intake, &MeasurementIntake::sampleAccepted, [&last](const AcceptedSample &a) {
        if (a.stored() && !a.interpolated)
            last.insert(a.longAddress, Stored{a.sample.time, a.sample.laeq});
    });

    FrameLink link;
    int channel = -1;
    FUZZ_CHECK(link.FrameLinkOpen(&channel) == FL_DONE);
    DIZI dizi(link);
    dizi.setChannel(channel);
    dizi.setResponseHandler(&resp);
    size_t pos = 1;
    link.FrameLinkSetByteIO(channel, nullptr, [&](uint8_t &b) { b = data[pos++]; });
    link.FrameLinkSetFrameHandler(channel, [&](uint8_t *bytes, int count) {
        FUZZ_CHECK(count > 0 && count <= FRAME_RECEIVE_LIMIT);
        dizi.CheckFrame(bytes, count);
    });
    while (pos < size)
        link.FrameLinkRxStep(channel);

    if (options & 2) {
        // The progress bar runs to its end within a bounded number of ticks.
        for (int i = 0; i < 64 && intake.CCHistoryDataProgressBarTimer.enabled(); ++i)
            intake.CCHistoryDataProgressBarTimer.fire();
        FUZZ_CHECK(!intake.CCHistoryDataProgressBarTimer.enabled());
    }
    FUZZ_CHECK(intake.progressValue() >= 0 && intake.progressValue() <= intake.progressMaximum());

    for (auto it = last.cbegin(); it != last.cend(); ++it) {
        TASDataSet *set = net.store.daySet(it.key(), it->time.date());
        FUZZ_CHECK(set);
        const int second = secondOfDay(it->time);
        FUZZ_CHECK(set->raw(second).LAeq == it->laeq);
    }
    // The day sets stay for the next inputs: making a day set (a whole day
    // of records) for every input would cost more than everything else.
    intake.dropRecorders();
    net.store.waitForWrites();
    fuzz::deliverPostedCalls();
    fuzz::trimLog();
    return 0;
}
