/*
 * Tests database provisioning and repair at startup in a temporary folder, on SQLite files named
 * DB.mdb and DB_TMP.mdb. Most tests call PrepareDatabase, the entry point. It must create a fresh
 * database and compact an existing one through the temporary copy. It must also set aside files
 * that are not a database of this schema, rebuild from whatever rows still read, and recover or
 * discard leftover temporary copies. Helpers write raw bytes and count alerts with an integrity
 * check, so a test can damage files and then confirm both the data and its soundness.
 */
#include "TestClock.h"
#include "TestEnv.h"
#include "untSettings.h"
#include "untStartup.h"
#include "untStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <csignal>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A missing or unreadable file reads as empty bytes, the same as an empty file.
QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void WriteAll(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    // Truncate drops any longer old content, so the file then holds exactly these bytes.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

class StartupDbTest : public ::testing::Test
{
protected:
    QString Folder() const { return fEnv.Root() + QLatin1Char('/'); }
    QString Db() const { return Folder() + QStringLiteral("DB.mdb"); }
    QString Tmp() const { return Folder() + QStringLiteral("DB_TMP.mdb"); }

    // Either sidecar file counts, since SQLite in WAL mode keeps both beside the database.
    static bool HasWal(const QString& file)
    {
        return QFileInfo::exists(file + QStringLiteral("-wal")) ||
               QFileInfo::exists(file + QStringLiteral("-shm"));
    }

    static void AddAlerts(TConnection& conn, int first, int count)
    {
        TQuery q(conn);
        for (int i = first; i < first + count; ++i) {
            q.SetSQL(Sql::kInsertAlert);
            q.SetParam(QStringLiteral("Name"), QStringLiteral("alert %1").arg(i));
            q.SetParam(QStringLiteral("Keywords"), QStringLiteral("kw"));
            q.SetParam(QStringLiteral("Country"), QStringLiteral("Italy"));
            q.ExecSQL();
        }
    }

    // Opens the file and returns its alert count; checks its integrity on the way.
    static int AlertCount(const QString& file)
    {
        TConnection conn;
        conn.Open(file);
        TQuery q(conn);
        q.SetSQL(QStringLiteral("PRAGMA integrity_check"));
        q.Open();
        // EXPECT rather than ASSERT, because ASSERT can only return from a void function; a failed
        // check still lets the count be returned.
        EXPECT_EQ(q.FieldAsString(QStringLiteral("integrity_check")), QStringLiteral("ok"));
        q.SetSQL(QStringLiteral("SELECT count(*) AS n FROM alerts"));
        q.Open();
        return static_cast<int>(q.FieldAsInteger(QStringLiteral("n")));
    }

    void MakeDbWithAlerts(const QString& file, int count)
    {
        CreateSchema(file);
        TConnection conn;
        conn.Open(file);
        AddAlerts(conn, 1, count);
    }

    TTestEnv fEnv;
};

TEST_F(StartupDbTest, FirstStartProvisionsAnEmptyDatabaseWithTheSchema)
{
    PrepareDatabase(Folder());
    EXPECT_TRUE(QFileInfo::exists(Db()));
    EXPECT_FALSE(QFileInfo::exists(Tmp()));
    EXPECT_FALSE(HasWal(Db()));
    EXPECT_EQ(AlertCount(Db()), 0);

    TConnection conn;
    conn.Open(Db());
    TQuery q(conn);
    q.SetSQL(QStringLiteral("SELECT count(*) AS n FROM sqlite_schema WHERE type='table' AND name "
                            "IN ('alerts','auctions','categories')"));
    q.Open();
    EXPECT_EQ(q.FieldAsInteger(QStringLiteral("n")), 3);
    q.SetSQL(QStringLiteral("PRAGMA user_version"));
    q.Open();
    EXPECT_EQ(q.FieldAsInteger(QStringLiteral("user_version")), kSchemaVersion);
    EXPECT_TRUE(DatabaseSetAside().isEmpty());
}

TEST_F(StartupDbTest, TemplateIsTheSchemaAndOverwritesAnExistingFile)
{
    const QString fromSchema = Folder() + QStringLiteral("schema.mdb");
    CreateSchema(fromSchema);
    WriteAll(Db(), QByteArray(100000, 'x'));
    // The maindb resource must be byte for byte what CreateSchema writes, and must replace the
    // 100000 junk bytes rather than write into them.
    EXPECT_TRUE(ExtractResFile(Db(), QStringLiteral("maindb")));
    EXPECT_EQ(ReadAll(Db()), ReadAll(fromSchema));

    // An unknown resource name or a folder that does not exist throws std::runtime_error instead
    // of returning false.
    EXPECT_THROW(ExtractResFile(Folder() + QStringLiteral("x.mdb"), QStringLiteral("nothing")),
                 std::runtime_error);
    EXPECT_THROW(
        ExtractResFile(Folder() + QStringLiteral("no/such/dir/DB.mdb"), QStringLiteral("maindb")),
        std::runtime_error);
}

TEST_F(StartupDbTest, CompactionRefusesWithoutTouchingAnything)
{
    MakeDbWithAlerts(Db(), 3);
    const QString junk = Folder() + QStringLiteral("junk.mdb");
    WriteAll(junk, QByteArray(8192, 'j'));
    const QString truncated = Folder() + QStringLiteral("truncated.mdb");
    // The first 1024 bytes of a real database: a valid header with the rest of the file missing.
    WriteAll(truncated, ReadAll(Db()).left(1024));
    const QString existing = Folder() + QStringLiteral("existing.mdb");
    WriteAll(existing, "keep me");

    struct Case
    {
        QString source, target;
    };
    // Missing, junk and truncated sources, and a target that already exists, must each make
    // CompactAndRepair return false.
    const Case cases[] = {
        {Folder() + QStringLiteral("missing.mdb"), Tmp()},
        {junk, Tmp()},
        {truncated, Tmp()},
        {Db(), existing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source.toStdString());
        const QByteArray before = ReadAll(c.source);
        EXPECT_FALSE(CompactAndRepair(c.source, c.target));
        EXPECT_EQ(ReadAll(c.source), before);
    }
    // After all four refusals the temporary target was never created, and the existing target
    // keeps its bytes.
    EXPECT_FALSE(QFileInfo::exists(Tmp()));
    EXPECT_EQ(ReadAll(existing), QByteArray("keep me"));

    EXPECT_TRUE(CompactAndRepair(Db(), Tmp()));
    EXPECT_EQ(AlertCount(Tmp()), 3);
}

TEST_F(StartupDbTest, FileThatIsNoBidlarkDatabaseIsSetAsideNeverOverwritten)
{
    TTestClock clock;
    clock.SetNow(QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5)));
    // A fixed clock time makes the set-aside name predictable, because the stem ends in that date
    // and time.
    TClockScope scope(&clock);
    const QString other = Folder() + QStringLiteral("other.sqlite");
    {
        // Same tables as ours but user_version 7 instead of kSchemaVersion; its bytes are kept and
        // the file is removed so the name can be reused.
        TConnection conn;
        CreateSchema(other);
        conn.Open(other);
        TQuery q(conn);
        q.SetSQL(QStringLiteral("PRAGMA user_version=7"));
        q.ExecSQL();
    }
    const QByteArray newerVersion = ReadAll(other);
    QFile::remove(other);
    {
        TConnection conn;
        // An empty file opened by SQLite becomes a new database that holds only the notes table.
        WriteAll(other, QByteArray());
        conn.Open(other);
        TQuery q(conn);
        q.SetSQL(QStringLiteral("CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT)"));
        q.ExecSQL();
    }
    const struct
    {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"empty file", QByteArray()},
        {"random bytes", QByteArray(8192, 'j')},
        {"another program's database", ReadAll(other)},
        {"our tables, another schema version", newerVersion},
    };
    const QString stem = Db() + QStringLiteral(".broken-20260102-030405");
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteAll(Db(), c.bytes);
        // Each case rewrites DB.mdb, and each PrepareDatabase run moves it aside and builds a new
        // database with the schema.
        PrepareDatabase(Folder());

        // Every broken file of the same second keeps a name of its own.
        const QString aside = ++n == 1 ? stem : stem + QStringLiteral("-%1").arg(n);
        EXPECT_EQ(DatabaseSetAside(), aside);
        EXPECT_EQ(ReadAll(aside), c.bytes);
        EXPECT_EQ(AlertCount(Db()), 0);
        TConnection conn;
        conn.Open(Db());
        TQuery q(conn);
        q.SetSQL(QStringLiteral("PRAGMA user_version"));
        q.Open();
        EXPECT_EQ(q.FieldAsInteger(QStringLiteral("user_version")), kSchemaVersion);
    }
    // The rebuilt database from the last case is sound, so this run moves nothing.
    PrepareDatabase(Folder());
    EXPECT_TRUE(DatabaseSetAside().isEmpty()) << "a sound file stays";
}

