#pragma once

// Signing and publishing releases in tests with the scripts the maker uses, and the key pairs
// made for this build tree (tests/CMakeLists.txt).

#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

inline const QString kTestReleaseKey = QStringLiteral(BIDLARK_TEST_RELEASE_KEY);
inline const QString kWrongReleaseKey = QStringLiteral(BIDLARK_WRONG_RELEASE_KEY);
inline const QString kTestReleasePublicKey = QStringLiteral(BIDLARK_TEST_RELEASE_PUBLIC_KEY);

// Runs one of the scripts; its standard output, or a null string when it failed.
inline QString RunScript(const QString& name, const QStringList& args)
{
    QProcess p;
    p.start(QStringLiteral(BIDLARK_SCRIPTS "/") + name, args);
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return QString();
    return QString::fromUtf8(p.readAllStandardOutput());
}

// The reply lines of `file` signed with `key`.
inline QString SignRelease(const QString& key, const QString& version, const QString& platform,
                           const QString& file)
{
    return RunScript(QStringLiteral("sign-release"),
                     {QStringLiteral("--key"), key, version, platform, file});
}

// Publishes `linuxInstaller` as `version` into `releases`; true when it worked.
inline bool PublishRelease(const QString& releases, const QString& version, const QString& notes,
                           const QString& linuxInstaller, const QString& key = kTestReleaseKey)
{
    return !RunScript(QStringLiteral("publish-release"),
                      {QStringLiteral("--key"), key, QStringLiteral("--releases"), releases,
                       QStringLiteral("--version"), version, QStringLiteral("--notes"), notes,
                       QStringLiteral("--linux"), linuxInstaller})
                .isNull();
}

inline bool WriteFile(const QString& path, const QByteArray& data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}
