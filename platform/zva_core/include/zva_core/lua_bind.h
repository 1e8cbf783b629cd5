#ifndef ZVA_CORE_LUA_BIND_H
#define ZVA_CORE_LUA_BIND_H

#include <cstddef>

#include <lua.hpp>

/*
 * A thin class binding on the Lua C API: a C++ object handed to Lua is a
 * full userdata holding one pointer, with a named metatable whose __index
 * holds the methods and whose __gc releases the object.
 *
 * Lua raises errors with longjmp, which skips C++ destructors.  Bindings
 * therefore check their arguments first, do the C++ work in a helper that
 * catches every exception and owns all destructible locals, and raise only
 * after that helper returned.
 */
namespace ZvaCore {

/* Creates the metatable className once per state (later calls do nothing)
 * and leaves nothing on the stack. */
void LuaBindClass(lua_State *L, const char *className, const luaL_Reg *methods, lua_CFunction gc);
/* Pushes a new userdata of class className holding object; the class must be
 * registered. */
void LuaBindPush(lua_State *L, const char *className, void *object);
/* The object of the userdata at index, raising a Lua argument error when the
 * value is not of class className or was already released. */
void *LuaBindCheck(lua_State *L, int index, const char *className);
/* Takes the object out of the userdata at index (for __gc): later checks
 * fail.  NULL when it was already taken. */
void *LuaBindTake(lua_State *L, int index, const char *className);

/* Pushes a copy of s without raising: a memory error is returned as a Lua
 * status (with nothing pushed) so callers holding C++ objects can release
 * them before raising. */
int LuaPushStringProtected(lua_State *L, const char *s, size_t len);

} // namespace ZvaCore

#endif
