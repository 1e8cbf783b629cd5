/* zv_agent -i: removal packages "*.zvu", install packages "*.zvp", their
 * special names and the agent event written for each package. */
#include <algorithm>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <csignal>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <zip.h>

#include "agent_runner.h"
#include "build_paths.h"
#include "file_io.h"
#include "temp_dir.h"
#include "zva_core/log_target.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

typedef std::vector<std::pair<std::string, std::string>> Entries;

struct Event {
    int number;
    int severity;
    std::string text;
    int64_t timeMs;
};

/* Severities the installer gives: success is informational, failure a
 * warning. */
enum { SEVERITY_SUCCESS = 0, SEVERITY_FAILURE = 1 };

class PluginPackages : public ::testing::Test {
protected:
    void SetUp() override
    {
        program = box.LinkProgram("bin/zv_agent");
        bin = box.Path("bin");
        box.WriteModule("zv_agent", "return { main = function()\n"
                                    "  print('heartbeat=' .. tostring(dom:Get('zva.HeartbeatNow')))\n"
                                    "  if dom:Get('store.version') then dom:SettingStore('zva_version_new', '1') end\n"
                                    "  return 0 end }\n");
    }

    /* stored: the members' bytes are kept as they are, not compressed. */
    void MakePackage(const std::string &relative, const Entries &entries, bool stored = false)
    {
        int err = 0;
        zip_t *za = zip_open(box.Path(relative).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
        ASSERT_NE(nullptr, za);
        bool added = true;
        for (const auto &e : entries) {
            zip_source_t *src = zip_source_buffer(za, e.second.data(), e.second.size(), 0);
            zip_int64_t index = zip_file_add(za, e.first.c_str(), src, ZIP_FL_OVERWRITE);
            if (index >= 0 && stored)
                added = added && zip_set_file_compression(za, (zip_uint64_t)index, ZIP_CM_STORE, 0) == 0;
            if (index < 0) {
                zip_source_free(src);
                added = false;
            }
        }
        if (!added || zip_close(za) != 0) {
            zip_discard(za);
            FAIL() << "cannot make " << relative;
        }
    }

    AgentRun RunAgent(std::vector<std::string> extra = {"-i"})
    {
        std::vector<std::string> args = {"-w", box.WorkDir(), "-l", box.LuaPath()};
        args.insert(args.end(), extra.begin(), extra.end());
        return box.RunAs(program, "", args);
    }

    /* zv_agent -i while another process holds the unpacking lock for 2 s. */
    AgentRun RunAgentWhileTheLockIsHeld()
    {
        AgentRun run;
        int fd = open(box.Path("bin/.unzip.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        EXPECT_LE(0, fd);
        EXPECT_EQ(0, flock(fd, LOCK_EX));
        std::thread release([fd] {
            sleep(2);
            close(fd);
        });
        run = RunAgent();
        release.join();
        return run;
    }

    /* zv_agent -i with the placement fixture preloaded, env its settings
     * (see placement_fixture.c). */
    qorbtest::ProgramOptions FixtureOptions(const std::vector<std::string> &env) const
    {
        qorbtest::ProgramOptions options;
        options.preload = {qorbtest::BuildDir() + "/tests/libzv_agent_placement_fixture.so"};
        options.env = env;
        return options;
    }

    AgentRun RunAgentWithFixture(const std::vector<std::string> &env)
    {
        const qorbtest::RootSandbox &root = box;
        return root.Run(program, {"-w", box.WorkDir(), "-l", box.LuaPath(), "-i"}, FixtureOptions(env));
    }

    /* zv_agent -i killed just before its placement-th file goes into place. */
    AgentRun RunAgentKilledAtPlacement(int placement)
    {
        return RunAgentWithFixture({"KILL_AT_PLACEMENT=" + std::to_string(placement)});
    }

    /* The staging folders in bin. */
    std::vector<std::string> StagingFolders() const
    {
        std::vector<std::string> found;
        for (const std::string &name : qorbtest::FolderNames(bin))
            if (name.compare(0, 7, ".unzip.") == 0 && name != ".unzip.lock")
                found.push_back(name);
        return found;
    }

    std::vector<Event> Events() const
    {
        std::vector<Event> events;
        sqlite3 *db = nullptr;
        std::string file = box.Path("work/zva_core/zv_agent.db");
        if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_stmt *stmt = nullptr;
            if (sqlite3_prepare_v2(db, "SELECT number, severity, text, time_ms FROM agent_events ORDER BY id", -1,
                                   &stmt, nullptr) == SQLITE_OK) {
                while (sqlite3_step(stmt) == SQLITE_ROW)
                    events.push_back({sqlite3_column_int(stmt, 0), sqlite3_column_int(stmt, 1),
                                      reinterpret_cast<const char *>(sqlite3_column_text(stmt, 2)),
                                      sqlite3_column_int64(stmt, 3)});
                sqlite3_finalize(stmt);
            }
        }
        sqlite3_close(db);
        return events;
    }

    /* "number severity text" of the events after the first skip, sorted
     * (packages are taken in folder-listing order). */
    std::vector<std::string> EventLines(size_t skip = 0) const
    {
        std::vector<std::string> lines;
        std::vector<Event> events = Events();
        for (size_t i = skip; i < events.size(); i++)
            lines.push_back(std::to_string(events[i].number) + " " + std::to_string(events[i].severity) + " " +
                            events[i].text);
        std::sort(lines.begin(), lines.end());
        return lines;
    }

    std::string Text(const std::string &plugin, const std::string &base, const std::string &file) const
    {
        return plugin + "|" + base + "|" + bin + "/" + file;
    }

    AgentSandbox box;
    std::string program;
    std::string bin;
};

TEST_F(PluginPackages, InstallPackagesAreUnpackedAndReported)
{
    MakePackage("bin/Plugin-foo-1.0.zvp", {{"foo/plugin.lua", "return 1"}, {"foo.txt", "foo"}});
    MakePackage("bin/simple.zvp", {{"simple.txt", "s"}});
    MakePackage("bin/Agent-Core-9.zvp", {{"core.txt", "core"}});
    box.Write("bin/junk-bar-2.zvp", "not an archive");

    /* Without -i nothing is touched. */
    AgentRun run = RunAgent({});
    ASSERT_EQ(0, run.status) << run.err;
    EXPECT_EQ("heartbeat=nil\n", run.out);
    EXPECT_TRUE(box.Exists("bin/Plugin-foo-1.0.zvp"));
    EXPECT_TRUE(Events().empty());

    /* The application still runs; the failed package makes the status. */
    int64_t before = ZvaCore::TimeNowMillis();
    run = RunAgent();
    int64_t after = ZvaCore::TimeNowMillis();
    EXPECT_EQ(1, run.status) << run.err;
    EXPECT_THAT(run.err, HasSubstr("Plugin package '" + bin + "/junk-bar-2.zvp' was not installed: cannot open "
                                   "archive '" + bin + "/junk-bar-2.zvp': Not a zip archive\n"));
    EXPECT_EQ("heartbeat=true\n", run.out);
    EXPECT_EQ("return 1", box.Read("bin/foo/plugin.lua"));
    EXPECT_EQ("foo", box.Read("bin/foo.txt"));
    EXPECT_EQ("s", box.Read("bin/simple.txt"));
    EXPECT_FALSE(box.Exists("bin/Plugin-foo-1.0.zvp"));
    EXPECT_TRUE(box.Exists("bin/Plugin-foo-1.0.zvp.done"));
    EXPECT_TRUE(box.Exists("bin/simple.zvp.done"));
    EXPECT_TRUE(box.Exists("bin/junk-bar-2.zvp")) << "a failed package stays for the next start";
    EXPECT_FALSE(box.Exists("bin/Agent-Core-9.zvp")) << "core packages are deleted, not installed";
    EXPECT_FALSE(box.Exists("bin/core.txt"));
    EXPECT_THAT(EventLines(), ElementsAre("5101 0 " + Text("foo", "Plugin-foo-1.0", "Plugin-foo-1.0.zvp"),
                                          "5101 0 " + Text("simple", "simple", "simple.zvp"),
                                          "5102 1 " + Text("bar", "junk-bar-2", "junk-bar-2.zvp")));
    for (const Event &e : Events()) {
        EXPECT_GE(e.timeMs, before);
        EXPECT_LE(e.timeMs, after);
    }

    /* The next start retries only the failed package. */
    run = RunAgent();
    EXPECT_EQ(1, run.status) << run.err;
    EXPECT_THAT(EventLines(3), ElementsAre("5102 1 " + Text("bar", "junk-bar-2", "junk-bar-2.zvp")));
}

TEST_F(PluginPackages, RemovalPackagesDeleteTheFilesTheyList)
{
    box.Write("bin/foo.txt", "foo");
    box.Write("bin/foo/plugin.lua", "return 1");
    box.Write("bin/keep.txt", "keep");
    MakePackage("bin/Plugin-foo-1.0.zvu", {{"foo.txt", ""}, {"foo/plugin.lua", ""}, {"gone.txt", ""}});
    AgentRun run = RunAgent();
    ASSERT_EQ(0, run.status) << run.err;
    EXPECT_EQ("heartbeat=true\n", run.out);
    EXPECT_FALSE(box.Exists("bin/foo.txt"));
    EXPECT_FALSE(box.Exists("bin/foo/plugin.lua"));
    EXPECT_FALSE(box.Exists("bin/gone.txt")) << "nothing is extracted from a removal package";
    EXPECT_EQ("keep", box.Read("bin/keep.txt"));
    EXPECT_FALSE(box.Exists("bin/Plugin-foo-1.0.zvu"));
    EXPECT_THAT(EventLines(), ElementsAre("5105 0 " + Text("foo", "Plugin-foo-1.0", "Plugin-foo-1.0.zvu")));

    box.Write("bin/broken-x.zvu", "not an archive");
    run = RunAgent();
    EXPECT_EQ(1, run.status) << run.err;
    EXPECT_THAT(run.err, HasSubstr("Plugin package '" + bin + "/broken-x.zvu' was not removed: "));
    EXPECT_THAT(EventLines(1), ElementsAre("5106 1 " + Text("x", "broken-x", "broken-x.zvu")));
    EXPECT_TRUE(box.Exists("bin/broken-x.zvu"));
}

/* Entries that would leave the bin folder refuse the whole package: nothing
 * is written or deleted, inside the folder or outside, the package stays and
 * the failure is reported. */
TEST_F(PluginPackages, EntriesLeavingTheBinFolderAreRefused)
{
    box.Write("victim.txt", "victim");
    box.Write("outside/victim.txt", "victim");
    ASSERT_EQ(0, symlink(box.Path("outside").c_str(), box.Path("bin/link").c_str()));
    const std::string escapes[] = {"../victim.txt", "sub/../../victim.txt", box.Path("victim.txt"),
                                   "link/victim.txt"};
    size_t seen = 0;
    for (const std::string &name : escapes) {
        SCOPED_TRACE(name);
        MakePackage("bin/p-evil-1.zvu", {{"good.txt", ""}, {name, ""}});
        MakePackage("bin/p-evil-1.zvp", {{"new.txt", "new"}, {name, "overwritten"}});
        box.Write("bin/good.txt", "good");
        AgentRun run = RunAgent();
        EXPECT_EQ(1, run.status) << run.err;
        EXPECT_THAT(run.err, HasSubstr("Plugin package '" + bin + "/p-evil-1.zvu' was not removed: entry '"));
        EXPECT_THAT(run.err, HasSubstr("Plugin package '" + bin + "/p-evil-1.zvp' was not installed: entry '"));
        EXPECT_EQ("victim", box.Read("victim.txt"));
        EXPECT_EQ("victim", box.Read("outside/victim.txt"));
        EXPECT_TRUE(box.Exists("bin/p-evil-1.zvu"));
        EXPECT_TRUE(box.Exists("bin/p-evil-1.zvp"));
        EXPECT_THAT(EventLines(seen), ElementsAre("5102 1 " + Text("evil", "p-evil-1", "p-evil-1.zvp"),
                                                  "5106 1 " + Text("evil", "p-evil-1", "p-evil-1.zvu")));
        seen = Events().size();
        /* Checked before anything is touched. */
        EXPECT_EQ("good", box.Read("bin/good.txt"));
        EXPECT_FALSE(box.Exists("bin/new.txt"));
    }
}

/* A package is installed whole or not at all: one whose third member is
 * damaged leaves the version installed before exactly as it was, adds
 * nothing, stays for the next start and is reported. */
TEST_F(PluginPackages, DamagedMemberInstallsNothingAndKeepsTheInstalledVersion)
{
    MakePackage("bin/Plugin-foo-1.zvp", {{"a.txt", "a1"}, {"b.txt", "b1"}, {"c.txt", "c1"}});
    AgentRun run = RunAgent();
    ASSERT_EQ(0, run.status) << run.err;
    const std::vector<std::string> installed = qorbtest::FolderNames(bin);

    const std::string third(4096, 'C');
    MakePackage("bin/Plugin-foo-2.zvp",
                {{"a.txt", "a2"}, {"new/b.txt", "b2"}, {"c.txt", third}, {"d.txt", "d2"}}, /*stored=*/true);
    std::string package = box.Read("bin/Plugin-foo-2.zvp");
    size_t at = package.find(third);
    ASSERT_NE(std::string::npos, at);
    package[at + 100] = 'X'; /* the stored bytes no longer match their CRC */
    box.Write("bin/Plugin-foo-2.zvp", package);

    run = RunAgent();
    EXPECT_NE(0, run.status);
    EXPECT_THAT(run.err, HasSubstr("Plugin package '" + bin + "/Plugin-foo-2.zvp' was not installed: entry "
                                   "'c.txt' is damaged: "));
    EXPECT_EQ("heartbeat=true\n", run.out);
    EXPECT_EQ("a1", box.Read("bin/a.txt"));
    EXPECT_EQ("b1", box.Read("bin/b.txt"));
    EXPECT_EQ("c1", box.Read("bin/c.txt"));
    std::vector<std::string> now = qorbtest::FolderNames(bin);
    now.erase(std::remove(now.begin(), now.end(), "Plugin-foo-2.zvp"), now.end());
    EXPECT_EQ(installed, now) << "nothing of the package, and no staging folder, is left";
    EXPECT_THAT(EventLines(1), ElementsAre("5102 1 " + Text("foo", "Plugin-foo-2", "Plugin-foo-2.zvp")));
}

/* Bytes 4-7 of the archive's record signatures, little-endian. */
uint32_t Get32(const std::string &b, size_t at)
{
    return (uint32_t)(uint8_t)b[at] | (uint32_t)(uint8_t)b[at + 1] << 8 | (uint32_t)(uint8_t)b[at + 2] << 16 |
           (uint32_t)(uint8_t)b[at + 3] << 24;
}

void Put32(std::string *b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        (*b)[at + (size_t)i] = (char)(v >> (8 * i));
}

/* Packages that would unpack to more than a member, or the package, may
 * hold, or whose members pack too many times their size, are refused
 * before they fill the disk: nothing is installed, the version before
 * stays, no staging folder is left, the package stays and is reported. */
TEST_F(PluginPackages, OversizedOrOverpackedPackagesInstallNothing)
{
    MakePackage("bin/Plugin-foo-1.zvp", {{"a.txt", "a1"}});
    AgentRun run = RunAgent();
    ASSERT_EQ(0, run.status) << run.err;
    const std::vector<std::string> installed = qorbtest::FolderNames(bin);

    /* 16 MiB of zeros pack to some kilobytes. */
    const std::string zeros(16 * 1024 * 1024, '\0');
    MakePackage("bin/Plugin-foo-2.zvp", {{"a.txt", "a2"}, {"zeros.bin", zeros}});
    run = RunAgent();
    EXPECT_EQ(1, run.status);
    EXPECT_THAT(run.err, HasSubstr("Plugin package '" + bin + "/Plugin-foo-2.zvp' was not installed: entry "
                                   "'zeros.bin' unpacks "));
    EXPECT_THAT(run.err, HasSubstr("more than 200 times their size"));
    EXPECT_EQ("a1", box.Read("bin/a.txt"));
    std::vector<std::string> now = qorbtest::FolderNames(bin);
    now.erase(std::remove(now.begin(), now.end(), "Plugin-foo-2.zvp"), now.end());
    EXPECT_EQ(installed, now) << "nothing of the package, and no staging folder, is left";
    ASSERT_EQ(0, unlink(box.Path("bin/Plugin-foo-2.zvp").c_str()));

    /* A member that says it unpacks to 4 GiB - 16 bytes is refused by what
     * it says, before a byte of it is read. */
    MakePackage("bin/Plugin-foo-3.zvp", {{"a.txt", "a3"}, {"big.bin", "tiny"}}, /*stored=*/true);
    std::string package = box.Read("bin/Plugin-foo-3.zvp");
    int patched = 0;
    for (size_t at = 0; at + 46 <= package.size(); at++) {
        uint32_t sig = Get32(package, at);
        if (sig == 0x04034b50 && package.compare(at + 30, 7, "big.bin") == 0) {
            Put32(&package, at + 22, 0xFFFFFFF0u);
            patched++;
        } else if (sig == 0x02014b50 && package.compare(at + 46, 7, "big.bin") == 0) {
            Put32(&package, at + 24, 0xFFFFFFF0u);
            patched++;
        }
    }
    ASSERT_EQ(2, patched);
    box.Write("bin/Plugin-foo-3.zvp", package);
    run = RunAgent();
    EXPECT_EQ(1, run.status);
    EXPECT_THAT(run.err, HasSubstr("Plugin package '" + bin + "/Plugin-foo-3.zvp' was not installed: entry "
                                   "'big.bin' unpacks to 4294967280 bytes, more than the 536870912 a member "
                                   "may hold"));
    EXPECT_EQ("a1", box.Read("bin/a.txt"));
    now = qorbtest::FolderNames(bin);
    now.erase(std::remove(now.begin(), now.end(), "Plugin-foo-3.zvp"), now.end());
    EXPECT_EQ(installed, now);
    EXPECT_THAT(EventLines(1), ElementsAre("5102 1 " + Text("foo", "Plugin-foo-2", "Plugin-foo-2.zvp"),
                                           "5102 1 " + Text("foo", "Plugin-foo-3", "Plugin-foo-3.zvp")));
}

/* A run killed while unpacking leaves its staging folder; the next install
 * removes it, and a package that fits installs as before. */
TEST_F(PluginPackages, StagingFolderOfAKilledRunIsRemoved)
{
    box.Write("bin/.unzip.Ab12Cd/0", "half written");
    box.Write("bin/.unzip.Ab12Cd/old.0", "moved aside");
    box.Write("bin/.unzip.other/keep.txt", "not a staging folder");
    MakePackage("bin/Plugin-foo-1.zvp", {{"a.txt", "a1"}, {"sub/b.txt", std::string(100000, 'b')}});
    AgentRun run = RunAgent();
    ASSERT_EQ(0, run.status) << run.err;
    EXPECT_FALSE(box.Exists("bin/.unzip.Ab12Cd"));
    EXPECT_EQ("not a staging folder", box.Read("bin/.unzip.other/keep.txt"));
    EXPECT_EQ("a1", box.Read("bin/a.txt"));
    EXPECT_EQ(std::string(100000, 'b'), box.Read("bin/sub/b.txt"));
    EXPECT_THAT(EventLines(), ElementsAre("5101 0 " + Text("foo", "Plugin-foo-1", "Plugin-foo-1.zvp")));
}

/* A run killed between two placements leaves the old version half
 * replaced; the next install, before anything else, puts back every file
 * the killed one replaced and takes away the files it added, even when its
 * own package then fails. */
TEST_F(PluginPackages, InstallKilledBetweenPlacementsIsRolledBackByTheNext)
{
    box.Write("bin/a.txt", "a1");
    box.Write("bin/b.txt", "b1");
    box.Write("bin/keep.txt", "keep");
    const std::vector<std::string> before = qorbtest::FolderNames(bin);
    /* Killed before a file's placement: the file it replaces is already
     * moved aside. */
    const struct {
        int placement;
        const char *a_after_kill;
    } cases[] = {{1, ""}, {2, "a2"}, {3, "a2"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.placement);
        MakePackage("bin/Plugin-foo-2.zvp", {{"a.txt", "a2"}, {"new/sub/c.txt", "c2"}, {"b.txt", "b2"}});
        AgentRun run = RunAgentKilledAtPlacement(c.placement);
        ASSERT_TRUE(run.signaled) << run.status << "\n" << run.err;
        ASSERT_EQ(1u, StagingFolders().size());
        EXPECT_EQ(c.a_after_kill, box.Read("bin/a.txt")) << "the kill left the package half placed";

        box.Write("bin/Plugin-foo-2.zvp", "not an archive");
        run = RunAgent();
        EXPECT_EQ(1, run.status) << run.err;
        EXPECT_EQ("a1", box.Read("bin/a.txt"));
        EXPECT_EQ("b1", box.Read("bin/b.txt"));
        EXPECT_EQ("keep", box.Read("bin/keep.txt"));
        EXPECT_FALSE(box.Exists("bin/new")) << "the folders the killed run made are taken away";
        std::vector<std::string> now = qorbtest::FolderNames(bin);
        now.erase(std::remove(now.begin(), now.end(), "Plugin-foo-2.zvp"), now.end());
        now.erase(std::remove(now.begin(), now.end(), ".unzip.lock"), now.end());
        EXPECT_EQ(before, now);
        ASSERT_EQ(0, unlink(box.Path("bin/Plugin-foo-2.zvp").c_str()));
    }
    /* A removal found beside the cut install acts after its rollback, never
     * to be undone by it. */
    MakePackage("bin/Plugin-foo-2.zvp", {{"a.txt", "a2"}, {"new/sub/c.txt", "c2"}, {"b.txt", "b2"}});
    ASSERT_TRUE(RunAgentKilledAtPlacement(2).signaled);
    ASSERT_EQ(0, unlink(box.Path("bin/Plugin-foo-2.zvp").c_str()));
    MakePackage("bin/Plugin-foo-2.zvu", {{"a.txt", ""}});
    AgentRun run = RunAgent();
    EXPECT_EQ(0, run.status) << run.err;
    EXPECT_FALSE(box.Exists("bin/a.txt"));
    EXPECT_EQ("b1", box.Read("bin/b.txt"));
    EXPECT_TRUE(StagingFolders().empty());
}

/* A staging folder whose journal names a file outside bin is no staging
 * folder of ours: nothing is moved by it, and it stays. */
TEST_F(PluginPackages, StagingJournalLeadingOutsideBinIsNotFollowed)
{
    box.Write("victim.txt", "victim");
    box.Write("bin/.unzip.Xy12Zw/old.0", "planted");
    box.Write("bin/.unzip.Xy12Zw/journal", std::string("K\0" "0\0", 4) + box.Path("victim.txt") + std::string(1, '\0'));
    MakePackage("bin/Plugin-foo-1.zvp", {{"a.txt", "a1"}});
    AgentRun run = RunAgent();
    ASSERT_EQ(0, run.status) << run.err;
    EXPECT_EQ("victim", box.Read("victim.txt"));
    EXPECT_EQ("planted", box.Read("bin/.unzip.Xy12Zw/old.0"));
    EXPECT_EQ("a1", box.Read("bin/a.txt"));
}

/* The staging and lock names are the unpacking's own: a package member
 * under them (a planted journal that would "roll back" through a link in
 * bin, or a file in the lock's place) is refused before anything is
 * written, and nothing in bin or outside it is touched then or later. */
TEST_F(PluginPackages, MembersUnderTheStagingAndLockNamesAreRefused)
{
    box.Write("outside/victim.txt", "victim");
    box.Write("outside/other.txt", "other");
    ASSERT_EQ(0, symlink(box.Path("outside").c_str(), box.Path("bin/link").c_str()));
    box.Write("bin/keep.txt", "keep");
    const std::string journal = std::string("K\0" "1\0" "link/victim.txt\0" "A\0" "0\0" "keep.txt\0"
                                            "A\0" "2\0" "link/other.txt\0", 52);
    const Entries planted[] = {
        {{"a.txt", "a"}, {".unzip.AbCdEf/journal", journal}, {".unzip.AbCdEf/old.1", "planted"}},
        {{"a.txt", "a"}, {".unzip.lock", "mine"}},
        /* the same names in another spelling */
        {{"a.txt", "a"}, {"./.unzip.AbCdEf/journal", journal}, {"./.unzip.AbCdEf/old.1", "planted"}},
        {{"a.txt", "a"}, {"./.unzip.lock", "mine"}},
        {{"a.txt", "a"}, {".//.unzip.lock", "mine"}},
    };
    for (const Entries &entries : planted) {
        SCOPED_TRACE(entries[1].first);
        MakePackage("bin/Plugin-evil-1.zvp", entries);
        AgentRun run = RunAgent();
        EXPECT_EQ(1, run.status) << run.err;
        EXPECT_THAT(run.err, HasSubstr("' takes a name the unpacking keeps for itself"));
        run = RunAgent(); /* the next run finds nothing to roll back */
        EXPECT_EQ(1, run.status) << run.err;
        EXPECT_EQ("victim", box.Read("outside/victim.txt"));
        EXPECT_EQ("other", box.Read("outside/other.txt"));
        EXPECT_EQ("keep", box.Read("bin/keep.txt"));
        EXPECT_FALSE(box.Exists("bin/a.txt"));
        EXPECT_TRUE(StagingFolders().empty());
    }
}

/* A pipe in a journal's place never holds the install: it is told and
 * left, and the package goes in. */
TEST_F(PluginPackages, StagingJournalThatIsAPipeIsToldAndLeft)
{
    ASSERT_EQ(0, mkdir(box.Path("bin/.unzip.Fi56Fo").c_str(), 0700));
    ASSERT_EQ(0, mkfifo(box.Path("bin/.unzip.Fi56Fo/journal").c_str(), 0600));
    MakePackage("bin/Plugin-foo-1.zvp", {{"a.txt", "a1"}});
    qorbtest::ProgramOptions options;
    options.time_limit = 30;
    const qorbtest::RootSandbox &root = box;
    AgentRun run = root.Run(program, {"-w", box.WorkDir(), "-l", box.LuaPath(), "-i"}, options);
    ASSERT_TRUE(run.finished) << "held by the pipe";
    EXPECT_EQ(0, run.status) << run.err;
    EXPECT_THAT(run.err, HasSubstr("the staging folder '" + bin + "/.unzip.Fi56Fo' is left alone: its journal is "
                                   "no plain file of a journal's size"));
    EXPECT_EQ("a1", box.Read("bin/a.txt"));
}

/* A journal found in bin is acted on only where its paths stay below bin
 * without a link: one that leads through a link is left alone, and said. */
TEST_F(PluginPackages, StagingJournalThroughALinkIsLeftAloneAndTold)
{
    box.Write("outside/victim.txt", "victim");
    ASSERT_EQ(0, symlink(box.Path("outside").c_str(), box.Path("bin/link").c_str()));
    box.Write("bin/.unzip.Qw12Er/old.0", "planted");
    box.Write("bin/.unzip.Qw12Er/journal", std::string("K\0" "0\0" "link/victim.txt\0", 20));
    MakePackage("bin/Plugin-foo-1.zvp", {{"a.txt", "a1"}});
    AgentRun run = RunAgent();
    ASSERT_EQ(0, run.status) << run.err;
    EXPECT_THAT(run.err, HasSubstr("the staging folder '" + bin + "/.unzip.Qw12Er' is left alone: its journal names "
                                   "'link/victim.txt', which leads through a link or out of the folder"));
    EXPECT_EQ("victim", box.Read("outside/victim.txt"));
    EXPECT_EQ("planted", box.Read("bin/.unzip.Qw12Er/old.0"));
    EXPECT_EQ("a1", box.Read("bin/a.txt"));
}

/* A file moved aside is never removed before it is back: while its folder
 * is gone, the staging folder keeps it and says so; once the folder is
 * there again, the next run puts it back. */
TEST_F(PluginPackages, FileMovedAsideStaysUntilItCanGoBack)
{
    box.Write("bin/.unzip.Gh56Jk/old.0", "only copy");
    box.Write("bin/.unzip.Gh56Jk/journal", std::string("K\0" "0\0" "gone/x.txt\0", 15));
    AgentRun run = RunAgent();
    EXPECT_EQ(0, run.status) << run.err;
    EXPECT_THAT(run.err, HasSubstr("'gone/x.txt' cannot be put back: No such file or directory"));
    EXPECT_EQ("only copy", box.Read("bin/.unzip.Gh56Jk/old.0"));
    ASSERT_EQ(0, mkdir(box.Path("bin/gone").c_str(), 0755));
    run = RunAgent();
    EXPECT_EQ(0, run.status) << run.err;
    EXPECT_EQ("only copy", box.Read("bin/gone/x.txt"));
    EXPECT_TRUE(StagingFolders().empty());
}

/* A kill after a symbolic link (a library's version link) was moved aside
 * for a package's file: the next run puts the link back and removes the
 * staging folder, also when it reaches bin by another spelling (through a
 * link to it), and so does a journal of absolute paths written under the
 * other spelling. */
TEST_F(PluginPackages, KilledInstallPutsBackLinksUnderAnySpellingOfBin)
{
    ASSERT_EQ(0, symlink(bin.c_str(), box.Path("binlink").c_str()));
    for (const char *spelling : {"bin", "binlink"}) {
        SCOPED_TRACE(spelling);
        box.Write("bin/libx.so.1", "lib1");
        ASSERT_EQ(0, symlink("libx.so.1", box.Path("bin/libx.so").c_str()));
        box.Write("bin/a.txt", "a1");
        MakePackage("bin/Plugin-foo-2.zvp", {{"libx.so", "lib2"}, {"a.txt", "a2"}});
        AgentRun run = RunAgentKilledAtPlacement(2);
        ASSERT_TRUE(run.signaled) << run.status << "\n" << run.err;
        ASSERT_EQ(1u, StagingFolders().size());
        box.Write("bin/Plugin-foo-2.zvp", "not an archive");
        run = box.RunAs(box.Path(std::string(spelling) + "/zv_agent"), "",
                        {"-w", box.WorkDir(), "-l", box.LuaPath(), "-i"});
        EXPECT_EQ(1, run.status) << run.err;
        EXPECT_THAT(run.err, Not(HasSubstr("left alone")));
        char target[64] = {0};
        EXPECT_EQ(9, readlink(box.Path("bin/libx.so").c_str(), target, sizeof target - 1));
        EXPECT_STREQ("libx.so.1", target);
        EXPECT_EQ("a1", box.Read("bin/a.txt"));
        EXPECT_TRUE(StagingFolders().empty());
        ASSERT_EQ(0, unlink(box.Path("bin/Plugin-foo-2.zvp").c_str()));
        ASSERT_EQ(0, unlink(box.Path("bin/libx.so").c_str()));
    }
    /* An earlier version's journal: absolute paths through the link. */
    box.Write("bin/a.txt", "a2");
    box.Write("bin/.unzip.Zx34Cv/old.0", "a1");
    box.Write("bin/.unzip.Zx34Cv/journal", std::string("K\0" "0\0", 4) + box.Path("binlink/a.txt") + '\0');
    AgentRun run = RunAgent();
    EXPECT_EQ(0, run.status) << run.err;
    EXPECT_EQ("a1", box.Read("bin/a.txt"));
    EXPECT_TRUE(StagingFolders().empty());
}

/* Two installs into one bin take turns: while one holds the lock, the other
 * installs nothing, says why, and leaves the package for the next start. */
TEST_F(PluginPackages, InstallWhileAnotherRunsWaitsForIt)
{
    box.Write("bin/a.txt", "a1");
    MakePackage("bin/Plugin-foo-2.zvp", {{"a.txt", "a2"}});
    AgentRun run = RunAgentWhileTheLockIsHeld();
    EXPECT_EQ(0, run.status) << run.err;
    EXPECT_THAT(run.err, HasSubstr("waiting up to 60 s for another unpacking into '" + bin + "' to end"));
    EXPECT_EQ("a2", box.Read("bin/a.txt"));
}

/* An install that fails after placing files, while another process
 * renames its own files over the same names (as zvc writes its output):
 * the undo never puts the old file back over the other's, nor removes the
 * other's at a name the install added; the other's files survive byte for
 * byte and the run names them.  The same holds for the rollback of a run
 * killed there. */
TEST_F(PluginPackages, UndoNeverReplacesOrRemovesAnotherWritersFile)
{
    const struct {
        const char *name;
        std::vector<std::string> env; /* OTHER_WRITES is added */
        std::vector<std::string> written;
        bool killed;
    } cases[] = {
        /* Between a.txt moved aside and the new one placed: placing it fails. */
        {"written while moved aside", {"WRITE_AT_PLACEMENT=1"}, {"a.txt"}, false},
        /* Over the placed a.txt (replaced) and b.txt (added), then c.txt fails. */
        {"written over placed files", {"WRITE_AT_PLACEMENT=3", "FAIL_AT_PLACEMENT=3"}, {"a.txt", "b.txt"}, false},
        {"written over placed files, then killed", {"WRITE_AT_PLACEMENT=3", "KILL_AT_PLACEMENT=4"},
         {"a.txt", "b.txt"}, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        box.Write("bin/a.txt", "a1");
        std::string writes;
        for (const std::string &name : c.written) {
            box.Write("other/" + name, "other's " + name + std::string(1, '\0') + "\xff");
            writes += (writes.empty() ? "" : ":") + box.Path("other/" + name) + "=" + box.Path("bin/" + name);
        }
        MakePackage("bin/Plugin-foo-2.zvp", {{"a.txt", "a2"}, {"b.txt", "b2"}, {"c.txt", "c2"}, {"d.txt", "d2"}});
        std::vector<std::string> env = c.env;
        env.push_back("OTHER_WRITES=" + writes);
        AgentRun run = RunAgentWithFixture(env);
        if (c.killed) {
            ASSERT_TRUE(run.signaled) << run.status << "\n" << run.err;
            ASSERT_EQ(0, unlink(box.Path("bin/Plugin-foo-2.zvp").c_str()));
            run = RunAgent();
            EXPECT_EQ(0, run.status) << run.err;
        } else {
            EXPECT_EQ(1, run.status) << run.err;
            EXPECT_THAT(run.err, HasSubstr("Plugin package '" + bin + "/Plugin-foo-2.zvp' was not installed: "));
            ASSERT_EQ(0, unlink(box.Path("bin/Plugin-foo-2.zvp").c_str()));
        }
        for (const std::string &name : c.written) {
            EXPECT_EQ("other's " + name + std::string(1, '\0') + "\xff", box.Read("bin/" + name));
            EXPECT_THAT(run.err, HasSubstr("'" + name + "' was written by another process meanwhile: it is left as "
                                           "it stands"));
        }
        if (c.written.size() == 1) {
            EXPECT_FALSE(box.Exists("bin/b.txt"));
        }
        EXPECT_FALSE(box.Exists("bin/c.txt"));
        EXPECT_FALSE(box.Exists("bin/d.txt"));
        EXPECT_TRUE(StagingFolders().empty());
        for (const char *name : {"a.txt", "b.txt"})
            unlink(box.Path(std::string("bin/") + name).c_str());
    }
    /* Unwritten, the undo puts the old file back and takes the new away. */
    box.Write("bin/a.txt", "a1");
    MakePackage("bin/Plugin-foo-2.zvp", {{"a.txt", "a2"}, {"b.txt", "b2"}, {"c.txt", "c2"}});
    AgentRun run = RunAgentWithFixture({"FAIL_AT_PLACEMENT=3"});
    EXPECT_EQ(1, run.status) << run.err;
    EXPECT_THAT(run.err, HasSubstr("cannot put '" + bin + "/c.txt' in place: Input/output error"));
    EXPECT_THAT(run.err, Not(HasSubstr("another process")));
    EXPECT_EQ("a1", box.Read("bin/a.txt"));
    EXPECT_FALSE(box.Exists("bin/b.txt"));
    EXPECT_TRUE(StagingFolders().empty());
    ASSERT_EQ(0, unlink(box.Path("bin/Plugin-foo-2.zvp").c_str()));
    /* A package naming one file twice moves its own first copy aside and
     * back: that copy is still the install's, and the old file returns. */
    MakePackage("bin/Plugin-foo-2.zvp", {{"a.txt", "a2"}, {"./a.txt", "a3"}, {"c.txt", "c2"}});
    run = RunAgentWithFixture({"FAIL_AT_PLACEMENT=3"});
    EXPECT_EQ(1, run.status) << run.err;
    EXPECT_THAT(run.err, Not(HasSubstr("another process")));
    EXPECT_EQ("a1", box.Read("bin/a.txt"));
    EXPECT_TRUE(StagingFolders().empty());
}

/* What the undo cannot tell from the file it placed, or cannot take away
 * without risking another's file, stays where it is and is named: a file
 * written in place over the placed one (the same inode), and any placed
 * file where the file system has no rename that refuses to replace. */
TEST_F(PluginPackages, UndoLeavesWhatItCannotTellOrMoveSafelyAndNamesIt)
{
    const struct {
        const char *name;
        std::vector<std::string> env;
        std::string a;    /* bin/a.txt after the failed install */
        std::string told; /* in what the run says */
        bool stagingKept;
    } cases[] = {
        {"written in place", {"INPLACE_AT_PLACEMENT=3", "INPLACE_PATH=" + bin + "/a.txt", "FAIL_AT_PLACEMENT=3"},
         "written in place", "'a.txt' was written by another process meanwhile: it is left as it stands", false},
        {"no no-replace rename", {"RENAMEAT2_EINVAL=1", "FAIL_AT_PLACEMENT=2"}, "a2",
         "'a.txt' is left as placed: this file system cannot move it aside without risking another process's "
         "file at that name",
         true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        box.Write("bin/a.txt", "a1");
        MakePackage("bin/Plugin-foo-2.zvp", {{"a.txt", "a2"}, {"b.txt", "b2"}, {"c.txt", "c2"}});
        AgentRun run = RunAgentWithFixture(c.env);
        EXPECT_EQ(1, run.status) << run.err;
        EXPECT_THAT(run.err, HasSubstr("Plugin package '" + bin + "/Plugin-foo-2.zvp' was not installed: "));
        EXPECT_THAT(run.err, HasSubstr(c.told));
        EXPECT_EQ(c.a, box.Read("bin/a.txt"));
        EXPECT_FALSE(box.Exists("bin/b.txt"));
        EXPECT_FALSE(box.Exists("bin/c.txt"));
        EXPECT_EQ(c.stagingKept, !StagingFolders().empty());
        ASSERT_EQ(0, unlink(box.Path("bin/Plugin-foo-2.zvp").c_str()));
        for (const std::string &name : StagingFolders())
            qorbtest::RemoveTree(box.Path("bin/" + name));
    }
}

/* A stop asked by any of the stop signals during a package's work lets
 * the package end whole or rolled back; a failure meanwhile is still told,
 * with its event, and the run ends non-zero. */
TEST_F(PluginPackages, StopDuringAPackagesWorkNeitherCutsItNorHidesItsFailure)
{
    const struct {
        int sig;
        bool fail;
    } cases[] = {{SIGTERM, true}, {SIGINT, true}, {SIGTERM, false}, {SIGINT, false}, {SIGHUP, false},
                 {SIGQUIT, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.sig) + (c.fail ? " then a failure" : ""));
        box.Write("bin/a.txt", "a1");
        unlink(box.Path("bin/b.txt").c_str());
        MakePackage("bin/Plugin-foo-2.zvp", {{"a.txt", "a2"}, {"b.txt", "b2"}});
        std::vector<std::string> env = {"STOP_AT_PLACEMENT=1", "STOP_SIGNAL=" + std::to_string(c.sig)};
        if (c.fail)
            env.push_back("FAIL_AT_PLACEMENT=2");
        size_t before = Events().size();
        AgentRun run = RunAgentWithFixture(env);
        ASSERT_FALSE(run.signaled) << run.status << "\n" << run.err;
        EXPECT_TRUE(StagingFolders().empty());
        if (c.fail) {
            EXPECT_EQ(1, run.status) << run.err;
            EXPECT_THAT(run.err, HasSubstr("Plugin package '" + bin + "/Plugin-foo-2.zvp' was not installed: cannot "
                                           "put '" + bin + "/b.txt' in place: Input/output error"));
            EXPECT_EQ("a1", box.Read("bin/a.txt"));
            EXPECT_FALSE(box.Exists("bin/b.txt"));
            EXPECT_THAT(EventLines(before), ElementsAre("5102 1 " + Text("foo", "Plugin-foo-2", "Plugin-foo-2.zvp")));
            ASSERT_EQ(0, unlink(box.Path("bin/Plugin-foo-2.zvp").c_str()));
        } else {
            EXPECT_EQ(0, run.status) << run.err;
            EXPECT_EQ("a2", box.Read("bin/a.txt"));
            EXPECT_EQ("b2", box.Read("bin/b.txt"));
            EXPECT_FALSE(box.Exists("bin/Plugin-foo-2.zvp"));
        }
    }
}

/* The unpacking lock is this user's or root's own plain file: another
 * user's object at its name, held or not, is set aside and never waited
 * on; this user's own that others could write or that is a link is
 * refused at once, naming it. */
TEST_F(PluginPackages, UnpackingLockOfAnotherUserIsSetAsideAndAnOddOneRefused)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "giving a file to another user needs root";
    const struct {
        const char *name;
        bool link;
        uid_t owner;
        mode_t mode;
        bool held;
        std::string refused; /* empty: installed */
    } cases[] = {
        {"another's file, held", false, 65534, 0600, true, ""},
        {"another's file", false, 65534, 0644, false, ""},
        {"another's link", true, 65534, 0, false, ""},
        {"own file others may write", false, 0, 0666, false, "is no plain file of one link that only its owner "
                                                             "may write: refused"},
        {"own link", true, 0, 0, false, "Too many levels of symbolic links"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string lock = box.Path("bin/.unzip.lock");
        unlink(lock.c_str());
        int fd = -1;
        if (c.link) {
            ASSERT_EQ(0, symlink(box.Path("outside").c_str(), lock.c_str()));
            ASSERT_EQ(0, lchown(lock.c_str(), c.owner, c.owner));
        } else {
            fd = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            ASSERT_LE(0, fd);
            ASSERT_EQ(0, fchown(fd, c.owner, c.owner));
            ASSERT_EQ(0, fchmod(fd, c.mode));
            if (c.held) {
                ASSERT_EQ(0, flock(fd, LOCK_EX));
            }
        }
        MakePackage("bin/Plugin-foo-1.zvp", {{"a.txt", "a"}});
        AgentRun run = RunAgent();
        if (fd >= 0)
            close(fd);
        EXPECT_THAT(run.err, Not(HasSubstr("waiting up to")));
        EXPECT_FALSE(box.Exists("outside"));
        if (c.refused.empty()) {
            EXPECT_EQ(0, run.status) << run.err;
            EXPECT_EQ("a", box.Read("bin/a.txt"));
            struct stat st;
            ASSERT_EQ(0, lstat(lock.c_str(), &st));
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(geteuid(), st.st_uid);
        } else {
            EXPECT_EQ(1, run.status) << run.err;
            EXPECT_THAT(run.err, HasSubstr("'" + bin + "/.unzip.lock"));
            EXPECT_THAT(run.err, HasSubstr(c.refused));
            EXPECT_FALSE(box.Exists("bin/a.txt"));
            ASSERT_EQ(0, unlink(box.Path("bin/Plugin-foo-1.zvp").c_str()));
        }
        unlink(box.Path("bin/a.txt").c_str());
        for (const std::string &name : qorbtest::FolderNames(bin))
            EXPECT_NE(0u, name.rfind(".unzip.lock.", 0)) << name;
    }
}

/* An undo killed right after it parked the file at a placed name in the
 * staging folder: the next start's rollback removes the run's own copy,
 * puts another's back where its name is free, and else names it once and
 * sets the staging folder aside with it. */
TEST_F(PluginPackages, UndoKilledAfterParkingAFileIsFinishedByTheNextStart)
{
    const struct {
        const char *name;
        bool written;    /* another's file was renamed over a.txt before the park */
        bool takenAgain; /* and yet another file is at a.txt before the next start */
        std::string a;   /* bin/a.txt at the end */
        std::string told;
    } cases[] = {
        {"the run's own copy", false, false, "a1", ""},
        {"another's file", true, false, "other's", "'a.txt' was written by another process while an undo was cut: "
                                                   "it is put back"},
        {"another's file, name taken again", true, true, "third",
         "it is kept as 'out.0' in the staging folder"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        box.Write("bin/a.txt", "a1");
        box.Write("other/a.txt", "other's");
        MakePackage("bin/Plugin-foo-2.zvp", {{"a.txt", "a2"}, {"b.txt", "b2"}});
        std::vector<std::string> env = {"FAIL_AT_PLACEMENT=2", "KILL_AT_PARK=1"};
        if (c.written) {
            env.push_back("WRITE_AT_PARK=1");
            env.push_back("OTHER_WRITES=" + box.Path("other/a.txt") + "=" + box.Path("bin/a.txt"));
        }
        AgentRun run = RunAgentWithFixture(env);
        ASSERT_TRUE(run.signaled) << run.status << "\n" << run.err;
        ASSERT_EQ(0, unlink(box.Path("bin/Plugin-foo-2.zvp").c_str()));
        if (c.takenAgain)
            box.Write("bin/a.txt", "third");
        run = RunAgent();
        EXPECT_EQ(0, run.status) << run.err;
        if (!c.told.empty()) {
            EXPECT_THAT(run.err, HasSubstr(c.told));
        }
        EXPECT_EQ(c.a, box.Read("bin/a.txt"));
        EXPECT_FALSE(box.Exists("bin/b.txt"));
        EXPECT_TRUE(StagingFolders().size() == (c.takenAgain ? 1u : 0u));
        /* Told once: a later start says nothing of it. */
        run = RunAgent();
        EXPECT_EQ(0, run.status) << run.err;
        EXPECT_THAT(run.err, Not(HasSubstr("staging folder")));
        if (c.takenAgain) {
            ASSERT_EQ(1u, StagingFolders().size());
            std::string kept = StagingFolders()[0];
            EXPECT_EQ(".kept", kept.substr(kept.size() - 5));
            EXPECT_EQ("other's", box.Read("bin/" + kept + "/out.0"));
            qorbtest::RemoveTree(box.Path("bin/" + kept));
        }
        unlink(box.Path("bin/a.txt").c_str());
    }
}

/* Where openat2 is missing (kernels before 5.6, a sandbox's filter), the
 * folders below bin are walked one at a time: a package with subfolders
 * installs whole, one that cannot go in whole leaves bin as it was, and a
 * link on the way is still refused. */
TEST_F(PluginPackages, InstallsWithoutOpenat2)
{
    const std::vector<std::string> env = {"OPENAT2_ENOSYS=1"};
    box.Write("bin/a.txt", "a1");
    box.Write("bin/sub/c.txt", "c1");
    MakePackage("bin/Plugin-foo-2.zvp",
                {{"a.txt", "a2"}, {"new/deep/b.txt", "b2"}, {"sub/c.txt", "c2"}, {"./sub/more/d.txt", "d2"}});
    AgentRun run = RunAgentWithFixture(env);
    EXPECT_EQ(0, run.status) << run.err;
    EXPECT_EQ("a2", box.Read("bin/a.txt"));
    EXPECT_EQ("b2", box.Read("bin/new/deep/b.txt"));
    EXPECT_EQ("c2", box.Read("bin/sub/c.txt"));
    EXPECT_EQ("d2", box.Read("bin/sub/more/d.txt"));
    EXPECT_TRUE(StagingFolders().empty());

    ASSERT_EQ(0, mkdir(box.Path("bin/in-the-way").c_str(), 0755));
    ASSERT_EQ(0, symlink("sub", box.Path("bin/sublink").c_str()));
    const struct {
        Entries entries;
        const char *message;
    } refused[] = {
        {{{"a.txt", "a3"}, {"new/deep/b.txt", "b3"}, {"newer/e.txt", "e3"}, {"in-the-way", "x"}},
         "/in-the-way' is a folder"},
        {{{"a.txt", "a3"}, {"newer/e.txt", "e3"}, {"sublink/c.txt", "c3"}},
         "/sublink' is no folder reached without a link"},
    };
    for (const auto &r : refused) {
        SCOPED_TRACE(r.message);
        const std::vector<std::string> before = qorbtest::FolderNames(bin);
        MakePackage("bin/Plugin-foo-3.zvp", r.entries);
        run = RunAgentWithFixture(env);
        EXPECT_EQ(1, run.status) << run.err;
        EXPECT_THAT(run.err, HasSubstr(r.message));
        EXPECT_THAT(run.err, Not(HasSubstr("cannot be put back")));
        EXPECT_EQ("a2", box.Read("bin/a.txt"));
        EXPECT_EQ("b2", box.Read("bin/new/deep/b.txt"));
        EXPECT_EQ("c2", box.Read("bin/sub/c.txt"));
        ASSERT_EQ(0, unlink(box.Path("bin/Plugin-foo-3.zvp").c_str()));
        std::vector<std::string> after = qorbtest::FolderNames(bin);
        EXPECT_EQ(before, after) << "a staging folder or a new file is left";
    }
}

/* A stop (SIGTERM) while the pass waits for another unpacking ends the
 * wait at once, for all packages: the run ends, and no package is
 * installed or removed after the stop even though the lock was let go
 * meanwhile; the packages stay for the next start, which does them. */
TEST_F(PluginPackages, StopDuringTheLockWaitEndsThePass)
{
    box.Write("bin/gone.txt", "gone");
    MakePackage("bin/Plugin-rm-1.zvu", {{"gone.txt", ""}});
    for (int i = 1; i <= 4; i++)
        MakePackage("bin/Plugin-p" + std::to_string(i) + "-1.zvp", {{"p" + std::to_string(i) + ".txt", "p"}});
    int fd = open(box.Path("bin/.unzip.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_LE(0, fd);
    ASSERT_EQ(0, flock(fd, LOCK_EX));
    qorbtest::ProgramProcess agent;
    const qorbtest::RootSandbox &root = box;
    ASSERT_TRUE(root.Start(&agent, program, {"-w", box.WorkDir(), "-l", box.LuaPath(), "-i"})) << agent.Error();
    for (int i = 0; i < 300 && agent.Err().find("waiting up to") == std::string::npos; i++)
        usleep(100 * 1000);
    ASSERT_THAT(agent.Err(), HasSubstr("waiting up to 60 s for another unpacking into '" + bin + "' to end"));
    ASSERT_EQ(0, kill(agent.Pid(), SIGTERM));
    close(fd); /* the lock is free again: still nothing is done */
    ASSERT_TRUE(agent.Wait(30)) << "the stop did not end the wait";
    AgentRun run = agent.Result();
    EXPECT_EQ(0, run.status) << run.err;
    EXPECT_THAT(run.err, HasSubstr("A stop was asked: plugin packages not yet done in '" + bin +
                                   "' are left for the next start"));
    EXPECT_THAT(run.err, Not(HasSubstr("was not installed")));
    EXPECT_EQ("gone", box.Read("bin/gone.txt"));
    for (int i = 1; i <= 4; i++) {
        EXPECT_FALSE(box.Exists("bin/p" + std::to_string(i) + ".txt"));
        EXPECT_TRUE(box.Exists("bin/Plugin-p" + std::to_string(i) + "-1.zvp"));
    }
    EXPECT_TRUE(Events().empty());

    run = RunAgent();
    EXPECT_EQ(0, run.status) << run.err;
    EXPECT_FALSE(box.Exists("bin/gone.txt"));
    for (int i = 1; i <= 4; i++)
        EXPECT_EQ("p", box.Read("bin/p" + std::to_string(i) + ".txt"));
}

/* A removal that names a file where bin holds a folder cannot be done as
 * the package stands: it is told once, with its event, and set aside, so
 * that later starts do not fail for it. */
TEST_F(PluginPackages, RemovalRefusedForAFolderIsToldOnceAndSetAside)
{
    box.Write("bin/a.txt", "a");
    box.Write("bin/sub/b.txt", "b");
    /* Earlier ones set aside, a file and a folder, are kept. */
    box.Write("bin/Plugin-foo-1.zvu.refused", "earlier");
    box.Write("bin/Plugin-foo-1.zvu.refused.1/x", "x");
    MakePackage("bin/Plugin-foo-1.zvu", {{"a.txt", ""}, {"sub", ""}});
    AgentRun run = RunAgent();
    EXPECT_EQ(1, run.status) << run.err;
    EXPECT_THAT(run.err, HasSubstr("Plugin package '" + bin + "/Plugin-foo-1.zvu' was not removed: '" + bin +
                                   "/sub' is a folder: nothing was removed; the package is set aside as '" + bin +
                                   "/Plugin-foo-1.zvu.refused.2'"));
    EXPECT_EQ("a", box.Read("bin/a.txt"));
    EXPECT_FALSE(box.Exists("bin/Plugin-foo-1.zvu"));
    EXPECT_EQ("earlier", box.Read("bin/Plugin-foo-1.zvu.refused"));
    EXPECT_EQ("x", box.Read("bin/Plugin-foo-1.zvu.refused.1/x"));
    EXPECT_TRUE(box.Exists("bin/Plugin-foo-1.zvu.refused.2"));
    EXPECT_THAT(EventLines(), ElementsAre("5106 1 " + Text("foo", "Plugin-foo-1", "Plugin-foo-1.zvu")));
    run = RunAgent();
    EXPECT_EQ(0, run.status) << run.err;
    EXPECT_EQ(1u, Events().size());
}

/* A cut install found while another run holds the lock is rolled back
 * once the lock is had, before the new install acts, and never after it
 * over the newer files. */
TEST_F(PluginPackages, CutInstallFoundDuringAnotherRunIsRolledBackBeforeTheNextActs)
{
    box.Write("bin/a.txt", "a1");
    box.Write("bin/b.txt", "b1");
    MakePackage("bin/Plugin-foo-2.zvp", {{"a.txt", "a2"}, {"b.txt", "b2"}});
    ASSERT_TRUE(RunAgentKilledAtPlacement(2).signaled);
    ASSERT_EQ(1u, StagingFolders().size());
    ASSERT_EQ(0, unlink(box.Path("bin/Plugin-foo-2.zvp").c_str()));
    MakePackage("bin/Plugin-foo-3.zvp", {{"a.txt", "a3"}});
    AgentRun run = RunAgentWhileTheLockIsHeld();
    EXPECT_EQ(0, run.status) << run.err;
    EXPECT_EQ("a3", box.Read("bin/a.txt"));
    EXPECT_EQ("b1", box.Read("bin/b.txt"));
    EXPECT_TRUE(StagingFolders().empty()) << "no journal is left to undo the new install later";
    run = RunAgent();
    EXPECT_EQ(0, run.status) << run.err;
    EXPECT_EQ("a3", box.Read("bin/a.txt"));
}

/* The bounds hold for the package as a whole: many small members of zeros,
 * or very many members, are refused before anything is placed. */
TEST_F(PluginPackages, PackagesTooLargeAsAWholeInstallNothing)
{
    const std::string mib(1024 * 1024, '\0');
    const struct {
        size_t members;
        const std::string *data;
        const char *message;
    } cases[] = {
        {40, &mib, "the package unpacks "},
        {20000, nullptr, "the package holds 20000 members, more than the 10000 it may hold"},
    };
    const std::string none;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.members);
        Entries entries;
        for (size_t i = 0; i < c.members; i++)
            entries.push_back({"m/" + std::to_string(i), c.data ? *c.data : none});
        MakePackage("bin/Plugin-big-1.zvp", entries);
        AgentRun run = RunAgent();
        EXPECT_EQ(1, run.status);
        EXPECT_THAT(run.err, HasSubstr("Plugin package '" + bin + "/Plugin-big-1.zvp' was not installed: " +
                                       c.message));
        EXPECT_FALSE(box.Exists("bin/m"));
        EXPECT_TRUE(StagingFolders().empty());
        ASSERT_EQ(0, unlink(box.Path("bin/Plugin-big-1.zvp").c_str()));
    }
}

TEST_F(PluginPackages, RelayVariantsExcludeEachOther)
{
    MakePackage("bin/a-relay-1.zvp", {{"relay.txt", "r"}});
    MakePackage("bin/b-EdgeRelay-1.zvp", {{"edge.txt", "e"}});
    AgentRun run = RunAgent();
    ASSERT_EQ(0, run.status) << run.err;
    EXPECT_FALSE(box.Exists("bin/a-relay-1.zvp"));
    EXPECT_FALSE(box.Exists("bin/b-EdgeRelay-1.zvp"));
    EXPECT_FALSE(box.Exists("bin/relay.txt"));
    EXPECT_FALSE(box.Exists("bin/edge.txt"));
    EXPECT_TRUE(Events().empty());
    EXPECT_EQ("heartbeat=nil\n", run.out);
    EXPECT_THAT(box.Read("work/zv_agent.log"),
                HasSubstr("Deleting " + bin + "/b-EdgeRelay-1.zvp and " + bin + "/a-relay-1.zvp"));
}

TEST_F(PluginPackages, RelayPackageLeavesStaleExtensionArchivesOfTheOtherVariant)
{
    struct Case {
        const char *package;
        const char *gone;
        const char *kept;
    };
    const Case cases[] = {{"bin/p-edgerelay-1.zvp", "ext/relay.zve", "ext/erelay.zve"},
                          {"bin/p-Relay-1.zvp", "ext/erelay.zve", "ext/relay.zve"}};
    box.Write("ext/.keep", "");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.package);
        MakePackage("ext/relay.zve", {{"r.lua", "return 1"}});
        MakePackage("ext/erelay.zve", {{"e.lua", "return 1"}});
        MakePackage(c.package, {{"x.txt", "x"}});
        AgentRun run = RunAgent({"-i", "-e", box.Path("ext")});
        ASSERT_EQ(0, run.status) << run.err;
        EXPECT_FALSE(box.Exists(c.gone));
        EXPECT_TRUE(box.Exists(c.kept));
        EXPECT_TRUE(box.Exists(std::string(c.package) + ".done"));
        EXPECT_THAT(box.Read("work/zv_agent.log"), HasSubstr("Deleting " + box.Path(c.gone)));
    }
}

TEST_F(PluginPackages, RelayIsNotInstalledOverANewVersion)
{
    AgentRun run = RunAgent({"-d", "store.version=1"});
    ASSERT_EQ(0, run.status) << run.err;
    MakePackage("bin/p-relay-1.zvp", {{"relay.txt", "r"}});
    run = RunAgent();
    ASSERT_EQ(0, run.status) << run.err;
    EXPECT_FALSE(box.Exists("bin/p-relay-1.zvp"));
    EXPECT_FALSE(box.Exists("bin/relay.txt"));
    EXPECT_TRUE(Events().empty());
}

TEST_F(PluginPackages, VirtualPlatformPluginNeedsItsMarkerFile)
{
    MakePackage("bin/p-VMWARE-1.zvp", {{"vm.txt", "vm"}});
    MakePackage("bin/p-vmware-2.zvp", {{"vm2.txt", "vm2"}});
    AgentRun run = RunAgent();
    ASSERT_EQ(0, run.status) << run.err;
    EXPECT_FALSE(box.Exists("bin/p-VMWARE-1.zvp"));
    EXPECT_FALSE(box.Exists("bin/vm.txt"));
    EXPECT_EQ("vm2", box.Read("bin/vm2.txt")) << "only the exact name is the virtual-platform plugin";
    EXPECT_THAT(EventLines(), ElementsAre("5101 0 " + Text("vmware", "p-vmware-2", "p-vmware-2.zvp")));
    EXPECT_THAT(box.Read("work/zv_agent.log"), HasSubstr("Skip to install vmware plugin in agent mode."));

    box.Write("etc/zvva-bld", "");
    MakePackage("bin/p-VMWARE-1.zvp", {{"vm.txt", "vm"}});
    run = RunAgent();
    EXPECT_EQ("vm", box.Read("bin/vm.txt"));
    EXPECT_THAT(EventLines(1), ElementsAre("5101 0 " + Text("VMWARE", "p-VMWARE-1", "p-VMWARE-1.zvp")));
}

} // namespace