TEST_F(StartupDbTest, DamagedFileGivesUpTheRowsThatStillRead)
{
    constexpr int kItems = 1500;
    {
        CreateSchema(Db());
        TConnection conn;
        conn.Open(Db());
        AddAlerts(conn, 1, 3);
        TConnection::Transaction t(conn);
        TQuery q(conn);
        // 1500 items with 200 text characters each, split among alerts 1 to 3 by i % 3, fill many
        // leaf pages of the auctions table inside one transaction.
        for (int i = 0; i < kItems; ++i) {
            ExecQuery(&q, Sql::kInsertItem, 15,
                      {1 + i % 3, "pic", QString::number(i), "s", "ls", "e", "le",
                       QString(200, QLatin1Char('t')), "u", "1", "", "USD", "0", "TOKEN", "new"});
        }
        t.Commit();
    }
    // One leaf page of the items in the middle of the file becomes garbage.
    qint64 page = 0;
    int lost = 0;
    int pageSize = 0;
    {
        TConnection conn;
        conn.Open(Db());
        TQuery q(conn);
        // dbstat lists each leaf page of the auctions table, and ncell is the number of rows that
        // page holds.
        q.SetSQL(QStringLiteral("SELECT pageno, ncell FROM dbstat WHERE name='auctions' AND "
                                "pagetype='leaf' ORDER BY pageno"));
        q.Open();
        ASSERT_GT(q.RecordCount(), 10);
        // The leaf reached after RecordCount()/2 steps lies mid-table, so rows before and after it
        // stay readable.
        for (int i = 0; i < q.RecordCount() / 2; ++i)
            q.Next();
        page = q.FieldAsInteger(QStringLiteral("pageno"));
        lost = static_cast<int>(q.FieldAsInteger(QStringLiteral("ncell")));
        q.SetSQL(QStringLiteral("PRAGMA page_size"));
        q.Open();
        pageSize = static_cast<int>(q.FieldAsInteger(QStringLiteral("page_size")));
    }
    // Without a WAL every committed page is in the main file, so overwriting bytes there damages
    // the data that is actually read.
    ASSERT_FALSE(HasWal(Db()));
    QByteArray bytes = ReadAll(Db());
    // Page numbers start at 1, so page p begins at byte (p - 1) * pageSize; for example, page 5 of
    // 4096-byte pages starts at 16384.
    bytes.replace((page - 1) * pageSize, pageSize, QByteArray(pageSize, '\xa5'));
    WriteAll(Db(), bytes);

    PrepareDatabase(Folder());
    ASSERT_FALSE(DatabaseSetAside().isEmpty());
    // The damaged file is set aside byte for byte, and the new database keeps every row that still
    // read.
    EXPECT_EQ(ReadAll(DatabaseSetAside()), bytes);
    EXPECT_EQ(AlertCount(Db()), 3);
    TConnection conn;
    conn.Open(Db());
    TQuery q(conn);
    q.SetSQL(QStringLiteral("SELECT count(*) AS n, min(id) AS lo, max(id) AS hi FROM auctions"));
    q.Open();
    // Only the rows of the overwritten page are lost; ids 1 and 1500 survive, so the damage stays
    // in the middle.
    EXPECT_EQ(q.FieldAsInteger(QStringLiteral("n")), kItems - lost);
    EXPECT_EQ(q.FieldAsInteger(QStringLiteral("lo")), 1);
    EXPECT_EQ(q.FieldAsInteger(QStringLiteral("hi")), kItems);
    q.SetSQL(QStringLiteral("SELECT name FROM alerts WHERE id=2"));
    q.Open();
    EXPECT_EQ(q.FieldAsString(QStringLiteral("name")), QStringLiteral("alert 2"));
}

