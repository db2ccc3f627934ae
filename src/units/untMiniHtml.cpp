/*
 * Turns the search engine's message markup into HTML limited to a short list of tags.
 * MiniHtmlToHtml walks the text, copies text between tags unchanged and hands the inside of each
 * tag to TranslateTag. When TranslateTag returns empty, the tag is escaped and shown as text.
 * TranslateTag turns links into a bare anchor with only href, rebuilds font tags from attributes
 * read by Attributes and checked by MiniHtmlColor and FontSize, and passes the plain tags without
 * attributes. Colour names are resolved through a fixed lower-case table.
 */
#include "untMiniHtml.h"

#include <QHash>
#include <QStringList>

namespace {

// The table is built on the first call and then shared. MiniHtmlColor lower-cases its input before
// the lookup, so "clRed" and "CLRED" both find "clred".
const QHash<QString, QString>& ColorNames()
{
    // Keys in lower case. The system colours take the values of a default Windows desktop.
    static const QHash<QString, QString> names = {
        {"clblack", "#000000"},
        {"clmaroon", "#800000"},
        {"clgreen", "#008000"},
        {"clolive", "#808000"},
        {"clnavy", "#000080"},
        {"clpurple", "#800080"},
        {"clteal", "#008080"},
        {"clgray", "#808080"},
        {"clgrey", "#808080"},
        {"clsilver", "#c0c0c0"},
        {"clred", "#ff0000"},
        {"cllime", "#00ff00"},
        {"clyellow", "#ffff00"},
        {"clblue", "#0000ff"},
        {"clfuchsia", "#ff00ff"},
        {"claqua", "#00ffff"},
        {"clwhite", "#ffffff"},
        {"clltgray", "#c0c0c0"},
        {"cldkgray", "#808080"},
        {"clmoneygreen", "#c0dcc0"},
        {"clskyblue", "#a6caf0"},
        {"clcream", "#fffbf0"},
        {"clmedgray", "#a0a0a4"},
        {"clwindowtext", "#000000"},
        {"clwindow", "#ffffff"},
        {"clbtnface", "#f0f0f0"},
        {"clbtntext", "#000000"},
        {"clhighlight", "#0078d7"},
        {"clhighlighttext", "#ffffff"},
        {"clgraytext", "#6d6d6d"},
        {"clinfobk", "#ffffe1"},
        {"clinfotext", "#000000"},
        {"clcaptiontext", "#000000"},
        {"clhotlight", "#0066cc"},
        {"black", "#000000"},
        {"maroon", "#800000"},
        {"green", "#008000"},
        {"olive", "#808000"},
        {"navy", "#000080"},
        {"purple", "#800080"},
        {"teal", "#008080"},
        {"gray", "#808080"},
        {"grey", "#808080"},
        {"silver", "#c0c0c0"},
        {"red", "#ff0000"},
        {"lime", "#00ff00"},
        {"yellow", "#ffff00"},
        {"blue", "#0000ff"},
        {"fuchsia", "#ff00ff"},
        {"aqua", "#00ffff"},
        {"white", "#ffffff"},
        {"orange", "#ffa500"},
    };
    return names;
}

bool IsHex(const QString& s)
{
    for (const QChar c : s)
        if (!c.isDigit() && !(c >= u'a' && c <= u'f') && !(c >= u'A' && c <= u'F'))
            return false;
    // An empty string is not hex, so a bare "#" or "$" gives no colour.
    return !s.isEmpty();
}

// Tags that pass as they are (attributes dropped), besides a and font.
bool IsPlainTag(const QString& name)
{
    static const QStringList tags = {"b", "i",  "u",     "s",   "strong", "em", "br",
                                     "p", "hr", "small", "big", "sub",    "sup"};
    // TranslateTag passes the name already lower-cased, and the compare is exact.
    return tags.contains(name);
}

QString EscapeAttribute(const QString& value)
{
    QString out;
    out.reserve(value.size());
    for (const QChar c : value) {
        // Every value is written inside double quotes, so escaping the quote keeps a value from
        // closing its attribute early. Ampersands are left as they are.
        if (c == u'"')
            out += QLatin1String("&quot;");
        else if (c == u'<')
            out += QLatin1String("&lt;");
        else if (c == u'>')
            out += QLatin1String("&gt;");
        else
            out += c;
    }
    return out;
}

QString EscapeText(const QString& text)
{
    QString out = text;
    // The ampersand is replaced first; done later, it would turn the "&lt;" and "&gt;" just
    // written into "&amp;lt;" and "&amp;gt;".
    out.replace(QLatin1Char('&'), QLatin1String("&amp;"));
    out.replace(QLatin1Char('<'), QLatin1String("&lt;"));
    out.replace(QLatin1Char('>'), QLatin1String("&gt;"));
    return out;
}

// An attribute value at s[i] (blanks first skipped): quoted with " or ', or bare up to a blank.
// Moves i past it.
QString ReadValue(const QString& s, qsizetype& i)
{
    const qsizetype n = s.size();
    while (i < n && s[i].isSpace())
        ++i;
    if (i < n && (s[i] == u'"' || s[i] == u'\'')) {
        const QChar quote = s[i++];
        // An unclosed quote takes the rest of the text as the value and leaves i at the end.
        const qsizetype end = s.indexOf(quote, i);
        const qsizetype stop = end < 0 ? n : end;
        const QString value = s.mid(i, stop - i);
        i = end < 0 ? n : end + 1;
        return value;
    }
    const qsizetype start = i;
    // A bare value runs to the next blank or the end, so `size=+1 color=clRed` yields "+1" and
    // then the next pair.
    while (i < n && !s[i].isSpace())
        ++i;
    return s.mid(start, i - start);
}

struct TAttribute
{
    QString name; // lower case
    QString value;
};

// Reads `name=value` pairs (value quoted with " or ', or bare up to a blank) from the inside of
// a tag after its name. A name directly followed by another word (the engine's `ahref`) is read
// by the caller, not here.
QList<TAttribute> Attributes(const QString& s, qsizetype i)
{
    QList<TAttribute> out;
    const qsizetype n = s.size();
    while (i < n) {
        // Slashes are skipped along with blanks, so a self-closing "/" at the end adds no
        // attribute.
        while (i < n && (s[i].isSpace() || s[i] == u'/'))
            ++i;
        const qsizetype nameStart = i;
        while (i < n && !s[i].isSpace() && s[i] != u'=' && s[i] != u'/')
            ++i;
        // Anything that cannot start a name, such as a stray "=", ends the list; the pairs read so
        // far are kept.
        if (i == nameStart)
            break;
        TAttribute a{s.mid(nameStart, i - nameStart).toLower(), {}};
        while (i < n && s[i].isSpace())
            ++i;
        // A name with no "=" is kept with an empty value, which TranslateTag then drops.
        if (i < n && s[i] == u'=') {
            ++i;
            a.value = ReadValue(s, i);
        }
        out.append(a);
    }
    return out;
}

// The link target of an anchor tag: whatever follows "href" and an optional "=".
QString HrefValue(const QString& inside)
{
    // Callers have already checked that "href" is present, and adding 4 steps past it. Example: in
    // `ahref="ID"`, i lands on the "=", which is skipped, and ReadValue returns ID.
    qsizetype i = inside.indexOf(QLatin1String("href"), 0, Qt::CaseInsensitive) + 4;
    while (i < inside.size() && inside[i].isSpace())
        ++i;
    if (i < inside.size() && inside[i] == u'=')
        ++i;
    return ReadValue(inside, i);
}

QString FontSize(const QString& value)
{
    // Sizes 1 to 7, optionally relative ("+1", "-2").
    const QString v = value.trimmed();
    bool ok = false;
    const int n = v.toInt(&ok);
    // The two-character limit rejects texts such as "+07" or "007" that toInt would read as within
    // range. Example: "+3" and "-2" pass, while "+8" and "12" fail the range check.
    return ok && n >= -7 && n <= 7 && v.size() <= 2 ? v : QString();
}

// The HTML for one tag's inside (the text between "<" and ">"), or empty when it does not pass.
QString TranslateTag(const QString& inside)
{
    const bool closing = inside.startsWith(u'/');
    const qsizetype nameStart = closing ? 1 : 0;
    qsizetype i = nameStart;
    // The name is the run of letters and digits, so in `ahref="ID"` it is "ahref" and in `br/` it
    // is "br".
    while (i < inside.size() && inside[i].isLetterOrNumber())
        ++i;
    const QString name = inside.mid(nameStart, i - nameStart).toLower();
    if (name.isEmpty())
        return {};

    if (closing) {
        // A closing tag passes as its name alone; everything else inside it is dropped.
        if (name == u"a" || name == u"font" || IsPlainTag(name))
            return QLatin1String("</") + name + QLatin1Char('>');
        return {};
    }
    // This is checked before font and the plain tags, so any name beginning with "a" is a link
    // when the inside holds "href" anywhere. Everything else in the tag is dropped.
    if (name.startsWith(u'a') && inside.contains(QLatin1String("href"), Qt::CaseInsensitive))
        return QLatin1String("<a href=\"") + EscapeAttribute(HrefValue(inside)) +
               QLatin1String("\">");
    if (name == u"font") {
        QString out = QStringLiteral("<font");
        // Attributes are read from just after the name. Only color, bgcolor, size and face are
        // rebuilt, and one whose value does not pass is left out. Example: `font color=clRed
        // size=9 onclick=x` becomes `<font color="#ff0000">`.
        for (const TAttribute& a : Attributes(inside, i)) {
            QString value;
            if (a.name == u"color" || a.name == u"bgcolor")
                value = MiniHtmlColor(a.value);
            else if (a.name == u"size")
                value = FontSize(a.value);
            else if (a.name == u"face")
                value = EscapeAttribute(a.value);
            if (!value.isEmpty())
                out += QLatin1Char(' ') + a.name + QLatin1String("=\"") + value + QLatin1Char('"');
        }
        return out + QLatin1Char('>');
    }
    if (IsPlainTag(name))
        return QLatin1Char('<') + name + QLatin1Char('>');
    // Any other name, script or img among them, returns empty, and the caller shows the tag as
    // text.
    return {};
}

} // namespace

