/*
 * Checks the program-wide setup done at start. GetDataFolder chooses and creates the per-user data
 * folder; SetLogDestination and StartsMinimized read the first command-line argument;
 * SetGlobalTexts fills the global host and title texts from the stored settings. The fixture
 * changes HOME and the working directory and restores both afterwards. It also turns the shared
 * log off before and after each test, so one test's logging cannot leak into another.
 */
#include "untGlobals.h"

#include "TestEnv.h"
#include "untLog.h"
#include "untSettings.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

class GlobalsTest : public ::testing::Test
{
protected:
    // Moves the working directory into a new folder under the environment root, so a fallback to
    // the current directory lands somewhere the test can inspect.
    void SetUp() override
    {
        fOldHome = qgetenv("HOME");
        fOldCwd = QDir::currentPath();
        fCwd = fEnv.Root() + QStringLiteral("/cwd");
        QDir().mkpath(fCwd);
        QDir::setCurrent(fCwd);
        ResetLog();
    }
    void TearDown() override
    {
        QDir::setCurrent(fOldCwd);
        qputenv("HOME", fOldHome);
        ResetLog();
    }
    // TLog is one shared instance, so its state has to be reset by hand.
    static void ResetLog()
    {
        TLog::Instance().SetEnabled(false);
        TLog::Instance().SetConnections(QString());
    }

    TTestEnv fEnv;
    QByteArray fOldHome;
    QString fOldCwd;
    QString fCwd;
};

TEST_F(GlobalsTest, DataFolderIsCreatedUnderThePerUserFolder)
{
    // Logging goes to memory, so the chosen folder, which GetDataFolder writes to the log, can be
    // read back afterwards.
    TLog::Instance().SetConnections(QStringLiteral("mem()"));
    TLog::Instance().SetEnabled(true);
    ASSERT_FALSE(QFileInfo::exists(fEnv.DataHome() + QStringLiteral("/Vendaro")));

    const QString folder = GetDataFolder();
    EXPECT_EQ(folder, fEnv.DataHome() + QStringLiteral("/Vendaro/Bidlark/"));
    EXPECT_TRUE(QFileInfo(folder).isDir());
    EXPECT_EQ(GetDataFolder(), folder) << "an existing folder is taken as it is";

    QBuffer log;
    log.open(QIODevice::WriteOnly);
    TLog::Instance().WriteMemoryTo(log);
    EXPECT_TRUE(log.data().contains(QByteArray("gbSavePath = " + folder.toUtf8() + "\n")));
}

