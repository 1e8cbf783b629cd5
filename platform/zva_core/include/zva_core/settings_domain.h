#ifndef ZVA_CORE_SETTINGS_DOMAIN_H
#define ZVA_CORE_SETTINGS_DOMAIN_H

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <wx/longlong.h>
#include <wx/string.h>

struct lua_State;

namespace ZvaCore {

class CAgentEvent;

/*
 * The settings domain: named variables of the running agent (bool, 64-bit
 * integer or string), kept in memory, plus the persistent settings and agent
 * events that the SQLite layer stores.  A child domain is a view on its root
 * whose names carry the child's prefix.  Reference counted: New gives one
 * reference, Release drops one and frees the object with the last.
 */
class CDom {
public:
    /* parent NULL makes a root; otherwise name is the child's prefix.  A
     * read-only domain refuses Set. */
    static CDom *New(CDom *parent, const char *name, const char *reserved, bool readOnly);

    void AddRef();
    void Release();

    /* The first root domain made in the process, or NULL. */
    static CDom *GetRoot();

    void Set(const char *name, bool value);
    void Set(const char *name, int64_t value);
    void Set(const char *name, const char *value);
    void SetWx(const wxString &name, const wxString &value);
    void SetWx(const wxString &name, wxLongLong value);

    enum VarKind { VAR_NONE, VAR_BOOL, VAR_INT, VAR_STRING };
    VarKind KindOf(const char *name) const;
    bool Has(const char *name) const;
    bool Get(const char *name, bool def) const;
    int64_t Get(const char *name, int64_t def) const;
    std::string Get(const char *name, const std::string &def) const;
    wxString GetWxString(const wxString &name, const wxString &def = wxEmptyString) const;

    /* "<app.path.work>/<plugin>", created owner-only when missing; empty
     * when the work folder is not known yet. */
    wxString GetPluginWorkdirWx(const wxString &plugin) const;
    wxString GetPluginFile(const wxString &plugin, const wxString &file) const;

    /* Persistent settings through the SQLite layer; false when it is not
     * running or the statement failed.  Retrieve is true only for a stored
     * setting; found (optional) tells a missing one from a failure. */
    bool SettingStore(const char *name, const char *value);
    bool SettingRetrieve(const char *name, std::string *value, bool *found = nullptr) const;
    bool SettingDelete(const char *name);

    /* Stores one agent event (see agent_event.h), stamped now. */
    bool AgentEventWrite(int number, int severity, const char *text);
    /* Stores an event object with its own time; fields still null are
     * stored as their zero values. */
    bool AgentEventWrite(const CAgentEvent &event);

    /* Pushes this domain as a value of the bound class "SLB.Dom". */
    void PushLua(lua_State *L);
    /* Installs a module searcher that finds Lua modules in the archives
     * listed in app.lua.zippath.  Raises a Lua error on failure. */
    void RegisterLoader(lua_State *L);

    CDom(const CDom &) = delete;
    CDom &operator=(const CDom &) = delete;

private:
    struct Value;
    struct Store;

    CDom(CDom *parent, const char *name, bool readOnly);
    ~CDom();

    std::string FullName(const char *name) const;
    void Put(const char *name, const Value &value);
    bool Lookup(const char *name, Value *value) const;

    CDom *m_parent;
    std::string m_prefix;
    bool m_readOnly;
    std::shared_ptr<Store> m_store;
    std::atomic<int> m_refs;
};

} // namespace ZvaCore

#endif
