#include "dlgRecommendedLinks.h"
#include "ui_dlgRecommendedLinks.h"

#include "cls.TextFetch.h"
#include "frmSoftwareColors.h"
#include "untEndpoints.h"
#include "untGlobals.h"

#include <QDesktopServices>

TdRecommendedLinks* dRecommendedLinks = nullptr;

TdRecommendedLinks::TdRecommendedLinks(QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::TdRecommendedLinks>())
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

    // FormCreate
    ApplySchemeColor(this);
    ui->lbHeader->setText((gbAppTitle.isEmpty() ? gbAppName : gbAppTitle) +
                          QStringLiteral(" Recommended links"));
    Navigate(QUrl(Endpoints::Address(Endpoints::kRecommendedLinks)));
}

TdRecommendedLinks::~TdRecommendedLinks()
{
    fFetch.reset();
}

QTextBrowser* TdRecommendedLinks::WebBrowser1() const
{
    return ui->WebBrowser1;
}

void TdRecommendedLinks::Navigate(const QUrl& url)
{
    fUrl = url;
    // A newer navigation replaces one still under way.
    fFetch = std::make_unique<TTextFetch>(url.toString(QUrl::FullyEncoded));
    connect(fFetch.get(), &TTextFetch::Fetched, this, &TdRecommendedLinks::PageFetched);
    fFetch->start();
}

void TdRecommendedLinks::PageFetched(const QString& html)
{
    if (html == u"ERROR") {
        // The browser's own error page.
        ui->WebBrowser1->setHtml(
            QStringLiteral("<html><body><h3>This page cannot be displayed</h3><p>") +
            fUrl.toString().toHtmlEscaped() +
            QStringLiteral("</p><p>The server could not be reached, or it sent nothing. Check the "
                           "connection and the proxy settings, then open the window again "
                           "later.</p></body></html>"));
    } else {
        ui->WebBrowser1->setHtml(html);
    }
    emit PageShown(fUrl);
}

void TdRecommendedLinks::WebBrowser1AnchorClick(const QUrl& link)
{
    const QUrl target = fUrl.resolved(link);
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
