#pragma once

#include <QString>

// The database file as a whole, before any connection opens it: what it is, its compacted copy,
// and the rows that can still be read from a damaged one. Start-up runs these on the
// user-interface thread while the program holds no handle on the file.

enum class TDatabaseFileState
{
    Sound,       // a Bidlark database: our tables with their columns, our schema version
    Foreign,     // no database (random bytes), or one without our tables or of another version
    Damaged,     // our schema, but SQLite reports damage
    Unavailable, // cannot be looked at now (no permission, held locked by another process)
};

// Looks at `file` as the connection would open it (a journal or WAL left by a killed process is
// applied first); `detail` (when given) says why it is not sound.
TDatabaseFileState CheckDatabaseFile(const QString& file, QString* detail = nullptr);

enum class TCompactResult
{
    Done,
    Failed,  // nothing written: `target` exists, the file is held open elsewhere, no such file
    Damaged, // SQLite reports damage while it copies
};

// Writes a compacted copy of `source` into the new file `target` (VACUUM INTO), which rebuilds
// the indexes and leaves `source` as it is. Nothing is left at `target` unless Done.
TCompactResult CompactDatabaseFile(const QString& source, const QString& target);

struct TRecoveredRows
{
    int alerts = 0;
    int auctions = 0;
    int categories = 0;
    bool complete = false; // every row was read
};

// Copies every row of our tables that still reads from the damaged `source` into the sound
// database `target`, ids kept, in one transaction. Rows on pages that cannot be read are
// stepped over: each table is walked in id order, and where a page fails the walk resumes at the
// first id that reads again. `source` is opened read-only. Never throws.
TRecoveredRows RecoverReadableRows(const QString& source, const QString& target);