TEST_F(GlobalsTest, MissingPerUserFolderIsCreatedTheCurrentDirectoryOnlyWhenItCannotBe)
{
    // A fresh account has no ~/.local/share yet: the data must not land in the directory the
    // program happened to start in, to be lost once the folder appears.
    const QString home = fEnv.Root() + QStringLiteral("/home");
    const QString file = fEnv.Root() + QStringLiteral("/a-file");
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // In order: a missing but absolute XDG_DATA_HOME is created. Without it, the folder goes under
    // HOME's .local/share, which creates .local. A relative XDG_DATA_HOME is ignored. A path below
    // an ordinary file cannot be made, and only in that case is the current directory used, with a
    // trailing slash.
    const struct
    {
        const char* name;
        QString xdg;      // empty: unset
        QString expected; // empty: the current directory
        QString created;  // the base folder the call made, owner-only
    } cases[] = {
        {"missing XDG_DATA_HOME", fEnv.Root() + QStringLiteral("/x/share"),
         fEnv.Root() + QStringLiteral("/x/share/Vendaro/Bidlark/"),
         fEnv.Root() + QStringLiteral("/x/share")},
        {"no XDG_DATA_HOME, no ~/.local/share", QString(),
         home + QStringLiteral("/.local/share/Vendaro/Bidlark/"), home + QStringLiteral("/.local")},
        {"relative XDG_DATA_HOME is ignored", QStringLiteral("relative/share"),
         home + QStringLiteral("/.local/share/Vendaro/Bidlark/"), QString()},
        {"cannot be created", file + QStringLiteral("/share"), QString(), QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qputenv("HOME", home.toUtf8());
        if (c.xdg.isEmpty())
            qunsetenv("XDG_DATA_HOME");
        else
            qputenv("XDG_DATA_HOME", c.xdg.toUtf8());
        const QString folder = GetDataFolder();
        if (c.expected.isEmpty()) {
            EXPECT_EQ(QFileInfo(folder).canonicalFilePath(), QFileInfo(fCwd).canonicalFilePath());
            EXPECT_TRUE(folder.endsWith(QLatin1Char('/')));
        } else {
            EXPECT_EQ(folder, c.expected);
            EXPECT_TRUE(QFileInfo(folder).isDir());
        }
        if (!c.created.isEmpty()) {
            // 0x0077 masks the group and other bits of the Qt permission flags, so the base folder
            // the call made must be owner-only.
            EXPECT_EQ(QFileInfo(c.created).permissions() & 0x0077, 0)
                << "group and others may not read the user's data";
        }
    }
    // The ignored relative path must not have been created relative to the working directory
    // either.
    EXPECT_FALSE(QFileInfo::exists(fCwd + QStringLiteral("/relative")));
}

// Only the first argument counts, and it must match with exact letter case. -dev sends the log
// over tcp. -minimize leaves the log off and starts minimized. Any other first argument, even an
// empty one, logs to memory with maxsize 2048. No arguments leave the log untouched.
TEST_F(GlobalsTest, FirstArgumentChoosesTheLogDestination)
{
    const struct
    {
        QStringList args;
        const char* connections; // nullptr: log stays off and untouched
        bool minimized;
    } cases[] = {
        {{}, nullptr, false},
        {{QStringLiteral("-dev")}, "tcp()", false},
        {{QStringLiteral("-dev"), QStringLiteral("-minimize")}, "tcp()", false},
        {{QStringLiteral("-minimize")}, nullptr, true},
        {{QStringLiteral("-minimize"), QStringLiteral("-dev")}, nullptr, true},
        {{QStringLiteral("/x")}, "mem(maxsize=2048)", false},
        {{QStringLiteral("/X")}, "mem(maxsize=2048)", false},
        {{QStringLiteral("-DEV")}, "mem(maxsize=2048)", false},
        {{QStringLiteral("-Minimize")}, "mem(maxsize=2048)", false},
        {{QString()}, "mem(maxsize=2048)", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(QLatin1Char(' ')).toStdString());
        ResetLog();
        SetLogDestination(c.args);
        EXPECT_EQ(TLog::Enabled(), c.connections != nullptr);
        EXPECT_EQ(TLog::Instance().Connections(),
                  c.connections ? QString::fromLatin1(c.connections) : QString());
        EXPECT_EQ(StartsMinimized(c.args), c.minimized);
    }
}

// The servicehost setting overrides the built-in host. Without it, the default host is used over
// http. A host with a port is kept as is, with http. A full URL gives its host alone, while the
// base keeps the scheme but drops the trailing slash.
TEST_F(GlobalsTest, GlobalTextsTakeTheServiceHostFromTheSettings)
{
    const struct
    {
        const char* setting; // nullptr: no value
        const char* host;
        const char* base;
    } cases[] = {
        {nullptr, BIDLARK_SERVICE_HOST, "http://" BIDLARK_SERVICE_HOST},
        {"svc.example.com:9000", "svc.example.com:9000", "http://svc.example.com:9000"},
        {"https://svc.example.com/", "svc.example.com", "https://svc.example.com"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        TRegistry reg;
        reg.OpenKey(Settings::kSettingsKey, true);
        if (c.setting)
            reg.WriteString(QStringLiteral("servicehost"), QString::fromLatin1(c.setting));
        else
            reg.DeleteValue(QStringLiteral("servicehost"));
        reg.CloseKey();

        // SetGlobalTexts rereads the setting on each call, so each case's stored value takes
        // effect.
        SetGlobalTexts();
        EXPECT_EQ(gbWebHost, QString::fromLatin1(c.host));
        EXPECT_EQ(gbWebBase, QString::fromLatin1(c.base));
        EXPECT_EQ(gbAppTitle, QStringLiteral("Bidlark"));
        EXPECT_EQ(gbTemplateFile, QStringLiteral("_mytmpf.dat"));
    }
    EXPECT_EQ(gbAppName, QStringLiteral("Bidlark"));
    EXPECT_STREQ(kBidlarkVersion, "2.0.0");
    EXPECT_EQ(kBidlarkBuild, 63);
}

} // namespace
