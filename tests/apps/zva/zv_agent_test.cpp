/* zv_agent run as a program: module life cycle, exit status, command line,
 * domain variables, ini files, errors and the settings kept across runs. */
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agent_runner.h"
#include "build_paths.h"

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

/* Every application name is run both ways: "zv_agent" hands the status to
 * the main loop, any other name ends the process from the script thread. */
class AgentNames : public ::testing::TestWithParam<std::string> {
protected:
    std::vector<std::string> NameArgs() const
    {
        return GetParam() == "zv_agent" ? std::vector<std::string>{} : std::vector<std::string>{"-a", GetParam()};
    }
    // Builds the argument list as the name arguments followed by the caller's, so "--" and any
    // script parameters always come after "-a"; boundSeconds is passed to the sandbox as the time
    // limit for the run, 120 seconds unless the caller gives another.
    AgentRun RunModule(std::vector<std::string> args, int boundSeconds = 120)
    {
        std::vector<std::string> all = NameArgs();
        all.insert(all.end(), args.begin(), args.end());
        return box.RunModule(all, boundSeconds);
    }
    // Each test instance gets its own sandbox, and each test writes the module it needs into it
    // before any run.
    AgentSandbox box;
};

// The module prints each method's name and the thread it ran on, so the exact output shows all
// three methods ran once, in order, on CScriptThread.
TEST_P(AgentNames, MethodsRunInOrderOnTheScriptThread)
{
    // LifeCycleModule takes each method's return expression as Lua source; "0" for all three is
    // the plain success path.
    box.WriteModule(GetParam(), LifeCycleModule("0", "0", "0"));
    AgentRun run = RunModule({});
    ASSERT_TRUE(run.finished);
    EXPECT_FALSE(run.signaled);
    EXPECT_EQ(0, run.status) << run.err;
    EXPECT_EQ("init CScriptThread\nmain CScriptThread\nshutdown CScriptThread\n", run.out);
}

// One row of the table below: the three return expressions as Lua source (an empty string leaves
// that method out of the module), the expected exit status, and the method names expected in the
// output, separated by spaces.
struct StatusCase {
    const char *init, *main, *shutdown;
    int status;
    const char *output;
};

/* The first non-zero status of init and main ends the run; shutdown runs
 * only after 0 and then gives the status.  Missing methods and results that
 * are not numbers count as 0. */
static const StatusCase kStatusCases[] = {
    {"0", "0", "0", 0, "init main shutdown"},
    {"0", "0", "7", 7, "init main shutdown"},
    {"5", "0", "0", 5, "init"},
    {"0", "3", "0", 3, "init main"},
    {"0", "", "4", 4, "init shutdown"},
    {"", "", "", 0, ""},
    {"'abc'", "{}", "nil", 0, "init main shutdown"},
    {"0", "'6'", "0", 6, "init main"},
    {"0", "-1", "0", 1, "init main"},
};

TEST_P(AgentNames, ExitStatusFollowsTheFirstNonZeroMethod)
{
    // The rows share one sandbox, so each iteration rewrites the module before running;
    // SCOPED_TRACE names the failing row.
    for (const StatusCase &c : kStatusCases) {
        SCOPED_TRACE(std::string("init=") + c.init + " main=" + c.main + " shutdown=" + c.shutdown);
        box.WriteModule(GetParam(), LifeCycleModule(c.init, c.main, c.shutdown));
        AgentRun run = RunModule({});
        ASSERT_TRUE(run.finished);
        EXPECT_FALSE(run.signaled);
        EXPECT_EQ(c.status, run.status);
        std::string expected;
        // Expands the space-separated words into one "<word> CScriptThread" line each: "init main"
        // gives "init CScriptThread\nmain CScriptThread\n", and an empty output string never
        // enters the loop, so it gives an empty expectation.
        for (const char *p = c.output; *p;) {
            const char *end = strchr(p, ' ');
            std::string word = end ? std::string(p, end) : std::string(p);
            expected += word + " CScriptThread\n";
            // After the last word no space is found, so p moves past the word onto the terminating
            // null, which ends the loop.
            p = end ? end + 1 : p + word.size();
        }
        EXPECT_EQ(expected, run.out);
    }
}

