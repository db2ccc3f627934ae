/*
 * Emulates the user's registry on QSettings, using the native HKEY_CURRENT_USER store on Windows
 * and an INI file elsewhere, with backslash key paths mapped to slash-separated groups. A
 * TRegistry holds one open key in fKey; reads, writes and deletes join it with the value name.
 * While no key is open, reads give empty or zero and writes do nothing. Every write and every
 * successful delete bumps a process-wide generation counter. The Settings accessors each use a
 * fresh TRegistry, and the readers other than InstallationId open keys without creating them.
 */
#include "untSettings.h"

#include <QDir>
#include <QSettings>
#include <QStandardPaths>
#include <QUuid>

#include <atomic>
#include <mutex>

namespace {
const QString kServiceHostValue = QStringLiteral("servicehost");
const QString kInstallIdValue = QStringLiteral("installid");
const QString kAffiliateBaseValue = QStringLiteral("affiliatebase");
const QString kCampaignIdValue = QStringLiteral("campaignid");
// Shared by all TRegistry objects; relaxed ordering is used because the counter orders no other
// memory access.
std::atomic<quint64> gGeneration{0};
} // namespace

TRegistry::TRegistry()
{
#ifdef Q_OS_WIN
    fStore =
        std::make_unique<QSettings>(QStringLiteral("HKEY_CURRENT_USER"), QSettings::NativeFormat);
#else
    fStore = std::make_unique<QSettings>(StorePath(), QSettings::IniFormat);
#endif
}

TRegistry::~TRegistry() = default;

QString TRegistry::StorePath()
{
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty())
        base = QDir::homePath() + QStringLiteral("/.config");
    return base + QStringLiteral("/Vendaro/registry.ini");
}

QString TRegistry::Group(const QString& key) const
{
    QString group = key;
    group.replace(QLatin1Char('\\'), QLatin1Char('/'));
    while (group.endsWith(QLatin1Char('/')))
        group.chop(1);
    while (group.startsWith(QLatin1Char('/')))
        group.remove(0, 1);
    return group;
}

bool TRegistry::KeyExists(const QString& key) const
{
    const QString group = Group(key);
    // Syncing first picks up changes that other QSettings objects on the same store have written.
    fStore->sync();
    fStore->beginGroup(group);
    // A key counts as present only when it holds values or subkeys.
    const bool exists = !fStore->childKeys().isEmpty() || !fStore->childGroups().isEmpty();
    fStore->endGroup();
    return exists;
}

bool TRegistry::OpenKey(const QString& key, bool canCreate)
{
    // Closing first syncs and clears any previous key, so a failed open leaves no key open.
    CloseKey();
    if (!canCreate && !KeyExists(key))
        return false;
    fKey = Group(key);
    return true;
}

void TRegistry::CloseKey()
{
    if (!fKey.isEmpty())
        fStore->sync();
    fKey.clear();
}

bool TRegistry::ValueExists(const QString& name) const
{
    // An empty fKey means no key is open; a key path made only of slashes also yields an empty
    // group and so behaves as closed.
    return !fKey.isEmpty() && fStore->contains(fKey + QLatin1Char('/') + name);
}

QString TRegistry::ReadString(const QString& name) const
{
    return fKey.isEmpty() ? QString() : fStore->value(fKey + QLatin1Char('/') + name).toString();
}

qint32 TRegistry::ReadInteger(const QString& name) const
{
    return fKey.isEmpty() ? 0 : fStore->value(fKey + QLatin1Char('/') + name).toInt();
}

bool TRegistry::ReadBool(const QString& name) const
{
    // An absent value reads as 0 and hence as false.
    return ReadInteger(name) != 0;
}

void TRegistry::WriteString(const QString& name, const QString& value)
{
    if (!fKey.isEmpty()) {
        fStore->setValue(fKey + QLatin1Char('/') + name, value);
        // Only an actual write moves the generation; with no key open nothing changes.
        gGeneration.fetch_add(1, std::memory_order_relaxed);
    }
}

void TRegistry::WriteInteger(const QString& name, qint32 value)
{
    if (!fKey.isEmpty()) {
        fStore->setValue(fKey + QLatin1Char('/') + name, value);
        gGeneration.fetch_add(1, std::memory_order_relaxed);
    }
}

void TRegistry::WriteBool(const QString& name, bool value)
{
    WriteInteger(name, value ? 1 : 0);
}

