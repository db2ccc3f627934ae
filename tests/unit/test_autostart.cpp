/*
 * Checks the autostart entry kept as a desktop file under the configuration home.
 * SetStartWithWindows writes or removes the entry, StartWithWindowsCommandLine builds the command
 * to run, and TAutostart reads the entry's presence and command back. Each test also reads the
 * file directly to see exactly what was written.
 */
#include "TestEnv.h"
#include "untAutostart.h"

#include <QFile>

#include <gtest/gtest.h>

namespace {
// Returns the raw entry text, or an empty string when the file cannot be opened.
QString EntryText(const TTestEnv& env)
{
    QFile file(env.ConfigHome() + QStringLiteral("/autostart/Bidlark.desktop"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}
} // namespace

TEST(Autostart, TheXdgEntryIsWrittenRemovedAndReadBack)
{
    TTestEnv env;
    TAutostart& autostart = TAutostart::Current();
    const QString name = QStringLiteral("Bidlark");
    EXPECT_FALSE(autostart.Exists(name));
    SetStartWithWindows(name, QStringLiteral("/opt/bidlark/bidlark  -minimize"), false);
    EXPECT_FALSE(autostart.Exists(name)) << "turning off what is off does nothing";

    // The command is the program path, two blanks, then -minimize.
    const QString line = StartWithWindowsCommandLine(QStringLiteral("/opt/bidlark/bidlark"));
    EXPECT_EQ(line, QStringLiteral("/opt/bidlark/bidlark  -minimize"));
    SetStartWithWindows(name, line, true);
    EXPECT_TRUE(autostart.Exists(name));
    EXPECT_TRUE(
        EntryText(env).contains(QStringLiteral("\nExec=/opt/bidlark/bidlark  -minimize\n")));
    EXPECT_TRUE(EntryText(env).startsWith(QStringLiteral("[Desktop Entry]\nType=Application\n")));
    EXPECT_EQ(autostart.CommandLine(name), line);

    SetStartWithWindows(name, line, false);
    EXPECT_FALSE(autostart.Exists(name));
}

// A path with a blank is wrapped in double quotes. A $ or a double quote gets a backslash, and the
// file's own escaping then doubles that backslash; a % is written as %%. CommandLine undoes all of
// this and returns the original line.
TEST(Autostart, PathsWithBlanksAndReservedCharactersAreQuoted)
{
    TTestEnv env;
    const struct
    {
        QString program, exec;
    } cases[] = {
        {"/home/ann/my apps/bidlark", "\"/home/ann/my apps/bidlark\"  -minimize"},
        {"/home/a$b/100%/bid\"lark", "\"/home/a\\\\$b/100%%/bid\\\\\"lark\"  -minimize"},
    };
    for (const auto& c : cases) {
        const QString line = StartWithWindowsCommandLine(c.program);
        ASSERT_TRUE(TAutostart::Current().Write(QStringLiteral("Bidlark"), line));
        EXPECT_TRUE(
            EntryText(env).contains(QStringLiteral("\nExec=") + c.exec + QStringLiteral("\n")))
            << EntryText(env).toStdString();
        EXPECT_EQ(TAutostart::Current().CommandLine(QStringLiteral("Bidlark")), line);
    }
}

// An entry with no Type line and a foreign command still counts as present, and CommandLine
// returns its Exec value exactly as written.
TEST(Autostart, AnEntryWrittenByAnotherToolCountsAsPresent)
{
    TTestEnv env;
    QDir().mkpath(env.ConfigHome() + QStringLiteral("/autostart"));
    QFile file(env.ConfigHome() + QStringLiteral("/autostart/Bidlark.desktop"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[Desktop Entry]\nExec=something-else\n");
    file.close();
    EXPECT_TRUE(TAutostart::Current().Exists(QStringLiteral("Bidlark")));
    EXPECT_EQ(TAutostart::Current().CommandLine(QStringLiteral("Bidlark")),
              QStringLiteral("something-else"));
}