/* A module that returns at once hands its status back before the main loop
 * may even have started: that must never hang the program. */
TEST_P(AgentNames, ModuleReturningAtOnceNeverHangs)
{
    // A module with no methods settles its status at once; it is run 40 times because a status
    // that arrives before the main loop has started would only show as a hang on some runs.
    box.WriteModule(GetParam(), "return {}\n");
    for (int i = 0; i < 40; i++) {
        // Each run gets a 60 second limit; a run that passes it comes back with finished false,
        // and the message names which attempt hung.
        AgentRun run = RunModule({}, 60);
        ASSERT_TRUE(run.finished) << "run " << i << " hung";
        ASSERT_FALSE(run.signaled);
        ASSERT_EQ(0, run.status) << run.err;
    }
    // The same race with a non-zero status returned by init, which must still come through as 9 on
    // every run.
    box.WriteModule(GetParam(), "return { init = function() return 9 end }\n");
    for (int i = 0; i < 20; i++) {
        AgentRun run = RunModule({}, 60);
        ASSERT_TRUE(run.finished) << "run " << i << " hung";
        ASSERT_EQ(9, run.status);
    }
}

TEST_P(AgentNames, ArgHoldsTheNameAndTheScriptParameters)
{
    // The loop runs from -#arg-10 to #arg+2, well past both ends of the table, so every index that
    // is set, including negative ones, is printed with its value, and indices that are not set
    // print nothing.
    box.WriteModule(GetParam(), "return { main = function()\n"
                                "  for i = -#arg - 10, #arg + 2 do if arg[i] then print(i, arg[i]) end end\n"
                                "  return 0 end }\n");
    /* The program's own words carry negative indices ending at -1, the "--"
     * becomes index 0 holding the name, the script parameters follow. */
    std::vector<std::string> own = {AgentSandbox::AgentProgram(), "-w", box.WorkDir(), "-l", box.LuaPath()};
    // For "other_app" the "-a other_app" pair is also one of the program's own words, so it gets
    // negative indices too.
    for (const std::string &w : NameArgs())
        own.push_back(w);
    std::string expectedOwn;
    // Word i maps to index i - size: with the five plain words the program is at -5 and the Lua
    // path at -1; with "-a other_app" added there are seven, and the program moves to -7.
    for (size_t i = 0; i < own.size(); i++)
        expectedOwn += std::to_string(static_cast<int>(i) - static_cast<int>(own.size())) + "\t" + own[i] + "\n";

    // "two words" is passed as one argument and must come back as one arg entry, with its space
    // kept.
    AgentRun run = RunModule({"--", "one", "two words"});
    ASSERT_EQ(0, run.status) << run.err;
    EXPECT_EQ(expectedOwn + "0\t" + GetParam() + "\n1\tone\n2\ttwo words\n", run.out);

    /* Without "--" index 0 still holds the name. */
    run = RunModule({});
    ASSERT_EQ(0, run.status) << run.err;
    EXPECT_EQ(expectedOwn + "0\t" + GetParam() + "\n", run.out);
}

/* A script's number is read whole: any that is not 0 fails the run, as
 * itself when it fits 1..255 and as 1 otherwise (its low 8 bits would read
 * 256 as success and 259 as the restart request 3), and the line says
 * which function returned what. */
TEST_P(AgentNames, ExitStatusIsTheWholeNumber)
{
    // Each number is Lua source for main's return value: "0.5" is not whole and fails with 1,
    // "0x10" is Lua hex and gives 16, and "255" is the largest value kept as itself.
    const struct {
        const char *number;
        int status;
    } cases[] = {
        {"256", 1}, {"512", 1}, {"-256", 1}, {"4294967296", 1}, {"259", 1}, {"0.5", 1}, {"255", 255}, {"0x10", 16},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.number);
        box.WriteModule(GetParam(), LifeCycleModule("0", c.number, "0"));
        AgentRun run = RunModule({});
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(c.status, run.status);
        // Every case here is non-zero, so each one must write the function name and the resulting
        // exit status to stderr.
        EXPECT_THAT(run.err, HasSubstr("zvaAppModule.main returned "));
        EXPECT_THAT(run.err, HasSubstr("(exit status " + std::to_string(c.status) + ")"));
    }
}

