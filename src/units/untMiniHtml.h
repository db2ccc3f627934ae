#pragma once

#include <QString>

// The pop-up messages of the search engine are written in a small markup of their own: links as
// `<ahref="ID">` (any tag that begins with "a" and holds "href" is a link), FONT tags whose
// colours are colour constants such as `clRed` or `clMaroon`, and b / i / br. Qt rich text knows
// neither the anchor form nor the colour names; this turns such a message into HTML it renders.
//
// Text between tags is kept as it stands (the engine has escaped it already). Only the tags above
// and a few harmless text tags pass, with only the attributes they need; any other tag, and a "<"
// that opens no tag, is shown as literal text, so nothing in a message can bring in images,
// tables or scripts.
QString MiniHtmlToHtml(const QString& miniHtml);

// "#rrggbb" for a colour of the markup: a colour constant ("clRed", "clBtnFace"; any letter
// case), a basic HTML colour name, "#rgb" / "#rrggbb", or "$00BBGGRR". Empty when unknown.
QString MiniHtmlColor(const QString& name);
