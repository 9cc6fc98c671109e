#pragma once

#include "base/appenvironment.h"

#include <QObject>
#include <QTemporaryDir>

#include <memory>
#include <utility>

namespace kelvora {

class PtyPair;
class SimController;

// The built-in demonstration: a simulated controller with four samplers (a
// workshop, a canteen, an office and a loading bay) and two indicators on a
// pseudo-terminal that Kelvora opens as COM port 1. It runs on its own data
// folder, so demo data never mixes with real data.
//
// The controller holds the history that the demo's day files lack, up to a
// week back (today and the six days before), and hands it over as a
// controller does after the PC was away: a first start fills the week, a
// later one only what is still missing (the time since the demo last ran,
// and whatever an interrupted start did not receive).
class DemoNetwork : public QObject
{
    Q_OBJECT
public:
    explicit DemoNetwork(QObject *parent = nullptr);
    ~DemoNetwork() override;

    // Data folder of the demo for a program name ("<name>-demo").
    static AppEnvironment demoEnvironment(const QString &programName);

    static constexpr int kHistoryDays = 7;

    // Days of history to hold (0: none); before start().
    void setHistoryDays(int days) { m_historyDays = days; }

    // Prepares the folder (configuration, device file when missing) and
    // starts the simulated network. False when no pseudo-terminal is available.
    bool start(const AppEnvironment &env);

    // Spans of seconds [from, to) (since 1970, in time order) that the day
    // files in `dayFolder` lack for a sampler, from the start of the day
    // `days` - 1 days before `now` up to and including `now`. A day file that
    // cannot be read counts as missing; nothing stored is ever in a span.
    static constexpr int kMaxSpans = 5000;
    static QList<std::pair<qint64, qint64>> missingSpans(const QString &dayFolder, qint64 longAddress,
                                                        const QDateTime &now, int days);

    SimController *simulator() const { return m_sim.get(); }
    PtyPair *pty() const { return m_pty.get(); }

private:
    QTemporaryDir m_links;
    std::unique_ptr<PtyPair> m_pty;
    std::unique_ptr<SimController> m_sim;
    int m_historyDays = kHistoryDays;
};

} // namespace kelvora