TEST_P(AgentNames, LuaErrorsAreReportedWithTheirStatus)
{
    struct ErrorCase {
        const char *module;
        const char *message;
        int status;
    };
    // The four cases are a runtime error in init, a nil index in main, a syntax error, and an
    // error raised while the module loads. The print in main and the print in shutdown must not
    // appear, so an error in a method stops every method after it, including shutdown.
    const ErrorCase cases[] = {
        {"return { init = function() error('init failed here') end, main = function() print('main') return 0 end }",
         "init failed here", 2},
        {"return { main = function() local t = nil; return t.x end, shutdown = function() print('shutdown') end }",
         "attempt to index local 't'", 2},
        {"return { main = function( }", "expected near", 2},
        {"error('while loading')", "while loading", 2},
    };
    for (const ErrorCase &c : cases) {
        SCOPED_TRACE(c.module);
        box.WriteModule(GetParam(), c.module);
        AgentRun run = RunModule({});
        ASSERT_TRUE(run.finished);
        EXPECT_FALSE(run.signaled);
        EXPECT_EQ(c.status, run.status);
        EXPECT_THAT(run.err, HasSubstr(c.message));
        EXPECT_THAT(run.err, HasSubstr("stack traceback"));
        // All four end with status 2 and a traceback on stderr, and nothing at all on stdout.
        EXPECT_EQ("", run.out);
    }
}

TEST_P(AgentNames, MissingModuleIsReported)
{
    // No module is written, so the lookup under the application name fails; only a non-zero status
    // is required, not a particular value.
    AgentRun run = RunModule({});
    ASSERT_TRUE(run.finished);
    EXPECT_FALSE(run.signaled);
    EXPECT_NE(0, run.status);
    EXPECT_THAT(run.err, HasSubstr("module '" + GetParam() + "' not found"));
}

// Every AgentNames test runs once for each value listed here, and GetParam returns the value in
// use.
INSTANTIATE_TEST_SUITE_P(Names, AgentNames, ::testing::Values("zv_agent", "other_app"));

class AgentCommandLine : public ::testing::Test {
protected:
    AgentSandbox box;
};

TEST_F(AgentCommandLine, HelpAndUnknownOptionsEndWithoutRunningTheModule)
{
    // Loading this module creates a file named "ran" under ZV_AGENT_ROOT; the final check that the
    // file does not exist shows that none of the command lines below loaded the module.
    box.WriteModule("zv_agent", "io.open(os.getenv('ZV_AGENT_ROOT') .. '/ran', 'w'):close()\nreturn {}\n");
    // Help output is matched against stdout and stderr joined together, so the test holds
    // whichever stream the help text is written to.
    const char *helpTexts[] = {
        "the name of this application (default is based on the name of the executable file).",
        "run as a Windows service or Unix daemon process.",
        "add the supplied value at the front of the search path for Lua C libraries.",
        "sets domain variable; name=value format.",
        "extension folder. All *.zve files from this folder are added to the Lua search path.",
        "install all *.zvp files found in the same folder as the executable.",
        "add the supplied value at the front of the search path for Lua libraries.",
        "comma delimited list of plugins to enable.",
        "enable tracing for the specified set of module names, separated by commas.",
        "working directory where this instance's data files are stored.",
        "runs the Lua script (possibly wildcarded) under LuaUnit.",
        "list of ZIP archives of Lua code (possibly wildcarded), separated by semi-colons.",
        "--appname", "--background", "--lua_cpath", "--domain_var", "--extdir", "--install_plugins", "--lua_path",
        "--plugins", "--trace", "--workdir", "--unittest", "-U, --test", "--zippath", "--verbose",
        "-- script-param [script-param ...]",
    };
    /* Asked-for help is no failure. */
    for (const char *option : {"--help", "-h"}) {
        AgentRun help = box.RunModule({option});
        ASSERT_TRUE(help.finished);
        EXPECT_EQ(0, help.status) << option;
        for (const char *text : helpTexts)
            EXPECT_THAT(help.out + help.err, HasSubstr(text)) << option;
    }

    // An unknown long option, an unknown short option, and "-a" without its value must each end
    // with status 255 and print the usage text.
    for (const std::vector<std::string> &args : {std::vector<std::string>{"--no-such-option"},
                                                 std::vector<std::string>{"-q"}, std::vector<std::string>{"-a"}}) {
        AgentRun bad = box.RunModule(args);
        ASSERT_TRUE(bad.finished);
        EXPECT_EQ(255, bad.status);
        EXPECT_THAT(bad.out + bad.err, HasSubstr("Usage:"));
    }
    EXPECT_FALSE(box.Exists("ran"));
}

