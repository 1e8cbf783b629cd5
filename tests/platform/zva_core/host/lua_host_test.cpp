/* The Lua interpreter wrapper, the "SLB.Dom" binding and the archive
 * module loader. */
#include <sstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zip.h>

#include "temp_dir.h"
#include "zva_core/lua_bind.h"
#include "zva_core/lua_interpreter.h"
#include "zva_core/settings_domain.h"
#include "zva_core/sqlite_database.h"

using qorbtest::TempDir;

using ::testing::HasSubstr;
using ZvaCore::CDom;
using ZvaCore::CLuaInterpreter;

namespace {

class LuaHost : public ::testing::Test {
protected:
    void SetUp() override
    {
        dom = CDom::New(nullptr, nullptr, nullptr, false);
        // The work folder is the scratch folder, which paths such as GetPluginFile's are built on.
        dom->SetWx("app.path.work", wxString::FromUTF8(scratch.Path().c_str()));
        ASSERT_TRUE(lua.IsValid());
        L = lua.L();
    }
    void TearDown() override
    {
        // SQLite is shut down before the domain is released, since one test initializes it against
        // this domain.
        ZvaCore::CSqliteDatabase::ShutdownSQLite();
        dom->Release();
    }
    /* Runs text; returns the status and leaves the one result in result. */
    int Run(const std::string &text, std::string *result = nullptr)
    {
        std::istringstream in(text);
        int top = lua_gettop(L);
        int status = lua.RunScript(in, 0, 1, "test", out);
        if (status == 0) {
            if (result)
                *result = lua_isstring(L, -1) ? lua_tostring(L, -1) : luaL_typename(L, -1);
            lua_pop(L, 1);
        }
        EXPECT_EQ(top, lua_gettop(L)) << "stack not balanced";
        return status;
    }
    void ExposeDom()
    {
        // PushLua leaves the domain value on the stack, and lua_setglobal pops it into the global
        // dom.
        dom->PushLua(L);
        lua_setglobal(L, "dom");
    }
    TempDir scratch;
    CDom *dom = nullptr;
    CLuaInterpreter lua{false, "host", true};
    lua_State *L = nullptr;
    std::ostringstream out;
};

TEST_F(LuaHost, RunScriptReportsStatusAndTraceback)
{
    std::string result;
    // print writes its values tab-separated into out, with nil shown as "nil".
    EXPECT_EQ(0, Run("print('a', 1, nil) return 40 + 2", &result));
    EXPECT_EQ("42", result);
    EXPECT_EQ("a\t1\tnil\n", out.str());
    EXPECT_TRUE(lua.GetErrorInfo().empty());

    EXPECT_EQ(LUA_ERRRUN, Run("local function f() error('deep failure') end f()"));
    EXPECT_THAT(std::string(lua.GetErrorInfo().utf8_str()), HasSubstr("deep failure"));
    EXPECT_THAT(std::string(lua.GetErrorInfo().utf8_str()), HasSubstr("stack traceback"));

    EXPECT_EQ(LUA_ERRSYNTAX, Run("return ("));
    EXPECT_THAT(std::string(lua.GetErrorInfo().utf8_str()), HasSubstr("test:1:"));

    // An error value with __tostring is reported by that text, while a plain table is described
    // only by its type.
    EXPECT_EQ(LUA_ERRRUN, Run("error(setmetatable({}, {__tostring = function() return 'boxed' end}))"));
    EXPECT_THAT(std::string(lua.GetErrorInfo().utf8_str()), HasSubstr("boxed"));
    EXPECT_EQ(LUA_ERRRUN, Run("error({})"));
    EXPECT_THAT(std::string(lua.GetErrorInfo().utf8_str()), HasSubstr("table value"));
}

TEST_F(LuaHost, RunScriptPassesArguments)
{
    lua_pushinteger(L, 5);
    lua_pushstring(L, "x");
    std::istringstream in("local n, s = ... return s:rep(n)");
    // The two pushed values become the chunk's ... and are consumed, so once the result is popped
    // the stack is empty.
    ASSERT_EQ(0, lua.RunScript(in, 2, 1, "", out));
    EXPECT_STREQ("xxxxx", lua_tostring(L, -1));
    lua_pop(L, 1);
    EXPECT_EQ(0, lua_gettop(L));

    lua_pushinteger(L, 1);
    std::istringstream bad("return (");
    EXPECT_EQ(LUA_ERRSYNTAX, lua.RunScript(bad, 1, 1, "", out));
    EXPECT_EQ(0, lua_gettop(L)) << "arguments of a chunk that did not load are dropped";
}

TEST_F(LuaHost, PackagePathsPutTheGivenValuesFirst)
{
    // The given patterns come first, followed by the ?.lua, ?/init.lua and ?.so patterns under the
    // binary folder.
    ASSERT_EQ(0, lua.SetPackagePaths("/bin/dir", "/first/?.lua", "/first/?.so"));
    std::string path, cpath;
    ASSERT_EQ(0, Run("return package.path", &path));
    ASSERT_EQ(0, Run("return package.cpath", &cpath));
    EXPECT_EQ(0u, path.find("/first/?.lua;/bin/dir/?.lua;/bin/dir/?/init.lua;"));
    EXPECT_EQ(0u, cpath.find("/first/?.so;/bin/dir/?.so;"));

    scratch.Write("mod.lua", "return { value = 'found' }");
    // With an empty binary folder and cpath, the scratch pattern alone lets require find mod.lua.
    ASSERT_EQ(0, lua.SetPackagePaths("", wxString::FromUTF8((scratch.Path() + "/?.lua").c_str()), ""));
    std::string value;
    EXPECT_EQ(0, Run("return require('mod').value", &value));
    EXPECT_EQ("found", value);
}

TEST_F(LuaHost, DomBindingReadsAndWritesTheDomain)
{
    ExposeDom();
    dom->Set("flag", true);
    dom->Set("count", int64_t(12));
    std::string result;
    ASSERT_EQ(0, Run("return tostring(dom:Get('flag')) .. ' ' .. dom:Get('count') .. ' ' .. tostring(dom:Get('no'))",
                     &result));
    EXPECT_EQ("true 12 nil", result);
    // 2.5 is stored with the string kind, while 7 reads back as an integer.
    ASSERT_EQ(0, Run("dom:Set('s', 'text') dom:Set('n', 7) dom:Set('f', 2.5) dom:Set('b', false) return 0"));
    EXPECT_EQ("text", dom->Get("s", std::string()));
    EXPECT_EQ(7, dom->Get("n", int64_t(0)));
    EXPECT_EQ(CDom::VAR_STRING, dom->KindOf("f"));
    EXPECT_FALSE(dom->Get("b", true));

    // The result joins the work folder, the plugin name and the file name.
    ASSERT_EQ(0, Run("return dom:GetPluginFile('p', 'f.txt')", &result));
    EXPECT_EQ(scratch.Path() + "/p/f.txt", result);

    /* Settings need the SQLite layer. */
    ASSERT_EQ(0, Run("return tostring(dom:SettingStore('a', 'b'))", &result));
    EXPECT_EQ("false", result);
    ASSERT_TRUE(ZvaCore::CSqliteDatabase::InitializeSQLite(*dom));
    ASSERT_EQ(0, Run("assert(dom:SettingStore('a', 'b')) return dom:SettingRetrieve('a')", &result));
    EXPECT_EQ("b", result);
    ASSERT_EQ(0, Run("return tostring(dom:SettingRetrieve('zz'))", &result));
    EXPECT_EQ("nil", result);
    ASSERT_EQ(0, Run("return tostring(dom:AgentEventWrite(5101, 'warning', 'text'))", &result));
    EXPECT_EQ("true", result);
}

TEST_F(LuaHost, DomBindingRefusesBadArgumentsWithLuaErrors)
{
    ExposeDom();
    // Each call passes a wrong argument, and the binding answers with a Lua error carrying the
    // given text.
    const char *cases[][2] = {
        {"dom.Get(nil, 'x')", "SLB.Dom expected"},
        {"dom:Get()", "string expected"},
        {"dom:Set('x', {})", "boolean, number or string expected"},
        {"dom:AgentEventWrite('x', 1, 't')", "number expected"},
        {"dom.Get({}, 'x')", "SLB.Dom expected"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(LUA_ERRRUN, Run(c[0])) << c[0];
        EXPECT_THAT(std::string(lua.GetErrorInfo().utf8_str()), HasSubstr(c[1])) << c[0];
    }
}

TEST_F(LuaHost, CollectedDomValuesReleaseTheirReference)
{
    /* A second reference lets us see the count drop again. */
    dom->AddRef();
    ExposeDom();
    ASSERT_EQ(0, Run("dom = nil collectgarbage() collectgarbage() return 0"));
    dom->Release();
    /* The fixture's reference is the last one; TearDown frees it (a leak or
     * a double free shows under the sanitizers). */
}

static void MakeArchive(const std::string &path, const std::vector<std::pair<std::string, std::string>> &entries)
{
    int err = 0;
    zip_t *za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    ASSERT_NE(nullptr, za);
    for (const auto &e : entries) {
        /* The data outlives zip_close, which reads it. */
        zip_source_t *src = zip_source_buffer(za, e.second.data(), e.second.size(), 0);
        ASSERT_GE(zip_file_add(za, e.first.c_str(), src, ZIP_FL_OVERWRITE), 0);
    }
    ASSERT_EQ(0, zip_close(za));
}

TEST_F(LuaHost, ModulesLoadFromTheArchivesOfTheZippath)
{
    MakeArchive(scratch.Path("a.zve"), {{"alpha.lua", "return 'alpha from a'"}});
    MakeArchive(scratch.Path("b.zve"), {{"alpha.lua", "return 'alpha from b'"},
                                        {"pkg/beta/init.lua", "return 'beta'"},
                                        {"broken.lua", "return ("}});
    // Archives are listed separated by ';'; the first one does not exist.
    dom->SetWx("app.lua.zippath", wxString::FromUTF8((scratch.Path("missing.zve") + ";" + scratch.Path("a.zve") + ";" +
                                                      scratch.Path("b.zve")).c_str()));
    // RegisterLoader runs inside a C function called through lua_pcall, so a Lua error it raises
    // is caught; the domain arrives as light userdata at index 1.
    lua_pushcfunction(L, [](lua_State *S) -> int {
        static_cast<CDom *>(lua_touserdata(S, 1))->RegisterLoader(S);
        return 0;
    });
    lua_pushlightuserdata(L, dom);
    ASSERT_EQ(0, lua_pcall(L, 1, 0, 0));

    std::string result;
    ASSERT_EQ(0, Run("return require('alpha')", &result));
    EXPECT_EQ("alpha from a", result) << "archives are searched in order, an unreadable one skipped";
    ASSERT_EQ(0, Run("return require('pkg.beta')", &result));
    EXPECT_EQ("beta", result);

    // broken.lua exists but does not compile, so require reports a load error instead of a missing
    // module.
    EXPECT_EQ(LUA_ERRRUN, Run("return require('broken')"));
    EXPECT_THAT(std::string(lua.GetErrorInfo().utf8_str()), HasSubstr("error loading module 'broken'"));
    EXPECT_EQ(LUA_ERRRUN, Run("return require('nowhere')"));
    // A module found in no archive is reported by the entry name that was looked for.
    EXPECT_THAT(std::string(lua.GetErrorInfo().utf8_str()), HasSubstr("no entry 'nowhere.lua' in archive"));
}

TEST(LuaPushStringProtected, PushesExactBytes)
{
    // This interpreter is built with other arguments than the fixture's, and it is the restricted
    // one checked below.
    CLuaInterpreter lua(true, "x", false);
    lua_State *L = lua.L();
    std::string s("a\0b", 3);
    // The length is passed explicitly, so the embedded NUL and the byte after it are kept.
    ASSERT_EQ(LUA_OK, ZvaCore::LuaPushStringProtected(L, s.data(), s.size()));
    size_t len = 0;
    const char *p = lua_tolstring(L, -1, &len);
    EXPECT_EQ(s, std::string(p, len));
    /* The restricted interpreter has no io or os library. */
    lua_getglobal(L, "io");
    EXPECT_TRUE(lua_isnil(L, -1));
}

} // namespace
