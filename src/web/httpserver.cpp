/*
 * Runs a libmicrohttpd daemon on its own thread and has the requests answered on the thread of the
 * HttpServer object. access() gathers a request; answer() enters it in the pending table, suspends
 * its connection and queues process(), which stores the handler's response and resumes the
 * connection, so that answer() runs again and sends it. An event-stream response gets an
 * EventClient instead, whose backlog broadcast() fills and readEvents() drains. One mutex guards
 * the stopping flag, both tables and the backlogs. stop() must resume what is suspended before it
 * stops the daemon.
 */
#include "web/httpserver.h"

#include <QMetaObject>
#include <QPointer>

#include <microhttpd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>

namespace kelvora {

namespace {

// A request from its first line until its connection is done. Lives on the
// library's thread; the event loop reaches it only through the pending
// table, under the lock.
struct Connection
{
    // The queued call to process() carries this number and not a pointer, because completed() may
    // delete the Connection before the call runs.
    quint64 id = 0;
    MHD_Connection *connection = nullptr;
    HttpRequest request;
    qsizetype headerBytes = 0;
    bool bodyTooLarge = false;
    // Set when the request enters the pending table. A later call of answer() with ready still
    // false can then only come from stop().
    bool handedOver = false;
    bool ready = false;
    HttpResponse response;
};

// An event-stream client: what waits to be sent to it.
struct EventClient
{
    HttpServer::Impl *server = nullptr;
    MHD_Connection *connection = nullptr;
    QByteArray backlog;
    // True from the moment readEvents() parks the connection until someone resumes it, so that
    // broadcast() and stop() resume only what is parked.
    bool suspended = false;
    // Makes readEvents() end the stream. The entry stays in the table until freeEvents() removes
    // it, so broadcast() has to skip it.
    bool dropped = false;
};

} // namespace

// What both threads share. The static functions are the library's callbacks: readEvents() and
// freeEvents() get an EventClient as cls, the others this Impl.
struct HttpServer::Impl
{
    HttpServer *owner = nullptr;
    Options options;
    MHD_Daemon *daemon = nullptr;
    quint16 port = 0;

    // Not recursive, and completed(), readEvents() and freeEvents() take it: a library call that
    // may run or wait for one of them must be made without holding it.
    mutable std::mutex lock;
    bool stopping = false;
    quint64 nextId = 0;
    // The pointers are not owned. completed() erases the entry under the lock before it deletes
    // the Connection, so an entry found under the lock is alive.
    std::map<quint64, Connection *> pending;
    // Keyed by the raw pointer the library holds, so that freeEvents() can find the owning entry.
    std::map<EventClient *, std::unique_ptr<EventClient>> events;
    std::atomic<int> connections{0};
    // A running total: neither start() nor stop() sets it back.
    std::atomic<int> dropped{0};

    static MHD_Result access(void *cls, MHD_Connection *connection, const char *url, const char *method,
                             const char *version, const char *uploadData, size_t *uploadSize, void **context);
    static void completed(void *cls, MHD_Connection *connection, void **context, MHD_RequestTerminationCode code);
    static void notify(void *cls, MHD_Connection *connection, void **socketContext, MHD_ConnectionNotificationCode code);
    static ssize_t readEvents(void *cls, uint64_t pos, char *buf, size_t max);
    static void freeEvents(void *cls);

