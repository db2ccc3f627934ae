/*
 * Builds the update-check and download addresses, reads the service's reply into a TUpdateReply
 * and verifies a downloaded installer. ReadUpdateReply picks out this platform's digest and
 * signature lines. VerifyRelease later checks the file against them: the file's SHA-256 must match
 * the reply, and the Ed25519 signature over SignedReleaseText must verify with the given public
 * key.
 */
#include "untUpdates.h"

#include "untCode.h"
#include "untEndpoints.h"
#include "untGlobals.h"
#include "untLog.h"

#include <QCryptographicHash>
#include <QFile>
#include <QRegularExpression>

#include <openssl/evp.h>

#include <memory>
#include <optional>

#ifndef BIDLARK_RELEASE_PUBLIC_KEY
// Without a key from the build, the key decodes to no bytes and VerifyRelease answers NoKey.
#define BIDLARK_RELEASE_PUBLIC_KEY ""
#endif

QString gbReleasePublicKey = QStringLiteral(BIDLARK_RELEASE_PUBLIC_KEY);

namespace Updates {
namespace {

// The dotted version as one number, as the window has always compared them; nullopt when the
// digits do not make one.
std::optional<qint64> VersionNumber(QString text)
{
    text.remove(QLatin1Char('.'));
    bool ok = false;
    const qint64 n = text.trimmed().toLongLong(&ok, 10);
    return ok ? std::optional<qint64>(n) : std::nullopt;
}

QString WithoutPrefix(QString line, const QString& prefix)
{
    // Removes every occurrence, not only a leading one, in any letter case.
    return line.remove(prefix, Qt::CaseInsensitive);
}

// The value of the first line "key: value" among `lines` (letter case of the key ignored).
QString LineValue(const QStringList& lines, const QString& key)
{
    const QString prefix = key + QLatin1Char(':');
    for (const QString& line : lines) {
        // The first match wins: with key "SHA256-linux", the line "  sha256-LINUX: AB12 " gives
        // "AB12".
        const QString t = line.trimmed();
        if (t.startsWith(prefix, Qt::CaseInsensitive))
            return t.mid(prefix.size()).trimmed();
    }
    return QString();
}

// These deleters free the OpenSSL objects on every return path of VerifyRelease.
struct TPkeyDeleter
{
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct TMdCtxDeleter
{
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

} // namespace

QString Platform()
{
#ifdef Q_OS_WIN
    return QStringLiteral("windows");
#else
    return QStringLiteral("linux");
#endif
}

QString InstallerPath()
{
#ifdef Q_OS_WIN
    return Endpoints::kDownload;
#else
    return QStringLiteral("/download/bidlark-linux.run");
#endif
}

QString InstallerFileName()
{
#ifdef Q_OS_WIN
    return QStringLiteral("BL.exe");
#else
    return QStringLiteral("BL.run");
#endif
}

QString CurrentVersionText()
{
    return QLatin1String(kBidlarkVersion) + QLatin1Char('.') + QString::number(kBidlarkBuild);
}

QString CheckAddress(const QString& base)
{
    // The sum lies between 0 and 546.
    const int abb = RandomBelow(50) + RandomBelow(100) + RandomBelow(200) + RandomBelow(200);
    return Endpoints::Address(base, Endpoints::kUpdates) + QStringLiteral("?ABB=") +
           QString::number(abb);
}

QString DownloadAddress(const QString& base)
{
    // The sum lies between 0 and 148.
    const int abb = RandomBelow(50) + RandomBelow(100);
    return Endpoints::Address(base, InstallerPath()) + QStringLiteral("?ABB=") +
           QString::number(abb);
}

TUpdateReply ReadUpdateReply(const QString& reply, const QString& currentVersion)
{
    static const QRegularExpression kLineBreak(QStringLiteral("\r\n|\r|\n"));
    const QStringList lines = reply.split(kLineBreak);
    const QString first = lines.value(0);
    siMain.LogString("sResult", reply);
    siMain.LogString("sResult[0]", first);

    TUpdateReply r;
    // This is the literal failure answer of HttpGetText.
    if (first.trimmed() == u"ERROR") {
        r.kind = TUpdateReply::ServerError;
        r.description << QStringLiteral("Unable to access server. Please try again");
        r.status = QStringLiteral("Error - unable to connect");
        return r;
    }

    // A reply that cannot be read says so in the description; the status stays where the
    // reading stopped.
    r.status = QStringLiteral("Displaying version info");
    const QString found = WithoutPrefix(first, QStringLiteral("Version: "));
    const auto current = VersionNumber(currentVersion);
    const auto foundNumber = VersionNumber(found);
    siMain.LogString("currentVersion", current ? QString::number(*current) : currentVersion);
    siMain.LogString("foundVersion", foundNumber ? QString::number(*foundNumber) : found);
    if (!current || !foundNumber) {
        r.kind = TUpdateReply::Unreadable;
        r.description << QStringLiteral("Unable to read the update information");
        return r;
    }

    if (*foundNumber > *current) {
        // A newer version needs a notes line; without one the reply is Unreadable.
        if (lines.size() < 2) {
            r.kind = TUpdateReply::Unreadable;
            r.description << QStringLiteral("Unable to read the update information");
            return r;
        }
        r.kind = TUpdateReply::NewVersion;
        r.version = found.trimmed();
        r.description << QStringLiteral("New version found: ") + found
                      << WithoutPrefix(lines.at(1), QStringLiteral("Notes: "));
        // Proof lines are searched for only after the notes; a missing one leaves an empty field,
        // which VerifyRelease answers with NotSigned.
        const QStringList rest = lines.mid(2);
        r.proof.sha256 = LineValue(rest, QStringLiteral("SHA256-") + Platform()).toLower();
        r.proof.signature = LineValue(rest, QStringLiteral("Signature-") + Platform());
        siMain.LogString("New version", r.description.join(QStringLiteral("\r\n")));
    } else {
        // An equal version also counts as no new one.
        r.kind = TUpdateReply::NoNewVersion;
        siMain.LogMessage("No new version found");
        r.description << QStringLiteral("No new version found");
    }
    r.status = QStringLiteral("Complete");
    return r;
}

QByteArray SignedReleaseText(const QString& version, const QString& platform, const QString& sha256)
{
    return QByteArrayLiteral("Bidlark release\n") + version.toUtf8() + '\n' + platform.toUtf8() +
           '\n' + sha256.toLower().toUtf8() + '\n';
}

QString FileSha256(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // Reads the whole file through the hash; a read error gives empty text.
    if (!hash.addData(&file))
        return QString();
    return QString::fromLatin1(hash.result().toHex());
}

TVerifyResult VerifyRelease(const QString& path, const QString& version, const QString& platform,
                            const TReleaseProof& proof, const QString& publicKey)
{
    // Cheap checks come first, so a reply without proof or with a bad key never causes the file to
    // be read.
    if (proof.sha256.isEmpty() || proof.signature.isEmpty())
        return TVerifyResult::NotSigned;
    // Decodes leniently; only the length is checked here, which must be 32 bytes for a raw Ed25519
    // key.
    const QByteArray key = QByteArray::fromBase64(publicKey.toLatin1());
    if (key.size() != 32)
        return TVerifyResult::NoKey;
    // Decoding is strict: any invalid character fails, and so does a length other than 64 bytes.
    const auto result = QByteArray::fromBase64Encoding(proof.signature.toLatin1(),
                                                       QByteArray::AbortOnBase64DecodingErrors);
    const QByteArray signature = result.decoded;
    if (!result || signature.size() != 64)
        return TVerifyResult::BadSignature;

    const QString digest = FileSha256(path);
    if (digest.isEmpty())
        return TVerifyResult::Unreadable;
    // Compared in lower case, so an upper-case digest in the proof still matches.
    if (digest != proof.sha256.toLower())
        return TVerifyResult::DigestMismatch;

    std::unique_ptr<EVP_PKEY, TPkeyDeleter> pkey(EVP_PKEY_new_raw_public_key(
        EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(key.constData()),
        static_cast<size_t>(key.size())));
    std::unique_ptr<EVP_MD_CTX, TMdCtxDeleter> ctx(EVP_MD_CTX_new());
    if (!pkey || !ctx)
        return TVerifyResult::NoKey;
    // Ed25519 takes no separate digest, hence the null algorithm and the one-shot EVP_DigestVerify
    // over the whole text.
    if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
        return TVerifyResult::NoKey;
    // Built from the computed digest, which equals the proof's digest after the check above.
    const QByteArray text = SignedReleaseText(version, platform, digest);
    const int ok = EVP_DigestVerify(
        ctx.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
        static_cast<size_t>(signature.size()),
        reinterpret_cast<const unsigned char*>(text.constData()), static_cast<size_t>(text.size()));
    // Only a result of 1 means verified; 0 and negative error results both count as a bad
    // signature.
    return ok == 1 ? TVerifyResult::Verified : TVerifyResult::BadSignature;
}

} // namespace Updates
