#pragma once

// The longest searches the program can send: its keywords column holds 255 characters, and with
// misspellings on every character multiplies into variants. Built with the program's own
// request routines, for the service's tests and benchmarks.

#include "cls.Alert.h"
#include "untSearchRequest.h"

#include <QList>
#include <QPair>
#include <QString>

inline QList<QPair<QString, TAlert>> LongestAlerts()
{
    QList<QPair<QString, TAlert>> out;
    auto add = [&](const char* name, const QString& keywords, bool misspellings) {
        TAlert a;
        a.SetName(QString::fromLatin1(name));
        a.SetKeywords(keywords.left(255));
        a.SetMisspellings(misspellings);
        out.append({QString::fromLatin1(name), a});
    };
    QString word, phrase = QStringLiteral("\""), words;
    for (int i = 0; word.size() < 255; ++i)
        word += QChar(QLatin1Char(static_cast<char>('a' + (i * 7) % 26)));
    for (int i = 0; phrase.size() < 252; ++i)
        phrase += QString(QChar(QLatin1Char(static_cast<char>('a' + i % 26)))) +
                  QChar(QLatin1Char(static_cast<char>('a' + (i / 26 + i * 3) % 26))) +
                  QLatin1Char(' ');
    phrase = phrase.trimmed() + QLatin1Char('"');
    for (int i = 0; words.size() < 250; ++i)
        words += QString(QChar(QLatin1Char(static_cast<char>('a' + i % 26)))) + QLatin1Char(' ');
    add("misspellings of a 255-letter word", word, true);
    add("misspellings of a quoted phrase of 84 two-letter words", phrase, true);
    // The most words: every variant of the phrase is an alternative of about 126 words.
    add("misspellings of a quoted phrase of 127 one-letter words",
        QLatin1Char('"') + words.trimmed() + QStringLiteral(" x\""), true);
    add("125 one-letter words and an exclusion", words + QStringLiteral("-zz"), false);
    return out;
}

// The address the program sends for the alert, without the host: "/ebayAPI/...?query=...".
inline std::string TargetOf(const TAlert& alert, const QString& key = QStringLiteral("2998999"))
{
    const QString base = QStringLiteral("http://h");
    return ComposeSearchRequest(alert, base, key).url.mid(base.size()).toStdString();
}
