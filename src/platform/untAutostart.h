#pragma once

#include <QString>

// "Start with Windows": an entry that starts the program with the user's session. On Windows the
// Run value of the current user; elsewhere an XDG autostart entry
// ($XDG_CONFIG_HOME/autostart/<name>.desktop) whose presence is the value's presence and whose
// Exec line is its data.
class TAutostart
{
public:
    virtual ~TAutostart() = default;

    // Whether the entry exists, whatever it holds.
    virtual bool Exists(const QString& valueName) const;
    // The command line the entry starts; empty when there is none.
    virtual QString CommandLine(const QString& valueName) const;
    virtual bool Write(const QString& valueName, const QString& commandLine);
    // True when no entry is left.
    virtual bool Remove(const QString& valueName);

    static TAutostart& Current();
    // Tests: replaces the platform's entry with a double; nullptr restores it.
    static void SetCurrent(TAutostart* autostart);
};

// Writes `commandLine` under `valueName` when `on`, otherwise removes the entry when present.
void SetStartWithWindows(const QString& valueName, const QString& commandLine, bool on);

// The command line the entry holds for this program: the executable's full path, two blanks and
// "-minimize".
QString StartWithWindowsCommandLine(const QString& executable);
