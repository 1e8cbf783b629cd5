/* zv_agent run modes chosen at start: OpenSSL in FIPS or default mode, and
 * the unit tests of -u in place of the application's main. */
#include <csignal>
#include <string>

#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agent_runner.h"
#include "build_paths.h"

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

/* main leaves a marker, so that a test sees whether the script ran. */
static const char kMarkerModule[] = "return { main = function()\n"
                                    "  io.open(os.getenv('ZV_AGENT_ROOT') .. '/main-ran', 'w'):close()\n"
                                    "  return 0 end }\n";

class FipsMode : public ::testing::Test {
protected:
    void SetUp() override { box.WriteModule("zv_agent", kMarkerModule); }
    AgentRun RunWith(const std::string &program, const char *iniLine)
    {
        // RunWith is called several times in one test, so the marker is removed first; a file left
        // by an earlier pass would make a refused start look as if main had run.
        unlink(box.Path("main-ran").c_str());
        // A null iniLine writes an empty ini, which the plain loop uses as the case with no
        // FIPSMode line; any other line gets a newline appended.
        box.Write("work/zv_agent.ini", iniLine ? std::string(iniLine) + "\n" : "");
        return box.RunAs(program, "", {"-w", box.WorkDir(), "-l", box.LuaPath(), "-t", "Appl"});
    }
    AgentSandbox box;
};

// The switch is not a boolean parse: "false" and "yes" ask for FIPS just as "1" does, and only
// "0", an empty value or no line keep default mode.
TEST_F(FipsMode, AnyValueButZeroAsksForFipsAndEndsWithoutTheProviderModule)
{
    /* Debian's OpenSSL ships no FIPS provider module beside the agent. */
    const char *fips[] = {"FIPSMode=1", "FIPSMode=yes", "FIPSMode=false", "FIPSMode=YES"};
    for (const char *line : fips) {
        SCOPED_TRACE(line);
        AgentRun run = RunWith(AgentSandbox::AgentProgram(), line);
        // ASSERT stops the loop here, since the status and log checks mean nothing for a run that
        // never finished.
        ASSERT_TRUE(run.finished);
        EXPECT_FALSE(run.signaled);
        EXPECT_EQ(1, run.status);
        // Ending with 1 before main shows that the FIPS choice is made and refused before the
        // script is loaded.
        EXPECT_FALSE(box.Exists("main-ran"));
        EXPECT_THAT(box.Read("work/zv_agent.log"), HasSubstr("FIPS library doesn't exist"));
    }
    const char *plain[] = {"FIPSMode=0", "FIPSMode=", nullptr};
    for (const char *line : plain) {
        SCOPED_TRACE(line ? line : "absent");
        AgentRun run = RunWith(AgentSandbox::AgentProgram(), line);
        EXPECT_EQ(0, run.status) << run.err;
        EXPECT_TRUE(box.Exists("main-ran"));
    }
    // Read once after both loops, so none of the runs that the log holds may claim the provider
    // was loaded.
    EXPECT_THAT(box.Read("work/zv_agent.log"), Not(HasSubstr("FIPS provider is loaded")));
}

// Under -b the FIPS refusal must come before daemonising, so no pid file is written and no worker
// runs main.
TEST_F(FipsMode, ServiceModeEndsBeforeDaemonising)
{
    // Creating var/run means a missing zv_agent.pid is due to the refusal and not to a missing
    // folder.
    box.Write("var/run/.keep", "");
    box.Write("work/zv_agent.ini", "FIPSMode=1\n");
    AgentRun run = box.Run({"-b", "-w", box.WorkDir(), "-l", box.LuaPath()});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(1, run.status);
    EXPECT_FALSE(box.Exists("var/run/zv_agent.pid"));
    EXPECT_FALSE(box.Exists("main-ran"));
}

/* With the provider module present, the configuration must exist, load and
 * really activate the provider before FIPS mode is reported. */
