/*
 * Wraps SQLite so that one connection object can be used from many threads, each with its own
 * handle. Each thread gets its own sqlite3 handle, opened the first time it needs one and kept in
 * a thread-local list. The connection keeps weak references to all of these handles, so Close can
 * shut down every thread's handle, and a generation number makes handles from an earlier Open
 * useless. A query holds a statement text and its named values; Run prepares the statement through
 * the handle's cache, binds by name, steps to the end and copies every row into memory, so the
 * field readers never touch SQLite. The free functions bind positional :S0, :S1… values, turn
 * failures into an error code and text on the query, and log them, possibly held back by a
 * TDeferredFailureLog. The schema text is run both by CreateSchema and in memory by SchemaTables,
 * which derives the table and column lists.
 */
#include "untStore.h"

#include "untLog.h"

#include <QFile>

#include <sqlite3.h>

#include <atomic>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace {

// Long enough for another thread's merge transaction to finish; a statement never fails just
// because another thread is writing.
constexpr int kBusyTimeoutMs = 10000;
// The program issues a fixed set of statements; the cap only guards against a caller that builds
// texts with values pasted in.
constexpr size_t kStatementCacheLimit = 64;

// SchemaTables runs this same text in an in-memory database to learn the column lists.
// CheckDatabaseFile and RecoverReadableRows use those lists, so a column added here is also
// required in existing files and copied during recovery. The CHECK clauses make an insert or
// update with too long or empty text fail; BindValue sends a null QString as empty text, so it
// meets these checks too.
const char* const kSchema = R"SQL(
CREATE TABLE alerts (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT COLLATE NOCASE CHECK(length(name) <= 100) CHECK(name <> ''),
    keywords TEXT COLLATE NOCASE CHECK(length(keywords) <= 255),
    searchtype INTEGER DEFAULT 0,
    startedwithin INTEGER DEFAULT 0,
    category TEXT COLLATE NOCASE CHECK(length(category) <= 50),
    usecategory INTEGER NOT NULL DEFAULT 0,
    Eautomatic INTEGER NOT NULL DEFAULT 0,
    automatic INTEGER DEFAULT 0,
    searchdesc INTEGER NOT NULL DEFAULT 0,
    misspellings INTEGER NOT NULL DEFAULT 0,
    listedpaypal INTEGER NOT NULL DEFAULT 0,
    minPrice TEXT COLLATE NOCASE CHECK(length(minPrice) <= 10),
    maxPrice TEXT COLLATE NOCASE CHECK(length(maxPrice) <= 10),
    country TEXT COLLATE NOCASE CHECK(length(country) <= 255),
    audio INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX keywords ON alerts(keywords);

CREATE TABLE auctions (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    parent INTEGER DEFAULT 0,
    pic TEXT COLLATE NOCASE CHECK(length(pic) <= 75),
    ebayid TEXT COLLATE NOCASE CHECK(length(ebayid) <= 50),
    startedTime TEXT COLLATE NOCASE CHECK(length(startedTime) <= 50),
    localST TEXT COLLATE NOCASE CHECK(length(localST) <= 50),
    endTime TEXT COLLATE NOCASE CHECK(length(endTime) <= 50),
    localET TEXT COLLATE NOCASE CHECK(length(localET) <= 50),
    auctiontitle TEXT COLLATE NOCASE,
    itemurl TEXT COLLATE NOCASE,
    price TEXT COLLATE NOCASE CHECK(length(price) <= 50),
    buynow TEXT COLLATE NOCASE CHECK(length(buynow) <= 50),
    sCurren TEXT COLLATE NOCASE,
    bidcount TEXT COLLATE NOCASE CHECK(length(bidcount) <= 12),
    token TEXT COLLATE NOCASE CHECK(length(token) <= 12),
    status TEXT COLLATE NOCASE CHECK(length(status) <= 10) CHECK(status <> '')
);
CREATE INDEX pnum ON auctions(parent);
-- The merge looks every item up by alert and eBay id.
CREATE INDEX auctions_parent_ebayid ON auctions(parent, ebayid);

CREATE TABLE categories (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    cBOFE TEXT COLLATE NOCASE CHECK(length(cBOFE) <= 10),
    cAPE TEXT COLLATE NOCASE CHECK(length(cAPE) <= 10),
    cEBID TEXT COLLATE NOCASE CHECK(length(cEBID) <= 10),
    cLevel TEXT COLLATE NOCASE CHECK(length(cLevel) <= 10),
    cName TEXT COLLATE NOCASE CHECK(length(cName) <= 75),
    cParentID TEXT COLLATE NOCASE CHECK(length(cParentID) <= 50) CHECK(cParentID <> ''),
    cExpired TEXT COLLATE NOCASE CHECK(length(cExpired) <= 10),
    cIAFC TEXT COLLATE NOCASE CHECK(length(cIAFC) <= 10),
    cVirt TEXT COLLATE NOCASE CHECK(length(cVirt) <= 10),
    cLeaf TEXT COLLATE NOCASE CHECK(length(cLeaf) <= 10),
    cORPA TEXT COLLATE NOCASE CHECK(length(cORPA) <= 10),
    cLSD TEXT COLLATE NOCASE CHECK(length(cLSD) <= 10),
    cToken TEXT COLLATE NOCASE CHECK(length(cToken) <= 12) CHECK(cToken <> '')
);
CREATE INDEX ID1 ON categories(cEBID);
CREATE INDEX ParentID ON categories(cParentID);
)SQL";

