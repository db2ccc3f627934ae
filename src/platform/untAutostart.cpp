/*
 * Routes every autostart call through one replaceable TAutostart. Current returns the platform
 * instance unless SetCurrent has installed a double, and SetStartWithWindows writes the entry, or
 * removes an existing one, through it.
 */
#include "untAutostart.h"

#include <QDir>

#include <atomic>

namespace {
TAutostart gPlatform;
std::atomic<TAutostart*> gCurrent{&gPlatform};
} // namespace

TAutostart& TAutostart::Current()
{
    return *gCurrent.load();
}

void TAutostart::SetCurrent(TAutostart* autostart)
{
    gCurrent.store(autostart ? autostart : &gPlatform);
}

void SetStartWithWindows(const QString& valueName, const QString& commandLine, bool on)
{
    if (on)
        TAutostart::Current().Write(valueName, commandLine);
    else if (TAutostart::Current().Exists(valueName))
        TAutostart::Current().Remove(valueName);
}

QString StartWithWindowsCommandLine(const QString& executable)
{
    return QDir::toNativeSeparators(executable) + QStringLiteral("  -minimize");
}