TEST_F(AgentCommandLine, DomainVariablesReachTheSettingsDomain)
{
    // tostring turns a key that is not set into "nil" instead of raising an error; the last print
    // checks that dom and dom0 are the same table.
    box.WriteModule("zv_agent", "return { main = function()\n"
                                "  for _, n in ipairs({'x.y', 'app.name', 'app.log.name', 'app.name.effective',\n"
                                "      'app.name.effective.short', 'app.mode.unittest', 'app.trace', 'app.plugins',\n"
                                "      'app.lua.path', 'app.path.ini', 'app.path.ini.global', 'app.version'}) do\n"
                                "    print(n .. '=' .. tostring(dom:Get(n)))\n"
                                "  end\n"
                                "  print(rawequal(dom, dom0))\n"
                                "  return 0 end }\n");
    // The second part of the -l template holds "@". The -t value is wrapped in single and double
    // quotes, which app.trace must show stripped. "x.y=a=b" is split at its first "=", so x.y
    // reads "a=b".
    AgentRun run = box.Run({"-w", box.WorkDir(), "-l", box.Path("lua/?.lua;x/@/?.lua"), "-p", "p1,p2", "-t",
                            "'Appl,\"Cmd\"'", "-d", "x.y=a=b"});
    ASSERT_EQ(0, run.status) << run.err;
    EXPECT_THAT(run.out, HasSubstr("x.y=a=b\n"));
    EXPECT_THAT(run.out, HasSubstr("app.name=zv_agent\napp.log.name=zv_agent\napp.name.effective=zv_agent\n"
                                   "app.name.effective.short=zva\napp.mode.unittest=nil\napp.trace=Appl,Cmd\n"
                                   "app.plugins=p1,p2\n"));
    /* Every part of the template once per plugin, "@" replaced. */
    EXPECT_THAT(run.out, HasSubstr("app.lua.path=" + box.Path("lua/?.lua") + ";" + box.Path("lua/?.lua") + ";" +
                                   "x/p1/?.lua;x/p2/?.lua\n"));
    // The ini path is built from the work folder and the application name.
    EXPECT_THAT(run.out, HasSubstr("app.path.ini=" + box.WorkDir() + "/zv_agent.ini\n"));
    /* The framework's global file, taken under ZV_AGENT_ROOT. */
    EXPECT_THAT(run.out, HasSubstr("app.path.ini.global=" + box.Root() + "/etc/zv_agent"));
    EXPECT_THAT(run.out, HasSubstr("app.version=1.2286.b3bd5f5\n"));
    // This "true" is the result of rawequal(dom, dom0).
    EXPECT_THAT(run.out, HasSubstr("true\n"));
}

