#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

namespace kelvora {

// A repeating timer with the semantics the rest of the program relies on:
//  - enabling a timer that already runs does not restart its count;
//  - changing the interval of a running timer restarts its count;
//  - one handler per timer, called on every tick while enabled;
//  - a timer does not fire again while its own handler runs (as the
//    platform's timers do when the handler runs a nested event loop).
// In manual mode (tests) no real timer ever runs; the test calls fire().
class TTimer : public QObject
{
    Q_OBJECT
public:
    TTimer(const QString &name, int intervalMs, bool enabled, QObject *parent = nullptr);
    ~TTimer() override;

    void setOnTimer(std::function<void()> handler) { m_handler = std::move(handler); }

    void setEnabled(bool on);
    bool enabled() const { return m_enabled; }

    void setInterval(int ms);
    int interval() const { return m_interval; }

    const QString &name() const { return m_name; }

    // Runs the handler as one elapsed interval would. Returns false (and does
    // nothing) while the timer is disabled or its handler is running.
    bool fire();

    // Process-wide switch for deterministic tests: no QTimer is started.
    static void setManualMode(bool manual);
    static bool manualMode();

    // Manual mode: lets the given time pass for every enabled timer, firing
    // each one as often as its interval fits, in creation order. A timer's
    // count starts when it is enabled and when its interval changes.
    static void advanceManual(int ms);
    int manualElapsed() const { return m_elapsed; }

private:
    void syncTimer();

    QString m_name;
    int m_interval;
    bool m_enabled;
    QTimer m_timer;
    std::function<void()> m_handler;
    int m_elapsed = 0;
    bool m_firing = false;
};

} // namespace kelvora
