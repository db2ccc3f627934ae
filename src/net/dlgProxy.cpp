/*
 * Shows, edits and stores the proxy settings. The constructor loads the stored values and makes
 * them current at once, so fetches use them even if the window never opens. Every close, by the
 * button, the frame or Escape, ends in closeEvent, which stores the fields.
 */
#include "dlgProxy.h"
#include "ui_dlgProxy.h"

#include "frmSoftwareColors.h"
#include "untMessageBox.h"
#include "untProxySettings.h"
#include "untSettings.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QRegularExpressionValidator>

TdProxy* dProxy = nullptr;

TdProxy::TdProxy(QWidget* parent) : QDialog(parent), ui(std::make_unique<Ui::TdProxy>())
{
    ui->setupUi(this);
    // A fixed-size dialog with only a title and a close button.
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    // Typed characters are filtered key by key; the validator keeps pasted text to the same.
    ui->edProxyPort->installEventFilter(this);
    ui->edProxyPort->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("[0-9.]*")), ui->edProxyPort));
    connect(ui->cbUseProxy, &QCheckBox::toggled, this, &TdProxy::cbUseProxyClick);
    connect(ui->btnClose, &QPushButton::clicked, this, &TdProxy::btnCloseClick);

    // FormCreate
    ApplySchemeColor(this);
    ApplyButtonStyle(ui->btnClose, bsNormal);
    const Settings::ProxyValues stored = Settings::ReadProxy();
    // Each stored value is applied only when present, so a missing one keeps the form's default.
    if (stored.useProxy)
        ui->cbUseProxy->setChecked(*stored.useProxy);
    if (stored.server)
        ui->edProxyHost->setText(*stored.server);
    if (stored.port)
        ui->edProxyPort->setText(*stored.port);
    // setChecked emits toggled only on a change, so the enabled state is set here explicitly.
    cbUseProxyClick();
    CopyToSettings();
}

TdProxy::~TdProxy() = default;

void TdProxy::CopyToSettings()
{
    ProxySettings::SetCurrent(
        {ui->cbUseProxy->isChecked(), ui->edProxyHost->text(), ui->edProxyPort->text()});
}

void TdProxy::cbUseProxyClick()
{
    const bool on = ui->cbUseProxy->isChecked();
    ui->edProxyHost->setEnabled(on);
    ui->edProxyPort->setEnabled(on);
}

bool TdProxy::edProxyPortKeyPress(const QKeyEvent& key)
{
    const QString text = key.text();
    // Keys that type nothing (arrows, Delete, shortcuts) are not characters and pass.
    if (text.isEmpty() || text.at(0).unicode() < 32 || text.at(0).unicode() == 127)
        return true;
    // One typed digit or dot passes: "5" and "." reach the field, while "a" or a multi-character
    // text is held back.
    const QChar c = text.at(0);
    return text.size() == 1 && (c == u'.' || (c >= u'0' && c <= u'9'));
}

bool TdProxy::eventFilter(QObject* watched, QEvent* event)
{
    // Returning true swallows the key press before the field sees it.
    if (watched == ui->edProxyPort && event->type() == QEvent::KeyPress &&
        !edProxyPortKeyPress(*static_cast<QKeyEvent*>(event)))
        return true;
    return QDialog::eventFilter(watched, event);
}

void TdProxy::btnCloseClick()
{
    // Only an enabled proxy needs both host and port; with the proxy off, empty fields close
    // without complaint.
    if (ui->cbUseProxy->isChecked() &&
        (ui->edProxyHost->text().isEmpty() || ui->edProxyPort->text().isEmpty())) {
        TMessageBox::Error(this, QStringLiteral("You have missed a setting"));
        return;
    }
    close();
}

void TdProxy::closeEvent(QCloseEvent* event)
{
    // Stored as they stand, also when the frame closes the window past the check above.
    ProxySettings::Store(
        {ui->cbUseProxy->isChecked(), ui->edProxyHost->text(), ui->edProxyPort->text()});
    event->accept();
}

void TdProxy::reject()
{
    // Escape goes through close(), so closeEvent stores the settings as it does for the other ways
    // out.
    close();
}
