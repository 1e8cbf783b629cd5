/* The agent core's system services: unzip, pid files, process execution,
 * file securing and the crash handler. */
#include <algorithm>
#include <csignal>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zip.h>

#include "file_io.h"
#include "temp_dir.h"
#include "zva_core/crash_handler.h"
#include "zva_core/file_secure.h"
#include "zva_core/pid_file.h"
#include "zva_core/process.h"
#include "zva_core/unzip.h"

using qorbtest::Exists;
using qorbtest::TempDir;

using ::testing::HasSubstr;

namespace {

/* stored: the files' bytes are kept as they are, not compressed. */
static void MakeArchive(const std::string &path, const std::vector<std::pair<std::string, std::string>> &entries,
                        bool stored = false)
{
    // zip_open with ZIP_TRUNCATE empties an existing archive, so a reused name such as p.zip
    // starts with no entries. An ASSERT failing inside this void helper leaves only the helper,
    // not the calling test.
    int err = 0;
    zip_t *za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    ASSERT_NE(nullptr, za);
    for (const auto &e : entries) {
        // A name ending in '/' becomes a folder entry, whose content string is ignored; the empty
        // check keeps back() off an empty name.
        if (!e.first.empty() && e.first.back() == '/') {
            ASSERT_GE(zip_dir_add(za, e.first.c_str(), 0), 0);
            continue;
        }
        /* The data outlives zip_close, which reads it. */
        zip_source_t *src = zip_source_buffer(za, e.second.data(), e.second.size(), 0);
        // With ZIP_FL_OVERWRITE a repeated name replaces the earlier entry instead of failing.
        zip_int64_t index = zip_file_add(za, e.first.c_str(), src, ZIP_FL_OVERWRITE);
        ASSERT_GE(index, 0);
        // Stored entries keep their bytes literally in the archive file, which lets a test find an
        // entry's data by plain string search.
        if (stored) {
            ASSERT_EQ(0, zip_set_file_compression(za, (zip_uint64_t)index, ZIP_CM_STORE, 0));
        }
    }
    // zip_close is the step that writes the archive and reads the source buffers.
    ASSERT_EQ(0, zip_close(za));
}

TEST(Unzip, UnpacksChosenEntries)
{
    TempDir dir;
    // Four entries, one of them the folder entry "sub/"; the sizes the callback reports are 3, 0,
    // 4 and 1.
    MakeArchive(dir.Path("p.zip"), {{"top.txt", "top"}, {"sub/", ""}, {"sub/deep/file.lua", "deep"}, {"skip.me", "x"}});
    ASSERT_EQ(0, mkdir(dir.Path("out").c_str(), 0755));
    /* The callback sees each entry with its size and destination path. */
    struct Seen {
        std::string folder;
        std::vector<std::string> entries;
    } seen{dir.Path("out"), {}};
    // A captureless lambda converts to the plain callback pointer, and its state comes through
    // user. A path below the target folder is reported as "inside" so the expected strings don't
    // depend on the temporary path; any other path is printed whole and fails the match.
    auto callback = [](void *user, const ZvaCore::UnzipEntry *entry, const char *path) {
        Seen *s = static_cast<Seen *>(user);
        s->entries.push_back(std::string(entry->name) + " " + std::to_string(entry->size) + " " +
                             (std::string(path).rfind(s->folder + "/", 0) == 0 ? "inside" : path));
        // Returning false for skip.me keeps that one entry from being written while the rest are.
        return strcmp(entry->name, "skip.me") != 0;
    };
    ASSERT_TRUE(ZvaCore::Unzip(dir.Path("p.zip").c_str(), dir.Path("out").c_str(), callback, &seen));
    // Entries reach the callback in archive order, and a refused one is still reported.
    EXPECT_THAT(seen.entries, ::testing::ElementsAre("top.txt 3 inside", "sub/ 0 inside",
                                                     "sub/deep/file.lua 4 inside", "skip.me 1 inside"));
    EXPECT_EQ("top", dir.Read("out/top.txt"));
    EXPECT_EQ("deep", dir.Read("out/sub/deep/file.lua"));
    EXPECT_FALSE(Exists(dir.Path("out/skip.me")));
}

TEST(Unzip, RefusesEntriesLeavingTheFolder)
{
    // Each name leaves by another spelling: a parent step, "a/../../" climbing two levels after
    // one step down, an absolute path, backslash separators and a bare "..".
    const char *bad[] = {"../evil.txt", "a/../../evil.txt", "/abs/evil.txt", "a\\..\\evil.txt", ".."};
    for (const char *name : bad) {
        SCOPED_TRACE(name);
        TempDir dir;
        // good.txt comes before the bad name, so an unpacker that wrote as it read would already
        // have written it.
        MakeArchive(dir.Path("p.zip"), {{"good.txt", "good"}, {name, "evil"}});
        ASSERT_EQ(0, mkdir(dir.Path("out").c_str(), 0755));
        /* The callback (which may delete, for removal packages) is never
         * asked about any entry of a refused archive. */
        int asked = 0;
        auto count = [](void *user, const ZvaCore::UnzipEntry *, const char *) {
            ++*static_cast<int *>(user);
            return true;
        };
        EXPECT_FALSE(ZvaCore::Unzip(dir.Path("p.zip").c_str(), dir.Path("out").c_str(), count, &asked));
        EXPECT_EQ(0, asked);
        EXPECT_FALSE(Exists(dir.Path("out/good.txt"))) << "nothing is written from a refused archive";
        // evil.txt would land in dir itself, one level above out.
        EXPECT_FALSE(Exists(dir.Path("evil.txt")));
    }
}

/* Every check and every act see one spelling of a name, "." and empty
 * components dropped: the names the unpacking keeps for itself are refused
 * under any spelling, before anything is written. */
TEST(Unzip, NamesAreCheckedAndWrittenInOneSpelling)
{
    // After "." and empty components are dropped, and "a/.." cancels out, each spelling names
    // .unzip.lock or something under a .unzip.* folder.
    for (const char *name : {"./.unzip.lock", ".//.unzip.lock", "./.unzip.AbCdEf/journal", "a/../.unzip.lock"}) {
        SCOPED_TRACE(name);
        TempDir dir;
        MakeArchive(dir.Path("p.zip"), {{"a.txt", "a"}, {name, "planted"}});
        ASSERT_EQ(0, mkdir(dir.Path("out").c_str(), 0755));
        std::string error;
        EXPECT_FALSE(ZvaCore::Unzip(dir.Path("p.zip").c_str(), dir.Path("out").c_str(), nullptr, nullptr, &error));
        // Either message is accepted, depending on which check meets the name first.
        EXPECT_THAT(error, ::testing::AnyOf(HasSubstr("' takes a name the unpacking keeps for itself"),
                                            HasSubstr("' leads outside the folder")));
        // out stays empty: not even a.txt or the lock file is left.
        EXPECT_TRUE(qorbtest::FolderNames(dir.Path("out")).empty());
    }
    TempDir dir;
    /* "./" (as some archivers write it) names the folder itself: skipped. */
    MakeArchive(dir.Path("p.zip"), {{"./", ""}, {"./a//b.txt", "b"}, {"c/./", ""}});
    ASSERT_EQ(0, mkdir(dir.Path("out").c_str(), 0755));
    std::vector<std::string> seen;
    auto callback = [](void *user, const ZvaCore::UnzipEntry *entry, const char *path) {
        static_cast<std::vector<std::string> *>(user)->push_back(std::string(entry->name) + " " + path);
        return true;
    };
    ASSERT_TRUE(ZvaCore::Unzip(dir.Path("p.zip").c_str(), dir.Path("out").c_str(), callback, &seen));
    // The callback receives the reduced names, a folder's path keeps its trailing slash, and "./"
    // never reaches it.
    EXPECT_THAT(seen, ::testing::ElementsAre("a/b.txt " + dir.Path("out/a/b.txt"), "c/ " + dir.Path("out/c/")));
    EXPECT_EQ("b", dir.Read("out/a/b.txt"));
    EXPECT_TRUE(Exists(dir.Path("out/c")));
}

/* A folder below the target swapped for a link after the check (here by
 * the check itself, the last moment before the act) leads nothing outside:
 * the unpacking fails whole, the removal removes nothing. */
TEST(Unzip, FolderSwappedForALinkAfterTheCheckLeadsNowhere)
{
    // outside sits beside out, so a link at out/sub pointing to it would send sub/x.txt onto
    // outside/x.txt.
    TempDir dir;
    dir.Write("outside/x.txt", "outside");
    dir.Write("out/sub/x.txt", "inside");
    dir.Write("out/a.txt", "a1");
    MakeArchive(dir.Path("p.zip"), {{"a.txt", "a2"}, {"sub/x.txt", "new"}});
    struct Swap {
        std::string out, outside;
    } swap{dir.Path("out"), dir.Path("outside")};
    // For sub/x.txt the check itself moves the real sub aside and puts a link to outside in its
    // place, then accepts the entry if both steps worked; the Swap reaches it through the user
    // pointer.
    auto check = [](void *user, const ZvaCore::UnzipEntry *entry, const char *) {
        const Swap *s = static_cast<const Swap *>(user);
        if (strcmp(entry->name, "sub/x.txt") == 0)
            return rename((s->out + "/sub").c_str(), (s->out + "/sub.real").c_str()) == 0 &&
                   symlink(s->outside.c_str(), (s->out + "/sub").c_str()) == 0;
        return true;
    };
    // restore undoes the swap; it is needed after each failing call because the check swaps again
    // every time.
    auto restore = [&] {
        ASSERT_EQ(0, unlink(dir.Path("out/sub").c_str()));
        ASSERT_EQ(0, rename(dir.Path("out/sub.real").c_str(), dir.Path("out/sub").c_str()));
    };
    std::string error;
    EXPECT_FALSE(ZvaCore::Unzip(dir.Path("p.zip").c_str(), swap.out.c_str(), check, nullptr, &swap, &error));
    // a.txt keeping a1 shows that the a.txt entry, handled before the swap, was not left in place
    // either.
    EXPECT_THAT(error, HasSubstr("/out/sub' is no folder reached without a link"));
    EXPECT_EQ("outside", dir.Read("outside/x.txt"));
    EXPECT_EQ("a1", dir.Read("out/a.txt"));
    // outside still holds only x.txt, so nothing was dropped through the link.
    EXPECT_EQ(std::vector<std::string>{"x.txt"}, qorbtest::FolderNames(dir.Path("outside")));
    restore();
    // UnzipRemove deletes the files the archive names; meeting the same swap, it refuses and
    // removes nothing, a.txt included.
    EXPECT_FALSE(ZvaCore::UnzipRemove(dir.Path("p.zip").c_str(), swap.out.c_str(), check, nullptr, &swap, &error));
    EXPECT_THAT(error, HasSubstr("/out/sub/x.txt' is not reached without a link"));
    EXPECT_EQ("outside", dir.Read("outside/x.txt"));
    EXPECT_EQ("a1", dir.Read("out/a.txt"));
    restore();
    /* Unswapped, the removal takes the files and leaves the folders. */
    EXPECT_TRUE(ZvaCore::UnzipRemove(dir.Path("p.zip").c_str(), swap.out.c_str(), nullptr, nullptr, nullptr, &error))
        << error;
    EXPECT_FALSE(Exists(dir.Path("out/a.txt")));
    EXPECT_FALSE(Exists(dir.Path("out/sub/x.txt")));
    EXPECT_TRUE(Exists(dir.Path("out/sub")));
    /* A folder named among files is found before the first removal. */
    dir.Write("out/a.txt", "a1");
    dir.Write("out/sub/b.txt", "b1");
    // "sub" without a slash names an existing folder. a.txt is listed first and still survives, so
    // every name is checked before any removal.
    MakeArchive(dir.Path("r.zip"), {{"a.txt", ""}, {"sub", ""}, {"./sub/b.txt", ""}});
    EXPECT_FALSE(ZvaCore::UnzipRemove(dir.Path("r.zip").c_str(), swap.out.c_str(), nullptr, nullptr, nullptr, &error));
    EXPECT_THAT(error, HasSubstr("/out/sub' is a folder: nothing was removed"));
    EXPECT_EQ("a1", dir.Read("out/a.txt"));
    EXPECT_EQ("b1", dir.Read("out/sub/b.txt"));
}

/* Whole or not at all: a damaged entry, or a file that cannot be put in
 * place after others were, leaves the folder exactly as it was, the files
 * that were replaced back and the folders that were made gone. */
TEST(Unzip, FailureLeavesTheFolderAsItWas)
{
    // A long run of one byte is easy to find in the stored archive, and offset 100 falls well
    // inside it.
    const std::string damaged(4096, 'C');
    struct Case {
        const char *name;
        std::vector<std::pair<std::string, std::string>> entries;
        std::function<void(TempDir &)> prepare;
        std::string message; /* empty: unpacked */
    } cases[] = {
        {"whole", {{"a.txt", "a2"}, {"new/deep/b.txt", "b2"}, {"c.txt", "c2"}}, nullptr, ""},
        {"damaged third entry", {{"a.txt", "a2"}, {"new/deep/b.txt", "b2"}, {"c.txt", damaged}},
         [&](TempDir &dir) {
             std::string zip = dir.Read("p.zip");
             // Changing one stored byte makes c.txt fail its CRC only after a.txt and
             // new/deep/b.txt have been handled.
             zip[zip.find(damaged) + 100] = 'X'; /* no longer matches its CRC */
             dir.Write("p.zip", zip);
         },
         "entry 'c.txt' is damaged: "},
        {"folder in the way", {{"a.txt", "a2"}, {"new/deep/b.txt", "b2"}, {"c.txt", "c2"}},
         [](TempDir &dir) { dir.Write("out/c.txt/inside", "kept"); }, "/out/c.txt' is a folder"},
        {"file in the way of a folder", {{"a.txt", "a2"}, {"new/deep/b.txt", "b2"}, {"f/c.txt", "c2"}},
         [](TempDir &dir) { dir.Write("out/f", "kept"); }, "cannot put '"},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // Every case is stored, which the damaged case needs for its byte search.
        MakeArchive(dir.Path("p.zip"), c.entries, true);
        // a.txt starts as a1 in every case, so each failure must put the replaced file back.
        dir.Write("out/a.txt", "a1");
        if (c.prepare)
            c.prepare(dir);
        // before is taken after prepare, so what a case puts in the way counts as the original
        // state.
        const std::vector<std::string> before = qorbtest::FolderNames(dir.Path("out"));
        std::string error;
        // With umask 077 in force the successful case still expects 0644, so file modes are set
        // without regard to the umask. The umask is put back at once because it is process-wide.
        mode_t mask = umask(077);
        bool ok = ZvaCore::Unzip(dir.Path("p.zip").c_str(), dir.Path("out").c_str(), nullptr, nullptr, &error);
        umask(mask);
        if (c.message.empty()) {
            EXPECT_TRUE(ok) << error;
            struct stat st;
            ASSERT_EQ(0, stat(dir.Path("out/a.txt").c_str(), &st));
            EXPECT_EQ(0644u, st.st_mode & 0777) << "the mode does not follow the umask";
            EXPECT_EQ("a2", dir.Read("out/a.txt"));
            EXPECT_EQ("b2", dir.Read("out/new/deep/b.txt"));
            /* the lock file that unpackings into the folder take turns by stays */
            EXPECT_THAT(qorbtest::FolderNames(dir.Path("out")),
                        ::testing::ElementsAre(".unzip.lock", "a.txt", "c.txt", "new"));
            continue;
        }
        EXPECT_FALSE(ok);
        EXPECT_THAT(error, HasSubstr(c.message));
        EXPECT_EQ("a1", dir.Read("out/a.txt"));
        std::vector<std::string> after = qorbtest::FolderNames(dir.Path("out"));
        // The lock file may stay after a failure too, so it is dropped before comparing.
        after.erase(std::remove(after.begin(), after.end(), ".unzip.lock"), after.end());
        EXPECT_EQ(before, after) << "a staging folder or a new file is left";
    }
    TempDir dir;
    std::string error;
    // A missing archive fails at open, and the message names the archive's path.
    EXPECT_FALSE(ZvaCore::Unzip(dir.Path("none.zip").c_str(), dir.Path().c_str(), nullptr, nullptr, &error));
    EXPECT_THAT(error, HasSubstr("cannot open archive '" + dir.Path("none.zip") + "': "));
}

TEST(Unzip, ReadsSingleEntries)
{
    TempDir dir;
    // "empty" has no bytes, which tells an empty entry apart from a missing one.
    MakeArchive(dir.Path("p.zip"), {{"a.lua", "return 1"}, {"empty", ""}});
    dir.Write("junk.zip", "this is not an archive");
    std::string data, error;
    // 1 means the entry was read, 0 that a readable archive lacks it, and -1 that the archive
    // could not be opened or read.
    EXPECT_EQ(1, ZvaCore::UnzipReadEntry(dir.Path("p.zip").c_str(), "a.lua", &data, &error));
    EXPECT_EQ("return 1", data);
    EXPECT_EQ(1, ZvaCore::UnzipReadEntry(dir.Path("p.zip").c_str(), "empty", &data, &error));
    EXPECT_EQ("", data);
    EXPECT_EQ(0, ZvaCore::UnzipReadEntry(dir.Path("p.zip").c_str(), "b.lua", &data, &error));
    EXPECT_EQ(-1, ZvaCore::UnzipReadEntry(dir.Path("junk.zip").c_str(), "a.lua", &data, &error));
    EXPECT_THAT(error, HasSubstr("junk.zip"));
    EXPECT_EQ(-1, ZvaCore::UnzipReadEntry(dir.Path("none.zip").c_str(), "a.lua", &data, &error));
    EXPECT_FALSE(ZvaCore::Unzip(dir.Path("junk.zip").c_str(), dir.Path().c_str(), nullptr, nullptr));
}

TEST(PidFile, RoundTripAndBadContent)
{
    TempDir dir;
    std::string path = dir.Path("agent.pid");
    // A missing file reads as 0, the same value bad content gives.
    EXPECT_EQ(0, ZvaCore::ReadPidFile(path.c_str()));
    ASSERT_EQ(0, ZvaCore::WritePidFile(path.c_str(), 4242));
    // The file holds the number in decimal followed by a newline.
    EXPECT_EQ("4242\n", dir.Read("agent.pid"));
    EXPECT_EQ(4242, ZvaCore::ReadPidFile(path.c_str()));

    // Refused in turn: empty text, no digits, trailing junk, a negative, zero, a value too large,
    // and two numbers.
    const char *bad[] = {"", "abc", "12abc", "-5", "0", "99999999999", "1 2"};
    for (const char *text : bad) {
        dir.Write("bad.pid", text);
        EXPECT_EQ(0, ZvaCore::ReadPidFile(dir.Path("bad.pid").c_str())) << text;
    }
    /* A failed write leaves the old file and no temporary behind. */
    EXPECT_EQ(-1, ZvaCore::WritePidFile(path.c_str(), 0));
    EXPECT_EQ(-1, ZvaCore::WritePidFile(dir.Path("no/such/dir.pid").c_str(), 7));
    EXPECT_EQ(4242, ZvaCore::ReadPidFile(path.c_str()));
    EXPECT_EQ("4242\n", dir.Read("agent.pid"));
}

TEST(Execute, ReportsExitStatusAndSignals)
{
    struct Case {
        std::vector<const char *> argv;
        int status;
    };
    // The shell kills itself with signal 9, and a death by signal is reported as 128 plus the
    // signal, 137 here.
    const Case cases[] = {
        {{"true", nullptr}, 0},
        {{"sh", "-c", "exit 7", nullptr}, 7},
        {{"sh", "-c", "kill -9 $$", nullptr}, 128 + 9},
    };
    for (const Case &c : cases) {
        int status = -1;
        // Execute returns 0 whenever the program ran, whatever its exit status, which comes back
        // through the pointer.
        ASSERT_EQ(0, ZvaCore::Execute(c.argv.data(), &status)) << c.argv[0];
        EXPECT_EQ(c.status, status) << c.argv.back() - 1;
    }
    const char *missing[] = {"/no/such/program", nullptr};
    int status = -1;
    // A program that cannot be started makes Execute itself return -1.
    EXPECT_EQ(-1, ZvaCore::Execute(missing, &status));
}

TEST(SecureFileOrDirectory, LeavesOnlyTheOwner)
{
    TempDir dir;
    // d starts wide open (0777 less the umask), so the first call has to narrow it.
    ASSERT_EQ(0, mkdir(dir.Path("d").c_str(), 0777));
    ASSERT_EQ(0, mkdir(dir.Path("d/sub").c_str(), 0755));
    dir.Write("d/f", "x");
    dir.Write("d/sub/g", "y");
    chmod(dir.Path("d/f").c_str(), 0666);
    chmod(dir.Path("d/sub/g").c_str(), 0755);
    dir.Write("outside", "z");
    chmod(dir.Path("outside").c_str(), 0644);
    // The link inside d points at a 0644 file outside d, to show the recursive pass leaves link
    // targets alone.
    ASSERT_EQ(0, symlink(dir.Path("outside").c_str(), dir.Path("d/link").c_str()));

    struct stat st;
    ASSERT_TRUE(ZvaCore::SecureFileOrDirectory(dir.Path("d").c_str(), false));
    stat(dir.Path("d").c_str(), &st);
    // Masking with 07777 also checks that no setuid, setgid or sticky bit remains.
    EXPECT_EQ(0700u, st.st_mode & 07777);
    stat(dir.Path("d/f").c_str(), &st);
    EXPECT_EQ(0666u, st.st_mode & 07777) << "not recursive";

    ASSERT_TRUE(ZvaCore::SecureFileOrDirectory(dir.Path("d").c_str(), true));
    stat(dir.Path("d/f").c_str(), &st);
    // 0666 becomes 0600: group and other bits go, and the owner's read and write stay.
    EXPECT_EQ(0600u, st.st_mode & 07777);
    stat(dir.Path("d/sub/g").c_str(), &st);
    // From 0755 only the owner bits remain, execute included, which gives 0700.
    EXPECT_EQ(0700u, st.st_mode & 07777) << "owner execute kept";
    stat(dir.Path("outside").c_str(), &st);
    EXPECT_EQ(0644u, st.st_mode & 07777) << "links are not followed";
    EXPECT_FALSE(ZvaCore::SecureFileOrDirectory(dir.Path("missing").c_str(), false));
}

TEST(CrashHandler, WritesAReportAndDiesOfTheSignal)
{
    TempDir dir;
    std::string dump = dir.Path("agent.mdmp");
    // Each signal is raised in a child process, so the crash ends the child and not the test.
    for (int sig : {SIGSEGV, SIGABRT}) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Exit codes 90 and 91 separate a failed setup from a signal that returned; either is
            // a normal exit, which fails the WIFSIGNALED check with the code shown.
            if (!ZvaCore::InitCrashHandler(dump.c_str(), "crashy", true))
                _exit(90);
            raise(sig);
            _exit(91);
        }
        int status = 0;
        ASSERT_EQ(pid, waitpid(pid, &status, 0));
        // The child must die of the very signal raised, so the handler cannot simply exit after
        // writing its report.
        ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
        EXPECT_EQ(sig, WTERMSIG(status));
        // Both rounds write the same path; each report is read right after its child ends.
        std::string report = dir.Read("agent.mdmp");
        EXPECT_THAT(report, HasSubstr("crashy: crashed with signal " + std::to_string(sig)));
        EXPECT_THAT(report, HasSubstr("memory map:"));
    }
    // An empty report path is refused.
    EXPECT_FALSE(ZvaCore::InitCrashHandler("", "x", false));
}

} // namespace