    MHD_Result answer(Connection *c);
};

namespace {

MHD_Result collectHeader(void *cls, MHD_ValueKind, const char *key, const char *value)
{
    auto *c = static_cast<Connection *>(cls);
    const qsizetype k = key ? static_cast<qsizetype>(std::strlen(key)) : 0;
    const qsizetype v = value ? static_cast<qsizetype>(std::strlen(value)) : 0;
    // Counted for every header, kept or not: Host with localhost:8080 adds 4 + 14 + 4 = 22.
    c->headerBytes += k + v + 4;
    if (!key || !value)
        return MHD_YES;
    // Header names are compared without regard to case, as HTTP asks. When a header is repeated,
    // the last value stays.
    if (qstricmp(key, "Authorization") == 0)
        c->request.authorization = QByteArray(value, v);
    else if (qstricmp(key, "Origin") == 0)
        c->request.origin = QByteArray(value, v);
    else if (qstricmp(key, "Host") == 0)
        c->request.host = QByteArray(value, v);
    return MHD_YES;
}

MHD_Result collectArgument(void *cls, MHD_ValueKind, const char *key, const char *value)
{
    auto *c = static_cast<Connection *>(cls);
    // Keeps the first 32 arguments and passes over the rest without an error. A key without a
    // value is kept with an empty string.
    if (key && c->request.query.queryItems().size() < 32)
        c->request.query.addQueryItem(QString::fromUtf8(key), value ? QString::fromUtf8(value) : QString());
    return MHD_YES;
}

MHD_Result queue(MHD_Connection *connection, const HttpResponse &r)
{
    // The body is copied, so r may be a temporary, as it is for the 431 and 413 answers.
    MHD_Response *response = MHD_create_response_from_buffer(static_cast<size_t>(r.body.size()),
                                                             const_cast<char *>(r.body.constData()),
                                                             MHD_RESPMEM_MUST_COPY);
    if (!response)
        return MHD_NO;
    MHD_add_response_header(response, "Content-Type", r.contentType.constData());
    for (const auto &h : r.headers)
        MHD_add_response_header(response, h.first.constData(), h.second.constData());
    const MHD_Result result = MHD_queue_response(connection, static_cast<unsigned>(r.status), response);
    // Gives up only this function's reference; the connection holds its own until the response is
    // sent.
    MHD_destroy_response(response);
    return result;
}

} // namespace

MHD_Result HttpServer::Impl::access(void *cls, MHD_Connection *connection, const char *url, const char *method,
                                    const char *, const char *uploadData, size_t *uploadSize, void **context)
{
    auto *self = static_cast<Impl *>(cls);
    auto *c = static_cast<Connection *>(*context);
    // The library calls access() several times for one request: first with an empty context, then
    // for each piece of the body, and at last with *uploadSize 0. The first call only collects
    // what is known before the body.
    if (!c) {
        c = new Connection;
        c->connection = connection;
        c->request.method = QByteArray(method);
        c->request.path = QString::fromUtf8(url);
        c->headerBytes = static_cast<qsizetype>(std::strlen(url)) + static_cast<qsizetype>(std::strlen(method));
        MHD_get_connection_values(connection, MHD_HEADER_KIND, collectHeader, c);
        MHD_get_connection_values(connection, MHD_GET_ARGUMENT_KIND, collectArgument, c);
        if (const MHD_ConnectionInfo *info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS))
            c->request.peer = QHostAddress(info->client_addr);
        {
            std::lock_guard<std::mutex> g(self->lock);
            // Numbers start at 1 and go on across restarts, so a process() call left over from an
            // earlier run cannot meet a newer request.
            c->id = ++self->nextId;
        }
        *context = c;
        return MHD_YES;
    }
    if (*uploadSize > 0) {
        // With 4000 bytes held, a piece of 200 would make 4200, over 4096: it is discarded and the
        // request marked. The upload is still read to its end, and answer() then sends the 413.
        if (c->request.body.size() + static_cast<qsizetype>(*uploadSize) > kMaxBody)
            c->bodyTooLarge = true;
        else
            c->request.body.append(uploadData, static_cast<qsizetype>(*uploadSize));
        *uploadSize = 0;
        return MHD_YES;
    }
    return self->answer(c);
}