TEST_F(AgentCommandLine, MalformedDomainVariableIsReportedAndTheStartGoesOn)
{
    // dom:Get('') prints "nil", which shows that "=value" did not set a variable with an empty
    // name.
    box.WriteModule("zv_agent", "return { main = function() print('main ran', dom:Get('')) return 0 end }\n");
    // "=value" has an empty name and "novalue" has no "=". Each is reported and skipped: the
    // status stays 0 and main still runs.
    for (const char *spec : {"=value", "novalue"}) {
        AgentRun run = box.RunModule({"-d", spec});
        ASSERT_EQ(0, run.status) << run.err;
        EXPECT_THAT(run.err, HasSubstr(std::string("Ignoring invalid domain variable specification '") + spec +
                                       "': expected name=value format\n"));
        EXPECT_EQ("main ran\tnil\n", run.out);
    }
    /* A wildcard -u value is taken even when nothing matches it. */
    AgentRun run = box.RunModule({"-u", box.Path("*.nothing")});
    // The wildcard case only checks that no "not found" line appears; it makes no claim about the
    // status or the output.
    EXPECT_THAT(run.err, Not(HasSubstr(box.Path("*.nothing") + ": not found")));
}

/* A test file that is not there ends the run non-zero before the
 * application's main, which would answer 0 for tests that never ran. */
TEST_F(AgentCommandLine, MissingUnitTestFileFailsTheRun)
{
    box.WriteModule("zv_agent", "return { main = function() print('main ran') return 0 end }\n");
    // The file named by -u does not exist, and the module's main would print "main ran" if it were
    // reached.
    AgentRun run = box.RunModule({"-u", box.Path("missing.lua")});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(1, run.status);
    EXPECT_THAT(run.err, HasSubstr(box.Path("missing.lua") + ": not found\n"));
    // Empty stdout shows that main never ran.
    EXPECT_EQ("", run.out);
}

TEST_F(AgentCommandLine, IniFilesFeedTheDomain)
{
    box.WriteModule("zv_agent", "return { main = function()\n"
                                "  for _, n in ipairs({'app.fipsmode', 'app.fulldump', 'app.trace+',\n"
                                "      'sqlite.config.busy_timeout', 'sqlite.config.cache_size'}) do\n"
                                "    print(n .. '=' .. tostring(dom:Get(n)))\n"
                                "  end return 0 end }\n");
    // The per-instance ini in the work folder. FIPSMode surfaces as app.fipsmode, Trace as
    // app.trace+, and sqlite.config keys keep their own names. sqlite.config.bad is not a number,
    // so it is reported and left at its default.
    box.Write("work/zv_agent.ini", "FIPSMode=0\nTrace=Appl,Extra\nsqlite.config.busy_timeout=1234\n"
                                       "sqlite.config.bad=abc\n");
    // The global conf under etc is merged with the work ini: DumpLevel=2 here is read as
    // app.fulldump true.
    box.Write("etc/zv_agent.conf", "DumpLevel=2\nsqlite.config.cache_size=-64\n");
    AgentRun run = box.RunModule({});
    ASSERT_EQ(0, run.status) << run.err;
    EXPECT_EQ("app.fipsmode=0\napp.fulldump=true\napp.trace+=Appl,Extra\nsqlite.config.busy_timeout=1234\n"
              "sqlite.config.cache_size=-64\n",
              run.out);
    EXPECT_THAT(run.err, HasSubstr("sqlite.config.bad=abc: not a number, the default is kept\n"));

    /* A dump level that is not a number keeps the default (off) and is named. */
    box.Write("etc/zv_agent.conf", "DumpLevel=2x\n");
    // The same run again, with the conf now holding only the bad dump level.
    run = box.RunModule({});
    ASSERT_EQ(0, run.status) << run.err;
    EXPECT_THAT(run.out, HasSubstr("app.fulldump=false\n"));
    EXPECT_THAT(run.err, HasSubstr("DumpLevel=2x: not a number, the default is kept\n"));

    /* Another application name reads its own trace key, empty by default. */
    box.WriteModule("tool", "return { main = function() print('[' .. dom:Get('app.trace+') .. ']') return 0 end }\n");
    run = box.RunModule({"-a", "tool"});
    EXPECT_EQ("[]\n", run.out);
    // For the application named "tool", a Trace key with the "tool." prefix is the one read.
    box.Write("work/zv_agent.ini", "tool.Trace=Mine\n");
    run = box.RunModule({"-a", "tool"});
    EXPECT_EQ("[Mine]\n", run.out);
}

