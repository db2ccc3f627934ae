/*
 * Builds a fixed-size about box. It shows a bold, enlarged product name, the program icon, the
 * service's base address styled as a link, and the version text; OK closes it.
 */
#include "frmAbout.h"
#include "ui_frmAbout.h"

#include "frmSoftwareColors.h"
#include "untGlobals.h"
#include "untSettings.h"
#include "untTrayIcon.h"

TfAbout* fAbout = nullptr;

TfAbout::TfAbout(QWidget* parent) : QDialog(parent), ui(std::make_unique<Ui::TfAbout>())
{
    ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(308, 202);
    QFont bold = ui->ProductName->font();
    bold.setBold(true);
    // Scales the inherited size, so the name stays 20% larger whatever font the form gets.
    bold.setPointSizeF(bold.pointSizeF() * 1.2);
    ui->ProductName->setFont(bold);
    ui->ProgramIcon->setPixmap(ProgramIcon().pixmap(48, 48));
    // Drawn as a link, but it does nothing when clicked.
    ui->lbUrl->setText(Settings::ServiceBaseUrl() + QLatin1Char('/'));
    ui->lbUrl->setStyleSheet(QStringLiteral("color: blue; text-decoration: underline;"));
    ui->lbUrl->setCursor(Qt::PointingHandCursor);
    connect(ui->btnOk, &QPushButton::clicked, this, &TfAbout::btnOkClick);

    // FormCreate
    ApplySchemeColor(this);
    ApplyButtonStyle(ui->btnOk, bsNormal);
    ui->Version->setText(QStringLiteral("Version ") + QLatin1String(kBidlarkVersion));
}

TfAbout::~TfAbout() = default;

void TfAbout::btnOkClick()
{
    close();
}
