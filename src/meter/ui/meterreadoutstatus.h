#pragma once

#include "devices/ui/configdevices.h"
#include "meter/metersource.h"

#include <QList>
#include <QObject>
#include <QPointer>

class QProgressBar;
class QStatusBar;

namespace kelvora {

// The readouts of the directly connected meters in the main window. Their
// settings (the level the meter was set to, the end of the recording) come
// from the configuration dialog the meter's announcement opens; while a
// readout reads and stores, the status bar's progress bar follows it, with
// its text and the time left beside it and a Cancel button.
class MeterReadoutStatus : public QObject
{
    Q_OBJECT
public:
    MeterReadoutStatus(const MeterSources &sources, TConfigDevices &dialog, QStatusBar &statusBar,
                       QProgressBar &progressBar, QObject *parent = nullptr);
    ~MeterReadoutStatus() override;

Q_SIGNALS:
    // A readout's values are all stored: the calendar's day marks follow.
    void readoutStored();

private:
    // The dialog's level combo and date and time pickers. A level that is
    // no number, or the dialog gone, gives -1 (the meter's default); an
    // invalid end gives now.
    class DialogSettings final : public MeterReadoutSettings
    {
    public:
        explicit DialogSettings(TConfigDevices &dialog) : m_dialog(&dialog) {}
        int WheelLevel() const override;
        QDateTime RecordingEnd() const override;

    private:
        QPointer<TConfigDevices> m_dialog;
    };

    void follow(MeterSource &source, QStatusBar &statusBar, QProgressBar &progressBar);

    DialogSettings m_settings;
    QList<QPointer<MeterSource>> m_sources;
};

} // namespace kelvora
