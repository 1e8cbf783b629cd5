#ifndef ZVA_CORE_SQLITE_DATABASE_H
#define ZVA_CORE_SQLITE_DATABASE_H

#include <cstdint>
#include <string>

namespace ZvaCore {

class CDom;

/*
 * The agent core's SQLite layer: one database per agent, in the file
 * GetPluginFile("zva_core", "zv_agent.db") of the root domain, holding the
 * persistent settings and the agent events.  Every call is serialised.
 */
class CSqliteDatabase {
public:
    /* Opens (creating when missing) the database; domain variables named
     * "sqlite.config.busy_timeout" (ms) and "sqlite.config.cache_size"
     * (pages) tune it.  True when the database is open. */
    static bool InitializeSQLite(CDom &dom);
    /* Closes the database; without effect when it is not open. */
    static void ShutdownSQLite();
    static bool IsOpen();

    static bool SettingStore(const char *name, const char *value);
    static bool SettingRetrieve(const char *name, std::string *value, bool *found);
    static bool SettingDelete(const char *name);
    static bool AgentEventInsert(int64_t timeMs, int number, int severity, const char *text);
    /* Number of stored agent events, -1 on failure. */
    static int64_t AgentEventCount();
};

} // namespace ZvaCore

#endif
