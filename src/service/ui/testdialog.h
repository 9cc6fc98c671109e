#pragma once

#include "service/testdevices.h"

#include <QDialog>

class QCheckBox;
class QLabel;
class QPushButton;

namespace kelvora {

class DIZI;
class DeviceDiscovery;
class DeviceFile;
class SimulatedIncomingData;

// A service window for trying the program without a full radio network:
// it writes test device files, announces simulated devices, sends single
// commands to the Com Controller and switches the simulated measurements.
class TTestDialog : public QDialog
{
    Q_OBJECT
public:
    TTestDialog(DeviceFile &deviceFile, DeviceDiscovery &discovery, DIZI &dizi, SimulatedIncomingData &simulated,
                QWidget *parent = nullptr);

    QPushButton *CreateXMLWith0Set = nullptr;
    QPushButton *CreateXMLWith4Set = nullptr;
    QPushButton *Create10SamplersXML = nullptr;
    QPushButton *NewAudioSamplerDevice = nullptr;
    QPushButton *NewALIDev = nullptr;
    QPushButton *DiscoverNet = nullptr;
    QPushButton *Button2 = nullptr; // "Get Time"
    QPushButton *Button3 = nullptr; // "Set Time"
    QPushButton *Ping = nullptr;
    QCheckBox *SimulateIncomingMeasDataCheckBox = nullptr;

    // The line under the buttons that says what the last command did.
    QString resultText() const;

Q_SIGNALS:
    // A test device file replaced the device file: registry and panel are
    // to be loaded from it again.
    void deviceFileWritten();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void writeDeviceFile(bool (*writer)(DeviceFile &), const QString &what);
    void announce(int type, const QString &what);
    void showResult(const QString &text);

    DeviceFile &m_deviceFile;
    DeviceDiscovery &m_discovery;
    DIZI &m_dizi;
    SimulatedIncomingData &m_simulated;
    SimulatedDevices m_devices;
    QLabel *m_result = nullptr;
};

} // namespace kelvora
