/* The SQLite layer of the agent core: persistent settings and agent events. */
#include "zva_core/sqlite_database.h"

#include <mutex>

#include <sqlite3.h>

#include <wx/log.h>

#include "zva_core/settings_domain.h"

namespace ZvaCore {

// g_dbLock guards g_db and serialises every statement. g_db stays null until InitializeSQLite
// succeeds and again after shutdown, and every query function reports failure while it is null.
static std::mutex g_dbLock;
static sqlite3 *g_db = nullptr;

// Every table is created only if absent, so each open may run this. The primary key on
// settings.name is what allows the ON CONFLICT upsert in SettingStore.
static const char kSchema[] =
    "CREATE TABLE IF NOT EXISTS settings(name TEXT PRIMARY KEY NOT NULL, value TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS agent_events(id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " time_ms INTEGER NOT NULL, number INTEGER NOT NULL, severity INTEGER NOT NULL,"
    " text TEXT NOT NULL);";

static void ApplyTuning(sqlite3 *db, CDom &dom)
{
    int64_t busy = dom.Get("sqlite.config.busy_timeout", int64_t(5000));
    if (busy >= 0 && busy <= 600000)
        sqlite3_busy_timeout(db, static_cast<int>(busy));
    int64_t cache = dom.Get("sqlite.config.cache_size", int64_t(0));
    if (cache != 0 && cache > -1000000 && cache < 1000000) {
        char sql[64];
        snprintf(sql, sizeof sql, "PRAGMA cache_size=%lld;", static_cast<long long>(cache));
        sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    }
}

// The file path is built before the lock is taken, since building it may create the folder. A
// second call while the database is open returns true without reopening. Tuning runs before the
// schema, so the busy timeout already covers schema creation.
bool CSqliteDatabase::InitializeSQLite(CDom &dom)
{
    wxString file = dom.GetPluginFile("zva_core", "zv_agent.db");
    if (file.empty()) {
        wxLogError("SQLite: no work folder for the agent database");
        return false;
    }
    std::lock_guard<std::mutex> hold(g_dbLock);
    if (g_db)
        return true;
    sqlite3 *db = nullptr;
    int rc = sqlite3_open_v2(file.utf8_str(), &db,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (rc == SQLITE_OK) {
        ApplyTuning(db, dom);
        rc = sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr);
    }
    if (rc != SQLITE_OK) {
        // A handle can exist even when the open failed, and its message is then more specific than
        // the code's text. Closing a null handle is harmless, and g_db stays null.
        wxLogError("SQLite: cannot open '%s': %s", file, db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
        sqlite3_close(db);
        return false;
    }
    g_db = db;
    return true;
}

void CSqliteDatabase::ShutdownSQLite()
{
    std::lock_guard<std::mutex> hold(g_dbLock);
    if (g_db) {
        sqlite3_close(g_db);
        g_db = nullptr;
    }
}

bool CSqliteDatabase::IsOpen()
{
    std::lock_guard<std::mutex> hold(g_dbLock);
    return g_db != nullptr;
}

/* Runs one statement with text parameters; callers hold g_dbLock. */
static bool ExecLocked(const char *sql, const char *const *params, int count)
{
    sqlite3_stmt *stmt = nullptr;
    if (!g_db || sqlite3_prepare_v2(g_db, sql, -1, &stmt, nullptr) != SQLITE_OK)
        return false;
    // SQLITE_TRANSIENT makes SQLite copy each text, so the callers' strings need not outlive the
    // statement. Parameter numbers start at 1.
    for (int i = 0; i < count; i++)
        sqlite3_bind_text(stmt, i + 1, params[i], -1, SQLITE_TRANSIENT);
    int rc = sqlite3_step(stmt);
    sqlite3_finalize(stmt);
    // Success means the statement ran to completion. A statement that returns rows would count as
    // a failure here.
    return rc == SQLITE_DONE;
}

bool CSqliteDatabase::SettingStore(const char *name, const char *value)
{
    const char *params[] = {name, value};
    std::lock_guard<std::mutex> hold(g_dbLock);
    // Either inserts the name or replaces its value, so each name keeps exactly one row.
    return ExecLocked("INSERT INTO settings(name, value) VALUES(?1, ?2)"
                      " ON CONFLICT(name) DO UPDATE SET value = excluded.value;",
                      params, 2);
}

bool CSqliteDatabase::SettingDelete(const char *name)
{
    const char *params[] = {name};
    std::lock_guard<std::mutex> hold(g_dbLock);
    return ExecLocked("DELETE FROM settings WHERE name = ?1;", params, 1);
}

// *found is cleared first, so it is false on every failure path. No row still counts as a
// successful read: the result is true with *found false.
bool CSqliteDatabase::SettingRetrieve(const char *name, std::string *value, bool *found)
{
    *found = false;
    std::lock_guard<std::mutex> hold(g_dbLock);
    sqlite3_stmt *stmt = nullptr;
    if (!g_db || sqlite3_prepare_v2(g_db, "SELECT value FROM settings WHERE name = ?1;", -1, &stmt,
                                    nullptr) != SQLITE_OK)
        return false;
    sqlite3_bind_text(stmt, 1, name, -1, SQLITE_TRANSIENT);
    int rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) {
        const unsigned char *text = sqlite3_column_text(stmt, 0);
        // The length is read after the text, so it matches the returned bytes. A missing text
        // gives an empty value.
        value->assign(text ? reinterpret_cast<const char *>(text) : "",
                      static_cast<size_t>(sqlite3_column_bytes(stmt, 0)));
        *found = true;
    }
    sqlite3_finalize(stmt);
    return rc == SQLITE_ROW || rc == SQLITE_DONE;
}

bool CSqliteDatabase::AgentEventInsert(int64_t timeMs, int number, int severity, const char *text)
{
    std::lock_guard<std::mutex> hold(g_dbLock);
    sqlite3_stmt *stmt = nullptr;
    if (!g_db || sqlite3_prepare_v2(g_db,
                                    "INSERT INTO agent_events(time_ms, number, severity, text)"
                                    " VALUES(?1, ?2, ?3, ?4);",
                                    -1, &stmt, nullptr) != SQLITE_OK)
        return false;
    sqlite3_bind_int64(stmt, 1, timeMs);
    sqlite3_bind_int(stmt, 2, number);
    sqlite3_bind_int(stmt, 3, severity);
    sqlite3_bind_text(stmt, 4, text, -1, SQLITE_TRANSIENT);
    int rc = sqlite3_step(stmt);
    sqlite3_finalize(stmt);
    return rc == SQLITE_DONE;
}

// Returns -1 when the database is closed or the query fails, keeping failure distinct from an
// empty table.
int64_t CSqliteDatabase::AgentEventCount()
{
    std::lock_guard<std::mutex> hold(g_dbLock);
    sqlite3_stmt *stmt = nullptr;
    if (!g_db || sqlite3_prepare_v2(g_db, "SELECT COUNT(*) FROM agent_events;", -1, &stmt, nullptr) != SQLITE_OK)
        return -1;
    int64_t n = sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int64(stmt, 0) : -1;
    sqlite3_finalize(stmt);
    return n;
}

} // namespace ZvaCore
