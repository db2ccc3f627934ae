#pragma once

#include <QString>
#include <QStringList>

// One stored item as the results page shows it; every field came from the network.
struct TResultPageItem
{
    QString ebayId, title, bidCount, price, buyNow, currency, pic;
};

// The currency sign for a three-letter code (compared exactly): "GBP" "£", "EUR" "€", every other
// code "$". `mode` "html" gives the HTML character reference instead ("&#163;").
QString CurrencySymbol(const QString& code, const QString& mode);

// The eBay affiliate link of an item: the affiliate base address and campaign from the settings;
// the item id appears twice (percent-encoded, so that it cannot add query fields of its own).
QString ItemLink(const QString& itemId);

// The eight lines of one item's table row in the results page. Every value of the item and the
// age text are HTML-escaped: a title holding markup shows that markup as text.
QStringList ResultPageRow(const TResultPageItem& item, const QString& ageText);

// The template with every "*webdata*" (any letter case) replaced by `rows`.
QString FillResultTemplate(const QString& templateText, const QString& rows);
