/*
 * Wraps a QSystemTrayIcon whose context menu holds an optional caller-supplied show action and a
 * Quit entry. The icon's left-button activation is turned into LeftPressed, and choosing Quit into
 * QuitChosen. fTrayIconAdded makes repeated AddTrayIcon or RemoveTrayIcon calls do nothing. The
 * destructor removes the icon and deletes the menu itself. ProgramIcon separately draws the
 * program icon at several pixel sizes.
 */
#include "untTrayIcon.h"

#include <QAction>
#include <QFont>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QSystemTrayIcon>

TTrayIcon::TTrayIcon(const QIcon& icon, QAction* showAction, QObject* parent) : QObject(parent)
{
    // The menu is a widget and cannot take this QObject as parent, so the destructor deletes it.
    fMenu = new QMenu();
    fMenu->setObjectName(QStringLiteral("pmTrayMenu"));
    if (showAction)
        fMenu->addAction(showAction);
    fMenu->addSeparator();
    fQuit = fMenu->addAction(QStringLiteral("Quit"));
    fQuit->setObjectName(QStringLiteral("Quit2"));
    connect(fQuit, &QAction::triggered, this, &TTrayIcon::QuitChosen);

    fIcon = new QSystemTrayIcon(icon, this);
    fIcon->setContextMenu(fMenu);
    connect(fIcon, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                // The left button; double clicks, the middle button and the menu's own
                // right press are not commands.
                if (reason == QSystemTrayIcon::Trigger)
                    emit LeftPressed();
            });
}

TTrayIcon::~TTrayIcon()
{
    RemoveTrayIcon();
    delete fMenu;
}

void TTrayIcon::AddTrayIcon(const QString& tip)
{
    // The tooltip is set only when the icon is first shown; a second call keeps the old one.
    if (fTrayIconAdded)
        return;
    fIcon->setToolTip(tip);
    fIcon->show();
    fTrayIconAdded = true;
}

void TTrayIcon::RemoveTrayIcon()
{
    if (!fTrayIconAdded)
        return;
    fIcon->hide();
    fTrayIconAdded = false;
}

bool TTrayIcon::Available()
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

QIcon ProgramIcon()
{
    QIcon icon;
    // Each size is drawn separately so small icons stay sharp. At 32 pixels the corners have a
    // radius of 5.76 and the letter is 25 pixels high.
    for (const int size : {16, 22, 24, 32, 48, 64, 128}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        const qreal r = size * 0.18;
        QPainterPath frame;
        frame.addRoundedRect(QRectF(0.5, 0.5, size - 1, size - 1), r, r);
        QLinearGradient fill(0, 0, 0, size);
        fill.setColorAt(0, QColor(0xFE, 0x0C, 0x0C));
        fill.setColorAt(1, QColor(0xB3, 0x22, 0x0A));
        p.fillPath(frame, fill);
        QFont font(QStringLiteral("DejaVu Serif"));
        font.setStyleHint(QFont::Serif);
        font.setBold(true);
        font.setItalic(true);
        font.setPixelSize(qRound(size * 0.78));
        p.setFont(font);
        p.setPen(Qt::white);
        // The text box is slightly shorter than the square, which lifts the letter a little above
        // the centre.
        p.drawText(QRectF(0, 0, size, size * 0.96), Qt::AlignCenter, QStringLiteral("B"));
        // Painting must end before the pixmap is handed to the icon.
        p.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}