[[noreturn]] void Throw(const QString& text, int code = EDatabaseError::kGenericCode)
{
    throw EDatabaseError(text.toStdString(), code);
}

// Handles run with extended result codes, so a write error arrives as SQLITE_IOERR_WRITE, which is
// 10 | (3 << 8) = 778. Masking with 0xff gives 10, SQLITE_IOERR, the primary code that
// IsStoreFailure and StoreFailureReason switch on.
int PrimaryCode(int code)
{
    return code & 0xff;
}

// A null handle means sqlite3_open_v2 could not allocate one, which is why that case is reported
// as out of memory.
QString ErrorText(sqlite3* db)
{
    return QString::fromUtf8(db ? sqlite3_errmsg(db) : "out of memory");
}

// The error text gets the statement text appended in brackets for the log. The error code is the
// primary code of the handle's last error, or SQLITE_NOMEM when there is no handle.
[[noreturn]] void Fail(sqlite3* db, const QString& sql)
{
    QString text = ErrorText(db);
    if (!sql.isEmpty())
        text += QStringLiteral(" [") + sql + QLatin1Char(']');
    throw EDatabaseError(text.toStdString(), db ? PrimaryCode(sqlite3_errcode(db)) : SQLITE_NOMEM);
}

// sqlite3_exec runs every statement in the text, which is how kSchema is applied in one call. Its
// own message is preferred over the handle's message and is freed once it has been copied.
void Exec(sqlite3* db, const char* sql)
{
    char* message = nullptr;
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        QString text = QString::fromUtf8(message ? message : sqlite3_errmsg(db));
        sqlite3_free(message);
        throw EDatabaseError(text.toStdString(), PrimaryCode(rc));
    }
}

// The dedicated code lets callers tell a closed connection apart from a failing statement.
[[noreturn]] void ThrowClosed()
{
    Throw(QStringLiteral("The database connection is closed"), EDatabaseError::kClosedCode);
}

// Parameters are kept under the spelling of the statement text; callers may spell them with
// another letter case. The exact spelling wins.
template <class Range, class NameOf>
auto FindByName(Range& range, const QString& name, NameOf nameOf) -> decltype(&*range.begin())
{
    // Two passes are made, so an exact match is chosen over one that differs only in letter case.
    // The result points into the range, or is nullptr when neither pass finds the name.
    for (auto& entry : range) {
        if (nameOf(entry) == name)
            return &entry;
    }
    for (auto& entry : range) {
        if (nameOf(entry).compare(name, Qt::CaseInsensitive) == 0)
            return &entry;
    }
    return nullptr;
}

// The parameter names of a statement text, as written, without their colon. Quoted literals and
// identifiers are skipped so that a colon inside them is no parameter.
QStringList ParameterNames(const QString& sql)
{
    QStringList names;
    const qsizetype n = sql.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = sql[i];
        // A quote skips to the next equal quote; an unclosed quote ends the scan. A doubled quote
        // inside a literal reads as two adjacent literals, which gives the same result.
        if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            const qsizetype close = sql.indexOf(c, i + 1);
            i = close < 0 ? n : close + 1;
            continue;
        }
        // A colon counts only when a letter, digit or underscore follows it, so "::" or ": " names
        // nothing. The name runs to the first other character, so ":S1)" gives "S1".
        if (c == QLatin1Char(':') && i + 1 < n &&
            (sql[i + 1].isLetterOrNumber() || sql[i + 1] == QLatin1Char('_'))) {
            qsizetype end = i + 1;
            while (end < n && (sql[end].isLetterOrNumber() || sql[end] == QLatin1Char('_')))
                ++end;
            const QString name = sql.mid(i + 1, end - i - 1);
            // Names that differ only in case are kept once, under their first spelling.
            if (!names.contains(name, Qt::CaseInsensitive))
                names.append(name);
            i = end;
            continue;
        }
        ++i;
    }
    return names;
}

// Parsing a text costs more than running a cached statement, and every query sets its text
// again for each run.
const QStringList& CachedParameterNames(const QString& sql)
{
    // The cache is per thread, so it needs no lock. The returned reference points into the map;
    // SetSQL copies it at once, before a later call can clear the map.
    thread_local std::unordered_map<QString, QStringList> cache;
    auto found = cache.find(sql);
    if (found != cache.end())
        return found->second;
    // When the cache is full it is emptied completely rather than trimmed by one entry.
    if (cache.size() >= kStatementCacheLimit)
        cache.clear();
    return cache.emplace(sql, ParameterNames(sql)).first->second;
}

