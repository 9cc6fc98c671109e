/*
 * Serves the panel's samplers, levels, charts, reports and alarms over HTTP and pushes changes to
 * open browsers as server-sent events. start() fetches the access token and listen() then opens
 * the server; handle() checks the method, asks authorised(), routes by path and lets finish() add
 * the common headers. Reports go through runJob() to a thread pool and are completed later by
 * request id. onSampleAccepted() keeps the latest levels in m_last, which samplerJson() joins with
 * the panel, the registry and the day cache for pages, API and events alike. Workers post back to
 * this object, so stop() has to wait for them before it goes.
 */
#include "web/webview.h"

#include "base/appshell.h"
#include "base/clock.h"
#include "data/daystore.h"
#include "data/daytime.h"
#include "devices/devicemanager.h"
#include "devices/devicepanel.h"
#include "devices/longaddress.h"
#include "web/webkeys.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonDocument>
#include <QPointer>


#include <cmath>

namespace kelvora {

namespace {

// Sent with the pages, the API answers and the chart alike. Scripts and styles must come from this
// server as files, so an inline script or style block added to a page would not run or apply. The
// chart gets by because it uses SVG presentation attributes.
const QByteArray kSecurityPolicy = "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
                                   "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// Equal without telling by its time where the first difference is, or how
// long the secret is.
bool sameSecret(const QByteArray &given, const QByteArray &secret)
{
    // Both hashes are 32 bytes long whatever the inputs are, so the loop below takes the same
    // number of steps for a short guess as for a long one. It collects the differences with OR and
    // does not leave early.
    const QByteArray a = QCryptographicHash::hash(given, QCryptographicHash::Sha256);
    const QByteArray b = QCryptographicHash::hash(secret, QCryptographicHash::Sha256);
    unsigned char diff = 0;
    for (int i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// Takes the token out of an Authorization header of the form "Bearer token" or "Basic base64". The
// scheme is compared in lower case. Anything else, including a header without a space, gives an
// empty result, which authorised() then compares like a wrong token.
QByteArray presentedToken(const QByteArray &authorization)
{
    const QByteArray a = authorization.trimmed();
    const int space = a.indexOf(' ');
    if (space <= 0)
        return {};
    const QByteArray scheme = a.left(space).toLower();
    const QByteArray value = a.mid(space + 1).trimmed();
    if (scheme == "bearer")
        return value;
    if (scheme == "basic") {
        const auto decoded = QByteArray::fromBase64Encoding(value, QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            return {};
        // Any user name: the password is the token.
        const int colon = decoded.decoded.indexOf(':');
        // Splits at the first colon, so a token may contain colons itself: from "anna:x:y" the
        // token is "x:y". Without a colon there is no password and the result is empty.
        return colon < 0 ? QByteArray() : decoded.decoded.mid(colon + 1);
    }
    return {};
}

// Zero, negative and NaN levels mean no value here and become null, since JSON has no NaN. Others
// are rounded to one decimal: 64.26 gives 642.6, then 643, then 64.3.
QJsonValue level(float v)
{
    return v > 0.0f ? QJsonValue(std::round(v * 10.0) / 10.0) : QJsonValue(QJsonValue::Null);
}

// The same rule as level(), written straight into text for the answers that are put together by
// hand. The two must stay alike, or the same sample would read differently in a list and in an
// event.
void appendLevel(QByteArray &out, float v)
{
    if (v > 0.0f)
        out += QByteArray::number(std::round(v * 10.0) / 10.0, 'f', 1);
    else
        out += "null";
}

// Gives the second of the day, so 01:02:03 becomes 3723. On bad text *second is left as it was,
// and levels() relies on its defaults for times that are not given at all.
bool parseTime(const QString &text, int *second)
{
    const QTime t = QTime::fromString(text, QStringLiteral("HH:mm:ss"));
    if (!t.isValid())
        return false;
    *second = t.msecsSinceStartOfDay() / 1000;
    return true;
}

// The order of the tests decides: a sampler with both limits at 0 is blue even when it is quiet,
// and a quiet one with a limit is grey whatever alarm colour it last had. Green is what remains
// for a live sampler that is neither red nor yellow.
QString colourName(const TPanelDevice &pl, bool live)
{
    if (pl.alarmLow == 0 && pl.alarmHigh == 0)
        return QStringLiteral("blue");
    if (!live)
        return QStringLiteral("grey");
    if (pl.colour == earcolour::Red)
        return QStringLiteral("red");
    if (pl.colour == earcolour::Yellow)
        return QStringLiteral("yellow");
    return QStringLiteral("green");
}

} // namespace

WebView::WebView(AppShell &shell, DevicePanel &panel, TDeviceManager &registry, DayStore &store, QObject *parent)
    : QObject(parent), m_shell(shell), m_panel(panel), m_registry(registry), m_store(store), m_server(*this),
      m_secrets(kTokenVariable, this)
{
    // A comment line now and then: a browser that went away is noticed, and
    // proxies keep the stream open.
    m_workers.setMaxThreadCount(kMaxReportJobs);
    m_keepAlive.setInterval(15000);
    connect(&m_keepAlive, &QTimer::timeout, this, [this] { m_server.broadcast(": keep-alive\n\n"); });
    // A rebuilt list can change names and places, so the full state of each sampler is sent again.
    // The browser gets one "device" event per sampler, not one for the list.
    connect(&m_panel, &DevicePanel::listsRebuilt, this, [this] {
        for (int p = 0; p < m_panel.NumOfDevOnPanel(); ++p)
            sendEvent("device", samplerJson(p));
    });
    connect(&m_panel, &DevicePanel::liveChanged, this, [this] {
        // sendEvent() makes the same test, but by then samplerJson() has been built for each
        // sampler. Asking first spares that work when nobody is listening.
        if (m_server.eventClients() == 0)
            return;
        for (int p = 0; p < m_panel.NumOfDevOnPanel(); ++p)
            sendEvent("device", samplerJson(p));
    });
}

WebView::~WebView()
{
    stop();
}

// Writes local time with its UTC offset, which keeps the two passes of the repeated autumn hour
// apart. An offset of -12600 seconds gives 210 minutes and so "-03:30"; the sign is taken from the
// offset itself, as the minutes are made positive first.
QString WebView::timeText(const QDateTime &t)
{
    const int offset = t.offsetFromUtc();
    const int m = std::abs(offset) / 60;
    return t.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"))
           + QStringLiteral("%1%2:%3")
                 .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
                 .arg(m / 60, 2, 10, QLatin1Char('0'))
                 .arg(m % 60, 2, 10, QLatin1Char('0'));
}

// Sixteen lower-case hex digits with leading zeros. The cast to unsigned keeps a negative address
// from being printed with a minus sign; parseAddress() is the way back.
QString WebView::hexAddress(qint64 longAddress)
{
    return QStringLiteral("%1").arg(static_cast<quint64>(longAddress), 16, 16, QLatin1Char('0'));
}

// Returns before the server listens: the token arrives in a callback, and listen() does the rest
// there. Being switched off in the settings is silent, while an unusable address is logged.
void WebView::start()
{
    const Config &c = m_shell.config();
    if (!c.read(cfg::WebEnabled))
        return;
    const QHostAddress address(c.read(cfg::WebListenAddress).trimmed());
    if (address.isNull()) {
        m_shell.WriteLog(QStringLiteral("Web view not started: \"%1\" is not an address to listen on")
                             .arg(c.read(cfg::WebListenAddress)));
        return;
    }
    // Has to be set before the token is read, because listen() and authorised() decide by it. An
    // address that means all interfaces is not loopback and so needs a token.
    m_needsToken = !address.isLoopback();
    m_secrets.read(QStringLiteral("web:token"), this,
                   [this](bool found, const QString &token, const QString &) { listen(found ? token : QString()); });
}

// Opens the server with the settings as they are now, or logs one reason and leaves it closed. An
// empty token is accepted on a loopback address: reading then works without one, and authorised()
// refuses to acknowledge alarms.
void WebView::listen(const QString &token)
{
    const Config &c = m_shell.config();
    m_token = token;
    HttpServer::Options o;
    o.address = QHostAddress(c.read(cfg::WebListenAddress).trimmed());
    // Out-of-range settings are pulled to the nearest limit instead of stopping the start, so a
    // port of 70000 becomes 65535 and a client limit of 0 becomes 1.
    o.port = static_cast<quint16>(std::clamp(c.read(cfg::WebPort), 0, 65535));
    o.maxClients = std::clamp(c.read(cfg::WebMaxClients), 1, 4096);
    o.idleTimeoutSecs = std::clamp(c.read(cfg::WebIdleTimeout), 1, 3600);
    if (m_needsToken && m_token.isEmpty()) {
        m_shell.WriteLog(QStringLiteral("Web view not started: it is to listen on %1, beyond this computer, and "
                                        "there is no access token (set %2 or store one in the credential store)")
                             .arg(o.address.toString(), QString::fromLatin1(kTokenVariable)));
        return;
    }
    const QString certFile = c.read(cfg::WebCertFile).trimmed();
    const QString keyFile = c.read(cfg::WebKeyFile).trimmed();
    // One of the two settings alone is an error and not a reason to fall back to HTTP, so that a
    // half-finished HTTPS setup does not end up serving plain text.
    if (!certFile.isEmpty() || !keyFile.isEmpty()) {
        QFile cert(certFile);
        QFile key(keyFile);
        if (certFile.isEmpty() || keyFile.isEmpty() || !cert.open(QIODevice::ReadOnly)
            || !key.open(QIODevice::ReadOnly)) {
            m_shell.WriteLog(QStringLiteral("Web view not started: HTTPS needs both CertFile and KeyFile, readable (%1)")
                                 .arg(certFile.isEmpty() || keyFile.isEmpty()
                                          ? QStringLiteral("one of them is not set")
                                          : (cert.isOpen() ? key.errorString() : cert.errorString())));
            return;
        }
        // Reads at most 1 MiB of each file, which bounds the memory if a setting points at some
        // large file.
        o.certificatePem = cert.read(1 << 20);
        o.keyPem = key.read(1 << 20);
    }
    QString error;
    if (!m_server.start(o, &error)) {
        m_shell.WriteLog(QStringLiteral("Web view not started: ") + error);
        return;
    }
    m_keepAlive.start();
    m_shell.WriteLog(QStringLiteral("Web view listening on %1://%2:%3/%4")
                         .arg(o.certificatePem.isEmpty() ? QStringLiteral("http") : QStringLiteral("https"))
                         .arg(o.address.protocol() == QAbstractSocket::IPv6Protocol
                                  ? QLatin1Char('[') + o.address.toString() + QLatin1Char(']')
                                  : o.address.toString())
                         .arg(m_server.port())
                         .arg(m_needsToken ? QStringLiteral(" (access token required)") : QString()));
    Q_EMIT listening(m_server.port());
}

// The order matters. The server stops first, so that it brings no new jobs; the jobs are then told
// to cancel, which shortens the wait for the pool. After waitForDone() no worker is left that
// could post to this object, and the list can be emptied.
void WebView::stop()
{
    m_keepAlive.stop();
    m_server.stop();
    for (const auto &job : std::as_const(m_jobs))
        job->cancel();
    m_workers.waitForDone();
    m_jobs.clear();
}

void WebView::restart()
{
    stop();
    start();
}

void WebView::storeToken(const QString &token)
{
    m_secrets.write(QStringLiteral("web:token"), token, this, [this](bool ok, const QString &error) {
        if (!ok)
            m_shell.WriteLog(QStringLiteral("Web view: the access token could not be stored: ") + error);
        // Restarts after a failed write too. start() reads the token from the store again, so the
        // view runs with what is really stored and not with the text passed in.
        restart();
    });
}

HttpResponse WebView::json(const QJsonDocument &doc, int status)
{
    HttpResponse r;
    r.status = status;
    r.body = doc.toJson(QJsonDocument::Compact);
    return r;
}

// The shape of all refusals made here: an object with the single key "error". It uses no member
// state, which lets the workers in runJob() call it as well.
HttpResponse WebView::error(int status, const QString &text)
{
    return json(QJsonDocument(QJsonObject{{QStringLiteral("error"), text}}), status);
}

// Decides whether a request may go on, and fills in the refusal if not. The steps run from cheap
// to costly: origin, whether a token is needed at all, lockout of the peer, then the comparison.
// Reading on loopback passes without a token, while a POST needs one everywhere.
bool WebView::authorised(const HttpRequest &request, HttpResponse *refusal)
{
    const bool writing = request.method == "POST";
    if (writing && !request.origin.isEmpty()) {
        // A page of another site must not make a browser acknowledge alarms.
        const QByteArray origin = request.origin.mid(request.origin.indexOf("://") + 3);
        if (request.origin.indexOf("://") < 0 || origin != request.host) {
            *refusal = error(403, QStringLiteral("cross-site requests are refused"));
            return false;
        }
    }
    if (!m_needsToken && !writing)
        return true;
    if (m_token.isEmpty()) {
        *refusal = error(403, QStringLiteral("acknowledging needs an access token (%1)")
                                  .arg(QString::fromLatin1(kTokenVariable)));
        return false;
    }
    const QString peer = request.peer.toString();
    const qint64 now = Clock::nowSecs();
    Failures &f = m_failures[peer];
    // The window is fixed: it starts with the first request after the old one ran out, and later
    // failures do not extend it. Once kLockoutSecs have passed, the count begins again at 0.
    if (now - f.since >= kLockoutSecs)
        f = Failures{0, now};
    // Comes before the token is looked at, so even the right token is refused until the window
    // ends. Retry-After gives what is left: 20 seconds into the window it is kLockoutSecs minus
    // 20.
    if (f.count >= kMaxFailures) {
        *refusal = error(429, QStringLiteral("too many failed logins from this address; try again in a minute"));
        refusal->headers.emplaceBack(QByteArray("Retry-After"), QByteArray(QByteArray::number(kLockoutSecs - (now - f.since))));
        return false;
    }
    // A match wipes the peer's earlier failures. The test for an empty header keeps a request
    // without credentials from passing on the comparison alone.
    if (sameSecret(presentedToken(request.authorization), m_token.toUtf8()) && !request.authorization.isEmpty()) {
        m_failures.remove(peer);
        return true;
    }
    // A browser's first request carries no credentials and is answered with 401 to make it ask for
    // them, so this is not counted as a failed login. The count must be raised before the clear()
    // below, which would leave f referring to a removed entry.
    if (!request.authorization.isEmpty())
        ++f.count;
    // Bounded: the addresses that failed lately only.
    if (m_failures.size() > 10000)
        m_failures.clear();
    *refusal = error(401, QStringLiteral("access token required"));
    // Makes a browser show its login box; what is typed there as the password comes back through
    // the "basic" branch of presentedToken().
    refusal->headers.emplaceBack(QByteArray("WWW-Authenticate"), QByteArray("Basic realm=\"Kelvora\", charset=\"UTF-8\""));
    return false;
}

// Runs the method tests first, then the login, then the routing, so an unknown path is answered
// with 404 only to someone who may read at all. HEAD takes the same branches as GET and loses its
// body in finish().
HttpResponse WebView::handle(const HttpRequest &request)
{
    HttpResponse r;
    const QByteArray &m = request.method;
    if (m != "GET" && m != "HEAD" && m != "POST") {
        r = error(405, QStringLiteral("method not allowed"));
        r.headers.emplaceBack(QByteArray("Allow"), QByteArray("GET, HEAD, POST"));
    } else if (m == "POST" && !request.path.startsWith(QLatin1String("/api/alarms/"))) {
        r = error(405, QStringLiteral("only acknowledging an alarm is a POST"));
        r.headers.emplaceBack(QByteArray("Allow"), QByteArray("GET, HEAD"));
    } else if (authorised(request, &r)) {
        const QStringList parts = request.path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        const QString path = request.path;
        // The default for whatever falls through below, such as /sampler/ with a bad address or an
        // unknown name behind a valid one. A new route only has to overwrite r when it matches.
        r = error(404, QStringLiteral("not found"));
        qint64 address = 0;
        if (m == "POST") {
            // /api/alarms/7/acknowledge splits into four parts, with the alarm id as parts[2]. The
            // id is passed on as text and is not checked here.
            if (parts.size() == 4 && parts[0] == QLatin1String("api") && parts[1] == QLatin1String("alarms")
                && parts[3] == QLatin1String("acknowledge"))
                r = acknowledge(parts[2], request);
            else
                r = error(405, QStringLiteral("only acknowledging an alarm is a POST"));
        } else if (path == QLatin1String("/")) {
            r = page(QStringLiteral("index.html"), "text/html; charset=utf-8");
        } else if (path == QLatin1String("/alarms")) {
            r = page(QStringLiteral("alarms.html"), "text/html; charset=utf-8");
        } else if (path == QLatin1String("/reports")) {
            r = page(QStringLiteral("reports.html"), "text/html; charset=utf-8");
        } else if (path == QLatin1String("/static/app.js")) {
            r = page(QStringLiteral("app.js"), "text/javascript; charset=utf-8");
        } else if (path == QLatin1String("/static/style.css")) {
            r = page(QStringLiteral("style.css"), "text/css; charset=utf-8");
        } else if (path == QLatin1String("/static/icon.svg") || path == QLatin1String("/favicon.ico")) {
            r = page(QStringLiteral("icon.svg"), "image/svg+xml");
        } else if (parts.size() == 2 && parts[0] == QLatin1String("sampler")) {
            if (parseAddress(parts[1], &address))
                r = page(QStringLiteral("sampler.html"), "text/html; charset=utf-8");
        } else if (path == QLatin1String("/api/samplers")) {
            r = samplers();
        } else if (parts.size() == 4 && parts[0] == QLatin1String("api") && parts[1] == QLatin1String("samplers")) {
            if (!parseAddress(parts[2], &address))
                r = error(404, QStringLiteral("no such sampler"));
            else if (parts[3] == QLatin1String("levels"))
                r = levels(address, request);
            else if (parts[3] == QLatin1String("chart.svg"))
                r = chart(address, request);
            else if (parts[3] == QLatin1String("report"))
                r = report(address, request);
        } else if (path == QLatin1String("/api/alarms")) {
            r = alarms();
        } else if (path == QLatin1String("/api/events")) {
            r = events();
        } else if (parts.size() == 3 && parts[0] == QLatin1String("api") && parts[1] == QLatin1String("reports")) {
            r = reportDocument(parts[2], request);
        }
    }
    // A deferred answer is still being made. The closure in runJob() calls finish() on the real
    // one, and the placeholder returned here needs no headers.
    if (!r.deferred)
        finish(r, m);
    return r;
}

// Adds the headers common to successes and errors, so it must run once per answer: a second call
// would add them twice. An event stream has its own Cache-Control from events() and keeps its
// opening body.
void WebView::finish(HttpResponse &r, const QByteArray &method) const
{
    r.headers.emplaceBack(QByteArray("Content-Security-Policy"), QByteArray(kSecurityPolicy));
    r.headers.emplaceBack(QByteArray("X-Content-Type-Options"), QByteArray("nosniff"));
    r.headers.emplaceBack(QByteArray("Referrer-Policy"), QByteArray("no-referrer"));
    if (!r.eventStream)
        r.headers.emplaceBack(QByteArray("Cache-Control"), QByteArray("no-store"));
    if (method == "HEAD" && !r.eventStream)
        r.body.clear();
}

// Reads a file from the program's built-in resources. The callers pass fixed names and no part of
// the request path, so a request cannot choose the file.
HttpResponse WebView::page(const QString &name, const QByteArray &type) const
{
    QFile f(QStringLiteral(":/web/") + name);
    if (!f.open(QIODevice::ReadOnly))
        return error(500, QStringLiteral("page missing from the program"));
    HttpResponse r;
    r.contentType = type;
    r.body = f.readAll();
    // The start page gets its tiles on the server, so the levels show before the script has run.
    // The other pages are sent as they are stored.
    if (name == QLatin1String("index.html"))
        r.body.replace("<!--tiles-->", tilesHtml());
    return r;
}

// Builds the tiles from samplerJson(), the same data that later "device" events carry. Names and
// locations are text from the settings and go through toHtmlEscaped() before they enter the
// markup.
QByteArray WebView::tilesHtml() const
{
    QByteArray html;
    for (int p = 0; p < m_panel.NumOfDevOnPanel(); ++p) {
        const QJsonObject s = samplerJson(p);
        const auto text = [&s](const char *key) { return s.value(QLatin1String(key)).toString().toHtmlEscaped().toUtf8(); };
        const auto dB = [&s](const char *key) {
            // samplerJson() writes null for a missing level, which is not a double, so the tile
            // shows a dash instead of 0.0.
            const QJsonValue v = s.value(QLatin1String(key));
            return v.isDouble() ? QByteArray::number(v.toDouble(), 'f', 1) : QByteArray("–");
        };
        const QByteArray address = text("address");
        const QString time = s.value(QLatin1String("time")).toString();
        // The time has the form yyyy-MM-ddTHH:mm:ss with an offset, so eight characters from
        // position 11 are the clock time. data-address carries the same text as the address in the
        // JSON, which ties a tile to its events.
        html += "<a class=\"tile " + text("colour") + (s.value(QLatin1String("state")) == QLatin1String("quiet") ? " quiet" : "")
                + "\" href=\"/sampler/" + address + "\" data-address=\"" + address + "\">"
                + "<div class=\"name\">" + (text("name").isEmpty() ? address : text("name")) + "</div>"
                + "<div class=\"location\">" + text("location") + "</div>"
                + "<div class=\"level\">" + dB("laeq") + "<small>dB(A)</small></div>"
                + "<div class=\"meta\"><span>" + (time.isEmpty() ? QByteArray("no value yet") : "at " + time.mid(11, 8).toUtf8())
                + "</span><span>today " + dB("today_laeq") + "</span></div></a>";
    }
    return html;
}

// Accepts exactly sixteen hex digits in either case, and only for a sampler that is on the panel
// now. The digits are tested by hand because toULongLong() alone would also take an 0x prefix or
// spaces. Reading as unsigned lets an address with the top bit set wrap to the negative value that
// hexAddress() started from.
bool WebView::parseAddress(const QString &hex, qint64 *address) const
{
    if (hex.size() != 16)
        return false;
    for (QChar ch : hex)
        if (!((ch >= QLatin1Char('0') && ch <= QLatin1Char('9')) || (ch >= QLatin1Char('a') && ch <= QLatin1Char('f'))
              || (ch >= QLatin1Char('A') && ch <= QLatin1Char('F'))))
            return false;
    bool ok = false;
    *address = static_cast<qint64>(hex.toULongLong(&ok, 16));
    return ok && positionOf(*address) >= 0;
}

// A plain search along the panel; -1 means the address is not on it. Positions can shift when the
// lists are rebuilt, so the result should be used at once and not kept.
int WebView::positionOf(qint64 address) const
{
    for (int p = 0; p < m_panel.NumOfDevOnPanel(); ++p)
        if (m_panel.place(p)->longAddress == address)
            return p;
    return -1;
}

// The one description of a sampler used by the start page, the API and the "device" events, so a
// key changed here changes in all three. A position without a place gives an empty object; a
// missing registry entry leaves location and type empty.
QJsonObject WebView::samplerJson(int position) const
{
    const TPanelDevice *pl = m_panel.place(position);
    if (!pl)
        return {};
    const TKelvoraDevice *device = m_registry.device(pl->deviceIndex);
    const DeviceType *type = device ? deviceType(device->Type) : nullptr;
    // Live means that the silence timer is still running. No timer, or a disabled one, makes the
    // sampler quiet.
    const bool live = pl->silenceTimer && pl->silenceTimer->enabled();
    const auto last = m_last.constFind(pl->longAddress);
    QJsonObject o{{QStringLiteral("address"), hexAddress(pl->longAddress)},
                  {QStringLiteral("name"), pl->name},
                  {QStringLiteral("location"), device ? device->Location : QString()},
                  {QStringLiteral("type"), type ? QString::fromLatin1(type->name) : QString()},
                  {QStringLiteral("state"), live ? QStringLiteral("live") : QStringLiteral("quiet")},
                  {QStringLiteral("alarm_low"), pl->alarmLow},
                  {QStringLiteral("alarm_high"), pl->alarmHigh},
                  {QStringLiteral("colour"), colourName(*pl, live)}};
    // There is no entry until onSampleAccepted() has taken a sample for this address. The keys are
    // then present with null, so a reader need not test whether they exist.
    if (last != m_last.constEnd()) {
        o.insert(QStringLiteral("laeq"), level(last->laeq));
        o.insert(QStringLiteral("lcpeak"), level(last->lcpeak));
        o.insert(QStringLiteral("time"), timeText(last->time));
    } else {
        o.insert(QStringLiteral("laeq"), QJsonValue::Null);
        o.insert(QStringLiteral("lcpeak"), QJsonValue::Null);
        o.insert(QStringLiteral("time"), QJsonValue::Null);
    }
    // Today's energy average so far, from the day set in memory only (no
    // file is read for an overview).
    QJsonValue today = QJsonValue::Null;
    const QDate day = Clock::now().date();
    if (const TASDataSet *set = m_store.cache().cached(dayKey(pl->longAddress, day))) {
        int valid = 0;
        // The window is given by its last second and its length, here the whole day. Energies are
        // averaged before the logarithm is taken, as decibels cannot be averaged directly. The 100
        // and the 10 round to one decimal: a mean of 10 to the power 6.512 gives 651.2, then 651,
        // then 65.1.
        const double sum = set->validEnergySum(kSecondsPerDay - 1, kSecondsPerDay, &valid);
        if (valid > 0)
            today = std::round(100.0 * std::log10(sum / valid)) / 10.0;
    }
    o.insert(QStringLiteral("today_laeq"), today);
    return o;
}

HttpResponse WebView::samplers() const
{
    QJsonArray a;
    for (int p = 0; p < m_panel.NumOfDevOnPanel(); ++p)
        a.append(samplerJson(p));
    return json(QJsonDocument(a));
}

// Lists the stored seconds of one day as ["HH:MM:SS",laeq,lcpeak]. Without a date it takes today,
// and without times the whole day. The text is put together by hand because a day can have an
// entry for each of its seconds.
HttpResponse WebView::levels(qint64 address, const HttpRequest &request) const
{
    const QString dateText = request.query.queryItemValue(QStringLiteral("date"));
    const QDate day = dateText.isEmpty() ? Clock::now().date() : QDate::fromString(dateText, Qt::ISODate);
    // The length test holds a given date to the bare ten characters. An absent one skips it, as
    // day is then today's date.
    if (!day.isValid() || (!dateText.isEmpty() && dateText.size() != 10))
        return error(400, QStringLiteral("date must be YYYY-MM-DD"));
    int from = 0;
    int to = kSecondsPerDay - 1;
    const QString f = request.query.queryItemValue(QStringLiteral("from"));
    const QString t = request.query.queryItemValue(QStringLiteral("to"));
    // Both ends are included, so equal times ask for a single second. A range across midnight has
    // to be fetched as two days.
    if ((!f.isEmpty() && !parseTime(f, &from)) || (!t.isEmpty() && !parseTime(t, &to)) || to < from)
        return error(400, QStringLiteral("from and to must be HH:MM:SS, from not after to"));
    QByteArray out;
    out.reserve(64 * 1024);
    out += "{\"address\":\"" + hexAddress(address).toLatin1() + "\",\"date\":\"" + day.toString(Qt::ISODate).toLatin1()
           + "\",\"levels\":[";
    bool first = true;
    // daySet() is asked only after openDay() has succeeded. A day that cannot be opened gives an
    // empty list with status 200, not an error.
    if (const TASDataSet *set = m_store.openDay(address, day) ? m_store.daySet(address, day) : nullptr) {
        // In true time order: on the autumn night the hour that comes twice
        // is listed twice, the first time first.
        for (const StoredSecond &second : storedSeconds(*set, day)) {
            const int s = second.wallSecond();
            const SampleRecord &rec = second.record;
            if (s < from || s > to)
                continue;
            if (!first)
                out += ',';
            first = false;
            // Second 50587 splits into 14, 3 and 7 and is written digit by digit as 14:03:07,
            // which avoids building a string object for each second.
            const int parts[3] = {s / 3600, (s / 60) % 60, s % 60};
            out += "[\"";
            for (int i = 0; i < 3; ++i) {
                if (i > 0)
                    out += ':';
                out += char('0' + parts[i] / 10);
                out += char('0' + parts[i] % 10);
            }
            out += "\",";
            appendLevel(out, rec.LAeq);
            out += ',';
            appendLevel(out, rec.LCpeak);
            out += ']';
        }
    }
    out += "]}";
    HttpResponse r;
    r.body = out;
    return r;
}

// Draws the day as SVG from back to front: level and hour grid, alarm limits, then the curve, so
// that the curve lies on top.
HttpResponse WebView::chart(qint64 address, const HttpRequest &request) const
{
    const QString dateText = request.query.queryItemValue(QStringLiteral("date"));
    const QDate day = dateText.isEmpty() ? Clock::now().date() : QDate::fromString(dateText, Qt::ISODate);
    if (!day.isValid())
        return error(400, QStringLiteral("date must be YYYY-MM-DD"));
    // One point a minute: the energy average of its seconds; a minute
    // without any breaks the line.
    constexpr double kLeft = 44, kTop = 12, kWidth = 1440, kHeight = 300, kMin = 30, kMax = 120;
    // Turns a level into a height, with louder further up: 75 dB is halfway between 30 and 120 and
    // lands at 12 + 300 * 0.5 = 162. Levels outside the scale are held at its edge. The literals
    // 1516, 340, 38 and 332 below belong to these measures and must change with them.
    auto y = [&](double db) { return kTop + kHeight * (1.0 - (std::clamp(db, kMin, kMax) - kMin) / (kMax - kMin)); };
    QByteArray svg;
    svg.reserve(96 * 1024);
    svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 1516 340\" role=\"img\" font-family=\"DejaVu Sans, sans-serif\" font-size=\"13\">";
    for (int db = 30; db <= 120; db += 10) {
        const QByteArray yy = QByteArray::number(y(db), 'f', 1);
        svg += "<line stroke=\"#2e3845\" x1=\"" + QByteArray::number(kLeft) + "\" x2=\"" + QByteArray::number(kLeft + kWidth)
               + "\" y1=\"" + yy + "\" y2=\"" + yy + "\"/><text fill=\"#9aa7b4\" x=\"38\" y=\"" + yy
               + "\" text-anchor=\"end\" dominant-baseline=\"middle\">" + QByteArray::number(db) + "</text>";
    }
    for (int h = 0; h <= 24; h += 3) {
        // The width of 1440 makes one minute one unit, so hour 3 stands at 44 + 180 = 224.
        const QByteArray xx = QByteArray::number(kLeft + h * 60);
        svg += "<line stroke=\"#2e3845\" x1=\"" + xx + "\" x2=\"" + xx + "\" y1=\"" + QByteArray::number(kTop) + "\" y2=\""
               + QByteArray::number(kTop + kHeight) + "\"/><text fill=\"#9aa7b4\" x=\"" + xx + "\" y=\"332\" text-anchor=\"middle\">"
               + QByteArray::number(h).rightJustified(2, '0') + ":00</text>";
    }
    const int device = positionOf(address);
    const TPanelDevice *pl = device >= 0 ? m_panel.place(device) : nullptr;
    // The first pass draws the low limit in yellow, the second the high one in red. A limit of 0
    // or less counts as not set and gets no line.
    for (int high = 0; high < 2; ++high) {
        const int limit = pl ? (high ? pl->alarmHigh : pl->alarmLow) : 0;
        if (limit <= 0)
            continue;
        const QByteArray yy = QByteArray::number(y(limit), 'f', 1);
        svg += QByteArray("<line stroke=\"") + (high ? "#f0524f" : "#e3b341")
               + "\" stroke-width=\"1.5\" stroke-dasharray=\"8 6\" x1=\"" + QByteArray::number(kLeft) + "\" x2=\""
               + QByteArray::number(kLeft + kWidth) + "\" y1=\"" + yy + "\" y2=\"" + yy + "\"/>";
    }
    if (const TASDataSet *set = m_store.openDay(address, day) ? m_store.daySet(address, day) : nullptr) {
        QByteArray points;
        for (int minute = 0; minute < 1440; ++minute) {
            int valid = 0;
            const double sum = set->validEnergySum(minute * 60 + 59, 60, &valid);
            // Ends the current run of points as a line of its own and starts afresh. Several empty
            // minutes in a row write nothing more, as points is then already empty.
            if (valid == 0) {
                if (!points.isEmpty())
                    svg += "<polyline fill=\"none\" stroke=\"#58a6ff\" stroke-width=\"2\" stroke-linejoin=\"round\" points=\"" + points + "\"/>";
                points.clear();
                continue;
            }
            const double db = 10.0 * std::log10(sum / valid);
            // Minute 90 at 75 dB adds "134,162.0 ". The space separates the points of the
            // polyline.
            points += QByteArray::number(kLeft + minute, 'f', 0) + ',' + QByteArray::number(y(db), 'f', 1) + ' ';
        }
        // The last run is closed by the end of the day and not by an empty minute, so it has to be
        // written here.
        if (!points.isEmpty())
            svg += "<polyline fill=\"none\" stroke=\"#58a6ff\" stroke-width=\"2\" stroke-linejoin=\"round\" points=\"" + points + "\"/>";
    }
    svg += "</svg>";
    HttpResponse r;
    r.contentType = "image/svg+xml";
    r.body = svg;
    return r;
}

// Unlike levels() and chart(), a report needs the date to be given. The figures of the one sampler
// come back as JSON, which is kind 0 in runJob().
HttpResponse WebView::report(qint64 address, const HttpRequest &request)
{
    const QString dateText = request.query.queryItemValue(QStringLiteral("date"));
    const QDate day = QDate::fromString(dateText, Qt::ISODate);
    if (!day.isValid() || dateText.size() != 10)
        return error(400, QStringLiteral("date must be YYYY-MM-DD"));
    return runJob(request, address, day, 0);
}

HttpResponse WebView::reportDocument(const QString &name, const HttpRequest &request)
{
    // <YYYY-MM-DD>.pdf or .csv
    const bool pdf = name.endsWith(QLatin1String(".pdf"));
    const bool csv = name.endsWith(QLatin1String(".csv"));
    const QDate day = QDate::fromString(name.left(10), Qt::ISODate);
    // Ten characters of date and four of extension make 14, so text between the two is refused.
    // Address 0 below asks for all samplers.
    if ((!pdf && !csv) || name.size() != 14 || !day.isValid())
        return error(404, QStringLiteral("not found"));
    return runJob(request, 0, day, pdf ? 1 : 2);
}

// Prepares the job here, on the thread that owns the store, then calculates on a worker and
// returns a deferred answer at once. kind is 0 for JSON figures, 1 for PDF and 2 for CSV.
HttpResponse WebView::runJob(const HttpRequest &request, qint64 address, const QDate &day, int kind)
{
    if (!m_reports)
        return error(503, QStringLiteral("reports are not available"));
    // A job counts until its answer has been handed over on this thread, not just until the worker
    // is done. This also bounds the day data held in memory by jobs.
    if (m_jobs.size() >= kMaxReportJobs) {
        HttpResponse busy = error(503, QStringLiteral("reports are being made; try again in a moment"));
        busy.headers.emplaceBack(QByteArray("Retry-After"), QByteArray("5"));
        return busy;
    }
    QString why;
    std::shared_ptr<WebReportJob> job = m_reports->prepare(address, day, &why);
    if (!job)
        return error(404, why);
    // The list lets stop() find the job and cancel it; the closure below holds a second reference,
    // so the job lives until both are done.
    m_jobs.append(job);
    // Copied because the request is a reference and the worker runs after this call has returned.
    const quint64 id = request.id;
    const QByteArray method = request.method;
    const QString name = day.toString(Qt::ISODate) + (kind == 1 ? QStringLiteral(".pdf") : QStringLiteral(".csv"));
    QPointer<WebView> self(this);
    m_workers.start([self, job, id, method, kind, name] {
        QString error;
        HttpResponse r;
        if (kind == 0) {
            const QJsonObject o = job->indicators(&error);
            r = o.isEmpty() ? WebView::error(404, error) : json(QJsonDocument(o));
        } else {
            // An empty body stands for failure, as the empty object does above; the reason is then
            // in error and goes out as a 404.
            r.body = job->document(kind == 1, &error);
            if (r.body.isEmpty()) {
                r = WebView::error(404, error);
            } else {
                r.contentType = kind == 1 ? "application/pdf" : "text/csv; charset=utf-8";
                r.headers.emplaceBack(QByteArray("Content-Disposition"),
                                      "inline; filename=\"kelvora-report-" + name.toLatin1() + "\"");
            }
        }
        // Goes back to the thread of this object through its event queue, as m_jobs and m_server
        // are not locked and belong to that thread. self is tested again there, since the object
        // may have gone while the call was queued.
        QMetaObject::invokeMethod(
            self.data(),
            [self, job, id, method, r]() mutable {
                if (!self)
                    return;
                self->m_jobs.removeOne(job);
                self->finish(r, method);
                // The id leads the server back to the request that is waiting. finish() has to
                // come first, because the response is moved away here.
                self->m_server.complete(id, std::move(r));
            },
            Qt::QueuedConnection);
    });
    HttpResponse later;
    later.deferred = true;
    return later;
}

// Without an alarm source the list is empty and the status still 200, so the alarms page works;
// acknowledge() answers 503 in the same case.
HttpResponse WebView::alarms() const
{
    if (!m_alarms)
        return json(QJsonDocument(QJsonArray()));
    return json(QJsonDocument(m_alarms->alarms()));
}

// Reached after authorised() has accepted a token. The body may be empty; if there is one it must
// be a JSON object, and a comment that is missing or not a string counts as empty. The peer
// address is recorded as the one who acknowledged.
HttpResponse WebView::acknowledge(const QString &id, const HttpRequest &request)
{
    if (!m_alarms)
        return error(503, QStringLiteral("alarms are not available"));
    QString comment;
    if (!request.body.isEmpty()) {
        QJsonParseError pe;
        const QJsonDocument doc = QJsonDocument::fromJson(request.body, &pe);
        if (pe.error != QJsonParseError::NoError || !doc.isObject())
            return error(400, QStringLiteral("the body must be a JSON object such as {\"comment\": \"...\"}"));
        // Cut to 500 characters, not refused, so an overlong comment does not keep an alarm from
        // being acknowledged.
        comment = doc.object().value(QStringLiteral("comment")).toString().left(500);
    }
    QString why;
    if (!m_alarms->acknowledge(id, QStringLiteral("web (%1)").arg(request.peer.toString()), comment, &why))
        return error(404, why);
    return json(QJsonDocument(QJsonObject{{QStringLiteral("acknowledged"), id}}));
}

// Opens the stream and sends no data yet; later broadcasts fill it. The first line tells the
// browser to reconnect after 5 seconds when the stream breaks, and X-Accel-Buffering asks a proxy
// to pass events on at once.
HttpResponse WebView::events()
{
    HttpResponse r;
    r.eventStream = true;
    r.contentType = "text/event-stream; charset=utf-8";
    r.headers.emplaceBack(QByteArray("Cache-Control"), QByteArray("no-cache"));
    r.headers.emplaceBack(QByteArray("X-Accel-Buffering"), QByteArray("no"));
    r.body = "retry: 5000\n\n";
    return r;
}

void WebView::sendEvent(const QByteArray &name, const QJsonObject &data)
{
    if (m_server.eventClients() == 0)
        return;
    // The blank line ends the event. The data has to stay on one line, which the compact form
    // ensures, since line breaks inside strings are escaped.
    m_server.broadcast("event: " + name + "\ndata: " + QJsonDocument(data).toJson(QJsonDocument::Compact) + "\n\n");
}

// Keeps the newest levels per sampler and sends them on. Samples of other origins, from history or
// interpolated are left out, as they would show an old or calculated value as the current one.
void WebView::onSampleAccepted(const AcceptedSample &a)
{
    if (a.origin != SampleOrigin::Live && a.origin != SampleOrigin::Meter)
        return;
    if (a.sample.history || a.interpolated)
        return;
    // Stored before the test for listeners, so that a page opened later starts with the latest
    // level and not with a dash.
    Last &l = m_last[a.longAddress];
    l.laeq = a.sample.laeq;
    l.lcpeak = a.sample.lcpeak;
    l.time = a.sample.time;
    if (m_server.eventClients() == 0)
        return;
    QByteArray e = "event: level\ndata: {\"address\":\"" + hexAddress(a.longAddress).toLatin1() + "\",\"time\":\""
                   + timeText(a.sample.time).toLatin1() + "\",\"laeq\":";
    appendLevel(e, a.sample.laeq);
    e += ",\"lcpeak\":";
    appendLevel(e, a.sample.lcpeak);
    // The position must still hold the same sampler, or the event would carry the colour of
    // another one. If it does not, the colour is left out and the levels are sent all the same.
    if (const TPanelDevice *pl = m_panel.place(a.position); pl && pl->longAddress == a.longAddress) {
        const bool live = pl->silenceTimer && pl->silenceTimer->enabled();
        e += ",\"colour\":\"" + colourName(*pl, live).toLatin1() + '"';
    }
    e += "}\n\n";
    m_server.broadcast(e);
}

void WebView::alarmChanged(const QJsonObject &episode)
{
    sendEvent("alarm", episode);
}

} // namespace kelvora