// Runs on the library's thread, once when the request is complete and again after its connection
// was resumed, either by process() with a response or by stop() without one.
MHD_Result HttpServer::Impl::answer(Connection *c)
{
    if (c->ready) {
        if (!c->response.eventStream)
            return queue(c->connection, c->response);
        auto client = std::make_unique<EventClient>();
        client->server = this;
        client->connection = c->connection;
        client->backlog = c->response.body;
        EventClient *raw = client.get();
        {
            // The check and the entry share one lock, so stop() either finds this client in the
            // table or has it refused here.
            std::lock_guard<std::mutex> g(lock);
            if (stopping)
                return MHD_NO;
            events.emplace(raw, std::move(client));
        }
        // The length is unknown, so the stream lasts until readEvents() ends it or the client
        // goes; 4096 is the block size for its reads.
        MHD_Response *response = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 4096, readEvents, raw, freeEvents);
        if (!response) {
            std::lock_guard<std::mutex> g(lock);
            // Without a response nothing will call freeEvents(), so the entry is removed by hand.
            events.erase(raw);
            return MHD_NO;
        }
        // freeEvents runs when the response goes: it needs the server alive,
        // which stop() guarantees by stopping the library's thread first.
        MHD_add_response_header(response, "Content-Type", c->response.contentType.constData());
        for (const auto &h : c->response.headers)
            MHD_add_response_header(response, h.first.constData(), h.second.constData());
        const MHD_Result result = MHD_queue_response(c->connection, static_cast<unsigned>(c->response.status), response);
        // If queueing failed, this drops the last reference and freeEvents() runs at once, which
        // is why the lock must not be held here.
        MHD_destroy_response(response);
        return result;
    }
    if (c->handedOver)
        return MHD_NO; // resumed without an answer: the server stops
    if (c->headerBytes > kMaxHeaderBytes)
        return queue(c->connection, HttpResponse::text(431, "Request header fields too large"));
    if (c->bodyTooLarge)
        return queue(c->connection, HttpResponse::text(413, "Request body too large"));
    {
        // The entry and the suension form one step under the lock: neither process() nor stop()
        // can find the connection and resume it before it is suspended.
        std::lock_guard<std::mutex> g(lock);
        if (stopping)
            return MHD_NO;
        pending.emplace(c->id, c);
        c->handedOver = true;
        MHD_suspend_connection(c->connection);
    }
    const quint64 id = c->id;
    QPointer<HttpServer> server(owner);
    QMetaObject::invokeMethod(
        owner,
        [server, id] {
            if (server)
                server->process(id);
        },
        Qt::QueuedConnection);
    return MHD_YES;
}

// Runs at the end of a request, answered or broken off. Erasing an entry that process() or stop()
// has already taken out does nothing.
void HttpServer::Impl::completed(void *cls, MHD_Connection *, void **context, MHD_RequestTerminationCode)
{
    auto *self = static_cast<Impl *>(cls);
    auto *c = static_cast<Connection *>(*context);
    if (!c)
        return;
    {
        std::lock_guard<std::mutex> g(self->lock);
        self->pending.erase(c->id);
    }
    delete c;
    *context = nullptr;
}

void HttpServer::Impl::notify(void *cls, MHD_Connection *, void **, MHD_ConnectionNotificationCode code)
{
    auto *self = static_cast<Impl *>(cls);
    if (code == MHD_CONNECTION_NOTIFY_STARTED)
        ++self->connections;
    else if (code == MHD_CONNECTION_NOTIFY_CLOSED)
        --self->connections;
}

ssize_t HttpServer::Impl::readEvents(void *cls, uint64_t, char *buf, size_t max)
{
    auto *client = static_cast<EventClient *>(cls);
    std::lock_guard<std::mutex> g(client->server->lock);
    if (client->dropped || client->server->stopping)
        return MHD_CONTENT_READER_END_WITH_ERROR;
    if (client->backlog.isEmpty()) {
        // Nothing to send: parked until broadcast() has something.
        client->suspended = true;
        // Returning 0 without suspending would make the library ask again at once, over and over.
        MHD_suspend_connection(client->connection);
        return 0;
    }
    // With 10000 bytes waiting and room for 4096, 4096 go out now and 5904 wait for the next call.
    const size_t n = std::min(max, static_cast<size_t>(client->backlog.size()));
    std::memcpy(buf, client->backlog.constData(), n);
    client->backlog.remove(0, static_cast<qsizetype>(n));
    return static_cast<ssize_t>(n);
}

