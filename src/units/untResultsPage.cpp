/*
 * Builds the HTML of the results page. Each stored item becomes an eight-line table row holding
 * its picture, affiliate link, bid count, prices and age text. FillResultTemplate then puts the
 * joined rows into a page template. ItemLink keeps the settings-derived part of the link in a
 * per-thread cache.
 */
#include "untResultsPage.h"

#include "untSettings.h"

#include <QElapsedTimer>
#include <QUrl>

QString CurrencySymbol(const QString& code, const QString& mode)
{
    // Any mode other than exactly "html" gives the plain character.
    const bool html = mode == QLatin1String("html");
    if (code == QLatin1String("GBP"))
        return html ? QStringLiteral("&#163;") : QStringLiteral("\u00A3");
    if (code == QLatin1String("EUR"))
        return html ? QStringLiteral("&#8364;") : QStringLiteral("\u20AC");
    return html ? QStringLiteral("&#36;") : QStringLiteral("$");
}

QString ItemLink(const QString& itemId)
{
    // Reading the two settings costs more than the rest of a results row: a page of links reads
    // them once, and again after the program changed a setting or a second has passed (the file
    // may be edited by hand).
    struct TLinkPrefix
    {
        quint64 generation = 0;
        QString store;
        QElapsedTimer age;
        QString text;
    };
    // Each thread has its own cache, so rows built on different threads share no state and need no
    // lock.
    thread_local TLinkPrefix prefix;
    const QString store = TRegistry::StorePath();
    // The cache is refreshed when it was never filled, is older than 1000 ms, when TRegistry's
    // generation has changed, or when the settings store path differs from the cached one.
    if (!prefix.age.isValid() || prefix.age.elapsed() > 1000 ||
        prefix.generation != TRegistry::Generation() || prefix.store != store) {
        QString base = Settings::AffiliateBase();
        while (base.endsWith(u'/'))
            base.chop(1);
        prefix.generation = TRegistry::Generation();
        prefix.store = store;
        prefix.text = base + QStringLiteral("/rover/1/711-53200-19255-0/1?type=2&campid=") +
                      Settings::CampaignId() + QStringLiteral("&toolid=10001&customid=&ext=");
        prefix.age.start();
    }
    // toPercentEncoding encodes everything except letters, digits and "-._~", so an "&" in an id
    // becomes "%26".
    const QString id = QString::fromLatin1(QUrl::toPercentEncoding(itemId));
    return prefix.text + id + QStringLiteral("&item=") + id;
}

QStringList ResultPageRow(const TResultPageItem& item, const QString& ageText)
{
    // The sign is an HTML character reference and goes into the row unescaped; the currency code
    // itself is escaped.
    const QString sign = CurrencySymbol(item.currency, QStringLiteral("html"));
    const QString currency = item.currency.toHtmlEscaped();
    QStringList lines;
    lines.reserve(8);
    lines << QStringLiteral("<tr class=\"itemrow\">");
    if (!item.pic.isEmpty()) {
        QString pic = item.pic;
        pic.remove(QStringLiteral("http://"), Qt::CaseInsensitive);
        // Only "http://" is stripped on storage; a secure address must not become
        // "http://https://".
        const bool secure = pic.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
        lines << QStringLiteral(" <td class=\"image\"><img src=\"") +
                     (secure ? QString() : QStringLiteral("http://")) + pic.toHtmlEscaped() +
                     QStringLiteral("\"></td>");
    } else {
        lines << QStringLiteral(" <td class=\"image\"><br>None<br></td>");
    }
    // The link is escaped after it is built, so its "&" separators appear as "&amp;" inside the
    // attribute, which a browser reads back as "&".
    lines << QStringLiteral(" <td class=\"item\"><a href=\"") +
                 ItemLink(item.ebayId).toHtmlEscaped() + QStringLiteral("\">") +
                 item.title.toHtmlEscaped() + QStringLiteral("</a></td>");
    lines << QStringLiteral(" <td class=\"bids\">") + item.bidCount.toHtmlEscaped() +
                 QStringLiteral("</td>");
    lines << QStringLiteral(" <td class=\"price\">") + sign + item.price.toHtmlEscaped() +
                 QLatin1Char(' ') + currency + QStringLiteral("</td>");
    // With no buy-now price the cell is still written, holding a non-breaking space, so every row
    // keeps its eight lines.
    if (!item.buyNow.isEmpty())
        lines << QStringLiteral(" <td class=\"buynow\">") + sign + item.buyNow.toHtmlEscaped() +
                     QLatin1Char(' ') + currency + QStringLiteral("</td>");
    else
        lines << QStringLiteral(" <td class=\"buynow\">&nbsp;</td>");
    lines << QStringLiteral(" <td class=\"endtime\">") + ageText.toHtmlEscaped() +
                 QStringLiteral("</td>");
    lines << QStringLiteral("</tr>");
    return lines;
}

QString FillResultTemplate(const QString& templateText, const QString& rows)
{
    QString page = templateText;
    // A template with no "*webdata*" comes back unchanged.
    page.replace(QStringLiteral("*webdata*"), rows, Qt::CaseInsensitive);
    return page;
}
