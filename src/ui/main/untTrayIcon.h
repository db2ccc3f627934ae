#pragma once

#include <QIcon>
#include <QObject>
#include <QString>

class QAction;
class QMenu;
class QSystemTrayIcon;

// The notification-area icon with its menu ("Show Bidlark", "Quit"): present for the whole run,
// a left press asks to show the window, a right press opens the menu.
class TTrayIcon : public QObject
{
    Q_OBJECT

public:
    // `showAction` is the window's aShowBidlark; the menu shows it first.
    TTrayIcon(const QIcon& icon, QAction* showAction, QObject* parent);
    ~TTrayIcon() override;

    // Both do nothing when the icon already is in the wanted state.
    void AddTrayIcon(const QString& tip);
    void RemoveTrayIcon();
    bool Added() const { return fTrayIconAdded; }

    // Whether the desktop has a notification area to show the icon in.
    static bool Available();

    QMenu* pmTrayMenu() const { return fMenu; }
    QAction* Quit2() const { return fQuit; }

signals:
    void LeftPressed();
    void QuitChosen();

private:
    QSystemTrayIcon* fIcon = nullptr;
    QMenu* fMenu = nullptr;
    QAction* fQuit = nullptr;
    bool fTrayIconAdded = false;
};

// The program's icon, drawn (the tray, the window, the about box).
QIcon ProgramIcon();