TEST_F(StartupDbTest, RemnantTempCopyIsDeletedBeforeCompaction)
{
    MakeDbWithAlerts(Db(), 4);
    WriteAll(Tmp(), "old remnant");
    // A remnant copy and its rollback journal are both removed, and the real database keeps its 4
    // alerts.
    WriteAll(Tmp() + QStringLiteral("-journal"), QByteArray(512, 'r'));
    PrepareDatabase(Folder());
    EXPECT_FALSE(QFileInfo::exists(Tmp()));
    EXPECT_FALSE(QFileInfo::exists(Tmp() + QStringLiteral("-journal")));
    EXPECT_EQ(AlertCount(Db()), 4);
}

TEST_F(StartupDbTest, TempCopyHoldingTheOnlyDataIsRecovered)
{
    MakeDbWithAlerts(Tmp(), 5);
    ASSERT_FALSE(QFileInfo::exists(Db()));
    // A WAL of the deleted old file must not be applied to the recovered one.
    WriteAll(Db() + QStringLiteral("-wal"), QByteArray(4096, 'w'));
    // The copy must become DB.mdb with its 5 alerts, and the stray WAL is removed rather than
    // replayed into it.
    PrepareDatabase(Folder());
    EXPECT_FALSE(QFileInfo::exists(Tmp()));
    EXPECT_FALSE(HasWal(Db()));
    EXPECT_EQ(AlertCount(Db()), 5);
}