TEST_F(FipsMode, ConfigurationMustLoadTheProvider)
{
    // The agent is linked into the sandbox at bin/zv_agent, so files under bin/lib are the ones
    // found beside it.
    std::string program = box.LinkProgram("bin/zv_agent");
    // A file that exists but is not a module gets past the library check, so the next failure must
    // be the missing configuration.
    box.Write("bin/lib/fips.so", "not a provider module");
    AgentRun run = RunWith(program, "FIPSMode=1");
    EXPECT_EQ(1, run.status);
    EXPECT_THAT(box.Read("work/zv_agent.log"), HasSubstr("FIPS configuration file doesn't exist"));

    // A valid configuration that activates the provider passes the configuration check, so the
    // failure moves on to loading the bogus fips.so, and the run must still end with 1 rather than
    // report FIPS mode.
    box.Write("bin/lib/openssl-fips.cnf", "openssl_conf = openssl_init\n"
                                              "[openssl_init]\nproviders = provider_sect\n"
                                              "[provider_sect]\nfips = fips_sect\n"
                                              "[fips_sect]\nactivate = 1\n");
    run = RunWith(program, "FIPSMode=1");
    EXPECT_EQ(1, run.status);
    EXPECT_FALSE(box.Exists("main-ran"));
    std::string log = box.Read("work/zv_agent.log");
    EXPECT_THAT(log, HasSubstr("FIPS provider can't be loaded"));
    EXPECT_THAT(log, Not(HasSubstr("FIPS provider is loaded")));

    /* The default configuration beside the agent is read in default mode. */
    box.Write("bin/lib/openssl-default.cnf", "openssl_conf = openssl_init\n[openssl_init]\n");
    // The broken fips.so and FIPS configuration are still present, and default mode succeeds
    // regardless.
    run = RunWith(program, "FIPSMode=0");
    EXPECT_EQ(0, run.status) << run.err;
    EXPECT_TRUE(box.Exists("main-ran"));
}

class UnitTests : public ::testing::Test {
protected:
    void SetUp() override
    {
        box.WriteModule("zv_agent", LifeCycleModule("0", "0", "0"));
        // helper raises an error if it is called, so "2 tests, 0 failures" shows that only names
        // beginning with "test" are collected, in both camel and underscore form.
        box.Write("t/pass_test.lua", "function testOne() assert(1 + 1 == 2) end\n"
                                         "function test_two() end\n"
                                         "function helper() error('not a test') end\n");
        // Tests are also found in a returned table instead of globals; testBroken is the single
        // failure counted when both files run.
        box.Write("t/fail_test.lua", "local T = {}\n"
                                         "function T.testBroken() error('boom') end\n"
                                         "return T\n");
    }
    AgentRun RunTests(std::vector<std::string> extra)
    {
        std::vector<std::string> args = {"-w", box.WorkDir(), "-l",
                                         box.LuaPath() + ";" + qorbtest::SourceDir() + "/apps/zva/sample/?.lua"};
        // Extra arguments come after -w and -l, so -u and its path are last.
        args.insert(args.end(), extra.begin(), extra.end());
        return box.Run(args);
    }
    AgentSandbox box;
};

TEST_F(UnitTests, TestsRunInPlaceOfMainAndGiveTheStatus)
{
    AgentRun run = RunTests({"-u", box.Path("t/pass_test.lua")});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(0, run.status) << run.err;
    // The exact text shows the tests take the place of main, between the module's init and
    // shutdown lines, one "ok -" line each, in file order, then the summary.
    EXPECT_EQ("init CScriptThread\nok - testOne\nok - test_two\nzvaunit: 2 tests, 0 failures\n"
              "shutdown CScriptThread\n",
              run.out);

    /* A failure is the status; shutdown runs only after 0. */
    run = RunTests({"-u", box.Path("t/fail_test.lua")});
    EXPECT_EQ(1, run.status);
    EXPECT_THAT(run.out, HasSubstr("not ok - testBroken: "));
    EXPECT_THAT(run.out, Not(HasSubstr("shutdown")));
    // Neither shutdown nor main may appear: a failing run skips shutdown and never falls back to
    // main.
    EXPECT_THAT(run.out, Not(HasSubstr("main")));

    /* A pattern runs every file it matches. */
    run = RunTests({"-u", box.Path("t/*_test.lua")});
    EXPECT_EQ(1, run.status);
    // The glob covers both files, which hold three tests in all; the one failure makes the status
    // 1.
    EXPECT_THAT(run.out, HasSubstr("zvaunit: 3 tests, 1 failures\n"));

    run = RunTests({"-u", box.Path("t/*.none")});
    EXPECT_EQ(1, run.status);
    // A pattern that matches nothing is a failure with a message, not a pass with zero tests.
    EXPECT_THAT(run.out, HasSubstr("no test files match"));
}