// Prints the path and name keys that the two folder tests below compare exactly, one per line.
static const char kPathsModule[] =
    "return { main = function()\n"
    "  for _, n in ipairs({'app.path.exe', 'app.path.bin', 'app.path.lib', 'app.path.xq', 'app.name',\n"
    "      'app.log.name', 'app.name.effective', 'app.name.effective.short', 'app.path.ini'}) do\n"
    "    print(n .. '=' .. tostring(dom:Get(n)))\n"
    "  end return 0 end }\n";

TEST_F(AgentCommandLine, FoldersAreAbsoluteForARelativeProgramPath)
{
    box.WriteModule("zv_agent", kPathsModule);
    std::string program = AgentSandbox::AgentProgram();
    // bin is the folder that holds the program, and build is the folder above it.
    std::string bin = program.substr(0, program.rfind('/'));
    std::string build = bin.substr(0, bin.rfind('/'));
    // Starting from build as "./bin/../bin/zv_agent" gives a relative program path that contains
    // "..". The expected values are absolute, with the ".." resolved.
    AgentRun run = box.RunAs("./bin/../bin/zv_agent", build, {"-w", box.WorkDir(), "-l", box.LuaPath()});
    ASSERT_EQ(0, run.status) << run.err;
    EXPECT_EQ("app.path.exe=" + program + "\napp.path.bin=" + bin + "\napp.path.lib=" + bin + "/lib\napp.path.xq=" +
                  bin + "\napp.name=zv_agent\napp.log.name=zv_agent\napp.name.effective=zv_agent\n"
                  "app.name.effective.short=zva\napp.path.ini=" + box.WorkDir() + "/zv_agent.ini\n",
              run.out);
}

TEST_F(AgentCommandLine, InstallRootAndAlternativeNaming)
{
    /* A program in ".../Velmora/bin" has its install root one level up; one
     * whose name begins "yrk" runs the "zv" application under the "yrk"
     * display name. */
    box.WriteModule("zv_agent", kPathsModule);
    std::string bin = box.Path("Velmora/bin");
    // Writing a placeholder file creates the folder, which the symlink call needs.
    box.Write("Velmora/bin/.keep", "");
    // A symlink lets the same program run under a different argv[0] name.
    ASSERT_EQ(0, symlink(AgentSandbox::AgentProgram().c_str(), (bin + "/yrk_agent").c_str()));
    AgentRun run = box.RunAs(bin + "/yrk_agent", "", {"-w", box.WorkDir(), "-l", box.LuaPath()});
    ASSERT_EQ(0, run.status) << run.err;
    // app.path.xq is the folder above bin, and app.name stays zv_agent. The log name, effective
    // name and ini file take the yrk_agent form, and the short name shortens it to yrka, just as
    // zv_agent shortens to zva.
    EXPECT_EQ("app.path.exe=" + bin + "/yrk_agent\napp.path.bin=" + bin + "\napp.path.lib=" + bin +
                  "/lib\napp.path.xq=" + box.Path("Velmora") + "\napp.name=zv_agent\napp.log.name=yrk_agent\n"
                  "app.name.effective=yrk_agent\napp.name.effective.short=yrka\napp.path.ini=" + box.WorkDir() +
                  "/yrk_agent.ini\n",
              run.out);

    box.WriteModule("zv_tool", "return { main = function() print(dom:Get('app.name'), dom:Get('app.log.name')) "
                               "return 0 end }\n");
    // Under the yrk-named program, "-a zv_tool" keeps app.name as zv_tool, while the log name
    // replaces the zv prefix, giving yrk_tool.
    run = box.RunAs(bin + "/yrk_agent", "", {"-w", box.WorkDir(), "-l", box.LuaPath(), "-a", "zv_tool"});
    ASSERT_EQ(0, run.status) << run.err;
    EXPECT_EQ("zv_tool\tyrk_tool\n", run.out);
}

