/* The settings domain as the Lua class "SLB.Dom", and the module searcher
 * that finds Lua code in the archives of app.lua.zippath. */
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "zva_core/agent_event.h"
#include "zva_core/lua_bind.h"
#include "zva_core/settings_domain.h"
#include "zva_core/unzip.h"

namespace ZvaCore {

// The metatable name shared by the Dom boxes and by the searcher's upvalue check.
static const char kDomClass[] = "SLB.Dom";

/* Error text of a failed C++ step, raised once the step has returned and
 * its locals are gone. */
static thread_local char t_error[512];

// Runs a step and turns any C++ exception into -1, with its text in t_error cut to 511 bytes. The
// text is per thread, so steps on different threads do not overwrite each other.
template <typename Work>
static int Guarded(Work &&work)
{
    try {
        return work();
    } catch (const std::exception &e) {
        snprintf(t_error, sizeof t_error, "%s", e.what());
    } catch (...) {
        snprintf(t_error, sizeof t_error, "unknown C++ exception");
    }
    return -1;
}

// luaL_error does not return. It runs here, outside every try block and every C++ local of the
// step.
static int Finish(lua_State *L, int results)
{
    if (results < 0)
        return luaL_error(L, "%s", t_error);
    return results;
}

// A memory error in a plain push would jump out through the caller's C++ locals; the protected
// push turns it into -1 instead.
static int PushResult(lua_State *L, const std::string &s)
{
    if (LuaPushStringProtected(L, s.data(), s.size()) != LUA_OK) {
        snprintf(t_error, sizeof t_error, "not enough memory");
        return -1;
    }
    return 1;
}

static CDom *CheckDom(lua_State *L)
{
    return static_cast<CDom *>(LuaBindCheck(L, 1, kDomClass));
}

// Arguments are checked before the guarded step, so their Lua errors come before any C++ object
// exists. Integer settings come back as Lua numbers, and unknown names or other kinds give nil.
static int DomGet(lua_State *L)
{
    CDom *dom = CheckDom(L);
    const char *name = luaL_checkstring(L, 2);
    return Finish(L, Guarded([&] {
        switch (dom->KindOf(name)) {
        case CDom::VAR_BOOL:
            lua_pushboolean(L, dom->Get(name, false));
            return 1;
        case CDom::VAR_INT:
            lua_pushnumber(L, static_cast<lua_Number>(dom->Get(name, int64_t(0))));
            return 1;
        case CDom::VAR_STRING:
            return PushResult(L, dom->Get(name, std::string()));
        default:
            lua_pushnil(L);
            return 1;
        }
    }));
}

static int DomSet(lua_State *L)
{
    CDom *dom = CheckDom(L);
    const char *name = luaL_checkstring(L, 2);
    int type = lua_type(L, 3);
    if (type != LUA_TBOOLEAN && type != LUA_TNUMBER && type != LUA_TSTRING)
        return luaL_argerror(L, 3, "boolean, number or string expected");
    // All three forms are read before the step, and the string stays valid while it is on the Lua
    // stack.
    bool flag = lua_toboolean(L, 3) != 0;
    lua_Number number = type == LUA_TNUMBER ? lua_tonumber(L, 3) : 0;
    const char *text = type == LUA_TSTRING ? lua_tostring(L, 3) : nullptr;
    return Finish(L, Guarded([&] {
        if (type == LUA_TBOOLEAN)
            dom->Set(name, flag);
        else if (type == LUA_TSTRING)
            dom->Set(name, text);
        else if (number == static_cast<lua_Number>(static_cast<int64_t>(number)))
            dom->Set(name, static_cast<int64_t>(number));
        else
            dom->Set(name, std::to_string(number).c_str());
        return 0;
    }));
}

static int DomSettingStore(lua_State *L)
{
    CDom *dom = CheckDom(L);
    const char *name = luaL_checkstring(L, 2);
    const char *value = luaL_checkstring(L, 3);
    return Finish(L, Guarded([&] {
        lua_pushboolean(L, dom->SettingStore(name, value));
        return 1;
    }));
}

// Returns nil when the setting is absent and its text otherwise.
static int DomSettingRetrieve(lua_State *L)
{
    CDom *dom = CheckDom(L);
    const char *name = luaL_checkstring(L, 2);
    return Finish(L, Guarded([&] {
        std::string value;
        if (!dom->SettingRetrieve(name, &value)) {
            lua_pushnil(L);
            return 1;
        }
        return PushResult(L, value);
    }));
}

static int DomSettingDelete(lua_State *L)
{
    CDom *dom = CheckDom(L);
    const char *name = luaL_checkstring(L, 2);
    return Finish(L, Guarded([&] {
        lua_pushboolean(L, dom->SettingDelete(name));
        return 1;
    }));
}

static int DomGetPluginWorkdir(lua_State *L)
{
    CDom *dom = CheckDom(L);
    const char *plugin = luaL_checkstring(L, 2);
    return Finish(L, Guarded([&] {
        return PushResult(L, std::string(dom->GetPluginWorkdirWx(wxString::FromUTF8(plugin)).utf8_str().data()));
    }));
}

static int DomGetPluginFile(lua_State *L)
{
    CDom *dom = CheckDom(L);
    const char *plugin = luaL_checkstring(L, 2);
    const char *file = luaL_checkstring(L, 3);
    return Finish(L, Guarded([&] {
        wxString path = dom->GetPluginFile(wxString::FromUTF8(plugin), wxString::FromUTF8(file));
        return PushResult(L, std::string(path.utf8_str().data()));
    }));
}

static int DomAgentEventWrite(lua_State *L)
{
    CDom *dom = CheckDom(L);
    int number = static_cast<int>(luaL_checkinteger(L, 2));
    // The severity is either a number, passed on as is, or a word read by
    // AgentEventSeverityFromText, so "warning" and "Warning" both work.
    int severity = lua_type(L, 3) == LUA_TNUMBER ? static_cast<int>(lua_tointeger(L, 3))
                                                 : AgentEventSeverityFromText(luaL_checkstring(L, 3));
    const char *text = luaL_checkstring(L, 4);
    return Finish(L, Guarded([&] {
        lua_pushboolean(L, dom->AgentEventWrite(number, severity, text));
        return 1;
    }));
}

// Called as __gc. It drops the reference the box held, and an already emptied box does nothing.
static int DomCollect(lua_State *L)
{
    CDom *dom = static_cast<CDom *>(LuaBindTake(L, 1, kDomClass));
    if (dom)
        dom->Release();
    return 0;
}

// luaL_setfuncs stops at the null sentinel.
static const luaL_Reg kDomMethods[] = {
    {"Get", DomGet},
    {"Set", DomSet},
    {"SettingStore", DomSettingStore},
    {"SettingRetrieve", DomSettingRetrieve},
    {"SettingDelete", DomSettingDelete},
    {"GetPluginWorkdir", DomGetPluginWorkdir},
    {"GetPluginFile", DomGetPluginFile},
    {"AgentEventWrite", DomAgentEventWrite},
    {nullptr, nullptr},
};

// Each box pushed holds its own reference, which DomCollect drops when the box is collected. The
// class is registered only on the first call.
void CDom::PushLua(lua_State *L)
{
    LuaBindClass(L, kDomClass, kDomMethods, DomCollect);
    LuaBindPush(L, kDomClass, this);   /* the only allocation comes before the reference */
    AddRef();
}

// Empty parts are skipped, so "a.zip;;b.zip;" yields two archives. Parts are not trimmed.
static void SplitList(const std::string &text, char delimiter, std::vector<std::string> *parts)
{
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(delimiter, start);
        if (end == std::string::npos)
            end = text.size();
        if (end > start)
            parts->push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

/* Looks for module name in every archive; pushes the loaded chunk and the
 * archive (2 results) or the reasons it was not found (1 result). */
static int SearchArchives(lua_State *L, CDom *dom, const char *name)
{
    std::vector<std::string> archives;
    SplitList(dom->Get("app.lua.zippath", std::string()), ';', &archives);
    // A dotted module name maps to a path: "net.http" is looked up as "net/http.lua" and then as
    // "net/http/init.lua".
    std::string base(name);
    for (char &c : base)
        if (c == '.')
            c = '/';
    const std::string entries[] = {base + ".lua", base + "/init.lua"};
    std::string reasons;
    for (const std::string &archive : archives) {
        for (const std::string &entry : entries) {
            std::string data, error;
            int found = UnzipReadEntry(archive.c_str(), entry.c_str(), &data, &error);
            // An archive that cannot be read adds its error and moves on to the next archive
            // without trying the second entry.
            if (found < 0) {
                reasons += "\n\t" + error;
                break;
            }
            if (found == 0) {
                reasons += "\n\tno entry '" + entry + "' in archive '" + archive + "'";
                continue;
            }
            // The leading '@' makes Lua show the chunk name as a file name in messages and
            // tracebacks.
            std::string chunk = "@" + archive + ":" + entry;
            if (luaL_loadbuffer(L, data.data(), data.size(), chunk.c_str()) != LUA_OK) {
                snprintf(t_error, sizeof t_error, "error loading module '%s' from archive '%s':\n\t%s", name,
                         archive.c_str(), lua_tostring(L, -1));
                lua_pop(L, 1);
                return -1;
            }
            // The archive name is the second value Lua passes to the loader. If it cannot be
            // pushed, the chunk is popped as well.
            if (PushResult(L, archive) < 0) {
                lua_pop(L, 1);
                return -1;
            }
            return 2;
        }
    }
    // Each reason starts with a newline and a tab, the form Lua joins into its "module not found"
    // message.
    return PushResult(L, reasons);
}

static int ZipSearcher(lua_State *L)
{
    const char *name = luaL_checkstring(L, 1);
    // The Dom comes from the closure's first upvalue, set by RegisterLoader, and is checked on
    // every call.
    CDom *dom = static_cast<CDom *>(LuaBindCheck(L, lua_upvalueindex(1), kDomClass));
    return Finish(L, Guarded([&] { return SearchArchives(L, dom, name); }));
}

// Appends the searcher after those already in package.searchers, so the standard ones are tried
// first. A missing package or searchers table raises a Lua error; otherwise the stack is left as
// found.
void CDom::RegisterLoader(lua_State *L)
{
    lua_getglobal(L, "package");
    if (!lua_istable(L, -1))
        luaL_error(L, "the package library is not loaded");
    lua_getfield(L, -1, "searchers");
    if (!lua_istable(L, -1))
        luaL_error(L, "package.searchers is missing");
    PushLua(L);
    // The Dom box becomes the closure's upvalue, which keeps the Dom referenced for as long as the
    // searcher exists.
    lua_pushcclosure(L, ZipSearcher, 1);
    // Stores into the next free slot, so with four searchers it stores at index 5.
    lua_rawseti(L, -2, static_cast<int>(lua_rawlen(L, -2)) + 1);
    lua_pop(L, 2);
}

} // namespace ZvaCore
