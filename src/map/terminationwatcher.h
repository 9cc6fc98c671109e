#pragma once

#include <QObject>

class QSocketNotifier;

namespace kelvora::map {

// Turns SIGTERM and SIGINT into a Qt signal on the GUI thread. Kelvora asks
// the map it started to end with SIGTERM; the map then closes its window as
// the user would, so positions and window geometry are kept.
class TerminationWatcher : public QObject
{
    Q_OBJECT
public:
    explicit TerminationWatcher(QObject *parent = nullptr);
    ~TerminationWatcher() override;

Q_SIGNALS:
    void terminationRequested();

private:
    QSocketNotifier *m_notifier = nullptr;
};

} // namespace kelvora::map