QString MiniHtmlColor(const QString& name)
{
    const QString v = name.trimmed();
    if (v.startsWith(u'#')) {
        const QString hex = v.mid(1);
        // The three-digit form is kept as written, not widened; only its letter case changes.
        if ((hex.size() == 3 || hex.size() == 6) && IsHex(hex))
            return v.toLower();
        return {};
    }
    if (v.startsWith(u'$')) {
        // A colour value as $00BBGGRR: blue first.
        const QString hex = v.mid(1).right(6).rightJustified(6, u'0');
        // The size limit allows at most eight digits after the "$".
        if (v.size() > 9 || !IsHex(v.mid(1)))
            return {};
        return (QLatin1Char('#') + hex.mid(4, 2) + hex.mid(2, 2) + hex.mid(0, 2)).toLower();
    }
    return ColorNames().value(v.toLower());
}

QString MiniHtmlToHtml(const QString& miniHtml)
{
    QString out;
    // Reserves extra room, since escaped characters and rebuilt tags can make the output longer
    // than the input.
    out.reserve(miniHtml.size() + miniHtml.size() / 4);
    const qsizetype n = miniHtml.size();
    qsizetype i = 0;
    while (i < n) {
        const qsizetype open = miniHtml.indexOf(u'<', i);
        if (open < 0) {
            out += QStringView(miniHtml).mid(i);
            break;
        }
        out += QStringView(miniHtml).mid(i, open - i);
        const qsizetype close = miniHtml.indexOf(u'>', open + 1);
        const qsizetype nextOpen = miniHtml.indexOf(u'<', open + 1);
        // A "<" with no ">" after it, or with another "<" before the next ">", opens no tag. Only
        // that "<" is escaped and scanning resumes just after it, so in "a < b <b>" the second "<"
        // still opens a tag.
        if (close < 0 || (nextOpen >= 0 && nextOpen < close)) {
            out += QLatin1String("&lt;");
            i = open + 1;
            continue;
        }
        const QString tag = miniHtml.mid(open, close - open + 1);
        // The inside is trimmed, so `< b >` is read as b.
        const QString html = TranslateTag(tag.mid(1, tag.size() - 2).trimmed());
        // A tag that does not pass is shown whole, with its brackets and ampersands escaped.
        out += html.isEmpty() ? EscapeText(tag) : html;
        i = close + 1;
    }
    return out;
}
