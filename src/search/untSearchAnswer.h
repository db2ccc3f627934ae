#pragma once

#include "untServiceAnswer.h"

#include <QString>

#include <optional>
#include <vector>

// Reading a search answer and choosing the listings a run keeps.

// One listing of an answer; texts as the answer gives them, plus the two local times.
struct TSearchItem
{
    QString ebayId;
    QString title;
    QString bidCount;
    QString price;
    QString currency;
    QString buyNowPrice;
    QString picture;
    QString startTime;
    QString endTime;
    QString itemUrl;
    QString localStart;
    QString localEnd;
};

// What could be read of an answer.
struct TSearchAnswer
{
    bool wellFormed = false;
    bool hasErrors = false; // the root has Errors children
    QString problem;        // why the answer cannot be merged; empty when it can
    QString timestamp;
    TAPIError error;
    std::vector<TSearchItem> items;    // the currency is carried from one item to the next
    std::optional<QString> totalItems; // text of the last root child TotalItems
};

TSearchAnswer ParseSearchAnswer(const QString& answer);

// Local times, then the time window (strictly below `limitSeconds`) and, for Buy It Now, the
// buy-now price. Throws EConvertError for a time text that cannot be read.
std::vector<TSearchItem> KeepItems(const std::vector<TSearchItem>& items, const QString& timestamp,
                                   bool buyItNow, int limitSeconds);

// The number a TotalItems text stands for; 0 when it is not a decimal number.
int TotalItemsCount(const QString& text);
