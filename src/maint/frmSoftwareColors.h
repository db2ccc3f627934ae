#pragma once

#include <QColor>
#include <QWidget>

#include <memory>

class QAbstractButton;

namespace Ui {
class TfSoftwareColors;
}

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

// The main window's look: its buttons, background, caption ("Bidlark v2.0.0") and menu colours.
// Finds the buttons and the menu bar by their object names, so a missing one is skipped.
void ApplyMainWindowScheme(QWidget* mainWindow);

// The template of the look: one sample button per style. Created hidden once at start-up, right
// after the main window, whose scheme it applies; never shown to the user.
class TfSoftwareColors : public QWidget
{
    Q_OBJECT

public:
    // `mainWindow` (may be null) gets the main window's scheme; it is not the parent.
    explicit TfSoftwareColors(QWidget* mainWindow = nullptr, QWidget* parent = nullptr);
    ~TfSoftwareColors() override;

private:
    std::unique_ptr<Ui::TfSoftwareColors> ui;
};

// The application-wide template window; null until start-up creates it.
extern TfSoftwareColors* fSoftwareColors;
