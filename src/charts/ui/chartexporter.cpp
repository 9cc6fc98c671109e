/*
 * Saves one chart window's plot as a JPEG picture, or its points as a workbook or CSV. exportJpeg
 * and exportSpreadsheet run a save dialog and hand the chosen name to saveJpeg or saveSpreadsheet,
 * which work without dialogs and report failure as false with an error text. That text goes to
 * fail, while a success is announced with the written signal. Both dialogs are built on first use
 * and kept, and setSuggestedName supplies the name they propose.
 */
#include "charts/ui/chartexporter.h"

#include <qcustomplot.h>

#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QImageWriter>
#include <QLabel>
#include <QMessageBox>
#include <QSaveFile>
#include <QStandardPaths>

namespace kelvora {

namespace {
const QString kJpegFilter = QStringLiteral("JEPG files (*.jpg)");
const QString kXlsxFilter = QStringLiteral("Excel workbook (*.xlsx)");
const QString kCsvFilter = QStringLiteral("CSV, comma-separated (*.csv)");
} // namespace

// The window is the parent of this object as well as of its dialogs and message boxes; the plot is
// borrowed and must stay alive as long as exports are asked for.
ChartExporter::ChartExporter(QWidget *window, QCustomPlot *plot) : QObject(window), m_window(window), m_plot(plot) {}

// The save dialogs are children of the window, so they go with it and not here.
ChartExporter::~ChartExporter() = default;

void ChartExporter::setSuggestedName(const QString &sampler, const QDate &day)
{
    m_suggestedName = chartexport::suggestedFileName(sampler, day);
}

// While no name has been suggested, the dialog opens with whatever it held before.
void ChartExporter::propose(QFileDialog *dialog, const QString &suffix)
{
    // The folder stays where the user last saved; the name is the chart's.
    if (!m_suggestedName.isEmpty())
        dialog->selectFile(m_suggestedName + QLatin1Char('.') + suffix);
}

QSize ChartExporter::windowSize() const
{
    return m_plot->size();
}

void ChartExporter::fail(const QString &error)
{
    // Logged first, because the message box blocks until the user closes it.
    Q_EMIT logLine(error);
    QMessageBox::warning(m_window, m_window->windowTitle(), error);
}

bool ChartExporter::saveJpeg(const QString &fileName, const QSize &size, QString *error)
{
    // A size with a zero or negative side falls back to the plot's own, so 400 × 0 saves the chart
    // as large as the window shows it.
    const QSize s = size.isValid() && !size.isEmpty() ? size : windowSize();
    const QImage picture = m_plot->toPixmap(s.width(), s.height(), 1.0).toImage();
    // QSaveFile writes to a temporary file and puts it in place on commit, so a failed export
    // leaves an existing file of that name as it was.
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly)) {
        *error = QStringLiteral("Cannot write %1: %2").arg(fileName, file.errorString());
        return false;
    }
    QImageWriter writer(&file, "jpg");
    writer.setQuality(90);
    if (!writer.write(picture)) {
        file.cancelWriting();
        *error = QStringLiteral("Cannot write %1: %2").arg(fileName, writer.errorString());
        return false;
    }
    // The target appears only here, so a failure in this last step still counts as an export
    // error.
    if (!file.commit()) {
        *error = QStringLiteral("Cannot write %1: %2").arg(fileName, file.errorString());
        return false;
    }
    return true;
}

chartexport::Series ChartExporter::pointsOf(const QCPGraph *graph, bool milliseconds)
{
    chartexport::Series s;
    s.milliseconds = milliseconds;
    const auto data = graph->data();
    s.keys.reserve(data->size());
    s.levels.reserve(data->size());
    for (auto it = data->constBegin(); it != data->constEnd(); ++it) {
        s.keys.append(it->key);
        s.levels.append(it->value);
    }
    return s;
}

bool ChartExporter::zoomedOut(const QCPGraph *graph) const
{
    const auto data = graph->data();
    if (data->isEmpty())
        return false;
    const QCPRange r = m_plot->xAxis->range();
    // The container is sorted by key, so its first and last points decide. Keys 100 to 200 under a
    // view of 120 to 200 count as zoomed; a view wider than the data does not.
    return data->constBegin()->key < r.lower || (data->constEnd() - 1)->key > r.upper;
}

bool ChartExporter::saveSpreadsheet(const QString &fileName, chartexport::Format format, const QCPGraph *graph,
                                    bool milliseconds, QString *error)
{
    chartexport::Series points = pointsOf(graph, milliseconds);
    if (zoomedOut(graph)) {
        const QCPRange r = m_plot->xAxis->range();
        points = chartexport::within(points, r.lower, r.upper);
    }
    return chartexport::write(fileName, format, points, error);
}