TEST_F(UnitTests, SampleApplicationTestsPass)
{
    std::string sample = qorbtest::SourceDir() + "/apps/zva/sample";
    // The Lua path here is the sample folder alone, without the sandbox's modules.
    AgentRun run = box.Run({"-w", box.WorkDir(), "-l", sample + "/?.lua", "-u", sample + "/*_test.lua"});
    EXPECT_EQ(0, run.status) << run.out << run.err;
    EXPECT_THAT(run.out, HasSubstr("zvaunit: 2 tests, 0 failures\n"));
}

TEST_F(UnitTests, QuoteInThePatternIsACompileError)
{
    box.Write("t/q\"x.lua", "function testQ() end\n");
    // The file exists and holds a valid test, so status 3 comes from the path itself, which
    // contains a double quote, and not from the test file's contents.
    AgentRun run = RunTests({"-u", box.Path("t/q\"x.lua")});
    EXPECT_EQ(3, run.status) << "the syntax error of the generated chunk";
    EXPECT_THAT(run.err, HasSubstr("zvaunit"));
    EXPECT_THAT(run.out, Not(HasSubstr("shutdown")));
}

// The pid read from /proc/self/stat is the agent running the Lua code, so the agent signals itself
// mid-test. The run must not end by the signal, and the later os.execute must still succeed.
TEST_F(UnitTests, AlarmOnlyInterruptsAndDoesNotEndTheRun)
{
    /* The time bound's SIGALRM, sent early: the tests go on. */
    box.Write("t/alarm_test.lua",
                  "function testAlarm()\n"
                  "  local f = io.open('/proc/self/stat'); local pid = f:read('*n'); f:close()\n"
                  "  assert(os.execute('kill -ALRM ' .. pid))\n"
                  "  assert(os.execute('true'))\n"
                  "end\n");
    AgentRun run = RunTests({"-u", box.Path("t/alarm_test.lua")});
    ASSERT_TRUE(run.finished);
    EXPECT_FALSE(run.signaled);
    EXPECT_EQ(0, run.status) << run.out << run.err;
    EXPECT_THAT(run.out, HasSubstr("ok - testAlarm\n"));
}

TEST_F(UnitTests, SwitchUAloneAndServiceModeRunMain)
{
    box.WriteModule("zv_agent", "return { main = function()\n"
                                "  print('main unittest=' .. tostring(dom:Get('app.mode.unittest')))\n"
                                "  io.open(os.getenv('ZV_AGENT_ROOT') .. '/main-ran', 'w'):close()\n"
                                "  return 9 end }\n");
    box.Write("t/marker_test.lua", "io.open(os.getenv('ZV_AGENT_ROOT') .. '/tests-ran', 'w'):close()\n");
    // -U with no file: main runs with app.mode.unittest true, and its return value 9 becomes the
    // exit status.
    AgentRun run = RunTests({"-U"});
    EXPECT_EQ(9, run.status);
    EXPECT_EQ("main unittest=true\n", run.out);

    // The marker from the -U run is removed so that the service part proves main ran again.
    unlink(box.Path("main-ran").c_str());
    box.Write("var/run/.keep", "");
    ServiceMonitor monitor(box, AgentSandbox::AgentProgram(),
                           {"-b", "-u", box.Path("t/marker_test.lua"), "-w", box.WorkDir(), "-l", box.LuaPath()});
    // A pid of 0 means the monitor never started; Failure gives the reason.
    ASSERT_NE(0, monitor.Pid()) << monitor.Failure();
    // Preset to values the checks reject, so a wait that fills in nothing cannot pass.
    int status = -1;
    bool signaled = true;
    ASSERT_TRUE(monitor.WaitForExit(&status, &signaled));
    EXPECT_EQ(9, status);
    EXPECT_TRUE(box.Exists("main-ran"));
    // Under -b the -u file is never loaded, so its marker must not appear.
    EXPECT_FALSE(box.Exists("tests-ran"));
}

/* What the start refuses before any script runs: each with 1, the cause on
 * standard error, no script run, and nothing of the agent's written outside
 * its folders. */