bool TRegistry::DeleteValue(const QString& name)
{
    // Returns false when no key is open or the value is absent, and the generation then stays
    // unchanged.
    if (!ValueExists(name))
        return false;
    fStore->remove(fKey + QLatin1Char('/') + name);
    gGeneration.fetch_add(1, std::memory_order_relaxed);
    return true;
}

quint64 TRegistry::Generation()
{
    return gGeneration.load(std::memory_order_relaxed);
}

namespace Settings {

namespace {
std::optional<QString> ReadOptionalString(const QString& key, const QString& name)
{
    TRegistry reg;
    // Opening without creation keeps a plain read from making the key.
    if (!reg.OpenKey(key, false) || !reg.ValueExists(name))
        return std::nullopt;
    return reg.ReadString(name);
}
} // namespace

int AlertSound()
{
    TRegistry reg;
    // An absent value and a stored 0 both give 0.
    if (!reg.OpenKey(kSettingsKey, false) || !reg.ValueExists(QStringLiteral("alerts")))
        return 0;
    return reg.ReadInteger(QStringLiteral("alerts"));
}

void SetAlertSound(int index)
{
    TRegistry reg;
    reg.OpenKey(kSettingsKey, true);
    reg.WriteInteger(QStringLiteral("alerts"), index);
}

std::optional<QString> UserName()
{
    return ReadOptionalString(kSettingsKey, QStringLiteral("Name"));
}

std::optional<QString> UserEmail()
{
    return ReadOptionalString(kSettingsKey, QStringLiteral("Email"));
}

bool DeleteDlcats()
{
    TRegistry reg;
    if (!reg.OpenKey(kSettingsKey, false))
        return false;
    // Returns true once the key has opened, whether or not `dlcats` was there to delete.
    reg.DeleteValue(QStringLiteral("dlcats"));
    return true;
}

ProxyValues ReadProxy()
{
    ProxyValues values;
    TRegistry reg;
    if (!reg.OpenKey(kProxyKey, false))
        return values;
    // Each value is checked on its own, so only the values that are present get filled in.
    if (reg.ValueExists(QStringLiteral("useproxy")))
        values.useProxy = reg.ReadBool(QStringLiteral("useproxy"));
    if (reg.ValueExists(QStringLiteral("proxyserv")))
        values.server = reg.ReadString(QStringLiteral("proxyserv"));
    if (reg.ValueExists(QStringLiteral("proxyport")))
        values.port = reg.ReadString(QStringLiteral("proxyport"));
    return values;
}

void WriteProxy(bool useProxy, const QString& server, const QString& port)
{
    TRegistry reg;
    reg.OpenKey(kProxyKey, true);
    reg.WriteBool(QStringLiteral("useproxy"), useProxy);
    reg.WriteString(QStringLiteral("proxyserv"), server);
    reg.WriteString(QStringLiteral("proxyport"), port);
}

QString ServiceBaseUrl()
{
    // The environment first, so that `make run` can point one start at its own service.
    QString host = qEnvironmentVariable("BIDLARK_SERVICEHOST").trimmed();
    // An empty or blank variable falls through to the stored value, then to the compiled-in
    // default.
    if (host.isEmpty())
        host = ReadOptionalString(kSettingsKey, kServiceHostValue).value_or(QString()).trimmed();
    if (host.isEmpty())
        host = QStringLiteral(BIDLARK_SERVICE_HOST);
    while (host.endsWith(QLatin1Char('/')))
        host.chop(1);
    if (!host.contains(QStringLiteral("://")))
        host = QStringLiteral("http://") + host;
    return host;
}

QString InstallationId()
{
    // The lock makes reading and creating one step, so concurrent first calls in this process
    // return the same id.
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    TRegistry reg;
    reg.OpenKey(kSettingsKey, true);
    QString id = reg.ReadString(kInstallIdValue);
    if (id.isEmpty()) {
        id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        reg.WriteString(kInstallIdValue, id);
    }
    return id;
}

QString AffiliateBase()
{
    const QString value =
        ReadOptionalString(kSettingsKey, kAffiliateBaseValue).value_or(QString()).trimmed();
    // A blank or absent value falls back to the default.
    return value.isEmpty() ? QStringLiteral("https://rover.ebay.com") : value;
}

QString CampaignId()
{
    const QString value =
        ReadOptionalString(kSettingsKey, kCampaignIdValue).value_or(QString()).trimmed();
    return value.isEmpty() ? QStringLiteral("5336224516") : value;
}

} // namespace Settings
