/*
 * Keeps the panel's places, each a copy of one registry device's data plus its live state and its
 * own silence timer. Loading appends a place for each device that is not deleted and whose type
 * has one, so positions and registry indices can differ. UpdateEar turns a level into colour,
 * image, text and alarm signals, RestartTimer keeps the place live, and an expired timer leads to
 * ShowNoSignal. Since places hold copies, UpdatePanelAfterConfigChange has to run after registry
 * edits to refresh names, locations and alarm settings.
 */
#include "devices/devicepanel.h"

#include "base/appshell.h"
#include "base/clock.h"
#include "base/ttranslate.h"
#include "base/userprompts.h"
#include "devices/longaddress.h"

#include <QLocale>

namespace kelvora {

DevicePanel::DevicePanel(AppShell &shell, TDeviceManager &registry, UserPrompts &prompts, QObject *parent)
    : QObject(parent), m_shell(shell), m_registry(registry), m_prompts(prompts)
{
}

DevicePanel::~DevicePanel() = default;

TPanelDevice *DevicePanel::mutablePlace(int p)
{
    if (p < 0 || p >= NumOfDevOnPanel())
        return nullptr;
    return m_places[static_cast<size_t>(p)].get();
}

const TPanelDevice *DevicePanel::place(int p) const
{
    if (p < 0 || p >= NumOfDevOnPanel())
        return nullptr;
    return m_places[static_cast<size_t>(p)].get();
}

// Changes the place's copy only; the registry keeps its own address.
void DevicePanel::setShortAddress(int p, int shortAddress)
{
    if (TPanelDevice *pl = mutablePlace(p))
        pl->shortAddress = shortAddress;
}

void DevicePanel::setCalibrationTarget(int position)
{
    // Clearing all flags first leaves at most one target, and a position out of range, such as -1,
    // leaves none.
    for (const auto &pl : m_places)
        pl->calibrationTarget = false;
    if (TPanelDevice *pl = mutablePlace(position))
        pl->calibrationTarget = true;
}

void DevicePanel::setShownDay(int p, const QDateTime &day)
{
    if (TPanelDevice *pl = mutablePlace(p))
        pl->date = day;
}

void DevicePanel::LoadDevicesToDevicePanel()
{
    int type = 0;
    bool deleted = false;
    // The first index the registry refuses ends the loop. Places are appended, so clearPlaces must
    // come first on a reload or devices would appear twice. With device 1 of 0 to 2 deleted and
    // the others having a panel place, devices 0 and 2 get places 0 and 1.
    for (int i = 0; m_registry.GetKVRDeviceData(i, &type, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                 nullptr, &deleted);
         ++i) {
        if (!deleted && devtype::hasPanelPlace(type))
            AddDeviceToPanel(i);
    }
}

QString DevicePanel::listEntryText(const QString &listName, const QString &partnerName)
{
    QString t = listName + QStringLiteral(": ");
    if (!partnerName.isEmpty())
        t += QStringLiteral(" / ") + partnerName;
    return t;
}

// p must be a valid position, since the place is used without a null test.
void DevicePanel::buildListTexts(int p)
{
    TPanelDevice *pl = mutablePlace(p);
    QString partner;
    bool bound = false;
    qint64 partnerAddress = 0;
    // The binding holds a short address in a 64-bit field, hence the cast. If the device is
    // unbound or the address is unknown, partner stays empty and the entry shows no second name.
    if (m_registry.GetDeviceBinding(pl->deviceIndex, &bound, &partnerAddress) && bound)
        m_registry.GetDeviceNameByShortAddress(static_cast<int>(partnerAddress), &partner);
    const QString listName = pl->name.isEmpty() ? FormatLongAddress(pl->longAddress) : pl->name;
    pl->listText = listEntryText(listName, partner);
}

void DevicePanel::AddDeviceToPanel(int index)
{
    QString name, location;
    qint64 longAddress = 0;
    int shortAddress = 0, low = 0, high = 0;
    if (!m_registry.GetKVRDeviceData(index, nullptr, &name, &longAddress, &shortAddress, &location, &low, &high))
        return;
    if (NumOfDevOnPanel() >= kMaxPlaces) {
        m_prompts.information(QStringLiteral("To many devices to show"));
        return;
    }
    auto pl = std::make_unique<TPanelDevice>();
    pl->longAddress = longAddress;
    pl->shortAddress = shortAddress;
    pl->deviceIndex = index;
    pl->name = name;
    pl->location = location;
    pl->alarmLow = low;
    pl->alarmHigh = high;
    pl->alarmHighCount = m_registry.GetAlarmLevelHighCount(index);
    // Gives a place without thresholds the same look that UpdateEar and ShowNoSignal give it.
    if (!pl->hasThresholds())
        pl->colour = earcolour::Neutral, pl->imageIndex = 3;
    pl->alarmEmail = m_registry.GetAlarmEmail(index);
    pl->date = Clock::now();
    const int position = NumOfDevOnPanel();
    pl->silenceTimer = std::make_unique<TTimer>(QStringLiteral("EarSilenceTimer"), 5000, false);
    // The position is a stable key because places are only appended or cleared all together. The
    // timer is switched off before liveChanged, so that a listener calling liveCount no longer
    // counts this place.
    pl->silenceTimer->setOnTimer([this, position] {
        if (TPanelDevice *p = mutablePlace(position))
            p->silenceTimer->setEnabled(false);
        Q_EMIT liveChanged();
        ShowNoSignal(position);
    });
    // The place must be in the list before buildListTexts, which looks it up by position.
    // placeAdded comes last, so listeners find the texts ready.
    m_places.push_back(std::move(pl));
    buildListTexts(position);
    Q_EMIT placeAdded(position);
}

QString DevicePanel::levelText(double level) const
{
    // 47.26 becomes "47.3" with decimals and "47" without, using the system's decimal sign.
    return QLocale::system().toString(level, 'f', m_showDecimal ? 1 : 0);
}

// The location is read from the registry, while name and thresholds come from the place's copies.
// All seven values go into one arg call, so a "%2" typed into a name is not taken for a
// placeholder.
QString DevicePanel::earToolTip(int p) const
{
    const TPanelDevice *pl = place(p);
    if (!pl)
        return QString();
    const TTranslate tr(m_shell.env());
    const QString section = QStringLiteral("MainDialog");
    QString location;
    m_registry.GetKVRDeviceData(pl->deviceIndex, nullptr, nullptr, nullptr, nullptr, &location);
    const QString none = tr.Lookup(section, QStringLiteral("|E2|none"));
    auto threshold = [&](int level) { return level > 0 ? QString::number(level) + QStringLiteral(" dB") : none; };
    const QString name = pl->name.isEmpty() ? FormatLongAddress(pl->longAddress) : pl->name;
    // After ShowNoSignal the text is "-" but lastLevelTime remains, so the tip shows no level next
    // to the time of the last one.
    const QString level = pl->lastLevelTime.isValid() && pl->levelText != QLatin1String("-")
                              ? pl->levelText + QStringLiteral(" dB")
                              : QStringLiteral("-");
    const QString last = pl->lastLevelTime.isValid()
                             ? QLocale::system().toString(pl->lastLevelTime, QLocale::ShortFormat)
                             : tr.Lookup(section, QStringLiteral("|E3|no value yet"));
    // Rich text (for the line breaks): what the user typed is escaped.
    return tr.Lookup(section, QStringLiteral("|E1|<b>%1</b> (place %2)<br>Location: %3<br>Level: %4<br>"
                                             "Alarm levels: low %5, high %6<br>Last value: %7"))
        .arg(name.toHtmlEscaped(), QString::number(p + 1),
             location.trimmed().isEmpty() ? QStringLiteral("-") : location.toHtmlEscaped(), level,
             threshold(pl->alarmLow), threshold(pl->alarmHigh), last);
}

void DevicePanel::UpdateEar(int p, double level)
{
    TPanelDevice *pl = mutablePlace(p);
    if (!pl)
        return;
    // The text is rounded, but the thresholds are compared with the raw level: 59.6 can show as
    // "60" and still lie below a limit of 60.
    const QString text = levelText(level);
    int colour = earcolour::Green;
    int image = 0;
    bool mail = false;
    bool raised = false;
    bool ended = false;
    if (!pl->hasThresholds()) {
        // No thresholds: nothing is counted; a run that thresholds set
        // before they were cleared ends here.
        colour = earcolour::Neutral;
        image = 3;
        // The test for > 0 matters: with alarmHighCount 0, a counter of 0 would otherwise report
        // an ended alarm at every such level.
        ended = pl->alarmCounter >= pl->alarmHighCount && pl->alarmHighCount > 0;
        pl->alarmCounter = 0;
    } else {
        if (level >= pl->alarmLow) {
            colour = earcolour::Yellow;
            image = 1;
        }
        if (level >= pl->alarmHigh) {
            ++pl->alarmCounter;
            if (pl->alarmCounter >= pl->alarmHighCount) {
                colour = earcolour::Red;
                image = 2;
            }
            // Equality makes this true once per run. With alarmHighCount 3, high levels one and
            // two only count, the third raises the alarm and may ask for mail, and the fourth and
            // later ones send alarmLevel.
            raised = pl->alarmCounter == pl->alarmHighCount;
            mail = raised && pl->alarmEmail.contains(QLatin1Char('@'));
        } else {
            // Levels must be high in succession: with a count of 3, two high ones followed by a
            // lower one reset the counter and report no end, as no alarm was raised.
            ended = pl->alarmCounter >= pl->alarmHighCount && pl->alarmHighCount > 0;
            pl->alarmCounter = 0;
        }
    }
    // Only the image is overridden. The colour keeps the level's own result, from which
    // setAlarmStanding restores the image later.
    if (pl->alarmStanding)
        image = 2;
    pl->level = level;
    pl->colour = colour;
    pl->imageIndex = image;
    pl->levelText = text;
    pl->lastLevelTime = Clock::now();
    pl->listCaption = pl->name + QStringLiteral(": ") + text;
    Q_EMIT earChanged(p);
    // Last: what the alarm log and the mail do is not this place's business.
    if (raised)
        Q_EMIT alarmRaised(p, level);
    else if (ended)
        Q_EMIT alarmEnded(p);
    else if (pl->alarmCounter > pl->alarmHighCount)
        Q_EMIT alarmLevel(p, level);
    // Sent after alarmRaised and only for the level that raised the alarm, with the rounded text
    // instead of the number.
    if (mail)
        Q_EMIT alarmMailWanted(p, text);
}

// The alarm counter is left alone, so a run of high levels continues across a silence.
void DevicePanel::ShowNoSignal(int p)
{
    TPanelDevice *pl = mutablePlace(p);
    if (!pl)
        return;
    pl->colour = pl->hasThresholds() ? earcolour::Green : earcolour::Neutral;
    pl->imageIndex = pl->alarmStanding ? 2 : pl->hasThresholds() ? 0 : 3;
    pl->levelText = QStringLiteral("-");
    // NaN compares unequal even to itself, so readers of level must test for it with qIsNaN.
    pl->level = qQNaN();
    Q_EMIT earChanged(p);
    Q_EMIT noSignal(p);
}

// UpdateEar does not touch the timer, so a newly received level needs this call too. The old state
// is read before switching off, so liveChanged is emitted only when a silent place becomes live.
void DevicePanel::RestartTimer(int p)
{
    if (TPanelDevice *pl = mutablePlace(p)) {
        const bool wasLive = pl->silenceTimer->enabled();
        pl->silenceTimer->setEnabled(false);
        pl->silenceTimer->setEnabled(true);
        if (!wasLive)
            Q_EMIT liveChanged();
    }
}

int DevicePanel::liveCount() const
{
    int n = 0;
    for (const auto &pl : m_places)
        n += pl->silenceTimer->enabled() ? 1 : 0;
    return n;
}

void DevicePanel::SelectPanelPlace(int p)
{
    // A position without a place clears the selection to -1; the signal is sent even if nothing
    // changed.
    m_selected = place(p) ? p : -1;
    Q_EMIT selectionChanged(m_selected);
}

// An unknown address leaves the current selection as it is.
void DevicePanel::SelectPanelDevice(qint64 longAddress)
{
    for (int p = 0; p < NumOfDevOnPanel(); ++p) {
        if (place(p)->longAddress == longAddress) {
            SelectPanelPlace(p);
            return;
        }
    }
}

void DevicePanel::UpdatePanelAfterConfigChange()
{
    m_shell.WriteLog(QStringLiteral("UpdatePanelAfterConfigChange NumOfDevOnPanel: %1").arg(NumOfDevOnPanel()));
    for (int p = 0; p < NumOfDevOnPanel(); ++p) {
        TPanelDevice *pl = mutablePlace(p);
        QString name, location;
        int low = 0, high = 0;
        // A place whose device the registry no longer has keeps its old copies.
        if (!m_registry.GetKVRDeviceData(pl->deviceIndex, nullptr, &name, nullptr, nullptr, &location, &low, &high))
            continue;
        pl->location = location;
        pl->alarmLow = low;
        pl->alarmHigh = high;
        pl->alarmHighCount = m_registry.GetAlarmLevelHighCount(pl->deviceIndex);
        pl->alarmEmail = m_registry.GetAlarmEmail(pl->deviceIndex);
        pl->name = name;
        // Needs the new name set above. Rebuilding the text for each refreshed place also brings a
        // renamed device into its partner's entry.
        buildListTexts(p);
    }
    Q_EMIT listsRebuilt();
}

void DevicePanel::clearPlaces()
{
    m_shell.WriteLog(QStringLiteral("ReloadDeviceOnPanel: NumOfDevOnPanel: %1").arg(NumOfDevOnPanel()));
    // Destroys the silence timers with their places. The selection is reset before the signals, so
    // listeners never see a position that is gone.
    m_places.clear();
    m_selected = -1;
    Q_EMIT placesCleared();
    Q_EMIT selectionChanged(-1);
}

int DevicePanel::positionOfRegistryIndex(int index) const
{
    for (int p = 0; p < NumOfDevOnPanel(); ++p)
        if (place(p)->deviceIndex == index)
            return p;
    // -1 also covers a registered device that has no place, such as one of a type not shown on the
    // panel.
    return -1;
}

int DevicePanel::positionOfShortAddress(int shortAddress) const
{
    for (int p = 0; p < NumOfDevOnPanel(); ++p)
        if (place(p)->shortAddress == shortAddress)
            return p;
    return -1;
}

void DevicePanel::setAlarmStanding(qint64 longAddress, bool standing)
{
    for (int p = 0; p < NumOfDevOnPanel(); ++p) {
        TPanelDevice *pl = mutablePlace(p);
        // Places already in the wanted state are skipped, so earChanged is sent only for a real
        // change.
        if (pl->longAddress != longAddress || pl->alarmStanding == standing)
            continue;
        pl->alarmStanding = standing;
        // When the alarm no longer stands, the image is derived again from the thresholds and the
        // stored colour: a yellow place returns to image 1.
        if (standing)
            pl->imageIndex = 2;
        else
            pl->imageIndex = !pl->hasThresholds() ? 3
                : pl->colour == earcolour::Red  ? 2
                : pl->colour == earcolour::Yellow ? 1
                                                  : 0;
        Q_EMIT earChanged(p);
    }
}

void DevicePanel::setShowDecimal(bool on)
{
    // Texts already shown keep their format until the next UpdateEar.
    m_showDecimal = on;
}

} // namespace kelvora
