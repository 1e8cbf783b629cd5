#ifndef ZVA_CORE_LUA_INTERPRETER_H
#define ZVA_CORE_LUA_INTERPRETER_H

#include <istream>
#include <ostream>

#include <wx/string.h>

struct lua_State;

namespace ZvaCore {

/*
 * One Lua 5.2 state with the standard libraries.  Scripts run only in
 * protected mode with a traceback handler; print writes to the output
 * stream of the RunScript in progress.
 */
class CLuaInterpreter {
public:
    /* restricted: leave out the io and os libraries.  chunkName names chunks
     * in error messages when RunScript is given none.  capturePrint: print
     * writes to RunScript's output stream instead of standard output. */
    CLuaInterpreter(bool restricted, const wxString &chunkName, bool capturePrint);
    ~CLuaInterpreter();

    lua_State *L() const { return m_L; }
    bool IsValid() const { return m_L != nullptr; }

    /* package.path becomes path;<bin>/?.lua;<bin>/?/init.lua;<default> and
     * package.cpath cpath;<bin>/?.so;<default> (empty parts left out).  Does
     * not raise: returns a Lua status with the message on the stack. */
    int SetPackagePaths(const wxString &binDir, const wxString &path, const wxString &cpath);

    /* Loads the chunk text from input and calls it with the nargs values on
     * top of the stack.  0 on success with nresults results on the stack;
     * otherwise the Lua status, the arguments popped and GetErrorInfo set to
     * the message with its traceback. */
    int RunScript(std::istream &input, int nargs, int nresults, const wxString &chunkName,
                  std::ostream &output);

    /* Message and traceback of the last failed RunScript; empty after one
     * that succeeded. */
    wxString GetErrorInfo() const { return m_errorInfo; }

    /* The interpreter owning L, or NULL. */
    static CLuaInterpreter *FromState(lua_State *L);
    /* Output stream of the RunScript in progress on this interpreter. */
    std::ostream *Output() const { return m_output; }

    CLuaInterpreter(const CLuaInterpreter &) = delete;
    CLuaInterpreter &operator=(const CLuaInterpreter &) = delete;

private:
    lua_State *m_L;
    wxString m_chunkName;
    wxString m_errorInfo;
    std::ostream *m_output;
};

} // namespace ZvaCore

#endif
