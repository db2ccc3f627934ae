/*
 * Picks the newest release folder by numeric version and builds the plain-text update reply from
 * it. NewestRelease gathers the folder's notes, whether each installer exists, and any extra reply
 * lines into a TRelease; UpdateReply writes that release as CRLF lines.
 */
#include "untReleases.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <vector>

namespace {

std::optional<std::vector<int>> VersionParts(const QString& name)
{
    std::vector<int> parts;
    for (const QString& p : name.split(QLatin1Char('.'))) {
        bool ok = false;
        const int v = p.toInt(&ok);
        if (!ok || v < 0)
            return std::nullopt;
        parts.push_back(v);
    }
    return parts;
}

std::string FirstLine(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    // Only a bounded first line is read; a file that cannot be opened gives empty notes.
    const QByteArray line = f.readLine(4096).trimmed();
    return line.toStdString();
}

std::string OneLine(std::string text)
{
    // The notes fill one reply line, so any CR or LF left in them becomes a space.
    for (char& c : text)
        if (c == '\r' || c == '\n')
            c = ' ';
    return text;
}

} // namespace

std::optional<TRelease> NewestRelease(const std::string& releasesDir)
{
    const QDir dir(QString::fromStdString(releasesDir));
    // An empty path is refused first, since QDir would read it as the current directory.
    if (releasesDir.empty() || !dir.exists())
        return std::nullopt;
    std::optional<std::vector<int>> best;
    QString bestName;
    for (const QString& name : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const auto parts = VersionParts(name);
        // Vectors compare part by part as numbers, so 2.0.10 beats 2.0.9 and 2.0 ranks below
        // 2.0.0; on equal versions the folder listed first wins.
        if (parts && (!best || *parts > *best)) {
            best = parts;
            bestName = name;
        }
    }
    if (!best)
        return std::nullopt;
    const QString folder = dir.filePath(bestName);
    TRelease r;
    r.version = bestName.toStdString();
    r.notes = OneLine(FirstLine(folder + QStringLiteral("/notes.txt")));
    const QString installer = folder + QStringLiteral("/Bidlark.exe");
    if (QFileInfo(installer).isFile())
        r.installerPath = installer.toStdString();
    const QString linuxInstaller = folder + QStringLiteral("/bidlark-linux.run");
    if (QFileInfo(linuxInstaller).isFile())
        r.linuxInstallerPath = linuxInstaller.toStdString();
    QFile extra(folder + QStringLiteral("/reply-extra.txt"));
    if (extra.open(QIODevice::ReadOnly))
        r.extraLines = extra.read(65536).toStdString();
    return r;
}

std::string UpdateReply(const std::optional<TRelease>& release)
{
    if (!release)
        return "Version: " BIDLARK_VERSION "." + std::to_string(BIDLARK_BUILD) +
               "\r\nNotes: No newer release is published.\r\n";
    std::string reply = "Version: " + release->version + "\r\nNotes: " +
                        (release->notes.empty() ? std::string("-") : release->notes) + "\r\n";
    if (!release->extraLines.empty()) {
        reply += release->extraLines;
        // Extra lines that end without a newline get a CRLF, so the reply always ends on a line
        // break.
        if (reply.back() != '\n')
            reply += "\r\n";
    }
    return reply;
}
