#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QUrlQuery>

#include <memory>

namespace kelvora {

// One request as the handler sees it: the path is decoded, the body is
// bounded (kMaxBody).
struct HttpRequest
{
    QByteArray method;
    QString path;
    QUrlQuery query;
    QByteArray authorization;
    QByteArray origin;
    QByteArray host;
    QHostAddress peer;
    QByteArray body;
};

struct HttpResponse
{
    int status = 200;
    QByteArray contentType = "application/json; charset=utf-8";
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;
    // The connection stays open and receives what broadcast() sends
    // (server-sent events); body is sent first.
    bool eventStream = false;

    static HttpResponse text(int status, const QByteArray &text)
    {
        HttpResponse r;
        r.status = status;
        r.contentType = "text/plain; charset=utf-8";
        r.body = text + '\n';
        return r;
    }
};

// Answers requests on the thread the server lives on (the event loop's);
// a handler must answer at once and never wait.
class HttpHandler
{
public:
    virtual ~HttpHandler() = default;
    virtual HttpResponse handle(const HttpRequest &request) = 0;
};

// An HTTP/1.1 server on libmicrohttpd. Its sockets are served by the
// library's own thread (epoll), so a slow, idle or vanished client costs no
// time of the event loop; each parsed request is handed to the handler on
// the event loop while its connection is suspended, and the answer goes
// back to the library's thread. Request line and headers are bounded
// (kMaxHeaderBytes), the connections counted (maxClients) and idle ones
// closed (idleTimeoutSecs). Event-stream clients each have a bounded
// backlog: one that does not read is dropped, not buffered for.
class HttpServer : public QObject
{
    Q_OBJECT
public:
    static constexpr int kMaxHeaderBytes = 8192;
    static constexpr int kMaxBody = 4096;

    struct Options
    {
        QHostAddress address = QHostAddress::LocalHost;
        quint16 port = 0;
        int maxClients = 64;
        int idleTimeoutSecs = 30;
        // Both set: HTTPS with this certificate (chain) and key, in PEM.
        QByteArray certificatePem;
        QByteArray keyPem;
        qsizetype maxEventBacklog = 256 * 1024;
    };

    explicit HttpServer(HttpHandler &handler, QObject *parent = nullptr);
    ~HttpServer() override;

    // False, with the reason in *error, when the server cannot listen.
    bool start(const Options &options, QString *error);
    void stop();
    bool isRunning() const;
    // The port it listens on (the one chosen when 0 was asked for).
    quint16 port() const;

    // Sends one event (already in the event-stream format) to every
    // event-stream client.
    void broadcast(const QByteArray &event);
    int eventClients() const;
    int connections() const;
    // Event-stream clients dropped because they did not read.
    int droppedClients() const;

    struct Impl;

private:
    void process(quint64 id);

    HttpHandler &m_handler;
    std::unique_ptr<Impl> d;
};

} // namespace kelvora