void BindValue(sqlite3_stmt* st, int index, const QVariant& value)
{
    int rc = SQLITE_OK;
    // An invalid QVariant becomes SQL NULL; any other value is bound by its type.
    if (!value.isValid()) {
        rc = sqlite3_bind_null(st, index);
    } else {
        switch (value.typeId()) {
        case QMetaType::Bool:
            rc = sqlite3_bind_int(st, index, value.toBool() ? 1 : 0);
            break;
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::Long:
        case QMetaType::ULong:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Short:
        case QMetaType::UShort:
        case QMetaType::Char:
        case QMetaType::SChar:
        case QMetaType::UChar:
            // Every integer type, signed or not, is bound through toLongLong as a 64-bit integer.
            rc = sqlite3_bind_int64(st, index, value.toLongLong());
            break;
        case QMetaType::Double:
        case QMetaType::Float:
            rc = sqlite3_bind_double(st, index, value.toDouble());
            break;
        case QMetaType::QByteArray: {
            const QByteArray bytes = value.toByteArray();
            // SQLITE_TRANSIENT makes SQLite copy the bytes, because `bytes` is destroyed at the
            // break.
            rc = sqlite3_bind_blob64(st, index, bytes.constData(), bytes.size(), SQLITE_TRANSIENT);
            break;
        }
        default: {
            // A null QString is the empty text, as in the program's other strings: it must meet
            // the not-empty checks rather than slip through as NULL.
            const QByteArray text = value.toString().toUtf8();
            rc = sqlite3_bind_text64(st, index, text.constData(), text.size(), SQLITE_TRANSIENT,
                                     SQLITE_UTF8);
            break;
        }
        }
    }
    // A bind failure is raised with the statement's own handle, so the error text comes from that
    // connection.
    if (rc != SQLITE_OK)
        Fail(sqlite3_db_handle(st), QString());
}

QVariant ColumnValue(sqlite3_stmt* st, int column)
{
    // The value is chosen by its storage class in this row, not by the declared column type. Every
    // integer becomes qlonglong and NULL becomes an invalid QVariant, which the FieldAs readers
    // turn into empty text, 0 or false.
    switch (sqlite3_column_type(st, column)) {
    case SQLITE_INTEGER:
        return QVariant(static_cast<qlonglong>(sqlite3_column_int64(st, column)));
    case SQLITE_FLOAT:
        return QVariant(sqlite3_column_double(st, column));
    case SQLITE_TEXT: {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, column));
        // The length is taken from sqlite3_column_bytes, so text is not cut at an embedded zero
        // byte.
        return QVariant(QString::fromUtf8(text, sqlite3_column_bytes(st, column)));
    }
    case SQLITE_BLOB: {
        const auto* data = static_cast<const char*>(sqlite3_column_blob(st, column));
        return QVariant(QByteArray(data, sqlite3_column_bytes(st, column)));
    }
    default:
        return QVariant();
    }
}

} // namespace

// One sqlite3 handle, used by one thread; Close() of the connection may close it from another
// thread, which is why every use holds fMutex and checks fClosed first.
struct TConnection::Handle
{
    struct Statement
    {
        sqlite3_stmt* st = nullptr;
        // This list is built from sqlite3_bind_parameter_name after preparing, so index i here is
        // parameter i + 1 of the statement.
        QStringList params; // name of parameter i + 1, without its colon
    };

    // This mutex is held for a whole statement run, for setting the busy timeout and for closing.
    std::mutex fMutex;
    sqlite3* fDb = nullptr;
    // This flag is atomic because ThreadHandle reads it without taking fMutex.
    std::atomic<bool> fClosed{false};
    // Prepared statements are keyed by their exact text; two texts that differ only in spacing are
    // prepared separately.
    std::unordered_map<QString, Statement> fStatements;

    ~Handle() { Close(); }

    void Close()
    {
        std::lock_guard lock(fMutex);
        CloseLocked();
    }

    // Closing is idempotent. Every statement is finalized before sqlite3_close_v2, so the handle
    // is freed at once instead of lingering until its statements end.
    void CloseLocked()
    {
        if (fClosed)
            return;
        fClosed = true;
        FinalizeAll();
        // An open transaction of this thread is rolled back with the handle.
        sqlite3_close_v2(fDb);
        fDb = nullptr;
    }

    void FinalizeAll()
    {
        for (auto& [sql, statement] : fStatements)
            sqlite3_finalize(statement.st);
        fStatements.clear();
    }

    void ThrowIfClosed() const
    {
        if (fClosed)
            ThrowClosed();
    }

