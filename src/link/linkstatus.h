#pragma once

#include "base/ttimer.h"

#include <QObject>
#include <QString>

namespace kelvora {

class AppEnvironment;

// The state of the link in one line, for the permanent field of the status
// bar: which port the Com Controller is on and whether it answers, how many
// samplers deliver and how many TCP clients listen; "searching" until a
// controller answers, and how long ago it was lost after a loss. The owner
// feeds the facts; textChanged fires only when the text itself changes.
class LinkStatus : public QObject
{
    Q_OBJECT
public:
    enum class State { Searching, Waiting, Connected, Lost };

    explicit LinkStatus(const AppEnvironment &env, QObject *parent = nullptr);

    // Device path of the open controller port; empty while none is open.
    void setPort(const QString &path);
    // The controller answered and the network is supervised, or it was lost.
    void setConnected(bool connected);
    // Panel places that received data within their silence time, of all places.
    void setSamplers(int live, int total);
    void setTcpClients(int count);
    // The state of another output (the MQTT broker) shown after the link's;
    // empty: none.
    void setBroker(const QString &text);

    const QString &text() const { return m_text; }
    State state() const;
    // Counts the time since the loss once a second; runs only while lost.
    TTimer &agoTimer() { return m_agoTimer; }
    // Stops the count (shutdown); the text stays as it is.
    void stop();

    // "mm:ss" under an hour, "h:mm:ss" from an hour on.
    static QString elapsedText(qint64 seconds);

Q_SIGNALS:
    void textChanged(const QString &text);

private:
    void update();
    QString compose() const;
    QString composeLink() const;

    // The texts, from the language file with English defaults.
    QString m_searching, m_waiting, m_connectedText, m_samplersLive, m_oneClient, m_clients, m_lost;

    QString m_port;
    QString m_lastPort; // the port the controller answered on, kept when it closes
    bool m_connected = false;
    bool m_lostKnown = false;
    qint64 m_lostAtSecs = 0;
    int m_live = 0;
    int m_total = 0;
    int m_tcpClients = 0;
    QString m_broker;
    QString m_text;
    TTimer m_agoTimer;
};

} // namespace kelvora
