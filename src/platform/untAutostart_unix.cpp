/*
 * Stores the autostart entry as an XDG desktop file named after the value, whose Exec line holds
 * the command line. Write escapes the command line with ExecValue and replaces the file atomically
 * through QSaveFile. CommandLine reads the first Exec line back through CommandLineOf, the reverse
 * of ExecValue. Existence and removal go by the file alone.
 */
#include "untAutostart.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace {

QString EntryPath(const QString& valueName)
{
    // An unset or empty XDG_CONFIG_HOME falls back to ~/.config, so the name X maps to
    // ~/.config/autostart/X.desktop.
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty())
        base = QDir::homePath() + QStringLiteral("/.config");
    return base + QStringLiteral("/autostart/") + valueName + QStringLiteral(".desktop");
}

// The Exec key takes a command line of its own syntax: a program path with blanks or other
// reserved characters goes in double quotes, with ", `, $ and \ escaped inside them, and a
// literal % is doubled. The string level of the file then doubles every backslash.
QString ExecValue(const QString& commandLine)
{
    const QString kMinimize = QStringLiteral("  -minimize");
    QString program = commandLine;
    QString rest;
    // The trailing option is split off so that only the program path is tested and quoted; it is
    // appended again unquoted.
    if (program.endsWith(kMinimize)) {
        program.chop(kMinimize.size());
        rest = kMinimize;
    }
    static const QString kReserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    bool quote = false;
    for (const QChar c : program)
        quote = quote || kReserved.contains(c);
    QString exec;
    if (quote) {
        exec = QStringLiteral("\"");
        for (const QChar c : program) {
            if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
                exec += QLatin1Char('\\');
            exec += c;
        }
        exec += QLatin1Char('"');
    } else {
        exec = program;
    }
    exec += rest;
    // Example: /a$b  -minimize becomes "/a\$b"  -minimize after quoting, then "/a\\$b"  -minimize
    // once backslashes are doubled at the string level; doubling % adds no backslash, so the order
    // of these two steps does not matter.
    exec.replace(QLatin1Char('%'), QLatin1String("%%"));
    exec.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    return exec;
}

// Reverses the string level and the quoting of ExecValue.
QString CommandLineOf(QString exec)
{
    QString unescaped;
    for (int i = 0; i < exec.size(); ++i) {
        // This first pass undoes the string level: each pair of backslashes becomes one, and a
        // lone backslash is kept.
        if (exec[i] == u'\\' && i + 1 < exec.size() && exec[i + 1] == u'\\')
            ++i;
        unescaped += exec[i];
    }
    unescaped.replace(QLatin1String("%%"), QLatin1String("%"));
    if (!unescaped.startsWith(QLatin1Char('"')))
        return unescaped;
    QString program;
    int i = 1;
    // Inside the quotes a backslash takes the next character literally. The loop stops at the
    // first unescaped quote, and the text after it, such as the option, is appended as is.
    for (; i < unescaped.size() && unescaped[i] != u'"'; ++i) {
        if (unescaped[i] == u'\\' && i + 1 < unescaped.size())
            ++i;
        program += unescaped[i];
    }
    return program + unescaped.mid(i + 1);
}

} // namespace

bool TAutostart::Exists(const QString& valueName) const
{
    return QFileInfo::exists(EntryPath(valueName));
}

QString TAutostart::CommandLine(const QString& valueName) const
{
    QFile file(EntryPath(valueName));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return QString();
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith(QLatin1String("Exec=")))
            return CommandLineOf(line.mid(5));
    }
    return QString();
}

bool TAutostart::Write(const QString& valueName, const QString& commandLine)
{
    const QString path = EntryPath(valueName);
    QDir().mkpath(QFileInfo(path).absolutePath());
    const QString text = QStringLiteral("[Desktop Entry]\nType=Application\nName=") + valueName +
                         QStringLiteral("\nComment=Watches eBay for you\nExec=") +
                         ExecValue(commandLine) +
                         QStringLiteral("\nTerminal=false\nX-GNOME-Autostart-enabled=true\n");
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text.toUtf8()) >= 0 && file.commit();
}

bool TAutostart::Remove(const QString& valueName)
{
    const QString path = EntryPath(valueName);
    return !QFileInfo::exists(path) || QFile::remove(path);
}
