/*
 * Gives the reader the dialog's level and end time at the moment it asks, with defaults for
 * unusable values or a destroyed dialog.
 */
#include "meter/ui/quibrasettings.h"

#include "base/clock.h"
#include "devices/ui/configdevices.h"

namespace kelvora {

QuibraSettingsFromDialog::QuibraSettingsFromDialog(TConfigDevices &dialog, QuibraReader &reader, QObject *parent)
    : QObject(parent), m_dialog(&dialog), m_reader(&reader)
{
    reader.setSettings(this);
}

QuibraSettingsFromDialog::~QuibraSettingsFromDialog()
{
    if (m_reader)
        m_reader->setSettings(nullptr);
}

int QuibraSettingsFromDialog::WheelLevel() const
{
    if (!m_dialog)
        return QuibraReader::kDefaultWheel;
    const int wheel = m_dialog->WheelLevel();
    // Both limits count as valid: 30 and 140 pass, 29 and the dialog's -1 become 60.
    return wheel >= kLowestWheel && wheel <= kHighestWheel ? wheel : QuibraReader::kDefaultWheel;
}

QDateTime QuibraSettingsFromDialog::RecordingEnd() const
{
    const QDateTime end = m_dialog ? m_dialog->RecordingEnd() : QDateTime();
    return end.isValid() ? end : Clock::now();
}

} // namespace kelvora
