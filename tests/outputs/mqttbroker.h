#pragma once

// A mosquitto broker and subscribers for the MQTT tests: the broker runs on
// a free loopback port with a configuration written here; subscribers are
// mosquitto_sub processes printing "topic payload" lines.
#include <QByteArray>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QList>
#include <QPair>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <functional>

#include <pwd.h>
#include <unistd.h>

namespace kelvora::test {

inline int freeLoopbackPort()
{
    QTcpServer s;
    if (!s.listen(QHostAddress::LocalHost, 0))
        return 0;
    return s.serverPort();
}

class MosquittoBroker
{
public:
    // extraConfig: lines added to the listener (TLS files, passwords).
    MosquittoBroker(const QString &folder, QByteArray extraConfig = {}, int port = 0)
        : m_folder(folder), m_extra(std::move(extraConfig)), port(port ? port : freeLoopbackPort())
    {
        QDir().mkpath(folder + QStringLiteral("/db"));
        start();
    }
    ~MosquittoBroker() { stop(); }

    bool start()
    {
        QFile conf(m_folder + QStringLiteral("/mosquitto.conf"));
        if (!conf.open(QIODevice::WriteOnly))
            return false;
        // Started as root, the broker would drop to the "mosquitto" user,
        // who cannot read the test's folder: it stays the user it is.
        const passwd *pw = getpwuid(geteuid());
        QByteArray c = "user " + QByteArray(pw ? pw->pw_name : "root") + "\n"
                       "per_listener_settings false\n"
                       "persistence true\n"
                       "persistence_location " + QFile::encodeName(m_folder) + "/db/\n"
                       "log_dest stderr\nlog_type error\nlog_type warning\n"
                       "max_queued_messages 0\n"
                       "listener " + QByteArray::number(port) + " 127.0.0.1\n";
        if (!m_extra.contains("allow_anonymous"))
            c += "allow_anonymous true\n";
        c += m_extra;
        conf.write(c);
        conf.close();
        m_proc.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_proc.start(QStringLiteral("/usr/sbin/mosquitto"), {QStringLiteral("-c"), conf.fileName()});
        if (!m_proc.waitForStarted(10000))
            return false;
        // Ready once it accepts connections (a process, not a timer of ours).
        QDeadlineTimer by(20000);
        while (!by.hasExpired()) {
            QTcpSocket s;
            s.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
            if (s.waitForConnected(200))
                return true;
            if (m_proc.state() != QProcess::Running)
                return false;
            QTest::qWait(50);
        }
        return false;
    }
    // SIGTERM: the broker writes its persistent sessions and ends.
    void stop()
    {
        if (m_proc.state() == QProcess::NotRunning)
            return;
        m_proc.terminate();
        if (!m_proc.waitForFinished(10000)) {
            m_proc.kill();
            m_proc.waitForFinished(5000);
        }
    }
    bool running() const { return m_proc.state() == QProcess::Running; }

private:
    QString m_folder;
    QByteArray m_extra;
    QProcess m_proc;

public:
    int port = 0;
};

// mosquitto_sub: a persistent session when clientId is given.
class MqttSubscriber
{
public:
    MqttSubscriber(int port, const QString &topic, const QString &clientId = {}, QStringList extra = {})
    {
        QStringList args{QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"), QString::number(port),
                         QStringLiteral("-q"), QStringLiteral("1"), QStringLiteral("-v"), QStringLiteral("-t"), topic};
        if (!clientId.isEmpty())
            args << QStringLiteral("-c") << QStringLiteral("-i") << clientId;
        args << extra;
        m_proc.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_proc.start(QStringLiteral("mosquitto_sub"), args);
        m_proc.waitForStarted(10000);
    }
    ~MqttSubscriber()
    {
        m_proc.kill();
        m_proc.waitForFinished(5000);
    }
    // Every "topic payload" line so far.
    const QList<QPair<QByteArray, QByteArray>> &messages()
    {
        m_buffer += m_proc.readAllStandardOutput();
        int eol;
        while ((eol = static_cast<int>(m_buffer.indexOf('\n'))) >= 0) {
            const QByteArray line = m_buffer.left(eol);
            m_buffer.remove(0, eol + 1);
            const int sp = static_cast<int>(line.indexOf(' '));
            m_messages.append({line.left(sp), sp < 0 ? QByteArray() : line.mid(sp + 1)});
        }
        return m_messages;
    }
    QList<QByteArray> payloadsOf(const QByteArray &topic)
    {
        QList<QByteArray> out;
        for (const auto &m : messages())
            if (m.first == topic)
                out << m.second;
        return out;
    }
    // Waits (for the processes) until n messages of a topic arrived.
    // tick: what the test drives meanwhile (its timers).
    bool waitFor(const QByteArray &topic, int n, int ms = 20000, const std::function<void()> &tick = {})
    {
        QDeadlineTimer by(ms);
        while (!by.hasExpired()) {
            if (payloadsOf(topic).size() >= n)
                return true;
            if (tick)
                tick();
            QTest::qWait(5);
        }
        return payloadsOf(topic).size() >= n;
    }
    bool running() const { return m_proc.state() == QProcess::Running; }

private:
    QProcess m_proc;
    QByteArray m_buffer;
    QList<QPair<QByteArray, QByteArray>> m_messages;
};

} // namespace kelvora::test
