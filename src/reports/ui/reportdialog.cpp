/*
 * Collects sampler, days, format and file name for a report, has the ReportService write it and
 * shows how the run goes. The constructor builds the form and wires it up; each change of a choice
 * leads to suggestFileName(), and create() checks the input before calling start(). From then on
 * m_running locks the input, lets progress through and turns Cancel into a request to stop.
 * onFinished() unlocks the form and shows the outcome, and the dialog stays open for another
 * report. Captions come from the language file by their keys.
 */
#include "reports/ui/reportdialog.h"

#include "base/appenvironment.h"
#include "base/clock.h"
#include "base/inifile.h"
#include "base/ttranslate.h"
#include "devices/longaddress.h"
#include "reports/reportservice.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardPaths>
#include <QVBoxLayout>

namespace kelvora {

namespace {
constexpr int kAddressRole = Qt::UserRole + 1;
}

ReportDialog::ReportDialog(ReportService &service, const AppEnvironment &env, QWidget *parent)
    : QDialog(parent), m_service(service), m_section(QStringLiteral("ReportDialog")), m_env(env)
{
    setObjectName(QStringLiteral("ReportDialog"));
    setWindowTitle(text("|1|"));
    setMinimumWidth(520);

    auto *form = new QFormLayout;
    form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);

    DeviceCombo = new QComboBox(this);
    DeviceCombo->setObjectName(QStringLiteral("DeviceCombo"));
    // Index 0 means all samplers with data; create() passes an empty list for it.
    DeviceCombo->addItem(text("|3|"), QVariant());
    QList<ReportDevice> devices;
    QString error;
    if (m_service.devices(&devices, &error)) {
        // The address travels as item data, so create() can find the sampler again without parsing
        // the caption.
        for (const ReportDevice &d : devices)
            DeviceCombo->addItem(QStringLiteral("%1  (%2)").arg(reports::deviceLabel(d), FormatLongAddress(d.longAddress)),
                                 d.longAddress);
    }
    form->addRow(text("|2|"), DeviceCombo);

    // Last week by default: the seven days up to yesterday.
    const QDate today = Clock::now().date();
    auto dateEdit = [this](const char *name, const QDate &date) {
        auto *e = new QDateEdit(date, this);
        e->setObjectName(QString::fromLatin1(name));
        e->setCalendarPopup(true);
        e->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
        return e;
    };
    // On the 15th this gives the 8th to the 14th, both days included.
    FromEdit = dateEdit("FromEdit", today.addDays(-7));
    ToEdit = dateEdit("ToEdit", today.addDays(-1));
    auto *days = new QHBoxLayout;
    days->addWidget(FromEdit);
    days->addWidget(new QLabel(text("|5|"), this));
    days->addWidget(ToEdit);
    days->addStretch();
    form->addRow(text("|4|"), days);

    PdfRadio = new QRadioButton(text("|7|"), this);
    PdfRadio->setObjectName(QStringLiteral("PdfRadio"));
    CsvRadio = new QRadioButton(text("|8|"), this);
    CsvRadio->setObjectName(QStringLiteral("CsvRadio"));
    PdfRadio->setChecked(true);
    auto *group = new QButtonGroup(this);
    group->addButton(PdfRadio);
    group->addButton(CsvRadio);
    auto *formats = new QHBoxLayout;
    formats->addWidget(PdfRadio);
    formats->addWidget(CsvRadio);
    formats->addStretch();
    form->addRow(text("|6|"), formats);

    FileEdit = new QLineEdit(this);
    FileEdit->setObjectName(QStringLiteral("FileEdit"));
    BrowseButton = new QPushButton(text("|10|"), this);
    BrowseButton->setObjectName(QStringLiteral("BrowseButton"));
    auto *file = new QHBoxLayout;
    file->addWidget(FileEdit, 1);
    file->addWidget(BrowseButton);
    form->addRow(text("|9|"), file);

