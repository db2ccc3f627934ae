#include "frmSoftwareColors.h"

#include <QAbstractButton>
#include <QFont>
#include <QPalette>
#include <QString>
#include <QWidget>

namespace {

// One state of a glow button: an upper half (top, bottom) and a lower "mirror" half.
struct TGlowState
{
    const char* color;
    const char* colorTo;
    const char* mirror;
    const char* mirrorTo;
};

struct TGlowStyle
{
    const char* border;
    TGlowState normal, hot, down, checked, disabled;
};

const TGlowStyle kStyles[3] = {
    {"#E4E4E4",
     {"#696B6D", "#5A5B5C", "#414142", "#5A5B5C"},
     {"#3D3D3E", "#5A5C5D", "#656769", "#5A5C5D"},
     {"#696B6D", "#5A5B5C", "#414142", "#5A5B5C"},
     {"#CAD8F5", "#A0BDF9", "#9CB4F5", "#DCDFFF"},
     {"#F2F2F2", "#F2F2F2", "#B6B6B6", "#F2F2F2"}},
    {"#B3220A",
     {"#FE0C0C", "#DA1316", "#B3220A", "#DA1316"},
     {"#B3220A", "#DA1316", "#FE0C0C", "#DA1316"},
     {"#FE0C0C", "#DA1316", "#B3220A", "#DA1316"},
     {"#CAD8F5", "#A0BDF9", "#9CB4F5", "#DCDFFF"},
     {"#F2F2F2", "#F2F2F2", "#B6B6B6", "#F2F2F2"}},
    {"#B3220A",
     {"#85C03D", "#66BC43", "#3AAE46", "#66BC43"},
     {"#3AAE46", "#66BC43", "#85C03D", "#66BC43"},
     {"#85C03D", "#66BC43", "#3AAE46", "#66BC43"},
     {"#CAD8F5", "#A0BDF9", "#9CB4F5", "#DCDFFF"},
     {"#F2F2F2", "#F2F2F2", "#B3220A", "#F2F2F2"}},
};

QString Gradient(const TGlowState& s)
{
    return QStringLiteral("qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 %1, stop:0.5 %2, "
                          "stop:0.501 %3, stop:1 %4)")
        .arg(QLatin1String(s.color), QLatin1String(s.colorTo), QLatin1String(s.mirror),
             QLatin1String(s.mirrorTo));
}

QString StyleSheet(const TGlowStyle& st)
{
    return QStringLiteral("QAbstractButton { border: none; border-radius: 3px; color: white; "
                          "padding: 4px 12px; background: %1; }"
                          "QAbstractButton:hover { background: %2; }"
                          "QAbstractButton:pressed { background: %3; }"
                          "QAbstractButton:checked { background: %4; }"
                          "QAbstractButton:disabled { background: %5; color: #A0A0A0; }"
                          "QAbstractButton:focus { outline: 1px dotted %6; }")
        .arg(Gradient(st.normal), Gradient(st.hot), Gradient(st.down), Gradient(st.checked),
             Gradient(st.disabled), QLatin1String(st.border));
}

} // namespace

void ApplyButtonStyle(QAbstractButton* button, int style)
{
    if (!button)
        return;
    if (style < 0 || style > 2)
        style = bsNormal;
    QFont font;
    // Georgia where it is installed, the desktop's serif face elsewhere.
    font.setFamilies(
        {QStringLiteral("Georgia"), QStringLiteral("DejaVu Serif"), QStringLiteral("serif")});
    font.setStyleHint(QFont::Serif);
    font.setPixelSize(13);
    font.setBold(true);
    button->setFont(font);
    button->setStyleSheet(StyleSheet(kStyles[style]));
    button->setCursor(Qt::PointingHandCursor);
}

void ApplySchemeColor(QWidget* window)
{
    if (!window)
        return;
    QPalette pal = window->palette();
    pal.setColor(QPalette::Window, kSchemeColor);
    window->setPalette(pal);
    window->setAutoFillBackground(true);
}