    // A cached statement is returned as is. Reaching the limit finalizes all cached statements, so
    // a reference from an earlier call does not survive a later Prepare; Run uses the reference
    // only while it holds the lock and calls Prepare once.
    const Statement& Prepare(const QString& sql)
    {
        auto found = fStatements.find(sql);
        if (found != fStatements.end())
            return found->second;
        if (fStatements.size() >= kStatementCacheLimit)
            FinalizeAll();
        const QByteArray text = sql.toUtf8();
        Statement statement;
        const char* tail = nullptr;
        if (sqlite3_prepare_v3(fDb, text.constData(), static_cast<int>(text.size()),
                               SQLITE_PREPARE_PERSISTENT, &statement.st, &tail) != SQLITE_OK)
            Fail(fDb, sql);
        // Text that holds only whitespace or comments prepares to a null statement with SQLITE_OK.
        if (!statement.st)
            Throw("Empty statement [" + sql + "]");
        // Only semicolons and whitespace may follow the first statement. For example, "SELECT 1;
        // SELECT 2" is rejected, and the statement just prepared is finalized because it was never
        // cached.
        for (; tail && *tail; ++tail) {
            if (*tail != ';' && !QChar::isSpace(static_cast<unsigned char>(*tail))) {
                sqlite3_finalize(statement.st);
                Throw("One statement at a time [" + sql + "]");
            }
        }
        const int count = sqlite3_bind_parameter_count(statement.st);
        for (int i = 1; i <= count; ++i) {
            const char* name = sqlite3_bind_parameter_name(statement.st, i);
            // SQLite reports each name with its leading character, so name + 1 drops the colon. An
            // anonymous "?" has no name and is stored as empty text.
            statement.params.append(QString::fromUtf8(name ? name + 1 : ""));
        }
        return fStatements.emplace(sql, std::move(statement)).first->second;
    }
};

struct TConnection::Impl
{
    // This mutex guards fFile, fOpen, fGeneration and fHandles, but not the handles themselves.
    std::mutex fMutex;
    QString fFile;
    bool fOpen = false;
    quint64 fGeneration = 0; // changes with every Open and Close
    // These are weak references, so only the thread entries keep handles alive, while Close can
    // still reach the handles of every thread.
    std::vector<std::weak_ptr<Handle>> fHandles;
    // This value is read by NewHandle for handles opened later; SetBusyTimeout also applies it to
    // the live ones.
    std::atomic<int> fBusyTimeoutMs{kBusyTimeoutMs};

    std::shared_ptr<Handle> ThreadHandle(const std::shared_ptr<Impl>& self);
    std::shared_ptr<Handle> NewHandle(const QString& file);
    void CloseAll();
};

namespace {

// The handles of the calling thread, one per connection; they close when the thread ends.
struct TThreadHandles
{
    struct Entry
    {
        // The owner is held weakly, so an entry whose connection has been destroyed is dropped on
        // the next lookup.
        std::weak_ptr<TConnection::Impl> owner;
        quint64 generation;
        std::shared_ptr<TConnection::Handle> handle;
    };
    std::vector<Entry> entries;

    // When the thread ends, each of its handles is closed. A Transaction that still holds one then
    // sees it closed and skips its rollback.
    ~TThreadHandles()
    {
        for (auto& e : entries)
            e.handle->Close();
    }
};

thread_local TThreadHandles tHandles;

} // namespace

