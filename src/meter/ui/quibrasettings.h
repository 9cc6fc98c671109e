#pragma once

#include "meter/quibrareader.h"

#include <QObject>
#include <QPointer>

namespace kelvora {

class TConfigDevices;

// The readout's wheel level and end time, as the configuration dialog shows
// them for the USB meter (its level combo and its date and time pickers).
// Registers itself with the reader for as long as both exist.
class QuibraSettingsFromDialog : public QObject, public QuibraReadoutSettings
{
    Q_OBJECT
public:
    QuibraSettingsFromDialog(TConfigDevices &dialog, QuibraReader &reader, QObject *parent = nullptr);
    ~QuibraSettingsFromDialog() override;

    // The combo's number; a text that is no level in the meter's range
    // gives the default of 60 dB.
    int WheelLevel() const override;
    QDateTime RecordingEnd() const override;

    static constexpr int kLowestWheel = 30;
    static constexpr int kHighestWheel = 140;

private:
    QPointer<TConfigDevices> m_dialog;
    QPointer<QuibraReader> m_reader;
};

} // namespace kelvora
