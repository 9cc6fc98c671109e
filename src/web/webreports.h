#pragma once

#include "web/webview.h"

namespace kelvora {

class AppShell;
class DayStore;

// The day reports of the report module, made for the web view: the days in
// memory are copied on the event loop, the figures and the document are
// made on the view's worker.
class WebReports : public WebReportSource
{
public:
    WebReports(AppShell &shell, DayStore &store);

    std::shared_ptr<WebReportJob> prepare(qint64 longAddress, const QDate &day, QString *error) override;

private:
    AppShell &m_shell;
    DayStore &m_store;
};

} // namespace kelvora