TEST_F(StartupDbTest, SwapLeavesNoWalOfTheOldDatabase)
{
    MakeDbWithAlerts(Db(), 2);
    PrepareDatabase(Folder());
    // Compacting and swapping must not leave -wal or -shm files of the old database beside the new
    // one.
    EXPECT_FALSE(HasWal(Db()));
    EXPECT_EQ(AlertCount(Db()), 2);
}

TEST_F(StartupDbTest, DatabaseHeldOpenIsNotSwapped)
{
    MakeDbWithAlerts(Db(), 2);
    TConnection other;
    other.Open(Db());
    AddAlerts(other, 10, 3); // committed, still in the WAL of the open handle

    // While another connection holds the file, PrepareDatabase leaves it in place; the final count
    // is 2 + 3 + 1 = 6, so no write is lost.
    PrepareDatabase(Folder());
    EXPECT_FALSE(QFileInfo::exists(Tmp()));
    AddAlerts(other, 20, 1); // the holder goes on working on the same file
    other.Close();
    EXPECT_EQ(AlertCount(Db()), 6);
}

TEST_F(StartupDbTest, KilledProcessLosesNoCommittedWrite)
{
    PrepareDatabase(Folder());
    // The child writes and then kills itself, so no destructor, commit or close runs after its
    // last write.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        TConnection conn;
        conn.Open(Db());
        AddAlerts(conn, 1, 50);
        {
            TConnection::Transaction t(conn);
            AddAlerts(conn, 100, 50);
            t.Commit();
        }
        {
            TConnection::Transaction uncommitted(conn);
            AddAlerts(conn, 200, 10);
            // The 10 rows of this open transaction are never committed.
            raise(SIGKILL);
        }
        // Reached only if raise returns; _exit skips the test framework's exit handling in the
        // child.
        _exit(1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    // The WAL must still be there, so the next PrepareDatabase really has to recover from it.
    ASSERT_TRUE(QFileInfo::exists(Db() + QStringLiteral("-wal")));

    PrepareDatabase(Folder());
    EXPECT_FALSE(HasWal(Db()));
    EXPECT_FALSE(QFileInfo::exists(Tmp()));
    // The 50 + 50 committed rows survive and the 10 uncommitted ones are gone.
    EXPECT_EQ(AlertCount(Db()), 100);
}

TEST_F(StartupDbTest, UpdateMarkerOrResetOfDlcats)
{
    struct Case
    {
        bool marker;
        const char* argument;
        bool dlcatsKept;
    };
    // Only /x without a marker deletes dlcats; /X shows that the argument is case sensitive.
    const Case cases[] = {
        {false, "/x", false}, {true, "/x", true}, // the marker takes the step: only it is deleted
        {false, "/X", true},  {false, "", true},  {true, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.argument) + (c.marker ? " with marker" : ""));
        {
            TRegistry reg;
            ASSERT_TRUE(reg.OpenKey(Settings::kSettingsKey, true));
            // Each case writes dlcats and alerts again, so the cases do not depend on one another.
            reg.WriteString(QStringLiteral("dlcats"), QStringLiteral("1"));
            reg.WriteInteger(QStringLiteral("alerts"), 2);
            reg.CloseKey();
        }
        if (c.marker)
            WriteAll(Folder() + QStringLiteral("update"), QByteArray());
        HandleUpdateMarkerOrReset(Folder(), QLatin1String(c.argument));
        // The marker is removed in every case, whether or not dlcats was touched.
        EXPECT_FALSE(QFileInfo::exists(Folder() + QStringLiteral("update")));
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey(Settings::kSettingsKey, false));
        EXPECT_EQ(reg.ValueExists(QStringLiteral("dlcats")), c.dlcatsKept);
        // alerts is never touched, so deleting dlcats does not clear the rest of the key.
        EXPECT_EQ(reg.ReadInteger(QStringLiteral("alerts")), 2);
    }

    // No settings key at all is no error.
    QFile::remove(TRegistry::StorePath());
    EXPECT_NO_THROW(HandleUpdateMarkerOrReset(Folder(), QStringLiteral("/x")));
}

} // namespace