TEST_F(AgentCommandLine, WorkFolderIsCreatedForItsOwnerOnly)
{
    box.WriteModule("zv_agent", "return {}\n");
    // None of the three nested folders exists before the run.
    std::string work = box.Path("deep/er/work");
    AgentRun run = box.Run({"-w", work, "-l", box.LuaPath()});
    ASSERT_EQ(0, run.status) << run.err;
    struct stat st;
    ASSERT_EQ(0, stat(work.c_str(), &st));
    // Masking st_mode with 07777 keeps only the permission bits, which must be exactly 0700.
    EXPECT_EQ(0700u, st.st_mode & 07777);
    // The run also creates the database under zva_core and the log file inside the new work
    // folder.
    EXPECT_TRUE(box.Exists("deep/er/work/zva_core/zv_agent.db"));
    EXPECT_TRUE(box.Exists("deep/er/work/zv_agent.log"));
}

TEST_F(AgentCommandLine, SettingsSurviveARestart)
{
    // The sample module comes from the source tree rather than the sandbox's lua folder.
    std::string sample = qorbtest::SourceDir() + "/apps/zva/sample/?.lua";
    // All three runs use the same work folder, and the run number must count 1, 2, 3. That count
    // survives between processes only through what the work folder keeps.
    for (int i = 1; i <= 3; i++) {
        AgentRun run = box.Run({"-w", box.WorkDir(), "-l", sample, "--", "hello"});
        ASSERT_EQ(0, run.status) << run.err;
        EXPECT_THAT(run.out, HasSubstr("sample: arg[1] = hello\n"));
        EXPECT_THAT(run.out, HasSubstr("sample: run number " + std::to_string(i) + "\n"));
        EXPECT_TRUE(box.Exists("work/zva_core/zv_agent.db"));
    }
    // The test expects this domain variable to make the sample end with status 3 and print no
    // shutdown line.
    AgentRun run = box.Run({"-w", box.WorkDir(), "-l", sample, "-d", "sample.status=3"});
    EXPECT_EQ(3, run.status);
    EXPECT_THAT(run.out, Not(HasSubstr("sample: shutdown")));
}

TEST_F(AgentCommandLine, ModulesAreFoundInExtensionArchives)
{
    /* An archive in the -e folder carries the module; -z entries that match
     * nothing only warn. */
    std::string zipCmd = "cd '" + box.Path("lua") + "' && mkdir -p pkg && cd pkg && "
                         "printf 'return { main = function() print(\"from archive\") return 0 end }' > zv_agent.lua "
                         "&& zip -q ../../ext.zve zv_agent.lua";
    ASSERT_EQ(0, system(zipCmd.c_str()));
    box.Write("ext/.keep", "");
    // The archive is moved into its own folder, named with the .zve suffix that the -e folder is
    // searched for.
    ASSERT_EQ(0, rename(box.Path("ext.zve").c_str(), box.Path("ext/app.zve").c_str()));
    // There is no -l here, so the module can only be found inside the archive. The -z list holds
    // one plain path and one wildcard, neither matching anything. "-t Appl" turns on the log lines
    // checked below.
    AgentRun run = box.Run({"-w", box.WorkDir(), "-e", box.Path("ext"), "-z",
                            box.Path("none/missing.zve") + ";" + box.Path("none/*.zve"), "-t", "Appl"});
    ASSERT_EQ(0, run.status) << run.err;
    EXPECT_EQ("from archive\n", run.out);
    std::string log = box.Read("work/zv_agent.log");
    // Only the plain path warns with "no matches"; the wildcard that matches nothing stays silent.
    EXPECT_THAT(log, HasSubstr(box.Path("none/missing.zve") + ": no matches"));
    EXPECT_THAT(log, Not(HasSubstr(box.Path("none/*.zve") + ": no matches")));
    // The log also records that the archive from the -e folder was added to the search path.
    EXPECT_THAT(log, HasSubstr("Adding extension file '" + box.Path("ext/app.zve") + "' to the search path."));
}

} // namespace
