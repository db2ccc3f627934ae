#pragma once

#include <QString>

#include <pugixml.hpp>

#include <vector>

// Reading the shapes every answer of the search service can take; the search answer and the
// category suggestions are read with these.

// The errors eBay returned, in the order the answer lists the fields.
struct TAPIError
{
    QString ShortMessage;
    QString LongMessage;
    QString ErrorCode;
    QString SeverityCode;
};

// The service's refusal of a request: the whole body begins with "Error: #" and a number (white
// space and a UTF-8 byte-order mark before it aside). A listing's title that holds the same
// words inside an XML answer is no refusal.
bool IsServiceRefusal(const QString& body);
// The refusal without "Error: ", on one line and at most 200 characters ("#2 bad signature");
// empty when the body is no refusal.
QString RefusalReason(const QString& body);

// The element children of a node, in document order.
std::vector<pugi::xml_node> ChildElements(const pugi::xml_node& parent);

// All character data of an element, text and CDATA sections alike, in document order; comments
// and the text of child elements are not part of it.
QString ElementText(const pugi::xml_node& element);

// eBay's error answer: the root has child elements named Errors. Decided from the parsed
// document, never from the raw text, which may hold "<Errors>" inside a title.
bool HasErrorElements(const pugi::xml_node& root);
// The fields of the root's Errors children, in order; a later one overwrites what an earlier
// one set.
TAPIError ReadApiErrors(const pugi::xml_node& root);

// Parses an answer (with the options below) into `doc`. Its root element, or a null node with
// the reason in `problem` when the text is not well-formed XML or has no root element.
pugi::xml_node ParseServiceAnswer(pugi::xml_document& doc, const QString& text, QString& problem);

// Parsing options for every service answer: whitespace-only text is kept, so that text split by
// CDATA sections or comments keeps its blanks.
inline constexpr unsigned kServiceAnswerParseOptions = pugi::parse_default | pugi::parse_ws_pcdata;