    Progress = new QProgressBar(this);
    Progress->setObjectName(QStringLiteral("Progress"));
    Progress->setRange(0, 100);
    Progress->setValue(0);
    Progress->setTextVisible(true);
    StatusLabel = new QLabel(this);
    StatusLabel->setObjectName(QStringLiteral("StatusLabel"));
    StatusLabel->setWordWrap(true);
    StatusLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Room for three lines from the start, so a longer message does not push the buttons about.
    StatusLabel->setMinimumHeight(StatusLabel->fontMetrics().lineSpacing() * 3);
    StatusLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    CreateButton = new QPushButton(text("|11|"), this);
    CreateButton->setObjectName(QStringLiteral("CreateButton"));
    CreateButton->setDefault(true);
    CancelButton = new QPushButton(text("|12|"), this);
    CancelButton->setObjectName(QStringLiteral("CancelButton"));
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(CreateButton);
    buttons->addWidget(CancelButton);

    auto *outer = new QVBoxLayout(this);
    outer->addLayout(form);
    outer->addSpacing(6);
    outer->addWidget(Progress);
    outer->addWidget(StatusLabel);
    outer->addStretch();
    outer->addLayout(buttons);

    connect(BrowseButton, &QPushButton::clicked, this, [this] {
        const bool pdf = PdfRadio->isChecked();
        const QString path = QFileDialog::getSaveFileName(this, text("|1|"), FileEdit->text(),
                                                          pdf ? text("|13|") : text("|14|"));
        // An empty path means the file dialog was cancelled; the name in the field then stays.
        if (!path.isEmpty())
            FileEdit->setText(QDir::toNativeSeparators(path));
    });
    // Watching one radio button is enough: the two exclude each other, so choosing CSV toggles
    // this one too.
    connect(PdfRadio, &QRadioButton::toggled, this, &ReportDialog::suggestFileName);
    connect(DeviceCombo, &QComboBox::currentIndexChanged, this, &ReportDialog::suggestFileName);
    connect(FromEdit, &QDateEdit::dateChanged, this, &ReportDialog::suggestFileName);
    connect(ToEdit, &QDateEdit::dateChanged, this, &ReportDialog::suggestFileName);
    connect(CreateButton, &QPushButton::clicked, this, &ReportDialog::create);
    connect(CancelButton, &QPushButton::clicked, this, &ReportDialog::reject);
    // The service also reports progress for runs not started here, such as the daily mail;
    // m_running keeps those out. The check on total avoids a division by zero, and 100LL makes the
    // product 64 bits wide so it cannot overflow. 3 of 8 shows as 37.
    connect(&m_service, &ReportService::progress, this, [this](int done, int total) {
        if (m_running && total > 0)
            Progress->setValue(static_cast<int>(100LL * done / total));
    });
    connect(&m_service, &ReportService::finished, this, &ReportDialog::onFinished);
    suggestFileName();
}

QString ReportDialog::text(const char *key) const
{
    // A language file of the data folder without the key: the shipped English text.
    return TTranslate(m_env).LookupOrEnglish(m_section, QString::fromLatin1(key));
}

// Builds the name anew from the current choices and keeps only the folder of the old one, so a
// name typed by hand is replaced when a choice changes.
void ReportDialog::suggestFileName()
{
    if (m_running)
        return;
    QString folder = QFileInfo(FileEdit->text()).absolutePath();
    // A folder that does not exist is dropped in favour of Documents, or the home folder if that
    // is missing too.
    if (FileEdit->text().isEmpty() || !QFileInfo(folder).isDir()) {
        folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        if (folder.isEmpty() || !QFileInfo(folder).isDir())
            folder = QDir::homePath();
    }
    // The caption is cut at the two spaces and bracket put before the address: "Gate 3  (address)"
    // gives "Gate 3". An index of -1, nothing selected, counts as all.
    const QString who = DeviceCombo->currentIndex() <= 0
        ? QStringLiteral("all")
        : DeviceCombo->currentText().section(QStringLiteral("  ("), 0, 0);
    QString safe;
    // Letters and digits of any script and the hyphen stay; the rest becomes an underscore,
    // slashes and colons included, so a label cannot break the path. "Gate 3" becomes "Gate_3".
    for (const QChar c : who)
        safe += c.isLetterOrNumber() || c == QLatin1Char('-') ? c : QChar(QLatin1Char('_'));
    // A one-day report carries its date once, a longer one both dates joined by an underscore.
    const QString days = FromEdit->date() == ToEdit->date()
        ? FromEdit->date().toString(Qt::ISODate)
        : FromEdit->date().toString(Qt::ISODate) + QStringLiteral("_") + ToEdit->date().toString(Qt::ISODate);
    FileEdit->setText(QDir::toNativeSeparators(QDir(folder).filePath(
        QStringLiteral("Noise report %1 %2.%3").arg(safe, days, PdfRadio->isChecked() ? QStringLiteral("pdf")
                                                                                      : QStringLiteral("csv")))));
}

