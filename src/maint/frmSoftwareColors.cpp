/*
 * Gives the program's windows a shared look through Qt style sheets and palettes. kStyles holds
 * three glow styles indexed by the TButtonStyle value. Gradient turns one button state into a
 * two-half vertical gradient, and StyleSheet joins the five states into one sheet.
 * ApplyButtonStyle sets font, sheet and cursor on a button, and ApplySchemeColor paints a window's
 * background. ApplyMainWindowScheme applies both to named main-window buttons, titles that window
 * and styles its menu bar. TfSoftwareColors styles its own three buttons in the three styles and
 * applies the scheme to the main window it is given.
 */
#include "frmSoftwareColors.h"
#include "ui_frmSoftwareColors.h"

#include "untGlobals.h"

#include <QAbstractButton>
#include <QFont>
#include <QMenu>
#include <QMenuBar>
#include <QPalette>
#include <QString>
#include <QWidget>

TfSoftwareColors* fSoftwareColors = nullptr;

namespace {

// One state of a glow button: an upper half (top, bottom) and a lower "mirror" half.
struct TGlowState
{
    // Gradient draws color to colorTo from the top to the middle, and mirror to mirrorTo from the
    // middle to the bottom.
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

// Entry 0 is for bsNormal, 1 for bsAdd and 2 for bsSave. ApplyButtonStyle keeps the index inside
// these three.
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
    // Stops 0.5 and 0.501 almost touch, so the colour jumps at the middle instead of blending,
    // giving two distinct halves.
    return QStringLiteral("qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 %1, stop:0.5 %2, "
                          "stop:0.501 %3, stop:1 %4)")
        .arg(QLatin1String(s.color), QLatin1String(s.colorTo), QLatin1String(s.mirror),
             QLatin1String(s.mirrorTo));
}

// The five arguments fill %1 to %5 in order: normal, hover, pressed, checked and disabled. The
// more specific :disabled:focus rule wins over :focus, so a disabled button shows no dotted frame.
QString StyleSheet(const TGlowStyle& st)
{
    // No border line; the transparent one keeps the size when keyboard focus draws a dotted
    // white frame inside the button.
    return QStringLiteral("QAbstractButton { border: 1px solid transparent; border-radius: 4px; "
                          "color: white; padding: 4px 14px; min-height: 20px; background: %1; }"
                          "QAbstractButton:hover { background: %2; }"
                          "QAbstractButton:pressed { background: %3; }"
                          "QAbstractButton:checked { background: %4; }"
                          "QAbstractButton:disabled { background: %5; color: #9A9A9A; }"
                          "QAbstractButton:focus { border: 1px dotted white; }"
                          "QAbstractButton:disabled:focus { border: 1px solid transparent; }")
        .arg(Gradient(st.normal), Gradient(st.hot), Gradient(st.down), Gradient(st.checked),
             Gradient(st.disabled));
}

// The menu bar's colours; the menus it opens take them too. The left strip of a menu stands in
// for the icon bar.
const char* const kMenuStyle =
    "QMenuBar { background: #F7F7F7; }"
    "QMenuBar::item { background: transparent; padding: 4px 10px; color: black; }"
    "QMenuBar::item:selected, QMenuBar::item:pressed { background: qlineargradient(x1:0, y1:0, "
    "x2:0, y2:1, stop:0 #E8E8E8, stop:1 #F7F7F7); border: 1px solid #D0D0D0; }"
    "QMenu { background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 #F7F7F7, stop:0.11 "
    "#E8E8E8, stop:0.111 white, stop:1 white); border: 1px solid #C8C8C8; padding: 2px 0px; }"
    "QMenu::item { background: transparent; color: black; padding: 4px 24px 4px 30px; }"
    "QMenu::item:selected { background: #E8E8E8; border: 1px solid #D0D0D0; }"
    "QMenu::item:disabled { color: #9A9A9A; }"
    "QMenu::indicator { left: 6px; width: 14px; height: 14px; }"
    "QMenu::separator { height: 1px; background: #E0E0E0; margin: 3px 4px 3px 30px; }";

} // namespace

void ApplyButtonStyle(QAbstractButton* button, int style)
{
    if (!button)
        return;
    // Any value outside 0 to 2 becomes bsNormal, e.g. 5 or -1, so kStyles is never indexed out of
    // range.
    if (style < bsNormal || style > bsSave)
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
    // Without autoFillBackground a child widget does not paint its palette's Window colour, so the
    // scheme colour would not show on embedded windows.
    window->setAutoFillBackground(true);
}

void ApplyMainWindowScheme(QWidget* mainWindow)
{
    if (!mainWindow)
        return;
    // Buttons are found by object name. A name that is not found gives null, which
    // ApplyButtonStyle ignores, so an absent button is skipped.
    const struct
    {
        const char* name;
        int style;
    } buttons[] = {{"btnAddNewAlert", bsAdd},
                   {"btnTableView", bsNormal},
                   {"btnTextImageView", bsNormal},
                   {"btnDeleteAlert", bsNormal}};
    for (const auto& b : buttons)
        ApplyButtonStyle(mainWindow->findChild<QAbstractButton*>(QLatin1String(b.name)), b.style);
    ApplySchemeColor(mainWindow);
    // gbAppTitle is used when set, otherwise gbAppName, followed by " v" and the version. For
    // example, title T and version 2.0.0 give "T v2.0.0".
    mainWindow->setWindowTitle((gbAppTitle.isEmpty() ? gbAppName : gbAppTitle) +
                               QStringLiteral(" v") + QLatin1String(kBidlarkVersion));
    // Only the first menu bar found is styled; without one, only buttons, background and title
    // change.
    if (auto* bar = mainWindow->findChild<QMenuBar*>()) {
        bar->setStyleSheet(QLatin1String(kMenuStyle));
        // A drop-down menu is a window of its own, so it does not inherit the bar's font.
        for (QMenu* menu : bar->findChildren<QMenu*>())
            menu->setFont(bar->font());
    }
}

// The window styles its own preview buttons first, then the main window passed in. That window may
// be null, in which case ApplyMainWindowScheme does nothing.
TfSoftwareColors::TfSoftwareColors(QWidget* mainWindow, QWidget* parent)
    : QWidget(parent), ui(std::make_unique<Ui::TfSoftwareColors>())
{
    ui->setupUi(this);
    ApplySchemeColor(this);
    ApplyButtonStyle(ui->btnNormal, bsNormal);
    ApplyButtonStyle(ui->btnAdd, bsAdd);
    ApplyButtonStyle(ui->btnSaveChanges, bsSave);
    // FormCreate
    ApplyMainWindowScheme(mainWindow);
}

TfSoftwareColors::~TfSoftwareColors() = default;
