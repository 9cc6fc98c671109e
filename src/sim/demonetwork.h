#pragma once

#include "base/appenvironment.h"

#include <QObject>
#include <QTemporaryDir>

#include <memory>

namespace kelvora {

class PtyPair;
class SimController;

// The built-in demonstration: a simulated controller with four samplers and
// two indicators on a pseudo-terminal that Kelvora opens as COM port 1. It
// runs on its own data folder, so demo data never mixes with real data.
class DemoNetwork : public QObject
{
    Q_OBJECT
public:
    explicit DemoNetwork(QObject *parent = nullptr);
    ~DemoNetwork() override;

    // Data folder of the demo for a program name ("<name>-demo").
    static AppEnvironment demoEnvironment(const QString &programName);

    // Prepares the folder (configuration, device file when missing) and
    // starts the simulated network. False when no pseudo-terminal is available.
    bool start(const AppEnvironment &env);

    SimController *simulator() const { return m_sim.get(); }
    PtyPair *pty() const { return m_pty.get(); }

private:
    QTemporaryDir m_links;
    std::unique_ptr<PtyPair> m_pty;
    std::unique_ptr<SimController> m_sim;
};

} // namespace kelvora
