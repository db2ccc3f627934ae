/*
 * Routes URL opening through a replaceable handler and grabs the screen as a JPEG. ShellOpen calls
 * the handler installed by SetShellOpenHandler, or the desktop services when none is set.
 * GrabScreenJpeg works only on the GUI application's own thread and returns empty on any failure.
 */
#include "untShell_gui.h"

#include <QBuffer>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QThread>

namespace {
std::function<void(const QUrl&)> gOpenHandler;
} // namespace

void ShellOpen(const QUrl& url)
{
    if (gOpenHandler)
        gOpenHandler(url);
    else
        QDesktopServices::openUrl(url);
}

void SetShellOpenHandler(std::function<void(const QUrl&)> handler)
{
    gOpenHandler = std::move(handler);
}

QByteArray GrabScreenJpeg()
{
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!app || QThread::currentThread() != app->thread())
        return QByteArray();
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return QByteArray();
    const QPixmap shot = screen->grabWindow(0);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (shot.isNull() || !buffer.open(QIODevice::WriteOnly) || !shot.save(&buffer, "JPG", 100))
        return QByteArray();
    return bytes;
}
