// The Linux installer's setup script, run as the self-extracting archive runs it, into a home
// folder of the test's own, with a stand-in program that only notes how it was started.
#include "ReleaseTools.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

namespace {

// Folder holding the real install.sh, uninstall.sh and bidlark.svg; the path is built at compile
// time from BIDLARK_SCRIPTS by string-literal concatenation.
const QString kPackaging = QStringLiteral(BIDLARK_SCRIPTS "/../packaging/linux");

// Each test gets a fresh temporary folder that holds both the staging folders and the home, so
// nothing an install writes outlives the test.
class Installer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fDir.isValid());
        fHome = fDir.filePath("home");
        // Where the tests expect install.sh to put the program under that HOME; every check and
        // the uninstall run go through this path.
        fPrefix = fHome + "/.local/opt/bidlark";
        ASSERT_TRUE(QDir().mkpath(fHome));
    }

    // Unpacks a release of `version` as the archive would and runs its setup script.
    QString Install(const QString& version, const QStringList& extraFiles = {})
    {
        const QString stage = fDir.filePath("stage-" + version);
        // Clears any stage left by an earlier install of the same version, so a file dropped from
        // the list cannot linger and be installed again.
        QDir(stage).removeRecursively();
        EXPECT_TRUE(QDir().mkpath(stage + "/files"));
        EXPECT_TRUE(QFile::copy(kPackaging + "/install.sh", stage + "/install.sh"));
        EXPECT_TRUE(QFile::copy(kPackaging + "/uninstall.sh", stage + "/files/uninstall.sh"));
        EXPECT_TRUE(WriteFile(stage + "/VERSION", version.toUtf8() + "\n"));
        EXPECT_TRUE(WriteFile(stage + "/files/bidlark", "#!/bin/sh\necho \"" + version.toUtf8() +
                                                            " $*\" >> \"$HOME/started\"\n"));
        // A data file beside the program, used to check the permissions the installed files end up
        // with.
        EXPECT_TRUE(WriteFile(stage + "/files/_mytmpf.dat", "<html>*webdata*</html>"));
        EXPECT_TRUE(QFile::copy(kPackaging + "/bidlark.svg", stage + "/files/bidlark.svg"));
        // Files that exist only in this release; a later install must remove them.
        for (const QString& f : extraFiles)
            EXPECT_TRUE(WriteFile(stage + "/files/" + f, "x"));
        // The archive unpacks with a private umask.
        for (const QString& f : QDir(stage + "/files").entryList(QDir::Files))
            QFile::setPermissions(stage + "/files/" + f, QFile::ReadOwner | QFile::WriteOwner);
        return Run(stage + "/install.sh");
    }

    // Runs a script with /bin/sh under the test's home, failing the test if it takes over 60
    // seconds or exits non-zero.
    QString Run(const QString& script)
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", fHome);
        env.insert("XDG_DATA_HOME", fHome + "/.local/share");
        env.insert("XDG_CONFIG_HOME", fHome + "/.config");
        // Removed so a value set in the calling environment cannot move the install away from
        // fPrefix.
        env.remove("BIDLARK_PREFIX");
        p.setProcessEnvironment(env);
        // Merged so the returned text and the failure message carry both normal and error output.
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start("/bin/sh", {script});
        EXPECT_TRUE(p.waitForFinished(60000));
        // Google Test evaluates the streamed output only on failure, so on success the output is
        // still unread for the return below.
        EXPECT_EQ(p.exitCode(), 0) << p.readAll().toStdString();
        return QString::fromUtf8(p.readAll());
    }

    // Gives an empty string for a missing or unreadable file, so comparisons fail instead of
    // aborting.
    QString Read(const QString& path) const
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    // The started program writes its line a moment after the installer ends.
    QString Started(int lines) const
    {
        // Polls at most 200 times at 50 ms, about 10 seconds, then returns whatever was written
        // even if fewer lines arrived.
        for (int i = 0; i < 200 && Read(fHome + "/started").count('\n') < lines; ++i)
            QThread::msleep(50);
        return Read(fHome + "/started");
    }

    QTemporaryDir fDir;
    QString fHome, fPrefix;
};

TEST_F(Installer, InstallsWithMenuEntryAndStartsMinimised)
{
    Install("2.0.0.64");
    EXPECT_TRUE(QFileInfo(fPrefix + "/bidlark").isExecutable());
    EXPECT_TRUE(QFile::exists(fPrefix + "/_mytmpf.dat"));
    EXPECT_EQ(Read(fPrefix + "/VERSION"), "2.0.0.64\n");
    const QString entry = Read(fHome + "/.local/share/applications/bidlark.desktop");
    EXPECT_TRUE(entry.startsWith("[Desktop Entry]\n")) << entry.toStdString();
    EXPECT_TRUE(entry.contains("\nExec=\"" + fPrefix + "/bidlark\"\n")) << entry.toStdString();
    EXPECT_TRUE(entry.contains("\nName=Bidlark\n"));
    EXPECT_TRUE(entry.contains("\nIcon=" + fPrefix + "/bidlark.svg\n"));
    // The staged files were owner-only, so other users being able to read the installed copy shows
    // the script widened its permissions, without granting write.
    EXPECT_TRUE(QFile::permissions(fPrefix + "/_mytmpf.dat") & QFile::ReadOther);
    EXPECT_FALSE(QFile::permissions(fPrefix + "/_mytmpf.dat") & QFile::WriteOther);
    // Exactly one line: the install started the new program once, with -minimize.
    EXPECT_EQ(Started(1), "2.0.0.64 -minimize\n");
}

TEST_F(Installer, ReplacesAnOlderVersionWholeAndUninstallRemovesIt)
{
    Install("2.0.0.63", {"only-in-63"});
    ASSERT_TRUE(QFile::exists(fPrefix + "/only-in-63"));
    const QString output = Install("2.0.0.64");
    EXPECT_TRUE(output.contains("Replacing the installed version 2.0.0.63"))
        << output.toStdString();
    EXPECT_FALSE(QFile::exists(fPrefix + "/only-in-63"));
    EXPECT_EQ(Read(fPrefix + "/VERSION"), "2.0.0.64\n");
    // The single entry shows no backup or second copy of the old release is left beside the new
    // one.
    EXPECT_EQ(QDir(fHome + "/.local/opt").entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList({"bidlark"}));
    // Each of the two installs started its own version, in order.
    EXPECT_EQ(Started(2), "2.0.0.63 -minimize\n2.0.0.64 -minimize\n");

    // uninstall.sh was staged into files, so it runs from the installed folder and must remove
    // that folder and the menu entry.
    Run(fPrefix + "/uninstall.sh");
    EXPECT_FALSE(QFile::exists(fPrefix));
    EXPECT_FALSE(QFile::exists(fHome + "/.local/share/applications/bidlark.desktop"));
}

} // namespace
