#pragma once

#include "web/webview.h"

namespace kelvora {

class AlarmEpisodes;
struct AlarmEpisode;

// The alarm episodes as the web view shows them, and its acknowledgements
// through the same operation as the main window's. Every change of an
// episode goes to the web view's event clients.
class WebAlarms : public QObject, public WebAlarmSource
{
    Q_OBJECT
public:
    WebAlarms(AlarmEpisodes &episodes, WebView &view, QObject *parent = nullptr);

    QJsonArray alarms() const override;
    bool acknowledge(const QString &id, const QString &by, const QString &comment, QString *error) override;

    static QJsonObject toJson(const AlarmEpisode &episode);

private:
    AlarmEpisodes &m_episodes;
};

} // namespace kelvora