std::shared_ptr<TConnection::Handle> TConnection::Impl::NewHandle(const QString& file)
{
    auto handle = std::make_shared<Handle>();
    // The handle's own lock keeps statements apart, so SQLite's per-handle mutex is not needed.
    const int rc = sqlite3_open_v2(file.toUtf8().constData(), &handle->fDb,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    try {
        if (rc != SQLITE_OK)
            Fail(handle->fDb, QString());
        sqlite3_busy_timeout(handle->fDb, fBusyTimeoutMs.load());
        // With extended codes on, every error code passes through PrimaryCode before it is
        // compared.
        sqlite3_extended_result_codes(handle->fDb, 1);
        // Reading the schema here makes a file that is no database fail at once.
        Exec(handle->fDb, "PRAGMA journal_mode=WAL");
        Exec(handle->fDb, "PRAGMA synchronous=NORMAL");
        Exec(handle->fDb, "SELECT count(*) FROM sqlite_schema");
    } catch (...) {
        // On any failure the half-opened handle is closed before the error is rethrown.
        handle->Close();
        throw;
    }
    return handle;
}

std::shared_ptr<TConnection::Handle>
TConnection::Impl::ThreadHandle(const std::shared_ptr<Impl>& self)
{
    QString file;
    quint64 generation = 0;
    {
        std::lock_guard lock(fMutex);
        if (!fOpen)
            ThrowClosed();
        file = fFile;
        generation = fGeneration;
    }
    auto& entries = tHandles.entries;
    // Each lookup also drops entries whose connection is gone or whose handle has been closed. A
    // handle of this connection from an older generation is skipped; CloseAll has closed it, so it
    // is pruned.
    for (auto it = entries.begin(); it != entries.end();) {
        auto owner = it->owner.lock();
        if (!owner || it->handle->fClosed) {
            it = entries.erase(it);
            continue;
        }
        if (owner.get() == this && it->generation == generation)
            return it->handle;
        ++it;
    }

    // Opening happens outside fMutex, so another thread's Close is not kept waiting while SQLite
    // opens the file or waits on a lock.
    auto handle = NewHandle(file);
    {
        std::lock_guard lock(fMutex);
        // A Close or a new Open may have happened while the handle was opening. The handle is then
        // closed, and the caller gets a closed error rather than a handle for the old file.
        if (!fOpen || fGeneration != generation) {
            handle->Close();
            ThrowClosed();
        }
        // Weak references to handles of ended threads are pruned here, so the list does not grow
        // with every thread that ever used the connection.
        std::erase_if(fHandles, [](const std::weak_ptr<Handle>& h) { return h.expired(); });
        fHandles.push_back(handle);
    }
    entries.push_back({self, generation, handle});
    return handle;
}

void TConnection::Impl::CloseAll()
{
    std::vector<std::weak_ptr<Handle>> handles;
    {
        std::lock_guard lock(fMutex);
        // Marking the connection closed and moving to a new generation happen under the lock, so
        // no thread can register a handle of the old generation afterwards.
        fOpen = false;
        ++fGeneration;
        handles.swap(fHandles);
    }
    // Waits for a statement that another thread is running; that thread's next one then fails.
    for (auto& weak : handles) {
        if (auto handle = weak.lock())
            handle->Close();
    }
}

// Impl is shared so that thread entries and transactions can refer to it while the connection
// refers to it too.
TConnection::TConnection() : d(std::make_shared<Impl>()) {}

TConnection::~TConnection()
{
    Close();
}

// Any earlier file is closed first. The file must already exist; CreateSchema is the function that
// makes one.
void TConnection::Open(const QString& databaseFile)
{
    Close();
    if (!QFile::exists(databaseFile))
        Throw("No database file " + databaseFile);
    {
        std::lock_guard lock(d->fMutex);
        d->fFile = databaseFile;
        d->fOpen = true;
        ++d->fGeneration;
    }
    try {
        // Opening this thread's handle now makes a file that cannot be opened, or that is no
        // database, fail in Open rather than in the first query.
        d->ThreadHandle(d);
    } catch (...) {
        Close();
        throw;
    }
}

void TConnection::Close()
{
    d->CloseAll();
}

void TConnection::SetBusyTimeout(int ms)
{
    // The new value is kept for handles opened later and applied to the live ones below.
    d->fBusyTimeoutMs = ms;
    std::vector<std::shared_ptr<Handle>> handles;
    {
        // Strong references are collected under the connection lock and the timeout is set under
        // each handle's own lock, so the two locks are never held together.
        std::lock_guard lock(d->fMutex);
        for (auto& weak : d->fHandles) {
            if (auto handle = weak.lock())
                handles.push_back(std::move(handle));
        }
    }
    for (auto& handle : handles) {
        std::lock_guard lock(handle->fMutex);
        if (!handle->fClosed)
            sqlite3_busy_timeout(handle->fDb, ms);
    }
}

bool TConnection::Connected() const
{
    // This reports whether the connection is open, not whether the calling thread has a handle
    // yet.
    std::lock_guard lock(d->fMutex);
    return d->fOpen;
}

QString TConnection::DatabaseFile() const
{
    std::lock_guard lock(d->fMutex);
    return d->fFile;
}

TConnection::Transaction::Transaction(TConnection& connection) : fImpl(connection.d)
{
    fHandle = fImpl->ThreadHandle(fImpl);
    std::lock_guard lock(fHandle->fMutex);
    fHandle->ThrowIfClosed();
    // Inside a transaction of the same thread this one joins it and leaves the end to the outer.
    if (!sqlite3_get_autocommit(fHandle->fDb))
        return;
    // BEGIN IMMEDIATE takes the write lock at the start, waiting up to the busy timeout. fActive
    // is set only when this object began the transaction, so only it commits or rolls back.
    Exec(fHandle->fDb, "BEGIN IMMEDIATE");
    fActive = true;
}

TConnection::Transaction::~Transaction()
{
    if (!fActive)
        return;
    std::lock_guard lock(fHandle->fMutex);
    // No rollback is sent when the handle is already closed, since closing rolled it back, or when
    // SQLite has already ended the transaction.
    if (!fHandle->fClosed && !sqlite3_get_autocommit(fHandle->fDb))
        sqlite3_exec(fHandle->fDb, "ROLLBACK", nullptr, nullptr, nullptr);
}

void TConnection::Transaction::Commit()
{
    // A transaction that joined an outer one leaves the commit to the outer one.
    if (!fActive)
        return;
    std::lock_guard lock(fHandle->fMutex);
    fHandle->ThrowIfClosed();
    // If COMMIT throws, fActive stays true, so the destructor rolls back.
    Exec(fHandle->fDb, "COMMIT");
    fActive = false;
}

TQuery::TQuery(TConnection& connection) : fImpl(connection.d) {}

TQuery::~TQuery() = default;

// A new text discards the copied rows and every value set earlier.
void TQuery::SetSQL(const QString& sql)
{
    Close();
    fSql = sql;
    fParams.clear();
    fParamsInOrder = true;
    fParamNames = CachedParameterNames(sql);
}

void TQuery::SetParam(const QString& name, const QVariant& value)
{
    // Callers mostly bind in the order the text names the parameters: that one is tried first.
    const qsizetype next = static_cast<qsizetype>(fParams.size());
    // This is the fast path: the value belongs to the next parameter in text order and is stored
    // without any search.
    if (fParamsInOrder && next < fParamNames.size() && fParamNames[next] == name) {
        fParams.emplace_back(fParamNames[next], value);
        return;
    }
    // The value is stored under the text's own spelling, so later lookups by the statement's
    // parameter names compare equal.
    const QString* spelling = FindByName(std::as_const(fParamNames), name,
                                         [](const QString& n) -> const QString& { return n; });
    if (!spelling)
        Throw("Parameter " + name + " not found");
    // Setting a parameter again replaces its earlier value.
    for (auto& [n, v] : fParams) {
        if (n == *spelling) {
            v = value;
            return;
        }
    }
    // The order flag stays true only while fParams[i] names parameter i of the text. For example,
    // with ":a :b", setting b first turns the flag off.
    fParamsInOrder = fParamsInOrder && next < fParamNames.size() && fParamNames[next] == *spelling;
    fParams.emplace_back(*spelling, value);
}

void TQuery::Run(bool wantRows)
{
    auto handle = fImpl->ThreadHandle(fImpl);
    // The handle lock is held for the whole run, so a Close from another thread waits until the
    // rows are copied.
    std::lock_guard lock(handle->fMutex);
    handle->ThrowIfClosed();
    sqlite3* db = handle->fDb;
    const TConnection::Handle::Statement& statement = handle->Prepare(fSql);
    sqlite3_stmt* st = statement.st;
    // The statement is reset and its bindings cleared even when a throw leaves it mid-step, so the
    // cached statement is ready for its next run.
    struct Reset
    {
        sqlite3_stmt* st;
        ~Reset()
        {
            sqlite3_reset(st);
            sqlite3_clear_bindings(st);
        }
    } reset{st};

    const int columns = sqlite3_column_count(st);
    if (wantRows && columns == 0)
        Throw("The statement returns no rows [" + fSql + "]");

    for (qsizetype i = 0; i < statement.params.size(); ++i) {
        const QString& name = statement.params[i];
        // When values were set in text order, index i is checked directly; otherwise the value is
        // looked up by name, with an exact spelling preferred.
        const auto* param =
            fParamsInOrder && i < qsizetype(fParams.size()) && fParams[i].first == name
                ? &fParams[i]
                : FindByName(std::as_const(fParams), name,
                             [](const auto& p) -> const QString& { return p.first; });
        if (!param)
            Throw("No value given for parameter " + name + " [" + fSql + "]");
        BindValue(st, static_cast<int>(i + 1), param->second);
    }

    if (wantRows) {
        fColumns.clear();
        for (int c = 0; c < columns; ++c)
            fColumns.append(QString::fromUtf8(sqlite3_column_name(st, c)));
    }
    std::vector<std::vector<QVariant>> rows;
    int rc;
    // Every row is stepped through; when no rows are wanted, they are stepped over and discarded.
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        if (!wantRows)
            continue;
        std::vector<QVariant> row;
        row.reserve(columns);
        for (int c = 0; c < columns; ++c)
            row.push_back(ColumnValue(st, c));
        rows.push_back(std::move(row));
    }
    if (rc != SQLITE_DONE)
        Fail(db, fSql);
    // The affected-row count is taken only for statements without result columns; a query that
    // returns rows reports 0.
    fRowsAffected = columns == 0 ? sqlite3_changes(db) : 0;
    // fRows is replaced only after the last step succeeds, so a failed run leaves no partial rows.
    fRows = std::move(rows);
}