void HttpServer::Impl::freeEvents(void *cls)
{
    auto *client = static_cast<EventClient *>(cls);
    // Read before the erase, which destroys the client while the guard still needs the mutex.
    Impl *self = client->server;
    std::lock_guard<std::mutex> g(self->lock);
    self->events.erase(client);
}

HttpServer::HttpServer(HttpHandler &handler, QObject *parent)
    : QObject(parent), m_handler(handler), d(std::make_unique<Impl>())
{
    d->owner = this;
}

HttpServer::~HttpServer()
{
    stop();
}

bool HttpServer::start(const Options &options, QString *error)
{
    stop();
    d->options = options;
    // stop() leaves the flag set. No library thread runs at this point, so the lock is not needed.
    d->stopping = false;
    sockaddr_storage storage{};
    unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_ERROR_LOG;
    if (options.address.protocol() == QAbstractSocket::IPv6Protocol) {
        auto *a6 = reinterpret_cast<sockaddr_in6 *>(&storage);
        a6->sin6_family = AF_INET6;
        a6->sin6_port = htons(options.port);
        const Q_IPV6ADDR ip = options.address.toIPv6Address();
        std::memcpy(&a6->sin6_addr, ip.c, 16);
        flags |= MHD_USE_IPv6;
    } else if (options.address.protocol() == QAbstractSocket::IPv4Protocol) {
        auto *a4 = reinterpret_cast<sockaddr_in *>(&storage);
        a4->sin_family = AF_INET;
        a4->sin_port = htons(options.port);
        a4->sin_addr.s_addr = htonl(options.address.toIPv4Address());
    } else {
        *error = QStringLiteral("%1 is not an address to listen on").arg(options.address.toString());
        return false;
    }
    const bool tls = !options.certificatePem.isEmpty() && !options.keyPem.isEmpty();
    if (tls)
        flags |= MHD_USE_TLS;
    // The library keeps pointers to the certificate and key while it runs.
    const unsigned maxClients = static_cast<unsigned>(std::max(1, options.maxClients));
    // For the library a timeout of 0 means none, so 0 and negative values become 1 second.
    const unsigned timeout = static_cast<unsigned>(std::max(1, options.idleTimeoutSecs));
    // Cleared so that a value found after a failure comes from this start.
    errno = 0;
    if (tls) {
        d->daemon = MHD_start_daemon(flags, options.port, nullptr, nullptr, &Impl::access, d.get(),
                                     MHD_OPTION_SOCK_ADDR, reinterpret_cast<sockaddr *>(&storage),
                                     MHD_OPTION_CONNECTION_LIMIT, maxClients,
                                     MHD_OPTION_CONNECTION_TIMEOUT, timeout,
                                     MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<size_t>(4 * kMaxHeaderBytes),
                                     MHD_OPTION_NOTIFY_COMPLETED, &Impl::completed, d.get(),
                                     MHD_OPTION_NOTIFY_CONNECTION, &Impl::notify, d.get(),
                                     MHD_OPTION_HTTPS_MEM_CERT, d->options.certificatePem.constData(),
                                     MHD_OPTION_HTTPS_MEM_KEY, d->options.keyPem.constData(),
                                     MHD_OPTION_END);
    } else {
        d->daemon = MHD_start_daemon(flags, options.port, nullptr, nullptr, &Impl::access, d.get(),
                                     MHD_OPTION_SOCK_ADDR, reinterpret_cast<sockaddr *>(&storage),
                                     MHD_OPTION_CONNECTION_LIMIT, maxClients,
                                     MHD_OPTION_CONNECTION_TIMEOUT, timeout,
                                     MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<size_t>(4 * kMaxHeaderBytes),
                                     MHD_OPTION_NOTIFY_COMPLETED, &Impl::completed, d.get(),
                                     MHD_OPTION_NOTIFY_CONNECTION, &Impl::notify, d.get(),
                                     MHD_OPTION_END);
    }
    if (!d->daemon) {
        const int err = errno;
        *error = QStringLiteral("cannot listen on %1 port %2%3")
                     .arg(options.address.toString())
                     .arg(options.port)
                     .arg(err ? QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(err))
                              : tls ? QStringLiteral(" (is the certificate and key pair valid?)") : QString());
        return false;
    }
    const MHD_DaemonInfo *info = MHD_get_daemon_info(d->daemon, MHD_DAEMON_INFO_BIND_PORT);
    d->port = info ? info->port : options.port;
    return true;
}

