/* Thin class binding: userdata boxes holding one object pointer. */
#include "zva_core/lua_bind.h"

namespace ZvaCore {

// If the class is already registered, luaL_newmetatable pushes the existing table and returns 0,
// so later calls pop it and change nothing. Methods live in a separate __index table reached
// through the boxes, and the stack is left as found.
void LuaBindClass(lua_State *L, const char *className, const luaL_Reg *methods, lua_CFunction gc)
{
    if (!luaL_newmetatable(L, className)) {
        lua_pop(L, 1);
        return;
    }
    lua_newtable(L);
    luaL_setfuncs(L, methods, 0);
    lua_setfield(L, -2, "__index");
    if (gc) {
        lua_pushcfunction(L, gc);
        lua_setfield(L, -2, "__gc");
    }
    lua_pushstring(L, className);
    lua_setfield(L, -2, "__name");
    lua_pop(L, 1);
}

// The class must be registered first, because luaL_setmetatable looks it up by name.
void LuaBindPush(lua_State *L, const char *className, void *object)
{
    void **box = static_cast<void **>(lua_newuserdata(L, sizeof(void *)));
    *box = object;
    luaL_setmetatable(L, className);
}

// Raises a Lua error for a value of another class, or for a box already emptied by LuaBindTake.
void *LuaBindCheck(lua_State *L, int index, const char *className)
{
    void **box = static_cast<void **>(luaL_checkudata(L, index, className));
    if (!*box)
        luaL_argerror(L, index, "object already released");
    return *box;
}

// Empties the box, so a later LuaBindCheck raises and a second take gets null. The caller owns the
// returned pointer, which may be null.
void *LuaBindTake(lua_State *L, int index, const char *className)
{
    void **box = static_cast<void **>(luaL_checkudata(L, index, className));
    void *object = *box;
    *box = nullptr;
    return object;
}

// Runs inside lua_pcall, where a memory error from lua_pushlstring is caught.
static int PushStringUnprotected(lua_State *L)
{
    const char *s = static_cast<const char *>(lua_touserdata(L, 1));
    size_t len = static_cast<size_t>(lua_tointeger(L, 2));
    lua_pushlstring(L, s, len);
    return 1;
}

int LuaPushStringProtected(lua_State *L, const char *s, size_t len)
{
    /* A light C function and light user data never allocate; only the
     * protected call can fail, and then it reports instead of jumping. */
    if (!lua_checkstack(L, 3))
        return LUA_ERRMEM;
    lua_pushcfunction(L, PushStringUnprotected);
    lua_pushlightuserdata(L, const_cast<char *>(s));
    lua_pushinteger(L, static_cast<lua_Integer>(len));
    // On success the string is left on the stack. On failure the error value is popped, so the
    // stack is as before.
    int status = lua_pcall(L, 2, 1, 0);
    if (status != LUA_OK)
        lua_pop(L, 1);
    return status;
}

} // namespace ZvaCore
