/*
 * Reads what every answer of the search service has in common. A plain-text refusal is recognised
 * on the raw body; anything else is parsed with pugixml into a document, and the other readers
 * pick out its element children, character data and Errors fields. The xml_document passed to
 * ParseServiceAnswer owns every node these helpers return, so it must outlive them.
 */
#include "untServiceAnswer.h"

#include <cstring>

namespace {
// The "..." added after the cut makes a reason at most 203 characters before trimming.
constexpr qsizetype kMaxReasonLength = 200;

// Where the refusal's "Error: #" would begin: after white space and byte-order marks.
qsizetype RefusalStart(const QString& body)
{
    qsizetype i = 0;
    // Byte-order marks and blanks may alternate; all of them are skipped.
    while (i < body.size() && (body.at(i).isSpace() || body.at(i) == QChar(0xFEFF)))
        ++i;
    return i;
}
} // namespace

bool IsServiceRefusal(const QString& body)
{
    static const QLatin1String prefix("Error: #");
    const qsizetype at = RefusalStart(body);
    const qsizetype digit = at + prefix.size();
    // The digit test needs an index past the prefix, so "Error: #" alone at the end is no refusal.
    // For "  Error: #2 bad signature", at is 2 and the digit '2' sits at 10.
    return QStringView(body).mid(at).startsWith(prefix) && digit < body.size() &&
           body.at(digit) >= u'0' && body.at(digit) <= u'9';
}

QString RefusalReason(const QString& body)
{
    if (!IsServiceRefusal(body))
        return QString();
    // 7 is the length of "Error: ", so the reason starts at the "#".
    QString reason = body.mid(RefusalStart(body) + 7); // from the "#"
    for (qsizetype i = 0; i < reason.size(); ++i) {
        if (reason.at(i) == u'\r' || reason.at(i) == u'\n') {
            reason.truncate(i);
            break;
        }
    }
    if (reason.size() > kMaxReasonLength)
        reason = reason.left(kMaxReasonLength) + QStringLiteral("...");
    // Trimming comes after the cut, so the appended "..." is kept, while blanks left before the
    // line break are dropped.
    return reason.trimmed();
}

pugi::xml_node ParseServiceAnswer(pugi::xml_document& doc, const QString& text, QString& problem)
{
    const QByteArray utf8 = text.toUtf8();
    const pugi::xml_parse_result parsed =
        doc.load_buffer(utf8.constData(), static_cast<size_t>(utf8.size()),
                        kServiceAnswerParseOptions, pugi::encoding_utf8);
    const pugi::xml_node root = doc.document_element();
    if (!parsed || !root) {
        // "no root element" covers a parse that succeeds without any element.
        problem = QString::fromUtf8(parsed ? "no root element" : parsed.description());
        return pugi::xml_node();
    }
    return root;
}

std::vector<pugi::xml_node> ChildElements(const pugi::xml_node& parent)
{
    std::vector<pugi::xml_node> children;
    for (pugi::xml_node child = parent.first_child(); child; child = child.next_sibling()) {
        if (child.type() == pugi::node_element)
            children.push_back(child);
    }
    return children;
}

QString ElementText(const pugi::xml_node& element)
{
    QString text;
    for (pugi::xml_node child = element.first_child(); child; child = child.next_sibling()) {
        // Only direct children are read. With parse_ws_pcdata, "a<!--x--> b" gives "a" and " b",
        // joined as "a b".
        if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata)
            text += QString::fromUtf8(child.value());
    }
    return text;
}

bool HasErrorElements(const pugi::xml_node& root)
{
    // A missing child is a null node, which converts to false.
    return static_cast<bool>(root.child("Errors"));
}

TAPIError ReadApiErrors(const pugi::xml_node& root)
{
    TAPIError error;
    for (const pugi::xml_node& errors : root.children("Errors")) {
        for (const pugi::xml_node& field : errors.children()) {
            if (field.type() != pugi::node_element)
                continue;
            const char* name = field.name();
            if (std::strcmp(name, "ShortMessage") == 0)
                error.ShortMessage = ElementText(field);
            else if (std::strcmp(name, "LongMessage") == 0)
                error.LongMessage = ElementText(field);
            else if (std::strcmp(name, "ErrorCode") == 0)
                error.ErrorCode = ElementText(field);
            else if (std::strcmp(name, "SeverityCode") == 0)
                error.SeverityCode = ElementText(field);
        }
    }
    return error;
}
