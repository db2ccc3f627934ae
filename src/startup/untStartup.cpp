#include "untStartup.h"

#include "untClock.h"
#include "untDatabaseFile.h"
#include "untLog.h"
#include "untSettings.h"
#include "untStore.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryDir>

#include <stdexcept>

namespace {

const QString kMainDbResource = QStringLiteral("maindb");
const char* const kSideFiles[] = {"-wal", "-shm", "-journal"};

QString gSetAside;

// The empty database the program carries: made once from the schema, so that template and
// schema cannot drift apart.
QByteArray EmptyDatabaseImage()
{
    static const QByteArray image = [] {
        QTemporaryDir dir;
        if (!dir.isValid())
            throw std::runtime_error("No temporary folder for the database template");
        const QString file = dir.filePath(QStringLiteral("maindb"));
        CreateSchema(file);
        QFile f(file);
        if (!f.open(QIODevice::ReadOnly))
            throw std::runtime_error("Cannot read the database template");
        return f.readAll();
    }();
    return image;
}

// A -wal, -shm or -journal file without its database belongs to a deleted file; left in place it
// would be applied to the next file of that name and corrupt it.
void RemoveOrphanedSideFiles(const QString& databaseFile)
{
    for (const char* suffix : kSideFiles)
        QFile::remove(databaseFile + QLatin1String(suffix));
}

// Renames `db` with its side files to "DB.mdb.broken-<local time>" (with "-2", "-3", ... when
// that name is taken); the path, or empty when it could not be renamed.
QString SetAside(const QString& db)
{
    const QString stem = db + QStringLiteral(".broken-") +
                         TClock::Current().Now().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    for (int attempt = 1; attempt < 100; ++attempt) {
        const QString aside =
            attempt == 1 ? stem : stem + QLatin1Char('-') + QString::number(attempt);
        const auto taken = [&aside] {
            if (QFileInfo::exists(aside))
                return true;
            for (const char* suffix : kSideFiles) {
                if (QFileInfo::exists(aside + QLatin1String(suffix)))
                    return true;
            }
            return false;
        };
        if (taken())
            continue;
        // The side files first, so that a file left without its WAL is never the result; each
        // rename refuses to overwrite.
        QStringList moved;
        bool ok = true;
        for (const char* suffix : kSideFiles) {
            const QString from = db + QLatin1String(suffix);
            if (!QFileInfo::exists(from))
                continue;
            if (!QFile::rename(from, aside + QLatin1String(suffix))) {
                ok = false;
                break;
            }
            moved << QLatin1String(suffix);
        }
        if (ok && QFile::rename(db, aside))
            return aside;
        for (const QString& suffix : std::as_const(moved))
            QFile::rename(aside + suffix, db + suffix);
        if (QFileInfo::exists(aside))
            continue; // taken meanwhile
        return QString();
    }
    return QString();
}

// Renames the file aside, provisions a fresh database and, for a damaged file, copies into it
// the rows that still read. False when the file could not be renamed: it is then left as it is.
bool ReplaceBrokenDatabase(const QString& db, const QString& why, bool damaged)
{
    const QString aside = SetAside(db);
    if (aside.isEmpty()) {
        siMain.LogMessage("Database could not be set aside (" + why + ") -> " + db);
        return false;
    }
    gSetAside = aside;
    siMain.LogMessage("Database set aside (" + why + ") -> " + aside);
    RemoveOrphanedSideFiles(db);
    ExtractResFile(db, kMainDbResource);
    if (damaged) {
        const TRecoveredRows rows = RecoverReadableRows(aside, db);
        siMain.LogMessage(
            QStringLiteral("Rows recovered: %1 alerts, %2 items, %3 categories%4")
                .arg(rows.alerts)
                .arg(rows.auctions)
                .arg(rows.categories)
                .arg(rows.complete ? QString() : QStringLiteral(" (some did not read)")));
    }
    return true;
}

} // namespace

bool ExtractResFile(const QString& sFile, const QString& rsName)
{
    TLogMethod method(siMain, "Extract Res File");
    siMain.LogString("sFile", sFile);
    siMain.LogString("rsName", rsName);
    if (rsName != kMainDbResource)
        throw std::runtime_error(QString("No resource named " + rsName).toStdString());
    const QByteArray image = EmptyDatabaseImage();
    QSaveFile file(sFile);
    if (!file.open(QIODevice::WriteOnly) || file.write(image) != image.size() || !file.commit())
        throw std::runtime_error(
            QString("Cannot write " + sFile + ": " + file.errorString()).toStdString());
    const bool result = QFileInfo::exists(sFile);
    siMain.LogBool("Result", result);
    return result;
}

bool CompactAndRepair(const QString& source, const QString& target)
{
    return CompactDatabaseFile(source, target) == TCompactResult::Done;
}

QString DatabaseSetAside()
{
    return gSetAside;
}

void PrepareDatabase(const QString& folder)
{
    TLogMethod method(siMain, "Log database compression");
    gSetAside.clear();
    const QString db = folder + QStringLiteral("DB.mdb");
    const QString tmp = folder + QStringLiteral("DB_TMP.mdb");

    // The old file was deleted after a compaction but the copy never took its name: the copy is
    // the only one and must take the name now, not be replaced by an empty template.
    if (!QFileInfo::exists(db) && QFileInfo::exists(tmp)) {
        siMain.LogMessage("Recover temp db -> " + tmp);
        RemoveOrphanedSideFiles(db);
        if (!QFile::rename(tmp, db) && !QFile::copy(tmp, db)) {
            siMain.LogMessage("Compage and repair failed!");
            return;
        }
    }

    if (QFileInfo::exists(db)) {
        // Before, a file that is no Bidlark database was "compacted" into an empty one without
        // tables, or stopped every start until it was deleted by hand.
        QString why;
        const TDatabaseFileState state = CheckDatabaseFile(db, &why);
        if (state == TDatabaseFileState::Foreign || state == TDatabaseFileState::Damaged)
            ReplaceBrokenDatabase(db, why, state == TDatabaseFileState::Damaged);
    } else {
        RemoveOrphanedSideFiles(db);
        ExtractResFile(db, kMainDbResource);
    }

    if (QFileInfo::exists(tmp)) {
        siMain.LogMessage("Delete temp db -> " + tmp);
        QFile::remove(tmp);
        RemoveOrphanedSideFiles(tmp);
    }

    switch (CompactDatabaseFile(db, tmp)) {
    case TCompactResult::Done:
        siMain.LogMessage("Compact and Repair OK");
        if (QFile::remove(db))
            RemoveOrphanedSideFiles(db);
        siMain.LogMessage("db deleted ->" + db);
        QFile::rename(tmp, db);
        siMain.LogMessage("db renamed");
        break;
    case TCompactResult::Damaged:
        // Damage that only a full read finds: the copy of what reads takes the file's place.
        siMain.LogMessage("Compage and repair failed!");
        if (gSetAside.isEmpty())
            ReplaceBrokenDatabase(db, QStringLiteral("damaged pages"), true);
        break;
    case TCompactResult::Failed:
        siMain.LogMessage("Compage and repair failed!");
        break;
    }
}

void HandleUpdateMarkerOrReset(const QString& dataFolder, const QString& firstArgument)
{
    const QString marker = dataFolder + QStringLiteral("update");
    if (QFileInfo::exists(marker)) {
        QFile::remove(marker);
        return;
    }
    if (firstArgument == QLatin1String("/x")) {
        siMain.LogMessage("Resetting the registry settings");
        Settings::DeleteDlcats();
    }
}