void ChartExporter::exportJpeg()
{
    if (!m_jpegDialog) {
        m_jpegDialog = new QFileDialog(m_window, QString(),
                                       QStandardPaths::writableLocation(QStandardPaths::PicturesLocation), kJpegFilter);
        m_jpegDialog->setObjectName(QStringLiteral("JpegSaveDialog"));
        m_jpegDialog->setAcceptMode(QFileDialog::AcceptSave);
        m_jpegDialog->setDefaultSuffix(QStringLiteral("jpg"));
        // Our own dialog, so the picture size can sit in it.
        m_jpegDialog->setOption(QFileDialog::DontUseNativeDialog);
        // Qt's own dialog arranges its widgets in a grid, so the size choice goes in a new row
        // below the last one.
        if (auto *grid = qobject_cast<QGridLayout *>(m_jpegDialog->layout())) {
            const int row = grid->rowCount();
            grid->addWidget(new QLabel(QStringLiteral("Picture size:"), m_jpegDialog), row, 0);
            auto *sizes = new QComboBox(m_jpegDialog);
            sizes->setObjectName(QStringLiteral("PictureSizeComboBox"));
            grid->addWidget(sizes, row, 1);
        }
    }
    auto *sizes = m_jpegDialog->findChild<QComboBox *>(QStringLiteral("PictureSizeComboBox"));
    const QSize own = windowSize();
    // Filled anew at each opening, since the window may have been resized in between. The item
    // data carries the QSize that saveJpeg gets.
    sizes->clear();
    sizes->addItem(QStringLiteral("As in the window, %1 × %2").arg(own.width()).arg(own.height()), own);
    sizes->addItem(QStringLiteral("%1 × %2").arg(kSmallWidth).arg(kSmallHeight), QSize(kSmallWidth, kSmallHeight));
    sizes->setCurrentIndex(0);
    m_jpegDialog->setWindowTitle(QStringLiteral("Export To JPEG"));
    propose(m_jpegDialog, QStringLiteral("jpg"));
    // Cancelling ends quietly: neither fail nor written runs.
    if (m_jpegDialog->exec() != QDialog::Accepted || m_jpegDialog->selectedFiles().isEmpty())
        return;
    const QString file = m_jpegDialog->selectedFiles().constFirst();
    if (file.isEmpty())
        return;
    QString error;
    if (!saveJpeg(file, sizes->currentData().toSize(), &error))
        fail(error);
    else
        Q_EMIT written(file);
}

void ChartExporter::exportSpreadsheet(const QCPGraph *graph, bool milliseconds)
{
    if (!m_sheetDialog) {
        m_sheetDialog = new QFileDialog(m_window, QString(),
                                        QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation),
                                        kXlsxFilter + QStringLiteral(";;") + kCsvFilter);
        m_sheetDialog->setObjectName(QStringLiteral("SpreadsheetSaveDialog"));
        m_sheetDialog->setAcceptMode(QFileDialog::AcceptSave);
        m_sheetDialog->setDefaultSuffix(QStringLiteral("xlsx"));
        // The suffix follows the filter, so a bare name "day" is saved as day.csv or day.xlsx. The
        // dialog is also the connection's context, so the lambda cannot outlive the raw pointer it
        // holds.
        connect(m_sheetDialog, &QFileDialog::filterSelected, m_sheetDialog, [d = m_sheetDialog.data()](const QString &f) {
            d->setDefaultSuffix(f == kCsvFilter ? QStringLiteral("csv") : QStringLiteral("xlsx"));
        });
    }
    // A zoomed chart exports what is visible, and the title says so.
    const QCPRange r = m_plot->xAxis->range();
    m_sheetDialog->setWindowTitle(zoomedOut(graph) ? chartexport::rangeTitle(r.lower, r.upper)
                                                   : QStringLiteral("Export To Excel"));
    // The kept dialog remembers its last filter, and the proposed name takes the suffix to match.
    propose(m_sheetDialog, m_sheetDialog->selectedNameFilter() == kCsvFilter ? QStringLiteral("csv")
                                                                              : QStringLiteral("xlsx"));
    if (m_sheetDialog->exec() != QDialog::Accepted || m_sheetDialog->selectedFiles().isEmpty())
        return;
    const QString file = m_sheetDialog->selectedFiles().constFirst();
    if (file.isEmpty() || file == QStringLiteral("0"))
        return;
    // The chosen filter decides; a ".csv" name writes CSV under either.
    const chartexport::Format format = m_sheetDialog->selectedNameFilter() == kCsvFilter
                                           ? chartexport::Format::Csv
                                           : chartexport::formatOf(file);
    QString error;
    if (!saveSpreadsheet(file, format, graph, milliseconds, &error))
        fail(error);
    else
        Q_EMIT written(file);
}

} // namespace kelvora
