#pragma once

#include "charts/chartexport.h"

#include <QObject>
#include <QPointer>
#include <QDate>
#include <QSize>

class QCPGraph;
class QCustomPlot;
#include <QFileDialog>
class QWidget;

namespace kelvora {

// The picture and spreadsheet exports of one chart window, with the save
// dialogs the window keeps until it closes. Failures go to a message box
// and, through logLine, to the event log.
class ChartExporter : public QObject
{
    Q_OBJECT
public:
    static constexpr int kSmallWidth = 400;
    static constexpr int kSmallHeight = 250;

    ChartExporter(QWidget *window, QCustomPlot *plot);
    ~ChartExporter() override;

    // Asks for a file (and a picture size) and saves the chart as JPEG.
    void exportJpeg();
    // Asks for a file and writes the drawn points of `graph` (only the
    // visible ones when the chart is zoomed) as a workbook or CSV.
    void exportSpreadsheet(const QCPGraph *graph, bool milliseconds);

    // The same without dialogs: false with a reason on failure.
    bool saveJpeg(const QString &fileName, const QSize &size, QString *error);
    bool saveSpreadsheet(const QString &fileName, chartexport::Format format, const QCPGraph *graph, bool milliseconds,
                         QString *error);

    // The chart as drawn in the window.
    QSize windowSize() const;
    // True when some point of the graph lies outside the visible range.
    bool zoomedOut(const QCPGraph *graph) const;
    static chartexport::Series pointsOf(const QCPGraph *graph, bool milliseconds);

    // The file name the save dialogs propose, without its suffix: the
    // sampler and the day shown, say "MR0417 2026-12-15".
    void setSuggestedName(const QString &sampler, const QDate &day);
    QString suggestedName() const { return m_suggestedName; }

    QFileDialog *jpegDialog() const { return m_jpegDialog; }
    QFileDialog *spreadsheetDialog() const { return m_sheetDialog; }

Q_SIGNALS:
    void logLine(const QString &text);
    // A file was written (for the status line).
    void written(const QString &fileName);

private:
    void fail(const QString &error);
    void propose(QFileDialog *dialog, const QString &suffix);

    QWidget *m_window;
    QCustomPlot *m_plot;
    QPointer<QFileDialog> m_jpegDialog;
    QPointer<QFileDialog> m_sheetDialog;
    QString m_suggestedName;
};

} // namespace kelvora