void ReportDialog::setRunning(bool running)
{
    m_running = running;
    // CancelButton is left out on purpose, as it must stay usable to stop the run.
    for (QWidget *w : {static_cast<QWidget *>(DeviceCombo), static_cast<QWidget *>(FromEdit),
                       static_cast<QWidget *>(ToEdit), static_cast<QWidget *>(PdfRadio), static_cast<QWidget *>(CsvRadio),
                       static_cast<QWidget *>(FileEdit), static_cast<QWidget *>(BrowseButton),
                       static_cast<QWidget *>(CreateButton)})
        w->setEnabled(!running);
    // Takes back the caption that onFinished() set after an earlier run.
    CancelButton->setText(text("|12|"));
}

// Checks what the service cannot report in the dialog's own words, then starts the run. Each early
// return leaves the form editable with the reason in StatusLabel.
void ReportDialog::create()
{
    if (m_running)
        return;
    QString path = QDir::fromNativeSeparators(FileEdit->text().trimmed());
    const QString suffix = PdfRadio->isChecked() ? QStringLiteral(".pdf") : QStringLiteral(".csv");
    // The service reads the format from the name, so the ending has to match the radio button.
    // With PDF chosen, "night.PDF" stays as it is and "night.csv" becomes "night.csv.pdf".
    if (!path.endsWith(suffix, Qt::CaseInsensitive)) {
        path += suffix;
        FileEdit->setText(QDir::toNativeSeparators(path));
    }
    // The folder must exist already; it is not created here.
    if (!QFileInfo(path).absoluteDir().exists()) {
        StatusLabel->setText(text("|15|").arg(QDir::toNativeSeparators(QFileInfo(path).absolutePath())));
        return;
    }
    QList<ReportDevice> chosen;
    if (DeviceCombo->currentIndex() > 0) {
        // The list is read again because the device file may have changed since the dialog was
        // opened.
        QList<ReportDevice> all;
        QString error;
        if (!m_service.devices(&all, &error)) {
            StatusLabel->setText(error);
            return;
        }
        const qint64 address = DeviceCombo->currentData().toLongLong();
        for (const ReportDevice &d : all)
            if (d.longAddress == address)
                chosen << d;
        // This must not fall through: an empty list would tell start() to report on all samplers.
        if (chosen.isEmpty()) {
            StatusLabel->setText(text("|16|"));
            return;
        }
    }
    QString error;
    Progress->setValue(0);
    if (!m_service.start(chosen, FromEdit->date(), ToEdit->date(), path, &error)) {
        StatusLabel->setText(error);
        return;
    }
    StatusLabel->setText(text("|17|"));
    // Setting this after start() is early enough, because the worker's results arrive through the
    // event loop and cannot be handled before this method returns.
    setRunning(true);
}

void ReportDialog::onFinished(bool ok, const QString &message)
{
    // Ends of runs that this dialog did not start are ignored.
    if (!m_running)
        return;
    // Has to come before the new button caption below, since setRunning() resets it.
    setRunning(false);
    if (ok)
        Progress->setValue(100);
    // The service sends an empty message for a cancelled run, so the dialog puts in its own text.
    StatusLabel->setText(message.isEmpty() ? text("|18|") : message);
    CancelButton->setText(text("|19|"));
}

// Reached from the button, the Escape key and the window's close box alike, so none of them closes
// the dialog during a run. Once onFinished() has cleared m_running, the next call closes it.
void ReportDialog::reject()
{
    if (m_running) {
        // The first Cancel stops the run; the dialog stays to say so.
        m_service.cancel();
        StatusLabel->setText(text("|20|"));
        return;
    }
    QDialog::reject();
}

} // namespace kelvora
