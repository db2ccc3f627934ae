/*
 * Keeps the autostart entry as a string value under the current user's Run key, opening it through
 * TRegistry with creation allowed. Remove treats an unopenable key or an absent value as nothing
 * left to remove, and returns true.
 */
#include "untAutostart.h"

#include "untSettings.h"

bool TAutostart::Exists(const QString& valueName) const
{
    TRegistry reg;
    return reg.OpenKey(Settings::kRunKey, true) && reg.ValueExists(valueName);
}

QString TAutostart::CommandLine(const QString& valueName) const
{
    TRegistry reg;
    return reg.OpenKey(Settings::kRunKey, true) ? reg.ReadString(valueName) : QString();
}

bool TAutostart::Write(const QString& valueName, const QString& commandLine)
{
    TRegistry reg;
    if (!reg.OpenKey(Settings::kRunKey, true))
        return false;
    reg.WriteString(valueName, commandLine);
    return true;
}

bool TAutostart::Remove(const QString& valueName)
{
    TRegistry reg;
    return !reg.OpenKey(Settings::kRunKey, true) || !reg.ValueExists(valueName) ||
           reg.DeleteValue(valueName);
}
