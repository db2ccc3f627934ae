/*
 * Converts between the fixed eBay timestamp text, elapsed seconds and local clock text in
 * kLocalTimeFormat. EbayTimeToLocal parses two eBay times, takes the distance between them and
 * applies it to the program clock's current time. TLocalTimeText caches one UTC offset for the
 * span between the system zone's transitions around a moment. Instants outside that span fall back
 * to LocalTimeToText.
 */
#include "untDateFunctions.h"

#include "untClock.h"

#include <QTimeZone>

#include <limits>

// Example: 3661 gives "1h 1m 1s" and 60 gives "1m 0s". The minute part appears whenever s is at
// least 60, even when it is zero.
QString SecondsToText(qint32 s)
{
    QString text;
    if (s >= 3600)
        text += QString::number(s / 3600) + QStringLiteral("h ");
    if (s >= 60)
        text += QString::number((s % 3600) / 60) + QStringLiteral("m ");
    text += QString::number(s % 60) + QStringLiteral("s");
    return text;
}

namespace {
int Field(const QString& text, int from, int length)
{
    // Positions are counted from 1, as in the time text's description.
    int value = 0;
    // Reads `length` characters starting at position `from`; the caller has already checked that
    // the text is long enough. Example: Field(text, 6, 2) reads characters 6 and 7, the month.
    for (int i = from - 1; i < from - 1 + length; ++i) {
        const QChar c = text.at(i);
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            throw EConvertError("'" + text.toStdString() + "' is not a valid eBay time");
        // Only ASCII digits reach this line, so four digits give at most 9999 and cannot overflow.
        value = value * 10 + (c.unicode() - '0');
    }
    return value;
}
} // namespace

QDateTime ParseEbayTime(const QString& text)
{
    // Twenty-two characters reach the second digit of the fraction, which is the last character
    // Field reads.
    if (text.size() < 22)
        throw EConvertError("'" + text.toStdString() + "' is too short for an eBay time");
    const QDate date(Field(text, 1, 4), Field(text, 6, 2), Field(text, 9, 2));
    const QTime time(Field(text, 12, 2), Field(text, 15, 2), Field(text, 18, 2),
                     Field(text, 21, 2));
    if (!date.isValid() || !time.isValid())
        throw EConvertError("'" + text.toStdString() + "' is not a valid eBay time");
    return QDateTime(date, time, Qt::UTC);
}

qint64 SecondsBetween(const QDateTime& a, const QDateTime& b)
{
    const qint64 ms = a.msecsTo(b);
    return (ms < 0 ? -ms : ms) / 1000;
}

QString EbayTimeToLocal(const QString& a, const QString& b, bool later)
{
    // Both texts are parsed first, so a bad one throws before the clock is read.
    const qint64 d = SecondsBetween(ParseEbayTime(a), ParseEbayTime(b));
    const QDateTime now = TClock::Current().Now();
    return LocalTimeToText(later ? now.addSecs(d) : now.addSecs(-d));
}

QString LocalTimeToText(const QDateTime& local)
{
    return local.toString(QLatin1String(kLocalTimeFormat));
}

QDateTime LocalTimeFromText(const QString& text)
{
    QDateTime t = QDateTime::fromString(text, QLatin1String(kLocalTimeFormat));
    return t;
}

namespace {
int LocalOffsetSecs(qint64 msecsSinceEpoch)
{
    return QDateTime::fromMSecsSinceEpoch(msecsSinceEpoch).offsetFromUtc();
}
} // namespace

TLocalTimeText::TLocalTimeText(const QDateTime& around)
{
    const qint64 at = around.toMSecsSinceEpoch();
    const int offset = LocalOffsetSecs(at);
    // An invalid system zone leaves the span empty, so every instant goes through LocalTimeToText.
    const QTimeZone zone = QTimeZone::systemTimeZone();
    if (!zone.isValid())
        return;
    // The type's limits stand for an open end: a side with no transition makes the span reach that
    // limit.
    qint64 from = std::numeric_limits<qint64>::min();
    qint64 to = std::numeric_limits<qint64>::max();
    if (zone.hasTransitions()) {
        const QDateTime utc = QDateTime::fromMSecsSinceEpoch(at, Qt::UTC);
        // Adding one millisecond lets a transition that falls exactly on `at` count as the one
        // that started the span.
        const QTimeZone::OffsetData previous = zone.previousTransition(utc.addMSecs(1));
        const QTimeZone::OffsetData next = zone.nextTransition(utc);
        if (previous.atUtc.isValid())
            from = previous.atUtc.toMSecsSinceEpoch();
        if (next.atUtc.isValid())
            to = next.atUtc.toMSecsSinceEpoch();
    } else if (zone.offsetFromUtc(around) != offset) {
        // With no transitions, the one offset is used for all instants only when the zone agrees
        // with the local clock at `around`.
        return;
    }
    // The zone Qt names may not be the one the local clock follows (a TZ rule Qt reads
    // otherwise): keep the span only when the local clock agrees at both of its ends.
    if (from > at || to <= at ||
        (from != std::numeric_limits<qint64>::min() && LocalOffsetSecs(from) != offset) ||
        (to != std::numeric_limits<qint64>::max() && LocalOffsetSecs(to - 1) != offset))
        return;
    fFrom = from;
    fTo = to;
    // Example: an offset of 3600 s gives 3600000 ms, and instant 0 is then formatted as one
    // o'clock on the epoch day.
    fOffsetMs = qint64(offset) * 1000;
}

QString TLocalTimeText::operator()(qint64 msecsSinceEpoch) const
{
    // Inside the span, the instant is shifted by the cached offset and formatted as UTC, which
    // gives the local wall time without a zone lookup for each instant.
    if (msecsSinceEpoch >= fFrom && msecsSinceEpoch < fTo)
        return QDateTime::fromMSecsSinceEpoch(msecsSinceEpoch + fOffsetMs, Qt::UTC)
            .toString(QLatin1String(kLocalTimeFormat));
    return LocalTimeToText(QDateTime::fromMSecsSinceEpoch(msecsSinceEpoch));
}
