/*
 * Shows a web page inside a text browser. Navigate records the address and asks the loader for it.
 * The loader's Loaded or Failed reply is shown only when it is for the address recorded last. Link
 * clicks are resolved against that address and then scroll the page, load in place, or go to the
 * desktop's handler.
 */
#include "dlgRecommendedLinks.h"
#include "ui_dlgRecommendedLinks.h"

#include "frmSoftwareColors.h"
#include "untEndpoints.h"
#include "untGlobals.h"
#include "untHttp.h"
#include "untWebLoader.h"

#include <QDesktopServices>

TdRecommendedLinks* dRecommendedLinks = nullptr;

TdRecommendedLinks::TdRecommendedLinks(QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::TdRecommendedLinks>()), fLoader(new TWebLoader(this))
{
    ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(567, 330);
    QFont bold = ui->lbHeader->font();
    bold.setBold(true);
    ui->lbHeader->setFont(bold);
    connect(ui->WebBrowser1, &QTextBrowser::anchorClicked, this,
            &TdRecommendedLinks::WebBrowser1AnchorClick);
    connect(fLoader, &TWebLoader::Loaded, this, &TdRecommendedLinks::PageLoaded);
    connect(fLoader, &TWebLoader::Failed, this, &TdRecommendedLinks::PageFailed);

    // FormCreate
    ApplySchemeColor(this);
    ui->lbHeader->setText((gbAppTitle.isEmpty() ? gbAppName : gbAppTitle) +
                          QStringLiteral(" Recommended links"));
    Navigate(QUrl(Endpoints::Address(Endpoints::kRecommendedLinks)));
}

TdRecommendedLinks::~TdRecommendedLinks() = default;

QTextBrowser* TdRecommendedLinks::WebBrowser1() const
{
    return ui->WebBrowser1;
}

void TdRecommendedLinks::Navigate(const QUrl& url)
{
    // Recorded before the request, so that replies for earlier addresses are seen as stale and a
    // failure reported at once still matches.
    fUrl = url;
    // A newer navigation replaces one still under way.
    fLoader->CancelAll();
    if (!fLoader->Get(url))
        PageFailed(url, QStringLiteral("not a web address"));
}

void TdRecommendedLinks::PageLoaded(const QUrl& url, const QByteArray& bytes,
                                    const QString& contentType)
{
    // A reply for an address that is no longer current is dropped.
    if (url != fUrl)
        return;
    ui->WebBrowser1->setHtml(DecodeBody(bytes, contentType));
    emit PageShown(fUrl);
}

void TdRecommendedLinks::PageFailed(const QUrl& url, const QString& error)
{
    if (url != fUrl)
        return;
    // The browser's own error page.
    ui->WebBrowser1->setHtml(
        QStringLiteral("<html><body><h3>This page cannot be displayed</h3><p>") +
        fUrl.toString().toHtmlEscaped() + QStringLiteral("<br>") + error.toHtmlEscaped() +
        QStringLiteral("</p><p>Check the connection and the proxy settings, then open the window "
                       "again later.</p></body></html>"));
    // Listeners hear of the error page just as of a loaded one.
    emit PageShown(fUrl);
}

void TdRecommendedLinks::WebBrowser1AnchorClick(const QUrl& link)
{
    // A relative link such as 'page2.html' resolves against the current page's address.
    const QUrl target = fUrl.resolved(link);
    // A link of only a fragment scrolls the current page instead of loading it again.
    if (link.toString().startsWith(QLatin1Char('#'))) {
        ui->WebBrowser1->scrollToAnchor(link.fragment());
        return;
    }
    const QString scheme = target.scheme().toLower();
    if (scheme == u"http" || scheme == u"https")
        Navigate(target);
    else
        QDesktopServices::openUrl(target); // mail and the like belong to their own programs
}