TEST(StartRefusals, NameWorkFolderAndIniFiles)
{
    // Each case gives a label, the arguments placed before "-l", and the text its refusal must put
    // on standard error.
    struct Case {
        const char *what;
        std::vector<std::string> args; /* before the "-l" pair */
        const char *cause;
    };
    AgentSandbox box;
    box.WriteModule("zv_agent", kMarkerModule);
    box.Write("plain-file", "");
    std::string work = box.WorkDir();
    // The path name is also given -b, so its refusal must come before any pid file is written;
    // that is checked after the loop.
    const Case cases[] = {
        {"a name that is a path", {"-w", work, "-b", "-a", "../../x"}, "an agent's name is a file name, not a path"},
        {"a name that is ..", {"-w", work, "-a", ".."}, "an agent's name is a file name, not a path"},
        {"a work folder that is a file", {"-w", box.Path("plain-file")}, "not a folder"},
        {"an ini too large", {"-w", work}, "zv_agent.ini: larger than 65536 bytes"},
        {"an ini that is a FIFO", {"-w", work}, "zv_agent.ini: not a regular file"},
        {"an ini others may write", {"-w", work}, "zv_agent.ini: not owned by root, or writable by others"},
        {"an empty work folder", {"-w", ""}, "empty, or a variable in it is not set"},
        {"a work folder naming an unset variable", {"-w", "$ZVA_TEST_UNSET_VARIABLE/w"}, "a variable in it is not set"},
        {"a work folder others may write", {"-w", box.Path("open")}, "writable by no one else"},
        {"a sticky work folder", {"-w", box.Path("sticky")}, "writable by no one else"},
        {"a stop grace of 0", {"-w", work, "-b", "-d", "app.stop.grace=0"}, "app.stop.grace=0 refused"},
        {"a stop grace past an hour", {"-w", work, "-b", "-d", "app.stop.grace=3601"}, "app.stop.grace=3601 refused"},
        {"a negative stop grace", {"-w", work, "-b", "-d", "app.stop.grace=-1"}, "app.stop.grace=-1 refused"},
        {"a stop grace not a number", {"-w", work, "-b", "-d", "app.stop.grace=0x2"}, "app.stop.grace=0x2 refused"},
    };
    // mkdir's mode is masked by the umask, so chmod sets 0777 and 01777 exactly.
    ASSERT_EQ(0, mkdir(box.Path("open").c_str(), 0700));
    ASSERT_EQ(0, chmod(box.Path("open").c_str(), 0777));
    ASSERT_EQ(0, mkdir(box.Path("sticky").c_str(), 0700));
    ASSERT_EQ(0, chmod(box.Path("sticky").c_str(), 01777));
    // Unsetting the variable here makes that case hold whatever the test's environment holds.
    unsetenv("ZVA_TEST_UNSET_VARIABLE");
    std::string ini = box.Path("work/zv_agent.ini");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Every case starts without an ini; only the three ini cases below create a faulty one.
        unlink(ini.c_str());
        // The header and 70000 semicolons exceed the 65536-byte limit.
        if (std::string(c.what) == "an ini too large")
            box.Write("work/zv_agent.ini", "[x]\n" + std::string(70000, ';') + "\n");
        else if (std::string(c.what) == "an ini that is a FIFO")
            ASSERT_EQ(0, mkfifo(ini.c_str(), 0600));
        else if (std::string(c.what) == "an ini others may write") {
            box.Write("work/zv_agent.ini", "Trace=Appl\n");
            // Mode 0666 makes the ini writable by others after it has been written.
            ASSERT_EQ(0, chmod(ini.c_str(), 0666));
        }
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-l", box.LuaPath()});
        AgentRun run = box.Run(args, 60);
        ASSERT_TRUE(run.finished) << "a FIFO held the start";
        EXPECT_EQ(1, run.status);
        EXPECT_THAT(run.err, HasSubstr(c.cause));
        EXPECT_FALSE(box.Exists("main-ran"));
    }
    // var/run/../../x.pid would resolve to x.pid at the sandbox root; neither that file nor
    // var/x.pid may appear.
    EXPECT_FALSE(box.Exists("x.pid"));
    EXPECT_FALSE(box.Exists("var/x.pid"));
}

} // namespace