void HttpServer::stop()
{
    if (!d->daemon)
        return;
    {
        // Every parked connection is let go, so that the library's thread
        // can close them all.
        std::lock_guard<std::mutex> g(d->lock);
        // Set before anything is resumed, so that answer() and readEvents() refuse to go on when
        // the library calls them again.
        d->stopping = true;
        for (auto &p : d->pending)
            MHD_resume_connection(p.second->connection);
        // A process() call whose handler is still at work then finds no entry and does not resume
        // the connection a second time.
        d->pending.clear();
        for (auto &e : d->events) {
            e.second->dropped = true;
            if (e.second->suspended) {
                e.second->suspended = false;
                MHD_resume_connection(e.second->connection);
            }
        }
    }
    // Called without the lock: it waits for the library's thread, whose callbacks need the lock to
    // finish.
    MHD_stop_daemon(d->daemon);
    d->daemon = nullptr;
    d->port = 0;
    std::lock_guard<std::mutex> g(d->lock);
    d->events.clear();
}

bool HttpServer::isRunning() const
{
    return d->daemon != nullptr;
}

quint16 HttpServer::port() const
{
    return d->port;
}

int HttpServer::connections() const
{
    return d->connections.load();
}

int HttpServer::droppedClients() const
{
    return d->dropped.load();
}

int HttpServer::eventClients() const
{
    std::lock_guard<std::mutex> g(d->lock);
    // Includes dropped clients whose response the library has not yet freed.
    return static_cast<int>(d->events.size());
}

void HttpServer::process(quint64 id)
{
    HttpRequest request;
    {
        std::lock_guard<std::mutex> g(d->lock);
        auto it = d->pending.find(id);
        if (it == d->pending.end())
            return;
        // Copied, because the client may vanish and its Connection be deleted while the handler
        // runs.
        request = it->second->request;
    }
    // Called without the lock, so a handler may itself use broadcast() or eventClients(). The
    // entry has to be looked up again afterwards.
    HttpResponse response = m_handler.handle(request);
    std::lock_guard<std::mutex> g(d->lock);
    auto it = d->pending.find(id);
    if (it == d->pending.end())
        return;
    Connection *c = it->second;
    c->response = std::move(response);
    c->ready = true;
    // Taken out before the resume, so that stop() cannot resume the same connection again.
    d->pending.erase(it);
    MHD_resume_connection(c->connection);
}

void HttpServer::broadcast(const QByteArray &event)
{
    std::lock_guard<std::mutex> g(d->lock);
    for (auto &e : d->events) {
        EventClient *client = e.second.get();
        if (client->dropped)
            continue;
        // With the default limit of 262144 and 262000 bytes waiting, an event of 144 still fits
        // and one of 145 drops the client. An event larger than the limit drops even a client with
        // nothing waiting.
        if (client->backlog.size() + event.size() > d->options.maxEventBacklog) {
            // It does not read: it goes, rather than its backlog growing.
            client->dropped = true;
            client->backlog.clear();
            ++d->dropped;
        } else {
            client->backlog.append(event);
        }
        // A dropped client is resumed as well: only then does readEvents() run and end its stream.
        if (client->suspended) {
            client->suspended = false;
            MHD_resume_connection(client->connection);
        }
    }
}

} // namespace kelvora
