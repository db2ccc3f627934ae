#pragma once

#include <QColor>

class QAbstractButton;
class QWidget;

// The program's one look: a light grey background and "glow" buttons in three styles.
inline const QColor kSchemeColor(0xF7, 0xF7, 0xF7);
inline const QColor kSchemeColor2(0xE8, 0xE8, 0xE8);

enum TButtonStyle
{
    bsNormal = 0,
    bsAdd = 1,
    bsSave = 2
};

// Gives `button` the look of style 0 (normal), 1 (add) or 2 (save); any other number is 0.
void ApplyButtonStyle(QAbstractButton* button, int style);
// Sets the window's background to the scheme colour.
void ApplySchemeColor(QWidget* window);
