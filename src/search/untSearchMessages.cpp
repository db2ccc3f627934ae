/*
 * Builds each pop-up text by joining fixed mini-HTML pieces with the HTML-escaped alert name and
 * network texts. Every message ends with a link whose href is the alert's id written as a decimal
 * number.
 */
#include "untSearchMessages.h"

#include "untSearchRequest.h"

// The count is written as given; ProcessSearchAnswer asks for this message only when the count is
// above zero.
QString NewItemsMessage(const QString& alertName, int newItems, int alertId)
{
    return QStringLiteral(
               "<B><FONT color=\"clBlack\" size=\"3\" face=\"ARIAL\"><I>Bid</I></FONT><FONT "
               "color=\"clRed\" size=\"3\" face=\"ARIAL\">lark</FONT></B><br><b><FONT "
               "color=\"clBlack\">New Items: ") +
           alertName.toHtmlEscaped() + QStringLiteral("</font></b><br>") +
           QString::number(newItems) + QStringLiteral(" new auction(s) found.<br><ahref=\"") +
           QString::number(alertId) + QStringLiteral("\">Click here to view the results</a>");
}

// Shows the error's code, severity and long message; its ShortMessage is not used.
QString ErrorMessage(const QString& alertName, const TAPIError& error, int alertId)
{
    return QStringLiteral("<b><FONT color=\"clred\">Error: ") + alertName.toHtmlEscaped() +
           QStringLiteral(" (") + error.ErrorCode.toHtmlEscaped() +
           QStringLiteral(")</font></b><br>Severity: ") + error.SeverityCode.toHtmlEscaped() +
           QStringLiteral("<br>Details: ") + error.LongMessage.toHtmlEscaped() +
           QStringLiteral("<br>Click <ahref=\"") + QString::number(alertId) +
           QStringLiteral("\">here</a> to change your settings");
}

// `totalItems` is the answer's text as it stands; ProcessSearchAnswer shows this only when
// TotalItemsCount of it exceeds kEntryCount.
QString WarningMessage(const QString& alertName, const QString& totalItems, int alertId)
{
    return QStringLiteral("<b><FONT color=\"clMaroon\">Warning: ") + alertName.toHtmlEscaped() +
           QStringLiteral("</font></b><br>Details: This alert contains more then ") +
           QString::number(Search::kEntryCount) + QStringLiteral(" results (") +
           totalItems.toHtmlEscaped() +
           QStringLiteral(" found) please refine your search.<br>Click <ahref=\"") +
           QString::number(alertId) + QStringLiteral("\">here</a> to change your settings");
}

// Carries no reason; ProcessSearchAnswer logs the parse problem separately.
QString UnreadableMessage(const QString& alertName, int alertId)
{
    return QStringLiteral("<b><FONT color=\"clred\">Error: ") + alertName.toHtmlEscaped() +
           QStringLiteral("</font></b><br>Details: The answer of the search service could not be "
                          "read; your results were kept as they were. Try again later.<br>Click "
                          "<ahref=\"") +
           QString::number(alertId) + QStringLiteral("\">here</a> to change your settings");
}

// The reason is escaped because it is copied from the response body.
QString RefusedMessage(const QString& alertName, const QString& reason, int alertId)
{
    return QStringLiteral("<b><FONT color=\"clred\">Error: ") + alertName.toHtmlEscaped() +
           QStringLiteral("</font></b><br>Details: The search service refused this search: ") +
           reason.toHtmlEscaped() + QStringLiteral("<br>Click <ahref=\"") +
           QString::number(alertId) + QStringLiteral("\">here</a> to change your settings");
}

// Unlike the other error texts, its link offers to view the results, which stay as they were.
QString NotStoredMessage(const QString& alertName, const QString& reason, int alertId)
{
    return QStringLiteral("<b><FONT color=\"clred\">Error: ") + alertName.toHtmlEscaped() +
           QStringLiteral("</font></b><br>Details: The results could not be saved (") +
           reason.toHtmlEscaped() +
           QStringLiteral("); your results were kept as they were. Try again later.<br><ahref=\"") +
           QString::number(alertId) + QStringLiteral("\">Click here to view the results</a>");
}
