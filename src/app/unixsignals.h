#pragma once

#include <QObject>

class QSocketNotifier;

namespace kelvora {

// Turns SIGTERM and SIGINT into a signal on the GUI thread, so that a logout
// or a kill closes the program as File/Exit does.
class UnixSignalWatcher : public QObject
{
    Q_OBJECT
public:
    explicit UnixSignalWatcher(QObject *parent = nullptr);
    ~UnixSignalWatcher() override;

Q_SIGNALS:
    void terminationRequested(int signalNumber);

private:
    QSocketNotifier *m_notifier = nullptr;
};

} // namespace kelvora
