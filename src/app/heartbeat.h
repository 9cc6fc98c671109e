#pragma once

#include "base/ttimer.h"
#include "data/acceptedsample.h"
#include "outputs/output.h"

#include <QObject>

namespace kelvora {

class MainCore;

// A line in the event log every quarter of an hour that says the program is
// alive and what it does (the controller's state, samplers live, seconds
// stored since the last line, clients of the TCP server and the web view,
// the journal's size), and one at every change of the controller's state:
// on a box without a screen the log is what a person reads.
class Heartbeat : public QObject, public Output
{
    Q_OBJECT
public:
    static constexpr int kIntervalMs = 15 * 60 * 1000;

    explicit Heartbeat(MainCore &core, QObject *parent = nullptr);

    TTimer HeartbeatTimer;
    QString outputName() const override { return QStringLiteral("heartbeat"); }
    void start() override { HeartbeatTimer.setEnabled(true); }
    void stop() override { HeartbeatTimer.setEnabled(false); }
    void onSampleAccepted(const AcceptedSample &sample) override;
    void controllerChanged(bool connected);
    // The line as it is written now.
    QString line() const;
    void beat();

private:
    MainCore &m_core;
    bool m_connected = false;
    qint64 m_stored = 0;
};

} // namespace kelvora
