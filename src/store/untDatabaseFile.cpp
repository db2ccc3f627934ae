#include "untDatabaseFile.h"

#include "untStore.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <sqlite3.h>

#include <limits>
#include <optional>

namespace {

// Long enough for a checkpoint of another process; start-up should not wait longer.
constexpr int kBusyTimeoutMs = 2000;
// Bounds the search for readable rows in a badly damaged file.
constexpr int kMaxProbes = 4096;

struct TDb
{
    sqlite3* db = nullptr;
    ~TDb() { sqlite3_close_v2(db); }
    int Open(const QString& file, int flags)
    {
        const int rc = sqlite3_open_v2(QFile::encodeName(file).constData(), &db, flags, nullptr);
        if (rc == SQLITE_OK) {
            sqlite3_busy_timeout(db, kBusyTimeoutMs);
            sqlite3_extended_result_codes(db, 1);
        }
        return rc;
    }
};

struct TStmt
{
    sqlite3_stmt* st = nullptr;
    ~TStmt() { sqlite3_finalize(st); }
    int Prepare(sqlite3* db, const QByteArray& sql)
    {
        return sqlite3_prepare_v2(db, sql.constData(), static_cast<int>(sql.size()), &st, nullptr);
    }
};

int Primary(int rc)
{
    return rc & 0xff;
}

TDatabaseFileState StateOf(int rc)
{
    switch (Primary(rc)) {
    case SQLITE_NOTADB:
        return TDatabaseFileState::Foreign;
    case SQLITE_CORRUPT:
        return TDatabaseFileState::Damaged;
    default:
        return TDatabaseFileState::Unavailable;
    }
}

QString Message(sqlite3* db, int rc)
{
    return QString::fromUtf8(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
}

bool HasWal(const QString& file)
{
    return QFileInfo::exists(file + QStringLiteral("-wal")) ||
           QFileInfo::exists(file + QStringLiteral("-shm"));
}

void RemoveSideFiles(const QString& file)
{
    for (const char* suffix : {"-wal", "-shm", "-journal"})
        QFile::remove(file + QLatin1String(suffix));
}

int VacuumInto(sqlite3* db, const QString& target)
{
    TStmt st;
    const QByteArray path = QFile::encodeName(target);
    int rc = st.Prepare(db, "VACUUM INTO ?1");
    if (rc == SQLITE_OK)
        rc = sqlite3_bind_text(st.st, 1, path.constData(), static_cast<int>(path.size()),
                               SQLITE_TRANSIENT);
    if (rc == SQLITE_OK)
        rc = sqlite3_step(st.st);
    return rc == SQLITE_DONE ? SQLITE_OK : (rc == SQLITE_OK ? SQLITE_ERROR : rc);
}

QByteArray Quoted(const QString& name)
{
    return '"' + name.toUtf8().replace('"', "\"\"") + '"';
}

// Steps the probe "first id from `from` on": 0 it reads (its id in `key`), 1 the table ends, -1
// the page fails.
int Probe(sqlite3_stmt* probe, qint64 from, qint64* key = nullptr)
{
    sqlite3_reset(probe);
    sqlite3_bind_int64(probe, 1, from);
    const int rc = sqlite3_step(probe);
    if (rc == SQLITE_ROW && key)
        *key = sqlite3_column_int64(probe, 0);
    return rc == SQLITE_ROW ? 0 : rc == SQLITE_DONE ? 1 : -1;
}

// Where a walk in id order resumes when the row at or after `from` fails to read: past that row
// when only its record is damaged, else the smallest id from which the rows read again. Steps
// doubling in size find a point past the damage; halving the last step then finds the first
// one, so that readable rows right after the damage are kept.
std::optional<qint64> ResumeFrom(sqlite3_stmt* probe, qint64 from, int& probesLeft)
{
    constexpr qint64 kLast = std::numeric_limits<qint64>::max();
    if (--probesLeft < 0)
        return std::nullopt;
    qint64 key = 0;
    const int next = Probe(probe, from, &key);
    if (next == 0)
        return key == kLast ? std::nullopt : std::optional<qint64>(key + 1);
    if (next == 1)
        return std::nullopt;
    const quint64 room = quint64(kLast) - quint64(from);
    const auto at = [from](quint64 offset) { return qint64(quint64(from) + offset); };
    quint64 bad = 0;
    quint64 good = 0;
    for (quint64 step = 1;; step *= 2) {
        const quint64 offset = std::min(step, room);
        if (offset == 0 || --probesLeft < 0)
            return std::nullopt;
        if (Probe(probe, at(offset)) >= 0) {
            good = offset;
            break;
        }
        bad = offset;
        if (offset == room)
            return std::nullopt;
    }
    while (good - bad > 1 && --probesLeft >= 0) {
        const quint64 middle = bad + (good - bad) / 2;
        if (Probe(probe, at(middle)) >= 0)
            good = middle;
        else
            bad = middle;
    }
    return at(good);
}

// Copies the rows of one table that read; true when every row was read.
bool CopyTable(sqlite3* from, sqlite3* to, const TSchemaTable& table, int& copied, int& probesLeft)
{
    QByteArray columns;
    QByteArray markers;
    for (qsizetype i = 0; i < table.columns.size(); ++i) {
        columns += (i ? ", " : "") + Quoted(table.columns[i]);
        markers += (i ? ", ?" : "?") + QByteArray::number(i + 1);
    }
    const QByteArray name = Quoted(table.name);
    TStmt select;
    TStmt probe;
    TStmt insert;
    if (select.Prepare(from, "SELECT rowid, " + columns + " FROM " + name +
                                 " WHERE rowid >= ?1 ORDER BY rowid") != SQLITE_OK ||
        probe.Prepare(from, "SELECT rowid FROM " + name +
                                " WHERE rowid >= ?1 ORDER BY rowid "
                                "LIMIT 1") != SQLITE_OK ||
        insert.Prepare(to, "INSERT OR IGNORE INTO " + name + " (" + columns + ") VALUES (" +
                               markers + ")") != SQLITE_OK)
        return false;

    const int count = static_cast<int>(table.columns.size());
    bool complete = true;
    qint64 next = std::numeric_limits<qint64>::min();
    for (;;) {
        sqlite3_reset(select.st);
        sqlite3_bind_int64(select.st, 1, next);
        int rc;
        while ((rc = sqlite3_step(select.st)) == SQLITE_ROW) {
            const qint64 id = sqlite3_column_int64(select.st, 0);
            for (int c = 0; c < count; ++c)
                sqlite3_bind_value(insert.st, c + 1, sqlite3_column_value(select.st, c + 1));
            // A value the schema refuses (damage that still reads) costs that row only.
            if (sqlite3_step(insert.st) == SQLITE_DONE && sqlite3_changes(to) > 0)
                ++copied;
            sqlite3_reset(insert.st);
            sqlite3_clear_bindings(insert.st);
            if (id == std::numeric_limits<qint64>::max())
                return complete;
            next = id + 1;
        }
        if (rc == SQLITE_DONE)
            return complete;
        complete = false;
        const std::optional<qint64> resume = ResumeFrom(probe.st, next, probesLeft);
        if (!resume)
            return false;
        next = *resume;
    }
}

} // namespace

TDatabaseFileState CheckDatabaseFile(const QString& file, QString* detail)
{
    const auto result = [detail](TDatabaseFileState state, const QString& why) {
        if (detail)
            *detail = why;
        return state;
    };
    if (!QFileInfo(file).isFile())
        return result(TDatabaseFileState::Unavailable, QStringLiteral("no such file"));
    // Read-write, as the connection will open it: a journal or WAL that a killed process left
    // is applied first, as any opening does.
    TDb h;
    int rc = h.Open(file, SQLITE_OPEN_READWRITE);
    if (rc != SQLITE_OK)
        return result(StateOf(rc), Message(h.db, rc));

    QHash<QString, QSet<QString>> found; // table -> columns, in lower case
    {
        TStmt st;
        rc = st.Prepare(h.db, "SELECT m.name, p.name FROM sqlite_schema AS m, "
                              "pragma_table_info(m.name) AS p WHERE m.type = 'table'");
        const auto text = [&st](int column) {
            return QString::fromUtf8(
                       reinterpret_cast<const char*>(sqlite3_column_text(st.st, column)))
                .toLower();
        };
        if (rc == SQLITE_OK) {
            while ((rc = sqlite3_step(st.st)) == SQLITE_ROW)
                found[text(0)].insert(text(1));
        }
        if (rc != SQLITE_DONE)
            return result(StateOf(rc), Message(h.db, rc));
    }
    for (const TSchemaTable& table : SchemaTables()) {
        const auto columns = found.constFind(table.name.toLower());
        if (columns == found.constEnd())
            return result(TDatabaseFileState::Foreign, QStringLiteral("no table ") + table.name);
        for (const QString& column : table.columns) {
            if (!columns->contains(column.toLower()))
                return result(TDatabaseFileState::Foreign,
                              QStringLiteral("table %1 has no column %2").arg(table.name, column));
        }
    }
    TStmt version;
    rc = version.Prepare(h.db, "PRAGMA user_version");
    if (rc == SQLITE_OK)
        rc = sqlite3_step(version.st);
    if (rc != SQLITE_ROW)
        return result(StateOf(rc), Message(h.db, rc));
    const int userVersion = sqlite3_column_int(version.st, 0);
    if (userVersion != kSchemaVersion)
        return result(
            TDatabaseFileState::Foreign,
            QStringLiteral("schema version %1, not %2").arg(userVersion).arg(kSchemaVersion));
    return result(TDatabaseFileState::Sound, QString());
}

TCompactResult CompactDatabaseFile(const QString& source, const QString& target)
{
    if (!QFileInfo(source).isFile() || QFileInfo::exists(target))
        return TCompactResult::Failed;
    RemoveSideFiles(target);
    int failure = SQLITE_OK;
    bool closed = true;
    {
        // Read-write so that a WAL left by a killed process is read and checkpointed; the content
        // of the file does not change.
        sqlite3* db = nullptr;
        failure = sqlite3_open_v2(QFile::encodeName(source).constData(), &db, SQLITE_OPEN_READWRITE,
                                  nullptr);
        if (failure == SQLITE_OK) {
            sqlite3_busy_timeout(db, kBusyTimeoutMs);
            // A file that is no database fails here; damage further in fails the copy, which
            // reads every row.
            failure =
                sqlite3_exec(db, "SELECT count(*) FROM sqlite_schema", nullptr, nullptr, nullptr);
            if (failure == SQLITE_OK)
                failure = VacuumInto(db, target);
        }
        // The last handle to close checkpoints the WAL and removes it with its -shm; when they
        // stay, another process still has the file open and swapping it now would lose that
        // process's writes.
        if (sqlite3_close(db) != SQLITE_OK) {
            sqlite3_close_v2(db);
            closed = false;
        }
    }
    const bool done = failure == SQLITE_OK && closed && !HasWal(source) &&
                      QFileInfo(target).isFile() && !HasWal(target);
    if (done)
        return TCompactResult::Done;
    QFile::remove(target);
    RemoveSideFiles(target);
    const int code = Primary(failure);
    return code == SQLITE_CORRUPT || code == SQLITE_NOTADB ? TCompactResult::Damaged
                                                           : TCompactResult::Failed;
}

TRecoveredRows RecoverReadableRows(const QString& source, const QString& target)
{
    TRecoveredRows rows;
    try {
        TDb from;
        TDb to;
        if (from.Open(source, SQLITE_OPEN_READONLY) != SQLITE_OK ||
            to.Open(target, SQLITE_OPEN_READWRITE) != SQLITE_OK ||
            sqlite3_exec(to.db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
            return rows;
        int probesLeft = kMaxProbes;
        bool complete = true;
        for (const TSchemaTable& table : SchemaTables()) {
            int copied = 0;
            complete = CopyTable(from.db, to.db, table, copied, probesLeft) && complete;
            if (table.name == QLatin1String("alerts"))
                rows.alerts = copied;
            else if (table.name == QLatin1String("auctions"))
                rows.auctions = copied;
            else
                rows.categories = copied;
        }
        if (sqlite3_exec(to.db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
            sqlite3_exec(to.db, "ROLLBACK", nullptr, nullptr, nullptr);
            return TRecoveredRows();
        }
        rows.complete = complete;
    } catch (...) {
        return TRecoveredRows();
    }
    return rows;
}
