#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// The update check without its window: the addresses asked, the reading of the service's reply,
// and the proof that a downloaded installer is the maker's.
//
// Reply lines: "Version: 2.0.0.64", "Notes: ...", then per platform the installer's digest and
// the maker's signature over version, platform and digest:
//   SHA256-linux: <64 hex digits>
//   Signature-linux: <base64 of the 64-byte Ed25519 signature>
// (the same with "-windows"). Readers that know only the first two lines ignore the rest.

// The public key releases are verified with (base64 of the raw 32-byte Ed25519 key). Compiled
// in; tests replace it with the key they signed with. Empty means nothing verifies.
extern QString gbReleasePublicKey;

namespace Updates {
// "linux" or "windows": whose installer this build downloads and whose lines it reads.
QString Platform();
// The installer's path on the service: "/download/Bidlark.exe" on Windows,
// "/download/bidlark-linux.run" elsewhere.
QString InstallerPath();
// The downloaded file's name in the update folder: "BL.exe" on Windows, "BL.run" elsewhere.
QString InstallerFileName();

// The running version as the window shows it: "2.0.0." + build, "2.0.0.63".
QString CurrentVersionText();

// `base` + "/updates.php?ABB=" + a sum of four random numbers (0-49, 0-99, 0-199, 0-199).
QString CheckAddress(const QString& base);
// `base` + the installer's path + "?ABB=" + a sum of two random numbers (0-49, 0-99).
QString DownloadAddress(const QString& base);

// The digest and signature of one platform's installer, as the reply carries them.
struct TReleaseProof
{
    QString sha256;    // lower-case hex; empty when the reply has none
    QString signature; // base64; empty when the reply has none
};

// What one check found, ready for the window.
struct TUpdateReply
{
    enum TKind
    {
        ServerError,  // unreachable, or a reply "ERROR"
        NoNewVersion, // the same or an older version
        NewVersion,   // newer, with notes
        Unreadable    // a version that is no number, or a newer one without notes
    };
    TKind kind = ServerError;
    QStringList description; // lines for the description box
    QString status;          // the status text afterwards
    QString version;         // the found version as written ("2.0.0.64"), when newer
    TReleaseProof proof;     // this platform's lines
};

// Reads the service's reply (lines separated by CR LF, LF or CR) against the running version
// `currentVersion` ("2.0.0.63"). Versions compare as the numbers left when the dots are
// removed; "Version: " and "Notes: " are removed whatever their letter case.
TUpdateReply ReadUpdateReply(const QString& reply, const QString& currentVersion);

// The text the maker signs for one installer.
QByteArray SignedReleaseText(const QString& version, const QString& platform,
                             const QString& sha256);

// The file's SHA-256 in lower-case hex; empty when it cannot be read.
QString FileSha256(const QString& path);

enum class TVerifyResult
{
    Verified,
    NotSigned,      // no digest or no signature in the reply
    DigestMismatch, // the file is not the one the maker signed
    BadSignature,   // the signature is not the maker's, or is malformed
    NoKey,          // no usable public key is compiled in
    Unreadable      // the file cannot be read
};
// Checks the downloaded file against the proof of the offered version with `publicKey`
// (base64 of the raw key).
TVerifyResult VerifyRelease(const QString& path, const QString& version, const QString& platform,
                            const TReleaseProof& proof, const QString& publicKey);

// What the window shows when a download is not verified.
inline const QString kNotSignedMessage =
    QStringLiteral("The downloaded update is not signed by the maker; it was not installed");
} // namespace Updates
