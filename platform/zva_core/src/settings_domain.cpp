/* The settings domain: in-memory variables plus the persistent settings of
 * the SQLite layer. */
#include "zva_core/settings_domain.h"

#include "number_text.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>

#include <wx/filename.h>

#include "zva_core/agent_event.h"
#include "zva_core/log_target.h"
#include "zva_core/sqlite_database.h"

namespace ZvaCore {

// One variable. kind tells which of b, i or s holds the value; the default kind is STRING, so the
// string Set only has to fill s.
struct CDom::Value {
    enum Kind { BOOL, INT, STRING } kind = STRING;
    bool b = false;
    int64_t i = 0;
    std::string s;
};

/* Shared by a root and its children. */
struct CDom::Store {
    // Keys are full dotted names, so a root and all its children read and write one flat map under
    // this single lock.
    mutable std::mutex lock;
    std::map<std::string, Value> vars;
};

// The first domain made without a parent becomes the root. Later parentless domains do not replace
// it, and it returns to null when that domain is destroyed.
static std::atomic<CDom *> g_root{nullptr};

CDom *CDom::New(CDom *parent, const char *name, const char *, bool readOnly)
{
    CDom *dom = new CDom(parent, name, readOnly);
    if (!parent) {
        CDom *none = nullptr;
        g_root.compare_exchange_strong(none, dom);
    }
    return dom;
}

// A child keeps a reference to its parent and shares the parent's store. Its prefix is the
// parent's full name for name plus a dot: under a parent with prefix "app.", the name "path" gives
// "app.path.", and Set("work") then stores "app.path.work". A root has an empty prefix.
CDom::CDom(CDom *parent, const char *name, bool readOnly)
    : m_parent(parent), m_readOnly(readOnly), m_refs(1)
{
    if (parent) {
        parent->AddRef();
        m_store = parent->m_store;
        m_prefix = parent->FullName(name ? name : "");
        m_prefix += '.';
    } else {
        m_store = std::make_shared<Store>();
    }
}

CDom::~CDom()
{
    CDom *self = this;
    g_root.compare_exchange_strong(self, nullptr);
    if (m_parent)
        m_parent->Release();
}

void CDom::AddRef()
{
    m_refs.fetch_add(1);
}

// The count starts at 1 for the creator, and the object deletes itself when that count falls from
// 1 to 0.
void CDom::Release()
{
    if (m_refs.fetch_sub(1) == 1)
        delete this;
}

CDom *CDom::GetRoot()
{
    return g_root.load();
}

std::string CDom::FullName(const char *name) const
{
    return m_prefix + (name ? name : "");
}

/* The trace switches follow the two trace lists of the domain. */
static void NotifyTraceLists(const std::string &name, const std::string &text)
{
    if (name == "app.trace")
        LogTraceSetModules(0, text.c_str());
    else if (name == "app.trace+")
        LogTraceSetModules(1, text.c_str());
}

// A read-only domain, a null name or an empty name is silently ignored.
void CDom::Put(const char *name, const Value &value)
{
    if (m_readOnly || !name || !*name)
        return;
    std::string full = FullName(name);
    {
        std::lock_guard<std::mutex> hold(m_store->lock);
        m_store->vars[full] = value;
    }
    // The trace lists are updated after the store lock is released. Only string values reach them,
    // so a bool or an int set under "app.trace" changes no trace list.
    if (value.kind == Value::STRING)
        NotifyTraceLists(full, value.s);
}

bool CDom::Lookup(const char *name, Value *value) const
{
    if (!name)
        return false;
    std::string full = FullName(name);
    std::lock_guard<std::mutex> hold(m_store->lock);
    auto it = m_store->vars.find(full);
    if (it == m_store->vars.end())
        return false;
    *value = it->second;
    return true;
}

void CDom::Set(const char *name, bool value)
{
    Value v;
    v.kind = Value::BOOL;
    v.b = value;
    Put(name, v);
}

void CDom::Set(const char *name, int64_t value)
{
    Value v;
    v.kind = Value::INT;
    v.i = value;
    Put(name, v);
}

void CDom::Set(const char *name, const char *value)
{
    Value v;
    v.s = value ? value : "";
    Put(name, v);
}

void CDom::SetWx(const wxString &name, const wxString &value)
{
    Set(name.utf8_str().data(), value.utf8_str().data());
}

void CDom::SetWx(const wxString &name, wxLongLong value)
{
    Set(name.utf8_str().data(), static_cast<int64_t>(value.GetValue()));
}

CDom::VarKind CDom::KindOf(const char *name) const
{
    Value v;
    if (!Lookup(name, &v))
        return VAR_NONE;
    switch (v.kind) {
    case Value::BOOL: return VAR_BOOL;
    case Value::INT: return VAR_INT;
    default: return VAR_STRING;
    }
}

bool CDom::Has(const char *name) const
{
    Value v;
    return Lookup(name, &v);
}

static bool TextIsTrue(const std::string &s)
{
    return s == "1" || strcasecmp(s.c_str(), "true") == 0 || strcasecmp(s.c_str(), "yes") == 0;
}

// Only the texts "1", "true" and "yes" count as true, with case ignored; any other text, including
// "2", reads as false.
bool CDom::Get(const char *name, bool def) const
{
    Value v;
    if (!Lookup(name, &v))
        return def;
    switch (v.kind) {
    case Value::BOOL: return v.b;
    case Value::INT: return v.i != 0;
    default: return TextIsTrue(v.s);
    }
}

// Text is parsed over the full 64-bit range, so " 42 " gives 42, while "42x" or "" falls back to
// def.
int64_t CDom::Get(const char *name, int64_t def) const
{
    Value v;
    if (!Lookup(name, &v))
        return def;
    switch (v.kind) {
    case Value::BOOL: return v.b ? 1 : 0;
    case Value::INT: return v.i;
    default: {
        int64_t n;
        return ParseDecimal(v.s.c_str(), INT64_MIN, INT64_MAX, &n) ? n : def;
    }
    }
}

std::string CDom::Get(const char *name, const std::string &def) const
{
    Value v;
    if (!Lookup(name, &v))
        return def;
    switch (v.kind) {
    case Value::BOOL: return v.b ? "true" : "false";
    case Value::INT: return std::to_string(v.i);
    default: return v.s;
    }
}

// The first lookup only detects absence, so def can be returned. The value is then read again
// through the string Get, which turns any kind into text; for example, INT 5 yields "5".
wxString CDom::GetWxString(const wxString &name, const wxString &def) const
{
    Value v;
    if (!Lookup(name.utf8_str().data(), &v))
        return def;
    return wxString::FromUTF8(Get(name.utf8_str().data(), std::string()).c_str());
}

// Empty unless both "app.path.work" and plugin are set. The plugin folder and any missing parents
// are created with mode 0700.
wxString CDom::GetPluginWorkdirWx(const wxString &plugin) const
{
    wxString work = GetWxString("app.path.work");
    if (work.empty() || plugin.empty())
        return wxEmptyString;
    wxFileName dir = wxFileName::DirName(work);
    dir.AppendDir(plugin);
    wxString path = dir.GetPath();
    /* The agent's data stays with its owner. */
    if (!wxFileName::DirExists(path))
        wxFileName::Mkdir(path, 0700, wxPATH_MKDIR_FULL);
    return path;
}

wxString CDom::GetPluginFile(const wxString &plugin, const wxString &file) const
{
    wxString dir = GetPluginWorkdirWx(plugin);
    if (dir.empty())
        return wxEmptyString;
    return wxFileName(dir, file).GetFullPath();
}

bool CDom::SettingStore(const char *name, const char *value)
{
    if (m_readOnly || !name || !value)
        return false;
    return CSqliteDatabase::SettingStore(FullName(name).c_str(), value);
}

// Returns true only when the read succeeded and a row exists. *found reports whether the row
// exists, so a caller can tell a missing setting from a failed read by this pair.
bool CDom::SettingRetrieve(const char *name, std::string *value, bool *found) const
{
    bool exists = false;
    bool ok = name && CSqliteDatabase::SettingRetrieve(FullName(name).c_str(), value, &exists);
    if (found)
        *found = exists;
    return ok && exists;
}

bool CDom::SettingDelete(const char *name)
{
    if (m_readOnly || !name)
        return false;
    return CSqliteDatabase::SettingDelete(FullName(name).c_str());
}

bool CDom::AgentEventWrite(int number, int severity, const char *text)
{
    // Stamped with the current time, and the severity is clamped before storage.
    return CSqliteDatabase::AgentEventInsert(TimeNowMillis(), number, AgentEventSeverityClamp(severity),
                                             text ? text : "");
}

bool CDom::AgentEventWrite(const CAgentEvent &event)
{
    return CSqliteDatabase::AgentEventInsert(event.m_timeMs, event.m_number, AgentEventSeverityClamp(event.m_severity),
                                             event.m_text.utf8_str());
}

} // namespace ZvaCore