void TQuery::Open()
{
    Close();
    try {
        Run(true);
    } catch (const std::exception& e) {
        // The error code and text are recorded on the query before the exception goes on.
        NoteFailure(e);
        throw;
    }
    fLastErrorCode = 0;
    fLastError.clear();
    fRow = 0;
    fActive = true;
}

void TQuery::ExecSQL()
{
    Close();
    try {
        Run(false);
    } catch (const std::exception& e) {
        NoteFailure(e);
        throw;
    }
    fLastErrorCode = 0;
    fLastError.clear();
    fRows.clear();
}

void TQuery::NoteFailure(const std::exception& e)
{
    // Only an EDatabaseError carries a SQLite code; any other exception gets the generic code.
    const auto* db = dynamic_cast<const EDatabaseError*>(&e);
    fLastErrorCode = db ? db->Code() : EDatabaseError::kGenericCode;
    fLastError = QString::fromUtf8(e.what());
}

// Only the copied rows are dropped here; the SQLite statement was already reset when Run ended.
void TQuery::Close()
{
    fActive = false;
    fRows.clear();
    fColumns.clear();
    fRow = 0;
}

const QVariant* TQuery::Field(const QString& column) const
{
    // The result is nullptr past the last row or for an unknown column. Column names match without
    // regard to case, and the first of two equal names wins.
    if (fRow >= fRows.size())
        return nullptr;
    for (qsizetype c = 0; c < fColumns.size(); ++c) {
        if (fColumns[c].compare(column, Qt::CaseInsensitive) == 0)
            return &fRows[fRow][static_cast<size_t>(c)];
    }
    return nullptr;
}

