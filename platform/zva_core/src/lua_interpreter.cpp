/* The Lua 5.2 interpreter of the agent core. */
#include "zva_core/lua_interpreter.h"

#include <iterator>
#include <string>

#include <lua.hpp>

namespace ZvaCore {

/* Registry key of the owning interpreter (its address is the key). */
static const char kInterpreterKey = 0;

// Every standard library, with "_G" registering the base library as the global table. Restricted
// interpreters skip io and os.
static const luaL_Reg kFullLibs[] = {
    {"_G", luaopen_base},         {LUA_LOADLIBNAME, luaopen_package}, {LUA_COLIBNAME, luaopen_coroutine},
    {LUA_TABLIBNAME, luaopen_table}, {LUA_IOLIBNAME, luaopen_io},     {LUA_OSLIBNAME, luaopen_os},
    {LUA_STRLIBNAME, luaopen_string}, {LUA_BITLIBNAME, luaopen_bit32}, {LUA_MATHLIBNAME, luaopen_math},
    {LUA_DBLIBNAME, luaopen_debug}, {nullptr, nullptr},
};

/* print, writing to the output stream of the running RunScript. */
static int CapturedPrint(lua_State *L)
{
    // The interpreter pointer set by OpenLibraries. A null pointer, or no stream set, sends output
    // to standard output.
    CLuaInterpreter *self = static_cast<CLuaInterpreter *>(lua_touserdata(L, lua_upvalueindex(1)));
    std::ostream *out = self ? self->Output() : nullptr;
    int n = lua_gettop(L);
    // Each argument goes through luaL_tolstring, so __tostring is honoured, and the pushed text is
    // popped after writing. Arguments are separated by tabs, and the line ends with a newline and
    // a flush.
    for (int i = 1; i <= n; i++) {
        size_t len = 0;
        const char *s = luaL_tolstring(L, i, &len);  /* may raise: no C++ locals here */
        if (out) {
            if (i > 1)
                out->put('\t');
            out->write(s, static_cast<std::streamsize>(len));
        } else {
            if (i > 1)
                fputc('\t', stdout);
            fwrite(s, 1, len, stdout);
        }
        lua_pop(L, 1);
    }
    if (out) {
        out->put('\n');
        out->flush();
    } else {
        fputc('\n', stdout);
        fflush(stdout);
    }
    return 0;
}

// Runs under lua_pcall from the constructor, so errors while opening a library are caught. It
// takes the restricted flag, the capture flag and the interpreter pointer.
static int OpenLibraries(lua_State *L)
{
    bool restricted = lua_toboolean(L, 1) != 0;
    bool capturePrint = lua_toboolean(L, 2) != 0;
    void *self = lua_touserdata(L, 3);
    for (const luaL_Reg *lib = kFullLibs; lib->func; lib++) {
        if (restricted && (lib->func == luaopen_io || lib->func == luaopen_os))
            continue;
        // The last argument 1 also sets each library as a global under its name.
        luaL_requiref(L, lib->name, lib->func, 1);
        lua_pop(L, 1);
    }
    lua_pushlightuserdata(L, self);
    // Stores the interpreter in the registry for FromState.
    lua_rawsetp(L, LUA_REGISTRYINDEX, &kInterpreterKey);
    if (capturePrint) {
        lua_pushlightuserdata(L, self);
        lua_pushcclosure(L, CapturedPrint, 1);
        lua_setglobal(L, "print");
    }
    return 0;
}

// If the state cannot be created, or the libraries fail to open, m_L is null and the error text is
// kept. RunScript and SetPackagePaths then fail without touching Lua.
CLuaInterpreter::CLuaInterpreter(bool restricted, const wxString &chunkName, bool capturePrint)
    : m_L(luaL_newstate()), m_chunkName(chunkName), m_output(nullptr)
{
    if (!m_L)
        return;
    lua_pushcfunction(m_L, OpenLibraries);
    lua_pushboolean(m_L, restricted);
    lua_pushboolean(m_L, capturePrint);
    lua_pushlightuserdata(m_L, this);
    if (lua_pcall(m_L, 3, 0, 0) != LUA_OK) {
        m_errorInfo = wxString::FromUTF8(lua_tostring(m_L, -1) ? lua_tostring(m_L, -1) : "");
        lua_close(m_L);
        m_L = nullptr;
    }
}

CLuaInterpreter::~CLuaInterpreter()
{
    if (m_L)
        lua_close(m_L);
}

// Returns null when no interpreter was stored in this state, because lua_touserdata gives null for
// nil.
CLuaInterpreter *CLuaInterpreter::FromState(lua_State *L)
{
    lua_rawgetp(L, LUA_REGISTRYINDEX, &kInterpreterKey);
    void *self = lua_touserdata(L, -1);
    lua_pop(L, 1);
    return static_cast<CLuaInterpreter *>(self);
}

// Pointers into strings owned by SetPackagePaths, valid only during its protected call.
struct PackagePaths {
    const char *path;
    const char *cpath;
};

// Runs under lua_pcall, so a memory error while setting the fields is caught.
static int ApplyPackagePaths(lua_State *L)
{
    const PackagePaths *p = static_cast<const PackagePaths *>(lua_touserdata(L, 1));
    lua_getglobal(L, "package");
    if (!lua_istable(L, -1))
        return luaL_error(L, "the package library is not loaded");
    lua_pushstring(L, p->path);
    lua_setfield(L, -2, "path");
    lua_pushstring(L, p->cpath);
    lua_setfield(L, -2, "cpath");
    return 0;
}

/* The current value of package.<field>, or empty. */
static std::string CurrentPackageField(lua_State *L, const char *field)
{
    std::string value;
    lua_getglobal(L, "package");
    if (lua_istable(L, -1)) {
        lua_getfield(L, -1, field);
        if (lua_isstring(L, -1))
            value = lua_tostring(L, -1);
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
    return value;
}

// Joins with ';' and skips empty parts, so no empty template ends up in a search path.
static void AppendPart(std::string *list, const std::string &part)
{
    if (part.empty())
        return;
    if (!list->empty())
        list->push_back(';');
    list->append(part);
}

// The given paths come first, then the binary folder's templates, then the current values. With
// path empty, binDir "/opt/a" and current path "./?.lua", the result is
// "/opt/a/?.lua;/opt/a/?/init.lua;./?.lua". Returns the status of the protected call.
int CLuaInterpreter::SetPackagePaths(const wxString &binDir, const wxString &path, const wxString &cpath)
{
    if (!m_L)
        return LUA_ERRRUN;
    std::string bin(binDir.utf8_str().data());
    std::string newPath, newCPath;
    AppendPart(&newPath, std::string(path.utf8_str().data()));
    AppendPart(&newCPath, std::string(cpath.utf8_str().data()));
    if (!bin.empty()) {
        AppendPart(&newPath, bin + "/?.lua");
        AppendPart(&newPath, bin + "/?/init.lua");
        AppendPart(&newCPath, bin + "/?.so");
    }
    AppendPart(&newPath, CurrentPackageField(m_L, "path"));
    AppendPart(&newCPath, CurrentPackageField(m_L, "cpath"));

    PackagePaths p = {newPath.c_str(), newCPath.c_str()};
    lua_pushcfunction(m_L, ApplyPackagePaths);
    lua_pushlightuserdata(m_L, &p);
    return lua_pcall(m_L, 1, 0, 0);
}

/* Message handler: the error text with a traceback, as the stand-alone
 * interpreter reports it. */
static int Traceback(lua_State *L)
{
    // A non-string error whose __tostring gives a string is returned as that string, without a
    // traceback. Other non-strings are described by type, such as "(error object is a table
    // value)". Level 1 starts the traceback at the function that raised the error.
    const char *msg = lua_tostring(L, 1);
    if (!msg) {
        if (luaL_callmeta(L, 1, "__tostring") && lua_type(L, -1) == LUA_TSTRING)
            return 1;
        msg = lua_pushfstring(L, "(error object is a %s value)", luaL_typename(L, 1));
    }
    luaL_traceback(L, L, msg, 1);
    return 1;
}

// The caller pushes nargs arguments first. On success the results start where the first argument
// was; on failure the arguments are gone and m_errorInfo holds the message. The stack below the
// arguments is not touched.
int CLuaInterpreter::RunScript(std::istream &input, int nargs, int nresults, const wxString &chunkName,
                               std::ostream &output)
{
    m_errorInfo.clear();
    if (!m_L) {
        m_errorInfo = "Lua interpreter not available";
        return LUA_ERRMEM;
    }
    std::string text((std::istreambuf_iterator<char>(input)), std::istreambuf_iterator<char>());
    // A leading '=' makes Lua use the rest verbatim as the source name in messages.
    std::string name("=");
    name += (chunkName.empty() ? m_chunkName : chunkName).utf8_str().data();

    // Worked stack: top 3 with nargs 2 gives base 1. The handler goes to 2, the arguments to 3..4,
    // and the loaded chunk is moved to 3, below them.
    int base = lua_gettop(m_L) - nargs;        /* index of the chunk once inserted */
    lua_pushcfunction(m_L, Traceback);
    lua_insert(m_L, base + 1);
    int status = luaL_loadbuffer(m_L, text.data(), text.size(), name.c_str());
    if (status == LUA_OK) {
        lua_insert(m_L, base + 2);
        // The output stream is swapped for the call and restored afterwards, so a script run from
        // inside another restores the outer stream.
        std::ostream *previous = m_output;
        m_output = &output;
        status = lua_pcall(m_L, nargs, nresults, base + 1);
        m_output = previous;
    } else {
        lua_insert(m_L, base + 2);              /* message below the arguments */
        lua_pop(m_L, nargs);
    }
    if (status != LUA_OK) {
        const char *msg = lua_tostring(m_L, -1);
        m_errorInfo = wxString::FromUTF8(msg ? msg : "(no error message)");
        lua_pop(m_L, 1);
    }
    // Removing the handler shifts any results down by one, onto the handler's slot.
    lua_remove(m_L, base + 1);                  /* the traceback handler */
    return status;
}

} // namespace ZvaCore
