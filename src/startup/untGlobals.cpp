#include "untGlobals.h"

#include "untLog.h"
#include "untSettings.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>

QString gbSavePath;
const QString gbAppName = QString::fromLatin1(kProgramName);
QString gbAppTitle;
QString gbWebHost;
QString gbWebBase;
QString gbTemplateFile;

namespace {
QString WithDelimiter(const QString& folder)
{
    return folder.endsWith(QDir::separator()) || folder.endsWith(QLatin1Char('/'))
               ? folder
               : folder + QDir::separator();
}

// The roaming application-data folder of the user; empty when the platform names none.
QString PerUserBase()
{
#ifdef Q_OS_WIN
    return qEnvironmentVariable("APPDATA");
#else
    // The base-directory rules ignore a relative $XDG_DATA_HOME.
    const QString xdg = qEnvironmentVariable("XDG_DATA_HOME");
    if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg))
        return xdg;
    const QString home = QDir::homePath();
    return home.isEmpty() ? QString() : home + QStringLiteral("/.local/share");
#endif
}

#ifndef Q_OS_WIN
// Creates the missing levels of `path` readable by the user only, as the base-directory rules
// ask; true when `path` is a directory afterwards.
bool MakeOwnerOnlyPath(const QString& path)
{
    const QString clean = QDir::cleanPath(path);
    QStringList missing;
    QString at = clean;
    while (!at.isEmpty() && !QFileInfo::exists(at)) {
        missing.prepend(at);
        const QString parent = QFileInfo(at).path();
        if (parent == at)
            break;
        at = parent;
    }
    for (const QString& level : std::as_const(missing)) {
        if (!QDir().mkdir(level, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                     QFileDevice::ExeOwner) &&
            !QFileInfo(level).isDir())
            return false;
    }
    return QFileInfo(clean).isDir();
}
#endif
} // namespace

QString GetDataFolder()
{
    QString result = QDir::currentPath();
    const QString base = PerUserBase();
#ifdef Q_OS_WIN
    const bool usable = !base.isEmpty() && QFileInfo(base).isDir();
#else
    // A fresh account may have no ~/.local/share yet; the current directory would put the data
    // where the program happened to start, lost once the folder appears.
    const bool usable = !base.isEmpty() && MakeOwnerOnlyPath(base);
#endif
    if (usable)
        result = QDir::toNativeSeparators(WithDelimiter(base) + QStringLiteral("Vendaro/Bidlark/"));
    else
        result = QDir::toNativeSeparators(WithDelimiter(result));
    QDir().mkpath(result);
    siMain.LogString("gbSavePath", result);
    return result;
}

void SetGlobalTexts()
{
    gbAppTitle = QStringLiteral("Bidlark");
    gbWebBase = Settings::ServiceBaseUrl();
    const QUrl url(gbWebBase);
    const QString authority = url.host(QUrl::FullyEncoded).isEmpty()
                                  ? QString()
                                  : url.adjusted(QUrl::RemoveUserInfo | QUrl::RemovePath |
                                                 QUrl::RemoveQuery | QUrl::RemoveFragment)
                                        .authority();
    gbWebHost = url.isValid() && !authority.isEmpty() ? authority : gbWebBase;
    gbTemplateFile = QStringLiteral("_mytmpf.dat");
}

void SetLogDestination(const QStringList& arguments)
{
    if (arguments.isEmpty())
        return;
    const QString& first = arguments.first();
    if (first == u"-dev") {
        TLog::Instance().SetConnections(QStringLiteral("tcp()"));
        TLog::Instance().SetEnabled(true);
    } else if (first != u"-minimize") {
        TLog::Instance().SetConnections(QStringLiteral("mem(maxsize=2048)"));
        TLog::Instance().SetEnabled(true);
    }
}

bool StartsMinimized(const QStringList& arguments)
{
    return !arguments.isEmpty() && arguments.first() == u"-minimize";
}
