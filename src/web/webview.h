#pragma once

#include "outputs/output.h"
#include "base/secretstore.h"
#include "data/acceptedsample.h"
#include "web/httpserver.h"

#include <QDate>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QThreadPool>
#include <QTimer>

#include <memory>

namespace kelvora {

class AppShell;
class DayStore;
class DevicePanel;
class TDeviceManager;

// What the web view shows of the alarms, and its one write: acknowledging.
class WebAlarmSource
{
public:
    virtual ~WebAlarmSource() = default;
    // Active and unacknowledged episodes, newest first.
    virtual QJsonArray alarms() const = 0;
    // False, with the reason, when there is no such episode.
    virtual bool acknowledge(const QString &id, const QString &by, const QString &comment, QString *error) = 0;
};

// One report the web view asks for: made on a worker thread from what
// prepare() copied on the event loop.
class WebReportJob
{
public:
    virtual ~WebReportJob() = default;
    // The indicators of the device's day, named as the report's CSV
    // columns; empty with the reason when there are none.
    virtual QJsonObject indicators(QString *error) = 0;
    // The report of the day as PDF or CSV; empty with the reason.
    virtual QByteArray document(bool pdf, QString *error) = 0;
    // Asks a job under way to stop (the view is going).
    virtual void cancel() = 0;
};

// The day reports the web view hands out.
class WebReportSource
{
public:
    virtual ~WebReportSource() = default;
    // On the event loop: a job for a device's day (0: every sampler with
    // measurements that day), or null with the reason (an unknown device).
    virtual std::shared_ptr<WebReportJob> prepare(qint64 longAddress, const QDate &day, QString *error) = 0;
};

// The read-only web view: a JSON API, server-sent events and a few pages,
// for a browser on a phone or an office PC. Open on loopback; on any other
// address only with the access token, and then not at all without one.
class WebView : public QObject, public HttpHandler, public Output
{
    Q_OBJECT
public:
    static constexpr const char *kTokenVariable = "KELVORA_WEB_TOKEN";
    // Failed logins from one address before it waits (kLockoutSecs).
    static constexpr int kMaxFailures = 5;
    static constexpr int kLockoutSecs = 60;
    // Reports made at once; a further request is told to come back.
    static constexpr int kMaxReportJobs = 2;

    WebView(AppShell &shell, DevicePanel &panel, TDeviceManager &registry, DayStore &store,
            QObject *parent = nullptr);
    ~WebView() override;

    void setAlarmSource(WebAlarmSource *alarms) { m_alarms = alarms; }
    void setReportSource(WebReportSource *reports) { m_reports = reports; }

    // Starts as the configuration says (nothing when it is off); the token
    // comes from the environment or the credential store.
    QString outputName() const override { return QStringLiteral("web view"); }
    void start() override;
    void stop() override;
    void restart();
    // Keeps a new access token in the credential store, then restarts.
    void storeToken(const QString &token);
    bool isRunning() const { return m_server.isRunning(); }
    quint16 port() const { return m_server.port(); }
    int clients() const { return m_server.connections(); }
    int eventClients() const { return m_server.eventClients(); }

    HttpResponse handle(const HttpRequest &request) override;

    // Every accepted second: the live ones go to the event clients.
    void onSampleAccepted(const AcceptedSample &sample) override;
    // An alarm episode began, changed, ended or was acknowledged.
    void alarmChanged(const QJsonObject &episode);

    // Local time with its offset from UTC, e.g. 2026-11-04T10:00:00+01:00.
    static QString timeText(const QDateTime &t);
    static QString hexAddress(qint64 longAddress);

Q_SIGNALS:
    void listening(quint16 port);

private:
    struct Last
    {
        float laeq = 0.0f;
        float lcpeak = 0.0f;
        QDateTime time;
    };

    void listen(const QString &token);
    bool authorised(const HttpRequest &request, HttpResponse *refusal);
    HttpResponse page(const QString &name, const QByteArray &type) const;
    HttpResponse samplers() const;
    HttpResponse levels(qint64 address, const HttpRequest &request) const;
    HttpResponse chart(qint64 address, const HttpRequest &request) const;
    HttpResponse report(qint64 address, const HttpRequest &request);
    HttpResponse reportDocument(const QString &name, const HttpRequest &request);
    // Runs a report job on the worker and answers the request when it is done.
    HttpResponse runJob(const HttpRequest &request, qint64 address, const QDate &day, int kind);
    void finish(HttpResponse &response, const QByteArray &method) const;
    HttpResponse alarms() const;
    HttpResponse acknowledge(const QString &id, const HttpRequest &request);
    HttpResponse events();
    QJsonObject samplerJson(int position) const;
    // The overview's tiles as they are now, for the page itself (it shows
    // the levels before its script has run).
    QByteArray tilesHtml() const;
    int positionOf(qint64 address) const;
    bool parseAddress(const QString &hex, qint64 *address) const;
    void sendEvent(const QByteArray &name, const QJsonObject &data);
    static HttpResponse json(const QJsonDocument &doc, int status = 200);
    static HttpResponse error(int status, const QString &text);

    AppShell &m_shell;
    DevicePanel &m_panel;
    TDeviceManager &m_registry;
    DayStore &m_store;
    HttpServer m_server;
    WebAlarmSource *m_alarms = nullptr;
    WebReportSource *m_reports = nullptr;
    SecretStore m_secrets;
    QString m_token;
    bool m_needsToken = false;
    QHash<qint64, Last> m_last;
    struct Failures
    {
        int count = 0;
        qint64 since = 0;
    };
    QHash<QString, Failures> m_failures;
    QTimer m_keepAlive;
    // Reports are made here, one or two at a time, never on the event loop.
    QThreadPool m_workers;
    QList<std::shared_ptr<WebReportJob>> m_jobs;
};

} // namespace kelvora