QString TQuery::FieldAsString(const QString& column) const
{
    const QVariant* v = Field(column);
    return v && v->isValid() ? v->toString() : QString();
}

qint64 TQuery::FieldAsInteger(const QString& column) const
{
    const QVariant* v = Field(column);
    return v && v->isValid() ? v->toLongLong() : 0;
}

bool TQuery::FieldAsBoolean(const QString& column) const
{
    const QVariant* v = Field(column);
    if (!v || !v->isValid())
        return false;
    // Text "true" in any case counts as true. Other text goes through toLongLong, so "1" gives
    // true and "yes" gives false.
    if (v->typeId() == QMetaType::QString &&
        v->toString().compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
        return true;
    return v->toLongLong() != 0;
}

bool TQuery::HasField(const QString& column) const
{
    return fColumns.contains(column, Qt::CaseInsensitive);
}

namespace {

// This formats a value for the log text: a bool as True or False, an invalid value as empty text.
QString ValueText(const QVariant& value)
{
    if (!value.isValid())
        return QString();
    if (value.typeId() == QMetaType::Bool)
        return value.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    return value.toString();
}

QString PositionalName(int i)
{
    // The names S0 to S31 are built once; higher indexes are built on each call.
    static const QStringList names = [] {
        QStringList list;
        for (int n = 0; n < 32; ++n)
            list << QStringLiteral("S") + QString::number(n);
        return list;
    }();
    return i < names.size() ? names[i] : QStringLiteral("S") + QString::number(i);
}

void BindPositional(TQuery* query, int count, const QVariantList& params)
{
    // This binds S0 up to S(count - 1). Fewer values than count throws; extra values are ignored.
    for (int i = 0; i < count; ++i) {
        if (i >= params.size())
            Throw("No value for parameter S" + QString::number(i));
        query->SetParam(PositionalName(i), params[i]);
    }
}

// This points to the innermost TDeferredFailureLog alive on this thread, or is null when there is
// none.
thread_local TDeferredFailureLog* tDeferredFailures = nullptr;

void WriteFailure(const QString& logText)
{
    siMain.LogString("SQL Query ERROR", logText);
    siMain.LogScreenshot("SQL ERROR");
}

void LogFailure(const QString& sql, int count, const QVariantList& params)
{
    // No text is built when logging is off.
    if (!siMain.On())
        return;
    const QString text = SqlLogText(sql, count, params);
    if (tDeferredFailures)
        tDeferredFailures->Add(text);
    else
        WriteFailure(text);
}

} // namespace

// Log objects nest per thread: each one remembers the previous innermost log and becomes the
// current one.
TDeferredFailureLog::TDeferredFailureLog() : fOuter(tDeferredFailures)
{
    tDeferredFailures = this;
}

TDeferredFailureLog::~TDeferredFailureLog()
{
    // The outer log is restored first, then the held texts go to it, or are written when this was
    // the outermost. Logs must therefore end in reverse order of creation on the same thread.
    tDeferredFailures = fOuter;
    for (const QString& text : std::as_const(fTexts)) {
        if (fOuter)
            fOuter->Add(text);
        else
            WriteFailure(text);
    }
}

QString SqlLogText(const QString& sql, int count, const QVariantList& params)
{
    QString text = sql;
    // Replacing from the highest index down keeps ":S1" from clobbering the start of ":S10". With
    // count 11, going upwards would turn ":S10" into the value of S1 followed by "0".
    for (int i = count - 1; i >= 0; --i) {
        const QString value = i < params.size() ? ValueText(params[i]) : QString();
        text.replace(QStringLiteral(":S") + QString::number(i), value, Qt::CaseInsensitive);
    }
    return text;
}

// Failures never leave this function: they are recorded on the query and logged, so the caller
// checks the query's error. A null query does nothing.
void OpenQuery(TQuery* query, const QString& sql, int count, const QVariantList& params)
{
    if (!query)
        return;
    try {
        query->Close();
        query->SetSQL(sql);
        BindPositional(query, count, params);
        query->Open();
    } catch (const std::exception& e) {
        query->NoteFailure(e);
        LogFailure(sql, count, params);
    }
}

void ExecQuery(TQuery* query, const QString& sql, int count, const QVariantList& params)
{
    if (!query)
        return;
    try {
        query->Close();
        query->SetSQL(QString());
        query->SetSQL(sql);
        BindPositional(query, count, params);
        query->ExecSQL();
        // After a successful run the query is closed again, so no rows are kept.
        query->Close();
    } catch (const std::exception& e) {
        query->Close();
        query->NoteFailure(e);
        LogFailure(sql, count, params);
    }
}

void SetParamIfPresent(TQuery* query, const QString& name, const QVariant& value)
{
    // The value is set only when the text holds a colon followed by the name, spelled exactly as
    // given.
    if (query && query->SQL().contains(QLatin1Char(':') + name, Qt::CaseSensitive))
        query->SetParam(name, value);
}

// Unlike Open, this creates the file when it is missing. The tables and the user_version are
// written in one transaction, so a file never has the tables without the version that
// CheckDatabaseFile requires.
void CreateSchema(const QString& databaseFile)
{
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(databaseFile.toUtf8().constData(), &db,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    try {
        if (rc != SQLITE_OK)
            Fail(db, QString());
        // An empty file is cheap to make again, so it is not flushed to disk statement by
        // statement; the start-up compaction writes the durable copy.
        Exec(db, "PRAGMA synchronous=OFF");
        Exec(db, "BEGIN");
        Exec(db, kSchema);
        const QByteArray version = "PRAGMA user_version=" + QByteArray::number(kSchemaVersion);
        Exec(db, version.constData());
        Exec(db, "COMMIT");
    } catch (...) {
        // Closing the handle on failure also abandons the open transaction.
        sqlite3_close_v2(db);
        throw;
    }
    if (sqlite3_close(db) != SQLITE_OK)
        Throw("Cannot close " + databaseFile);
}

// This takes primary codes, as stored in EDatabaseError. These codes mean the store itself cannot
// work; codes such as SQLITE_CONSTRAINT fall to the default and count as a refused change.
bool IsStoreFailure(int code)
{
    switch (code) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_NOMEM:
    case SQLITE_READONLY:
    case SQLITE_IOERR:
    case SQLITE_CORRUPT:
    case SQLITE_FULL:
    case SQLITE_CANTOPEN:
    case SQLITE_PROTOCOL:
    case SQLITE_NOTADB:
    case SQLITE_PERM:
    case SQLITE_MISUSE:
        return true;
    default:
        return false;
    }
}

QString StoreFailureReason(int code)
{
    switch (code) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_PROTOCOL:
        return QStringLiteral("the database is busy");
    case SQLITE_FULL:
        return QStringLiteral("the disk is full");
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_CANTOPEN:
        return QStringLiteral("the database file cannot be written");
    case SQLITE_IOERR:
        return QStringLiteral("the disk could not be written");
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        return QStringLiteral("the database file is damaged");
    case SQLITE_NOMEM:
        return QStringLiteral("the program is out of memory");
    case SQLITE_MISUSE:
        return QStringLiteral("the database is closed");
    default:
        return QStringLiteral("the database refused the change");
    }
}

