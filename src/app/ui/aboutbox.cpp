/*
 * Builds a modal box of fixed size on a black panel and centres it over its parent at each show.
 * The constructor lays the controls out with built-in texts, runs the translation over them, and
 * then fills in the title and the version line.
 */
#include "app/ui/aboutbox.h"

#include "base/ttranslate.h"
#include "base/ui/translatecontrols.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace kelvora {

TAboutBox::TAboutBox(const AppEnvironment &env, QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("AboutBox"));
    setWindowTitle(QStringLiteral("About"));
    setModal(true);

    auto *panel = new QWidget(this);
    panel->setObjectName(QStringLiteral("AboutPanel"));
    // The # selectors match object names, so the names given to the panel, the product name and
    // the comment line must stay in step with this sheet.
    panel->setStyleSheet(QStringLiteral(
        "#AboutPanel { background: #000000; }"
        "QLabel { color: #ffffff; }"
        "#ProductName { font-size: 20pt; font-weight: bold; }"
        "#Comments { color: #bdbdbd; }"
        "QPushButton { background: #262626; color: #ffffff; border: 1px solid #5a5a5a;"
        " padding: 5px 22px; }"));

    ProgramIcon = new QLabel(panel);
    ProgramIcon->setObjectName(QStringLiteral("ProgramIcon"));
    ProgramIcon->setPixmap(QIcon(QStringLiteral(":/images/kelvora.svg")).pixmap(72, 72));

    ProductName = new QLabel(QStringLiteral("Kelvora"), panel);
    ProductName->setObjectName(QStringLiteral("ProductName"));
    Version = new QLabel(panel);
    Version->setObjectName(QStringLiteral("Version"));
    Comments = new QLabel(QStringLiteral("Wireless noise monitoring: every second of every sampler, kept."),
                          panel);
    Comments->setObjectName(QStringLiteral("Comments"));
    Comments->setWordWrap(true);
    OKButton = new QPushButton(QStringLiteral("OK"), panel);
    OKButton->setObjectName(QStringLiteral("OKButton"));
    OKButton->setDefault(true);
    connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);

    auto *texts = new QVBoxLayout();
    texts->setSpacing(6);
    texts->addWidget(ProductName);
    texts->addWidget(Version);
    texts->addWidget(Comments);
    auto *top = new QHBoxLayout();
    top->setSpacing(18);
    top->addWidget(ProgramIcon, 0, Qt::AlignTop);
    top->addLayout(texts, 1);
    auto *inner = new QVBoxLayout(panel);
    inner->setContentsMargins(22, 22, 22, 16);
    inner->addLayout(top);
    inner->addSpacing(12);
    inner->addWidget(OKButton, 0, Qt::AlignRight);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(panel);
    setFixedSize(420, 190);

    // Creation step.
    const TTranslate tr(env);
    TranslateControls(tr, QStringLiteral("AboutDialog"), this);
    setWindowTitle(tr.Lookup(QStringLiteral("AboutDialog"), QStringLiteral("|1|")));
    QString version;
    AppEnvironment::readVersionString(QStringLiteral("FileVersion"), &version);
    // Written after the translation pass, so that the pass cannot replace the number. If the
    // lookup leaves the string empty, the label shows the prefix alone.
    Version->setText(QStringLiteral("Version: ") + version);
}

void TAboutBox::showEvent(QShowEvent *event)
{
    // Without a parent the position is left to the window system. A parent at (100, 100) of 1000 x
    // 700 has its centre at (599, 449); the box's own centre is (209, 94), so the box moves to
    // (390, 355).
    if (QWidget *p = parentWidget())
        move(p->geometry().center() - rect().center());
    QDialog::showEvent(event);
}

} // namespace kelvora
