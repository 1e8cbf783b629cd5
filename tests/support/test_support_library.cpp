/* The test-support library: folders removed without following links,
 * whole files, and the program runner with its sandbox. */
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "file_io.h"
#include "program_runner.h"
#include "root_sandbox.h"
#include "temp_dir.h"
#include "text_match.h"
#include "wait_for.h"
#include "working_dir.h"

using namespace qorbtest;

namespace {

// Every RunProgram and ProgramProcess test below runs its script through this shell with -c, so
// the script's exit, signals and output are exactly what the runner reports.
const std::string kShell = "/bin/sh";

/* A tree that rm -rf and a careless walk treat differently: links to an
 * outside folder and file, a dangling link, folders without permissions. */
void MakeAwkwardTree(const TempDir &dir, const std::string &outside)
{
    // Files are written first, which makes their folders; permissions are taken away only
    // afterwards, since nothing could be created inside a folder of mode 0.
    dir.Write("tree/a/b/c/file", "x");
    dir.Write("tree/locked/inner/file", "y");
    dir.Write("tree/unwritable/file", "z");
    // Links to a folder and a file outside the tree check that removal unlinks the links instead
    // of descending into or deleting their targets.
    ASSERT_EQ(0, symlink(outside.c_str(), dir.Path("tree/a/to_outside").c_str()));
    ASSERT_EQ(0, symlink((outside + "/keep").c_str(), dir.Path("tree/file_link").c_str()));
    ASSERT_EQ(0, symlink("/nonexistent/anywhere", dir.Path("tree/dangling").c_str()));
    // inner is locked before its parent: once locked has mode 0, the path through it no longer
    // resolves and chmod on inner would fail.
    ASSERT_EQ(0, chmod(dir.Path("tree/locked/inner").c_str(), 0));
    ASSERT_EQ(0, chmod(dir.Path("tree/locked").c_str(), 0));
    ASSERT_EQ(0, chmod(dir.Path("tree/unwritable").c_str(), 0500));
}

TEST(RemoveTree, RemovesEverythingAndNeverFollowsALink)
{
    TempDir outside("qorb_support_outside");
    outside.Write("keep", "kept");
    TempDir dir("qorb_support_tree");
    MakeAwkwardTree(dir, outside.Path());

    // A zero result means no failure at all, including on the mode 0 and 0500 folders that
    // RemoveTree has to open up before it can empty them.
    ASSERT_EQ(0, RemoveTree(dir.Path("tree")));
    EXPECT_FALSE(Exists(dir.Path("tree")));
    EXPECT_EQ("kept", outside.Read("keep"));
    struct stat st;
    ASSERT_EQ(0, stat(outside.Path().c_str(), &st));
    // The outside folder comes from mkdtemp with mode 0700; had removal followed to_outside,
    // opening it up or emptying it would show here or in keep.
    EXPECT_EQ(0700u, st.st_mode & 07777) << "the link's target keeps its mode";
}

TEST(RemoveTree, ALinkGivenAsTheRootGoesAloneAndMissingIsNoError)
{
    TempDir outside("qorb_support_outside");
    outside.Write("keep", "kept");
    TempDir dir("qorb_support_tree");
    ASSERT_EQ(0, symlink(outside.Path().c_str(), dir.Path("link").c_str()));

    // A link given as the path itself is seen by fstatat without following it, so only the link is
    // unlinked.
    EXPECT_EQ(0, RemoveTree(dir.Path("link")));
    EXPECT_FALSE(Exists(dir.Path("link")));
    EXPECT_EQ("kept", outside.Read("keep"));
    // A path that never existed fails with ENOENT, which RemoveTree does not count as an error.
    EXPECT_EQ(0, RemoveTree(dir.Path("never_made")));
}

TEST(TempDir, IsRemovedWithEverythingInIt)
{
    TempDir outside("qorb_support_outside");
    outside.Write("keep", "kept");
    std::string path;
    {
        TempDir dir("qorb_support_scope");
        path = dir.Path();
        MakeAwkwardTree(dir, outside.Path());
        dir.Write("deep/er/file", "content");
        EXPECT_EQ("content", dir.Read("deep/er/file"));
        // The test expects true, so Exists must see the dangling link itself rather than its
        // missing target.
        EXPECT_TRUE(dir.Exists("tree/dangling"));
    }
    // The destructor at the closing brace removed the whole folder, awkward tree included, while
    // the outside folder survives.
    EXPECT_FALSE(Exists(path));
    EXPECT_EQ("kept", outside.Read("keep"));
}

TEST(TempDir, RefusesWhatItCannotMakeOrWrite)
{
    // A prefix with slashes puts the mkdtemp pattern below folders that do not exist under the
    // temporary root, so construction throws.
    EXPECT_THROW(TempDir("no/such/folder/below"), std::runtime_error);
    TempDir dir;
    dir.Write("file", "x");
    // file is a regular file, so the folder for below cannot be made and Write throws.
    EXPECT_THROW(dir.Write("file/below", "y"), std::runtime_error);
}

TEST(Files, WholeFileRoundTripAndFailures)
{
    TempDir dir;
    // The bytes include a NUL, a 0xff and a newline, so the round trip checks binary content
    // rather than C strings.
    std::string bytes("a\0b\xff\n", 5);
    bytes += std::string(200000, 'q'); /* more than one read */
    ASSERT_TRUE(WriteFile(dir.Path("f"), bytes));
    EXPECT_EQ(bytes, ReadFile(dir.Path("f")));
    // The shorter second write must truncate, or the old 200000 bytes would still follow "short".
    ASSERT_TRUE(WriteFile(dir.Path("f"), "short"));
    EXPECT_EQ("short", ReadFile(dir.Path("f")));

    EXPECT_FALSE(WriteFile(dir.Path("missing/f"), "x"));
    // A missing path and a folder both read as empty, so an empty result cannot tell them from an
    // empty file.
    EXPECT_EQ("", ReadFile(dir.Path("missing")));
    EXPECT_EQ("", ReadFile(dir.Path()));

    ASSERT_TRUE(MakeDirs(dir.Path("m/n/o")));
    // Making an existing folder again succeeds, but not a path through or onto a regular file.
    EXPECT_TRUE(MakeDirs(dir.Path("m/n/o")));
    EXPECT_FALSE(MakeDirs(dir.Path("f/sub")));
    EXPECT_FALSE(MakeDirs(dir.Path("f")));
}

TEST(Text, CountsAndOrder)
{
    // Counts are non-overlapping: "abab a" holds two "ab", and "aaa" only one "aa" because the
    // search resumes after each match.
    EXPECT_EQ(2u, CountOf("abab a", "ab"));
    EXPECT_EQ(1u, CountOf("aaa", "aa"));
    EXPECT_EQ(0u, CountOf("abc", ""));
    std::string missing;
    EXPECT_TRUE(InOrder("one two three", {"one", "three"}));
    // "three" is found at offset 8, and "one" is then searched only after offset 13, so "one" is
    // the one reported missing.
    EXPECT_FALSE(InOrder("one two three", {"three", "one"}, &missing));
    EXPECT_EQ("one", missing);
    EXPECT_EQ("a\xef\xbf\xbd" "b\xef\xbf\xbd", WithReplacementChars("a~b~"));
}

TEST(WaitFor, HoldsOrGivesUp)
{
    int calls = 0;
    // The condition becomes true on its third call, so this passes after two 10 ms sleeps.
    EXPECT_TRUE(WaitFor([&] { return ++calls == 3; }, 60));
    // With zero seconds the condition is still tried once before giving up.
    EXPECT_FALSE(WaitFor([] { return false; }, 0));
}

std::string Cwd()
{
    char buf[4096];
    return getcwd(buf, sizeof(buf)) != nullptr ? buf : "";
}

TEST(WorkingDir, EntersForItsScopeAndReturns)
{
    TempDir dir;
    std::string before = Cwd();
    {
        WorkingDir here(dir.Path());
        EXPECT_EQ(dir.Path(), Cwd());
        // The relative name lands in dir, read back once the scope has ended.
        ASSERT_TRUE(WriteFile("relative", "x"));
        // The failed constructor throws before an object exists, so no destructor runs and the
        // outer WorkingDir still holds the folder.
        EXPECT_THROW(WorkingDir(dir.Path("missing")), std::runtime_error);
        EXPECT_EQ(dir.Path(), Cwd()) << "a refused entry stays where it was";
    }
    EXPECT_EQ(before, Cwd());
    EXPECT_EQ("x", dir.Read("relative"));
}

TEST(RunProgram, StatusesAndStreams)
{
    struct {
        std::string script;
        bool signaled;
        int status;
        std::string out, err;
    } cases[] = {
        {"echo out; echo err >&2", false, 0, "out\n", "err\n"},
        {"printf 'no newline'; exit 3", false, 3, "no newline", ""},
        {"exit 255", false, 255, "", ""},
        {"echo before; kill -TERM $$", true, 128 + SIGTERM, "before\n", ""},
        {"kill -KILL $$", true, 128 + SIGKILL, "", ""},
        {"read line; echo \"[$line]\"", false, 0, "[]\n", ""}, /* standard input is empty */
    };
    for (const auto &c : cases) {
        ProgramResult r = RunProgram(kShell, {"-c", c.script});
        EXPECT_TRUE(r.started) << c.script;
        EXPECT_TRUE(r.finished) << c.script;
        EXPECT_EQ(c.signaled, r.signaled) << c.script;
        EXPECT_EQ(c.status, r.status) << c.script;
        EXPECT_EQ(c.out, r.out) << c.script;
        EXPECT_EQ(c.err, r.err) << c.script;
    }
}

TEST(RunProgram, ArgumentsWorkingFolderAndFirstWord)
{
    TempDir dir;
    ProgramOptions options;
    options.cwd = dir.Path();
    options.argv0 = "named";
    // With -c the word after the script becomes $0, so "x" prints first; an empty argument and
    // literal quotes arrive unchanged as their own words.
    ProgramResult r = RunProgram(kShell, {"-c", "printf '%s|' \"$0\" \"$@\"; pwd", "x", "two words", "", "'q'"},
                                 options);
    EXPECT_EQ("x|two words||'q'|" + dir.Path() + "\n", r.out);

    /* A relative program is found from the working folder it runs in. */
    dir.Write("bin/tool", "#!/bin/sh\necho tool \"$0\"\n");
    ASSERT_EQ(0, chmod(dir.Path("bin/tool").c_str(), 0755));
    options.argv0.clear();
    // bin/tool is relative, so it is only found against options.cwd; with argv0 cleared the
    // script's $0 is the path as given.
    r = RunProgram("bin/tool", {}, options);
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ("tool bin/tool\n", r.out);
}

TEST(RunProgram, EnvironmentAdditionsAndTheSandboxRoot)
{
    // The test's own ZV_AGENT_ROOT is set to show it is never inherited: the child sees unset
    // unless a sandbox supplies one.
    ASSERT_EQ(0, setenv("ZV_AGENT_ROOT", "/the/tests/own", 1));
    ASSERT_EQ(0, setenv("QORB_SUPPORT_KEPT", "inherited", 1));
    ASSERT_EQ(0, setenv("QORB_SUPPORT_SET", "inherited", 1));
    const std::string show = "printf '%s|%s|%s|%s' \"${ZV_AGENT_ROOT-unset}\" \"$QORB_SUPPORT_KEPT\" "
                             "\"$QORB_SUPPORT_SET\" \"$QORB_SUPPORT_NEW\"";
    ProgramOptions options;
    // Only the first = splits an entry, so QORB_SUPPORT_NEW gets the value a=b.
    options.env = {"QORB_SUPPORT_SET=replaced", "QORB_SUPPORT_NEW=a=b"};
    EXPECT_EQ("unset|inherited|replaced|a=b", RunProgram(kShell, {"-c", show}, options).out);

    RootSandbox box({"opt/zv_agent/lib", "var/run"});
    EXPECT_TRUE(box.Exists("opt/zv_agent/lib"));
    EXPECT_TRUE(box.Exists("var/run"));
    EXPECT_EQ(box.Root() + "|inherited|replaced|a=b", box.Run(kShell, {"-c", show}, options).out);
    ProgramProcess child;
    // Started without options, the child sees the inherited values and an empty QORB_SUPPORT_NEW,
    // while its root still comes from the sandbox.
    ASSERT_TRUE(box.Start(&child, kShell, {"-c", show}));
    ASSERT_TRUE(child.Wait(60));
    EXPECT_EQ(box.Root() + "|inherited|inherited|", child.Out());
    // The environment is process-wide, so these values are removed before later tests run.
    unsetenv("ZV_AGENT_ROOT");
    unsetenv("QORB_SUPPORT_KEPT");
    unsetenv("QORB_SUPPORT_SET");
}

TEST(RunProgram, PreloadPutsTheAddressSanitizerRuntimeFirst)
{
    // The ${...-unset} form tells an unset variable from an empty one, so an inherited empty
    // LD_PRELOAD must not reach the child at all.
    ASSERT_EQ(0, setenv("LD_PRELOAD", "", 1));
    ProgramResult r = RunProgram(kShell, {"-c", "printf %s \"${LD_PRELOAD-unset}\""});
    EXPECT_EQ("unset", r.out);
    unsetenv("LD_PRELOAD");

    /* Any library that loads anywhere will do. */
    std::string libc = "libc.so.6";
    ProgramOptions options;
    // The same library twice checks that entries keep their order and are not merged; the
    // sanitizer runtime, when there is one, is put in front once.
    options.preload = {libc, libc};
    r = RunProgram(kShell, {"-c", "printf %s \"$LD_PRELOAD\""}, options);
    std::string runtime = AddressSanitizerRuntime();
    EXPECT_EQ((runtime.empty() ? "" : runtime + ":") + libc + ":" + libc, r.out);
}

TEST(RunProgram, RefusesWhatItCannotRunWithTheReason)
{
    TempDir dir;
    dir.Write("plain", "not a program");
    struct {
        std::string program;
        ProgramOptions options;
        std::string why;
    } cases[] = {
        {dir.Path("missing"), {}, "cannot execute it: No such file or directory"},
        {dir.Path("plain"), {}, "cannot execute it: Permission denied"},
        {kShell, {}, "cannot enter its working folder: No such file or directory"},
        {kShell, {}, "is not NAME=VALUE"},
        {kShell, {}, "LD_PRELOAD is set through its own option"},
    };
    // Each case breaks one thing: a missing or unexecutable program, a missing working folder, an
    // entry without =, or LD_PRELOAD given through env.
    cases[2].options.cwd = dir.Path("nowhere");
    cases[3].options.env = {"NOVALUE"};
    cases[4].options.env = {"LD_PRELOAD=x"};
    for (const auto &c : cases) {
        ProgramResult r = RunProgram(c.program, {"-c", "exit 0"}, c.options);
        EXPECT_FALSE(r.started) << c.why;
        EXPECT_FALSE(r.finished) << c.why;
        EXPECT_EQ(-1, r.status) << c.why;
        // Only that the reason appears somewhere in err is checked, so the wording around it may
        // change.
        EXPECT_NE(std::string::npos, r.err.find(c.why)) << r.err;
    }
}

TEST(RunProgram, TimeLimitKillsAndDuringSeesTheChild)
{
    ProgramOptions options;
    // A zero limit makes the kill due at once, so the sleep of 600 seconds never decides the
    // outcome.
    options.time_limit = 0;
    pid_t seen = 0;
    options.during = [&](pid_t pid) { seen = pid; };
    ProgramResult r = RunProgram(kShell, {"-c", "echo started; exec sleep 600"}, options);
    EXPECT_TRUE(r.started);
    EXPECT_FALSE(r.finished);
    EXPECT_FALSE(r.signaled);
    // A kill at the limit counts as neither finished nor signaled and leaves status at -1, unlike
    // a signal the program meets on its own.
    EXPECT_EQ(-1, r.status);
    EXPECT_GT(seen, 0);
    // Signal 0 only checks that the pid exists; failing shows the child was reaped and the pid
    // names no process.
    EXPECT_NE(0, kill(seen, 0)) << "the killed child is reaped";
}

TEST(RunProgram, FileSizeLimitMakesWritesFail)
{
    TempDir dir;
    ProgramOptions options;
    options.cwd = dir.Path();
    options.file_size_limit = 1000;
    // dd writes one 4096-byte block into a file limited to 1000 bytes, so the write fails with
    // EFBIG and dd reports File too large.
    ProgramResult r = RunProgram("/bin/dd", {"if=/dev/zero", "of=big", "bs=4096", "count=1"}, options);
    EXPECT_TRUE(r.finished);
    EXPECT_FALSE(r.signaled) << "SIGXFSZ is ignored";
    EXPECT_NE(0, r.status);
    EXPECT_NE(std::string::npos, r.err.find("File too large")) << r.err;
}

/* A program that leaves a child holding its output is done when it ends. */
TEST(RunProgram, OutputLeftOpenByAChildDoesNotHoldTheRun)
{
    TempDir dir;
    ProgramOptions options;
    options.cwd = dir.Path();
    // The background sleep inherits the shell's output; as output goes to temporary files, the run
    // ends with the shell instead of waiting for every holder to close them.
    ProgramResult r = RunProgram(kShell, {"-c", "echo hi; sleep 600 & echo $! > pid"}, options);
    pid_t left = (pid_t)atoi(dir.Read("pid").c_str());
    ASSERT_GT(left, 0);
    // The leftover sleep is a child of the shell, not of the runner, so the test kills it itself.
    kill(left, SIGKILL);
    EXPECT_TRUE(r.finished);
    EXPECT_EQ("hi\n", r.out);
}

TEST(ProgramProcess, OutputWhileRunningAndKilledWhenDropped)
{
    TempDir dir;
    pid_t pid = 0;
    {
        ProgramProcess child;
        ProgramOptions options;
        options.cwd = dir.Path();
        ASSERT_TRUE(child.Start(kShell, {"-c", "echo ready; touch ready; exec sleep 600"}, options));
        pid = child.Pid();
        // Out is read only once the file exists, and echo ran before touch, so "ready\n" is
        // already in the output.
        ASSERT_TRUE(WaitFor([&] { return dir.Exists("ready"); }, 60));
        EXPECT_EQ("ready\n", child.Out());
        // Wait(0) returns false at once while the sleep still runs.
        EXPECT_FALSE(child.Wait(0));
    }
    // Dropping child at the brace sent SIGKILL and reaped it, so the pid now names no process.
    EXPECT_NE(0, kill(pid, 0)) << "killed and reaped";

    ProgramProcess quiet;
    ProgramOptions discard;
    discard.discard_output = true;
    // Output goes to /dev/null, yet Wait still collects the exit status 4 that Result reports.
    ASSERT_TRUE(quiet.Start(kShell, {"-c", "echo lost; exit 4"}, discard));
    ASSERT_TRUE(quiet.Wait(60));
    ProgramResult r = quiet.Result();
    EXPECT_EQ(4, r.status);
    EXPECT_EQ("", r.out);
}

} // namespace
