/*
 * Turns the search service's XML answer into a TSearchAnswer and then picks the listings a run
 * keeps. ParseSearchAnswer reads the Timestamp and the last TotalItems and stops at eBay errors.
 * It then checks the shape and the timestamp, and copies each Item of the fifth root child through
 * FillItem. KeepItems places each listing's times on the local clock, relative to the answer's
 * Timestamp, and filters the listings by a time window. TotalItemsCount reads the TotalItems text
 * for the caller's warning.
 */
#include "untSearchAnswer.h"

#include "untClock.h"
#include "untDateFunctions.h"
#include "untLog.h"
#include "untSearchRequest.h"

#include <pugixml.hpp>

#include <cstring>

namespace {
bool Named(const pugi::xml_node& node, const char* name)
{
    return std::strcmp(node.name(), name) == 0;
}

// The currency is read only from a ConvertedCurrentPrice's currencyID attribute; an item without
// one takes the value the previous item left in `currency`. Unknown fields are ignored, and a
// repeated field overwrites the earlier one.
void FillItem(const pugi::xml_node& item, TSearchItem& buffer, QString& currency)
{
    for (const pugi::xml_node& field : ChildElements(item)) {
        if (Named(field, "ItemID")) {
            buffer.ebayId = ElementText(field);
        } else if (Named(field, "Title")) {
            buffer.title = ElementText(field);
        } else if (Named(field, "BidCount")) {
            buffer.bidCount = ElementText(field);
        } else if (Named(field, "ConvertedCurrentPrice")) {
            buffer.price = ElementText(field);
            for (const pugi::xml_attribute& a : field.attributes()) {
                if (std::strcmp(a.name(), "currencyID") == 0)
                    currency = QString::fromUtf8(a.value());
            }
        } else if (Named(field, "ConvertedBuyItNowPrice")) {
            buffer.buyNowPrice = ElementText(field);
        } else if (Named(field, "GalleryURL")) {
            buffer.picture =
                ElementText(field).remove(QLatin1String("http://"), Qt::CaseInsensitive);
        } else if (Named(field, "StartTime")) {
            buffer.startTime = ElementText(field);
        } else if (Named(field, "EndTime")) {
            buffer.endTime = ElementText(field);
        } else if (Named(field, "ViewItemURLForNaturalSearch")) {
            buffer.itemUrl = ElementText(field);
        }
    }
    buffer.currency = currency;
}

} // namespace

TSearchAnswer ParseSearchAnswer(const QString& answer)
{
    TSearchAnswer a;
    pugi::xml_document doc;
    QString problem;
    const pugi::xml_node root = ParseServiceAnswer(doc, answer, problem);
    if (!root) {
        a.problem = QStringLiteral("not well-formed XML: ") + problem;
        return a;
    }
    a.wellFormed = true;

    const std::vector<pugi::xml_node> children = ChildElements(root);
    // Timestamp counts only when it is the first element child; TotalItems is the last one, found
    // by scanning backwards.
    const bool hasTimestamp = !children.empty() && Named(children.front(), "Timestamp");
    if (hasTimestamp)
        a.timestamp = ElementText(children.front());
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
        if (Named(*it, "TotalItems")) {
            a.totalItems = ElementText(*it);
            break;
        }
    }
    a.hasErrors = HasErrorElements(root);
    // Errors are checked before the shape checks, so an error answer with fewer than five children
    // still reports its errors.
    if (a.hasErrors) {
        a.error = ReadApiErrors(root);
        return a;
    }

    if (children.size() < 5) {
        a.problem = QStringLiteral("fewer than five elements under the root");
        return a;
    }
    if (!hasTimestamp) {
        a.problem = QStringLiteral("no Timestamp");
        return a;
    }
    try {
        // Only checks that the timestamp can be read; KeepItems parses it again.
        ParseEbayTime(a.timestamp);
    } catch (const EConvertError& e) {
        a.problem = QString::fromStdString(e.what());
        return a;
    }
    QString currency;
    // The fifth element child holds groups whose Item children are the listings; the size check
    // above ensures it exists.
    for (const pugi::xml_node& group : ChildElements(children.at(4))) {
        for (const pugi::xml_node& item : group.children("Item")) {
            // No more than the request asked for: thousands of items would hold the window
            // for a minute while their page is laid out.
            if (a.items.size() == static_cast<size_t>(Search::kEntryCount)) {
                siMain.LogMessage("Items beyond the entry count ignored");
                return a;
            }
            TSearchItem buffer;
            FillItem(item, buffer, currency);
            a.items.push_back(std::move(buffer));
        }
    }
    return a;
}

std::vector<TSearchItem> KeepItems(const std::vector<TSearchItem>& items, const QString& timestamp,
                                   bool buyItNow, int limitSeconds)
{
    // Each time is placed at its own moment and then shown on the local clock of that moment,
    // so a listing that ends after a daylight-saving change shows that side's time.
    const QDateTime now = TClock::Current().Now();
    const qint64 nowMs = now.toMSecsSinceEpoch();
    const TLocalTimeText localText(now);
    const QDateTime ts = ParseEbayTime(timestamp);
    std::vector<TSearchItem> kept;
    kept.reserve(items.size());
    for (const TSearchItem& item : items) {
        // Each time is measured against the answer's Timestamp, and that distance is laid off from
        // the local now, so a difference between the service's clock and this one does not shift
        // it.
        const qint64 startMs = nowMs - SecondsBetween(ParseEbayTime(item.startTime), ts) * 1000;
        const qint64 endMs = nowMs + SecondsBetween(ts, ParseEbayTime(item.endTime)) * 1000;
        // The stored texts hold whole seconds; the distance is taken from what they say.
        const qint64 shownMs = buyItNow ? startMs : endMs;
        // With nowMs 10,000,500 and SecondsBetween giving 330, endMs is 10,330,500, truncated to
        // 10,330,000. The distance of 329,500 ms divides down to 329 s.
        const qint64 d = qAbs(nowMs - (shownMs - shownMs % 1000)) / 1000;
        siMain.LogInt64("SecDif", d);
        siMain.LogString("Auction ID", item.ebayId);
        // Buy It Now measures from the start and also needs a buy-now price; an auction measures
        // to its end.
        if (d < limitSeconds && (!buyItNow || !item.buyNowPrice.isEmpty())) {
            TSearchItem converted = item;
            converted.localStart = localText(startMs);
            converted.localEnd = localText(endMs);
            kept.push_back(std::move(converted));
        }
    }
    return kept;
}

int TotalItemsCount(const QString& text)
{
    bool ok = false;
    // Base 10 only. A text with other characters, or a value beyond int, gives 0.
    const int n = text.toInt(&ok, 10);
    return ok ? n : 0;
}