const std::vector<TSchemaTable>& SchemaTables()
{
    // The list is built on the first call and then shared; if building throws, the next call tries
    // again.
    static const std::vector<TSchemaTable> tables = [] {
        std::vector<TSchemaTable> result;
        sqlite3* db = nullptr;
        try {
            if (sqlite3_open(":memory:", &db) != SQLITE_OK)
                Fail(db, QString());
            Exec(db, kSchema);
            // A table added to kSchema must also be named here. RecoverReadableRows counts any
            // table other than alerts and auctions as categories.
            for (const char* table : {"alerts", "auctions", "categories"}) {
                TSchemaTable t{QString::fromLatin1(table), {}};
                sqlite3_stmt* st = nullptr;
                const QByteArray sql = QByteArray("PRAGMA table_info(") + table + ')';
                if (sqlite3_prepare_v2(db, sql.constData(), -1, &st, nullptr) != SQLITE_OK)
                    Fail(db, QString::fromLatin1(sql));
                // Column 1 of table_info holds the column name; the rows come in declared column
                // order.
                while (sqlite3_step(st) == SQLITE_ROW)
                    t.columns.append(QString::fromUtf8(
                        reinterpret_cast<const char*>(sqlite3_column_text(st, 1))));
                sqlite3_finalize(st);
                result.push_back(std::move(t));
            }
        } catch (...) {
            sqlite3_close(db);
            throw;
        }
        sqlite3_close(db);
        return result;
    }();
    return tables;
}
