/*
 * Links each meter source that has a readout to the status bar. A source keeps a pointer to the
 * settings object held here, which asks the dialog at the time of the call, and its progress
 * signal drives a label and a Cancel button of its own plus the shared progress bar. A maximum
 * above zero means running.
 */
#include "meter/ui/meterreadoutstatus.h"

#include "base/clock.h"
#include "devices/ui/configdevices.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>

#include <algorithm>

namespace kelvora {

int MeterReadoutStatus::DialogSettings::WheelLevel() const
{
    return m_dialog ? m_dialog->WheelLevel() : -1;
}

QDateTime MeterReadoutStatus::DialogSettings::RecordingEnd() const
{
    const QDateTime end = m_dialog ? m_dialog->RecordingEnd() : QDateTime();
    return end.isValid() ? end : Clock::now();
}

MeterReadoutStatus::MeterReadoutStatus(const MeterSources &sources, TConfigDevices &dialog, QStatusBar &statusBar,
                                       QProgressBar &progressBar, QObject *parent)
    : QObject(parent), m_settings(dialog)
{
    for (const auto &source : sources)
        if (source->hasReadout())
            follow(*source, statusBar, progressBar);
}

MeterReadoutStatus::~MeterReadoutStatus()
{
    // The sources hold a plain pointer to a member of this object, so it is taken back from those
    // still alive.
    for (const QPointer<MeterSource> &source : std::as_const(m_sources))
        if (source)
            source->setReadoutSettings(nullptr);
}

void MeterReadoutStatus::follow(MeterSource &source, QStatusBar &statusBar, QProgressBar &progressBar)
{
    source.setReadoutSettings(&m_settings);
    m_sources << &source;

    auto *text = new QLabel(&statusBar);
    text->setObjectName(QStringLiteral("MeterReadoutText"));
    text->hide();
    auto *cancel = new QPushButton(&statusBar);
    cancel->setObjectName(QStringLiteral("MeterReadoutCancelButton"));
    cancel->setText(QStringLiteral("Cancel"));
    cancel->setToolTip(QStringLiteral("Stop reading the meter"));
    cancel->setMaximumHeight(progressBar.maximumHeight() + 8);
    cancel->hide();
    statusBar.addPermanentWidget(text);
    statusBar.addPermanentWidget(cancel);

    MeterSource *s = &source;
    connect(cancel, &QPushButton::clicked, s, [s] { s->cancelReadout(); });
    QPointer<QProgressBar> bar(&progressBar);
    connect(s, &MeterSource::readoutProgress, text, [s, text, cancel, bar](int value, int maximum, int remaining) {
        const bool running = maximum > 0;
        if (!running)
            text->setMinimumWidth(0);
        text->setVisible(running);
        cancel->setVisible(running);
        if (bar) {
            // A QProgressBar with both ends at 0 shows a busy animation; at rest the range is
            // therefore 0 to 1 with value 0.
            bar->setMaximum(std::max(maximum, 1));
            bar->setValue(running ? value : 0);
        }
        if (!running)
            return;
        text->setText(s->readoutText(remaining));
        // The width grows but does not shrink during a readout, so a shorter time text does not
        // shift the neighbouring widgets: after 180 pixels, a text of 170 keeps 180.
        text->setMinimumWidth(std::max(text->minimumWidth(), text->sizeHint().width()));
    });
    connect(s, &MeterSource::readoutStored, this, &MeterReadoutStatus::readoutStored);
}

} // namespace kelvora
