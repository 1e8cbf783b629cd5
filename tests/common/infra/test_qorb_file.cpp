/* Whole-file replacement: content and permission bits kept, links refused, and a
 * failure at any step leaving the old file and no temporary behind. */
#include <gtest/gtest.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sched.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "qorb_file.h"
#include "qorb_file_int.h"
#include "file_io.h"
#include "program_runner.h"
#include "temp_dir.h"
#include "working_dir.h"

using qorbtest::ReadFile;
using qorbtest::TempDir;
using qorbtest::WriteFile;

namespace {

mode_t Mode(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

int Replace(const std::string &path, const std::string &data)
{
    return qorb_file_replace(path.c_str(), data.data(), data.size());
}

class FileReplace : public ::testing::Test {
protected:
    void SetUp() override { old_umask_ = umask(022); }
    void TearDown() override
    {
        qorb_file_set_io(nullptr);
        umask(old_umask_);
    }
    TempDir dir_;
    mode_t old_umask_ = 0;
};

TEST_F(FileReplace, NewFileGetsTheUsualModeAndAnOldFileKeepsItsOwn)
{
    std::string path = dir_.Path("state");
    ASSERT_EQ(0, Replace(path, "first"));
    EXPECT_EQ("first", ReadFile(path));
    EXPECT_EQ(0644u, Mode(path));   /* 0666 less the umask */

    ASSERT_EQ(0, chmod(path.c_str(), 0600));
    ASSERT_EQ(0, Replace(path, std::string("se\0cond", 7)));
    EXPECT_EQ(std::string("se\0cond", 7), ReadFile(path));
    EXPECT_EQ(0600u, Mode(path));
    ASSERT_EQ(0, Replace(path, ""));
    EXPECT_EQ("", ReadFile(path));
    EXPECT_EQ((std::vector<std::string>{"state"}), qorbtest::FolderNames(dir_.Path()));
}

/* A file for its owner only: never wider than 0600, whatever the umask;
 * an old mode that grants no more is kept. */
TEST_F(FileReplace, PrivateFileIsNeverWiderThanItsOwnersOnly)
{
    umask(0);
    struct Case {
        mode_t old_mode;   /* 0: no old file */
        mode_t want;
    } cases[] = {{0, 0600}, {0644, 0600}, {0666, 0600}, {0640, 0600}, {0604, 0600},
                 {0600, 0600}, {0400, 0400}, {0200, 0200}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.old_mode);
        std::string path = dir_.Path("secret");
        unlink(path.c_str());
        if (c.old_mode != 0) {
            WriteFile(path, "old");
            ASSERT_EQ(0, chmod(path.c_str(), c.old_mode));
        }
        ASSERT_EQ(0, qorb_file_replace_private(path.c_str(), "new", 3));
        EXPECT_EQ("new", ReadFile(path));
        EXPECT_EQ(c.want, Mode(path));
    }
    EXPECT_EQ((std::vector<std::string>{"secret"}), qorbtest::FolderNames(dir_.Path()));
}

/* A private file goes only into a folder of root's or this user's that
 * no one else may write, however late that folder was made: another user
 * could take the file from one of theirs, or swap it. */
TEST_F(FileReplace, PrivateFileGoesOnlyIntoAFolderOfItsOwn)
{
    const struct {
        const char *what;
        mode_t mode;
        uid_t owner;        /* (uid_t)-1: this user */
        const char *acl;    /* a default ACL given to the folder */
        int rc;
    } cases[] = {
        {"own folder", 0755, (uid_t)-1, nullptr, 0},
        {"open to others", 0777, (uid_t)-1, nullptr, EPERM},
        {"open to its group", 0775, (uid_t)-1, nullptr, EPERM},
        {"sticky and open to others", 01777, (uid_t)-1, nullptr, EPERM},
        {"another user's", 0755, 65534, nullptr, EPERM},
        {"a default ACL for another user", 0755, (uid_t)-1, "u:65534:rwx", EPERM},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::string folder = dir_.Path(std::string("f") + std::to_string(&c - cases));
        ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
        ASSERT_EQ(0, chmod(folder.c_str(), c.mode));
        if (c.owner != (uid_t)-1 && (geteuid() != 0 || chown(folder.c_str(), c.owner, c.owner) != 0))
            continue;   /* only root gives a folder away */
        if (c.acl != nullptr &&
            system(("setfacl -d -m " + std::string(c.acl) + " '" + folder + "' 2>/dev/null").c_str()) != 0)
            continue;   /* no ACLs here */
        EXPECT_EQ(c.rc, qorb_file_replace_private((folder + "/secret").c_str(), "new", 3));
        EXPECT_EQ(c.rc == 0 ? std::vector<std::string>{"secret"} : std::vector<std::string>{},
                  qorbtest::FolderNames(folder));
    }
}

/* However the link names its target, a link in the file's place is
 * refused and never followed: the target keeps its bytes and mode, the
 * link stays as it was and no temporary is left.  A file for its owner
 * only also refuses a folder that is a link; any other file may sit in a
 * folder reached through one (such as /var/run). */
TEST_F(FileReplace, SymbolicLinksAreRefusedNeverFollowed)
{
    ASSERT_EQ(0, mkdir(dir_.Path("real").c_str(), 0755));
    ASSERT_EQ(0, mkdir(dir_.Path("links").c_str(), 0755));
    ASSERT_EQ(0, symlink("real", dir_.Path("folder-link").c_str()));
    WriteFile(dir_.Path("real/kept"), "old");
    ASSERT_EQ(0, chmod(dir_.Path("real/kept").c_str(), 0640));
    ASSERT_EQ(0, symlink("../real/kept", dir_.Path("links/relative2").c_str()));
    struct Case {
        const char *path;       /* below the test folder */
        std::string link_text;  /* a link made there first; empty: none */
        bool is_private;
        int rc;
    } cases[] = {
        {"links/absolute", dir_.Path("real/kept"), false, ELOOP},
        {"links/relative", "../real/kept", false, ELOOP},
        {"links/chained", "relative2", false, ELOOP},
        {"links/dangling", "../real/new", false, ELOOP},
        {"links/loop", "loop", false, ELOOP},
        {"links/private", "../real/kept", true, ELOOP},
        {"folder-link/kept", "", true, ELOOP},
        {"folder-link/other", "", false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        std::string path = dir_.Path(c.path);
        if (!c.link_text.empty())
            ASSERT_EQ(0, symlink(c.link_text.c_str(), path.c_str()));
        EXPECT_EQ(c.rc, c.is_private ? qorb_file_replace_private(path.c_str(), "new", 3) : Replace(path, "new"));
        if (!c.link_text.empty()) {
            char held[4096] = {};
            ASSERT_GT(readlink(path.c_str(), held, sizeof(held) - 1), 0) << "the link was replaced";
            EXPECT_EQ(c.link_text, held);
        }
        EXPECT_EQ("old", ReadFile(dir_.Path("real/kept")));
        EXPECT_EQ(0640u, Mode(dir_.Path("real/kept")));
    }
    EXPECT_EQ("new", ReadFile(dir_.Path("real/other")));
    EXPECT_EQ((std::vector<std::string>{"kept", "other"}), qorbtest::FolderNames(dir_.Path("real")));
    EXPECT_EQ(7u, qorbtest::FolderNames(dir_.Path("links")).size());
}

/* Folders, pipes and missing folders: refused, nothing created. */
TEST_F(FileReplace, WhatIsNoRegularFileIsRefused)
{
    ASSERT_EQ(0, mkdir(dir_.Path("folder").c_str(), 0755));
    WriteFile(dir_.Path("folder/keep"), "x");
    ASSERT_EQ(0, mkdir(dir_.Path("empty").c_str(), 0755));
    ASSERT_EQ(0, mkfifo(dir_.Path("pipe").c_str(), 0600));
    struct Case {
        const char *name;
        int rc;
    } cases[] = {{"folder", EISDIR}, {"empty", EISDIR}, {"pipe", EINVAL}, {"missing/file", ENOENT}};
    for (const Case &c : cases) {
        EXPECT_EQ(c.rc, Replace(dir_.Path(c.name), "data")) << c.name;
        EXPECT_EQ((std::vector<std::string>{"empty", "folder", "pipe"}), qorbtest::FolderNames(dir_.Path()))
            << c.name;
    }
    struct stat st;
    ASSERT_EQ(0, lstat(dir_.Path("pipe").c_str(), &st));
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(EINVAL, qorb_file_replace(nullptr, "", 0));
    EXPECT_EQ(EINVAL, qorb_file_replace("", "", 0));
}

/* The system calls, each of which the cases below make fail once. */
struct Injected {
    const char *step;
    int err;
};
Injected g_fail;
int g_short_writes;

bool Fails(const char *step)
{
    if (g_fail.step == nullptr || strcmp(g_fail.step, step) != 0)
        return false;
    errno = g_fail.err;
    return true;
}
int FailingOpen(int d, const char *p, int f, mode_t m)
{
    return Fails("open") ? -1 : openat(d, p, f, m);
}
ssize_t FailingWrite(int fd, const void *b, size_t n)
{
    if (g_short_writes > 0) {   /* one byte at a time, interrupted now and then */
        if (g_short_writes-- % 3 == 0) {
            errno = EINTR;
            return -1;
        }
        return write(fd, b, 1);
    }
    return Fails("write") ? -1 : write(fd, b, n);
}
int FailingFchmod(int fd, mode_t m) { return Fails("fchmod") ? -1 : fchmod(fd, m); }
int FailingFsync(int fd) { return Fails("fsync") ? -1 : fsync(fd); }
int FailingClose(int fd)
{
    int rc = close(fd);
    return Fails("close") ? -1 : rc;
}
int FailingRename(int d, const char *a, const char *b)
{
    return Fails("rename") ? -1 : renameat(d, a, d, b);
}
const qorb_file_io kFailingIo = {FailingOpen,  FailingWrite, FailingFchmod,
                                 FailingFsync, FailingClose, FailingRename};

TEST_F(FileReplace, AFailureAtAnyStepLeavesTheOldFileAndNoTemporary)
{
    std::string path = dir_.Path("config");
    WriteFile(path, "precious");
    ASSERT_EQ(0, chmod(path.c_str(), 0604));
    qorb_file_set_io(&kFailingIo);
    const Injected cases[] = {
        {"open", EACCES},   /* a folder this process may not write */
        {"fchmod", EPERM},  {"write", ENOSPC}, {"fsync", EIO},
        {"close", EIO},     {"rename", EXDEV},
    };
    for (const Injected &c : cases) {
        g_fail = c;
        EXPECT_EQ(c.err, Replace(path, "replacement")) << c.step;
        EXPECT_EQ("precious", ReadFile(path)) << c.step;
        EXPECT_EQ(0604u, Mode(path)) << c.step;
        EXPECT_EQ((std::vector<std::string>{"config"}), qorbtest::FolderNames(dir_.Path())) << c.step;
    }
    g_fail = {};
    g_short_writes = 7;
    ASSERT_EQ(0, Replace(path, "in pieces"));
    EXPECT_EQ("in pieces", ReadFile(path));
    EXPECT_EQ((std::vector<std::string>{"config"}), qorbtest::FolderNames(dir_.Path()));
}

/* Another opens each fresh temporary and locks it first (a user watching
 * the folder, were the temporary not private): the writer never waits, it
 * gives the name up and takes another, within its bounded tries. */
int g_lock_first = 0;            /* temporaries still to be locked by "another" */
std::vector<int> g_lockers;
mode_t g_made_mode = 0;
int LockingOpen(int d, const char *name, int flags, mode_t mode)
{
    int fd = openat(d, name, flags, mode);
    struct stat st;
    if (fd >= 0 && fstat(fd, &st) == 0)
        g_made_mode = st.st_mode & 07777;
    if (fd >= 0 && g_lock_first > 0) {
        g_lock_first--;
        int other = openat(d, name, O_RDONLY | O_CLOEXEC);
        if (other >= 0 && flock(other, LOCK_EX) == 0)
            g_lockers.push_back(other);
    }
    return fd;
}
int PlainRename(int d, const char *a, const char *b) { return renameat(d, a, d, b); }
const qorb_file_io kLockingIo = {LockingOpen, write, fchmod, fsync, close, PlainRename};

TEST_F(FileReplace, ATemporaryLockedByAnotherIsGivenUp)
{
    std::string path = dir_.Path("state");
    qorb_file_set_io(&kLockingIo);
    const struct {
        int locked_first;
        int rc;
    } cases[] = {{1, 0}, {15, 0}, {16, EEXIST}};
    for (const auto &c : cases) {
        g_lock_first = c.locked_first;
        EXPECT_EQ(c.rc, Replace(path, "v" + std::to_string(c.locked_first))) << c.locked_first;
        EXPECT_EQ(0600u, g_made_mode) << "private until locked";
        if (c.rc == 0) {
            EXPECT_EQ("v" + std::to_string(c.locked_first), ReadFile(path));
            EXPECT_EQ(0644u, Mode(path));   /* its mode set once locked */
        }
        EXPECT_EQ((std::vector<std::string>{"state"}), qorbtest::FolderNames(dir_.Path())) << c.locked_first;
        for (int fd : g_lockers)
            close(fd);
        g_lockers.clear();
    }
}

TEST_F(FileReplace, AFolderThisProcessMayNotWrite)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "permission bits do not stop root; the injected open failure covers it";
    ASSERT_EQ(0, mkdir(dir_.Path("locked").c_str(), 0755));
    std::string path = dir_.Path("locked/config");
    WriteFile(path, "precious");
    ASSERT_EQ(0, chmod(dir_.Path("locked").c_str(), 0555));
    EXPECT_EQ(EACCES, Replace(path, "replacement"));
    EXPECT_EQ("precious", ReadFile(path));
    EXPECT_EQ((std::vector<std::string>{"config"}), qorbtest::FolderNames(dir_.Path("locked")));
    chmod(dir_.Path("locked").c_str(), 0755);
}

/* In steps: several writes make one file; a failed write fails the commit;
 * an abort leaves everything as it was. */
TEST_F(FileReplace, WriterInSteps)
{
    std::string path = dir_.Path("list");
    WriteFile(path, "old");
    qorb_file_writer *w = nullptr;
    ASSERT_EQ(0, qorb_file_writer_open(path.c_str(), &w));
    EXPECT_EQ(0, qorb_file_writer_write(w, "a,", 2));
    EXPECT_EQ(0, qorb_file_writer_write(w, "b", 1));
    EXPECT_EQ("old", ReadFile(path));   /* nothing shows before the commit */
    ASSERT_EQ(0, qorb_file_writer_commit(w));
    EXPECT_EQ("a,b", ReadFile(path));

    ASSERT_EQ(0, qorb_file_writer_open(path.c_str(), &w));
    EXPECT_EQ(0, qorb_file_writer_write(w, "lost", 4));
    qorb_file_writer_abort(w);
    qorb_file_writer_abort(nullptr);
    EXPECT_EQ("a,b", ReadFile(path));
    EXPECT_EQ((std::vector<std::string>{"list"}), qorbtest::FolderNames(dir_.Path()));

    qorb_file_set_io(&kFailingIo);
    ASSERT_EQ(0, qorb_file_writer_open(path.c_str(), &w));
    g_fail = {"write", ENOSPC};
    EXPECT_EQ(ENOSPC, qorb_file_writer_write(w, "part", 4));
    g_fail = {};
    EXPECT_EQ(ENOSPC, qorb_file_writer_write(w, "more", 4));   /* refused after a failure */
    EXPECT_EQ(ENOSPC, qorb_file_writer_commit(w));
    EXPECT_EQ("a,b", ReadFile(path));
    EXPECT_EQ((std::vector<std::string>{"list"}), qorbtest::FolderNames(dir_.Path()));
}

/* What a killed writer left goes; what a live one writes, what only looks
 * like a temporary, and what lies deeper than asked or behind a link stay. */
TEST(FileStaleTemps, OnlyTemporariesOfEndedWritersGo)
{
    TempDir dir;
    const std::string dead = std::to_string(qorbtest::EndedProcessId());
    const std::string live = std::to_string(getpid());
    const struct {
        std::string name;
        bool removed;
    } cases[] = {
        {"amvmcfg.xml.tmp." + dead + ".1", true},
        {"modules.dmp.tmp." + dead + ".17", true},
        {"a.tmp.b.tmp." + dead + ".2", true},            /* the last mark counts */
        {"m/amvmcfg.xml.tmp." + dead + ".3", true},      /* depth 1 */
        {"m/quarantined/1.inf.tmp." + dead + ".4", true}, /* depth 2 */
        {"m/quarantined/x/deep.tmp." + dead + ".5", false}, /* below the depth */
        {"amgblcfg.xml.tmp." + live + ".1", true},       /* a live pid, but no lock */
        {"amgblcfg.xml.tmp.1.1", true},
        {"amgblcfg.xml", false},
        {".tmp." + dead + ".1", false},                  /* no file name */
        {"a.tmp." + dead, false},                        /* no count */
        {"a.tmp." + dead + ".1x", false},
        {"a.tmp.-" + dead + ".1", false},
        {"a.tmp.0.1", false},
        {"a.tmp.99999999999.1", false},                  /* no pid */
        {"a.tmp." + dead + ".1.bak", false},
    };
    for (const auto &c : cases)
        dir.Write(c.name, "x");
    TempDir away;   /* outside the folder swept, reached only through a link */
    away.Write("b.tmp." + dead + ".1", "x");
    ASSERT_EQ(0, symlink(away.Path().c_str(), dir.Path("m/link").c_str()));
    ASSERT_TRUE(qorbtest::MakeDirs(dir.Path("m/c.tmp." + dead + ".9")));   /* a folder */

    unsigned removed = 99;
    ASSERT_EQ(0, qorb_file_remove_stale_temps((dir.Path() + "/").c_str(), 2, &removed));
    EXPECT_EQ(7u, removed);
    for (const auto &c : cases)
        EXPECT_EQ(!c.removed, dir.Exists(c.name)) << c.name;
    EXPECT_TRUE(away.Exists("b.tmp." + dead + ".1"));
    EXPECT_TRUE(dir.Exists("m/c.tmp." + dead + ".9"));

    /* Depth 0: the folder alone. */
    dir.Write("m/again.tmp." + dead + ".1", "x");
    dir.Write("top.tmp." + dead + ".1", "x");
    ASSERT_EQ(0, qorb_file_remove_stale_temps(dir.Path().c_str(), 0, &removed));
    EXPECT_EQ(1u, removed);
    EXPECT_TRUE(dir.Exists("m/again.tmp." + dead + ".1"));
    EXPECT_FALSE(dir.Exists("top.tmp." + dead + ".1"));

    removed = 7;
    EXPECT_EQ(ENOENT, qorb_file_remove_stale_temps(dir.Path("none").c_str(), 0, &removed));
    EXPECT_EQ(7u, removed);
    EXPECT_EQ(EINVAL, qorb_file_remove_stale_temps("", 0, nullptr));
}

/* A tool replacing one file removes only that file's own leftovers: never
 * another user's, nor one whose writer holds its lock, though its pid is
 * not seen (another pid namespace, another host). */
TEST(FileStaleTemps, OfOneFileOnlyItsOwnGo)
{
    TempDir dir;
    const std::string dead = std::to_string(qorbtest::EndedProcessId());
    const std::string cut(NAME_MAX - QORB_FILE_TMP_SUFFIX, 'n');
    enum { PLAIN, LOCKED, FOREIGN };
    const struct {
        std::string name;
        bool removed;
        int how;
    } cases[] = {
        {"big.out.tmp." + dead + ".1", true, PLAIN},
        {"big.out.tmp." + dead + ".2", true, PLAIN},
        {"big.out.tmp." + std::to_string(getpid()) + ".1", true, PLAIN},   /* a reused pid */
        {"big.out.tmp." + dead + ".3", false, LOCKED},    /* a writer holds it */
        {"big.out.tmp." + dead + ".4", false, FOREIGN},   /* another user's */
        {"big.tmp." + dead + ".1", false, PLAIN},         /* another file's */
        {"big.out.old.tmp." + dead + ".1", false, PLAIN},
        {"big.out.tmp.5.tmp." + dead + ".2", false, PLAIN},   /* of "big.out.tmp.5" */
        {cut + ".tmp." + dead + ".1", true, PLAIN},   /* a long name as the writer cuts it */
    };
    std::vector<int> held;
    for (const auto &c : cases) {
        dir.Write(c.name, "x");
        if (c.how == FOREIGN) {
            ASSERT_EQ(0, chown(dir.Path(c.name).c_str(), geteuid() + 1, (gid_t)-1));
        }
        if (c.how == LOCKED) {
            held.push_back(open(dir.Path(c.name).c_str(), O_RDONLY | O_CLOEXEC));
            ASSERT_EQ(0, flock(held.back(), LOCK_EX));
        }
    }
    unsigned removed = 0;
    ASSERT_EQ(0, qorb_file_remove_stale_temps_of(dir.Path("big.out").c_str(), &removed));
    ASSERT_EQ(0, qorb_file_remove_stale_temps_of(dir.Path(cut + "tail").c_str(), nullptr));
    EXPECT_EQ(3u, removed);
    for (const auto &c : cases)
        EXPECT_EQ(!c.removed, dir.Exists(c.name)) << c.name;
    for (int fd : held)
        close(fd);

    /* The writer's own temporary is locked from its making to its rename,
     * its sync (which closes the written descriptor) included. */
    qorb_file_writer *w = nullptr;
    ASSERT_EQ(0, qorb_file_writer_open(dir.Path("w").c_str(), &w));
    ASSERT_EQ(0, qorb_file_writer_sync(w));
    for (const std::string &name : qorbtest::FolderNames(dir.Path())) {
        if (name.rfind("w.tmp.", 0) == 0) {
            int fd = open(dir.Path(name).c_str(), O_RDONLY | O_CLOEXEC);
            EXPECT_NE(0, flock(fd, LOCK_EX | LOCK_NB)) << name;
            close(fd);
        }
    }
    EXPECT_EQ(0, qorb_file_writer_commit(w));
    EXPECT_EQ(EINVAL, qorb_file_remove_stale_temps_of((dir.Path() + "/").c_str(), nullptr));
}

} // namespace

namespace {

/* A report a peer names: an absolute path outside the daemon's own folders
 * (its working folder, the machines' folders beside it), to a fresh file
 * or one of the daemon's user; anything else is refused and left byte for
 * byte and owner for owner as it was. */
TEST_F(FileReplace, ReportGoesOnlyWhereAPeerMayWrite)
{
    ASSERT_TRUE(qorbtest::MakeDirs(dir_.Path("am/sub")));
    ASSERT_TRUE(qorbtest::MakeDirs(dir_.Path("guests/vm-a")));
    ASSERT_TRUE(qorbtest::MakeDirs(dir_.Path("reports")));
    WriteFile(dir_.Path("am/zv_am.pid"), "4242\n");
    WriteFile(dir_.Path("am/sub/state"), "state");
    WriteFile(dir_.Path("guests/vm-a/amvmcfg.xml"), "<AmSecurityConfig/>");
    qorbtest::WorkingDir here(dir_.Path("am"));
    auto report = [](const std::string &path) { return qorb_file_replace_report(path.c_str(), "top", 3); };
    const struct {
        std::string path;
        int err;
    } refused[] = {
        {"zv_am.pid", EINVAL},                             /* relative: the working folder's */
        {"./zv_am.pid", EINVAL},
        {dir_.Path("am/zv_am.pid"), EACCES},
        {dir_.Path("am/sub/state"), EACCES},
        {dir_.Path("reports/../am/zv_am.pid"), EACCES},
        {dir_.Path("guests/vm-a/amvmcfg.xml"), EACCES},
    };
    for (const auto &k : refused)
        EXPECT_EQ(k.err, report(k.path)) << k.path;
    EXPECT_EQ("4242\n", ReadFile(dir_.Path("am/zv_am.pid")));
    EXPECT_EQ("state", ReadFile(dir_.Path("am/sub/state")));
    EXPECT_EQ("<AmSecurityConfig/>", ReadFile(dir_.Path("guests/vm-a/amvmcfg.xml")));
    EXPECT_EQ((std::vector<std::string>{"sub", "zv_am.pid"}), qorbtest::FolderNames(dir_.Path("am")));

    EXPECT_EQ(0, report(dir_.Path("reports/new.txt")));
    EXPECT_EQ("top", ReadFile(dir_.Path("reports/new.txt")));
    EXPECT_EQ(0, report(dir_.Path("reports/new.txt")));   /* the daemon's own report again */
    ASSERT_EQ(0, chmod(dir_.Path("reports/new.txt").c_str(), 04755));
    EXPECT_EQ(0, report(dir_.Path("reports/new.txt")));
    EXPECT_EQ(0755u, Mode(dir_.Path("reports/new.txt"))) << "a report never carries a set-id bit";

    if (geteuid() != 0)
        return;   /* a file of another user needs root to be made */
    const std::string theirs = dir_.Path("reports/theirs");
    WriteFile(theirs, "their data");
    ASSERT_EQ(0, chown(theirs.c_str(), 65534, 65534));
    ASSERT_EQ(0, chmod(theirs.c_str(), 04755));
    EXPECT_EQ(EPERM, report(theirs));
    struct stat st;
    ASSERT_EQ(0, stat(theirs.c_str(), &st));
    EXPECT_EQ("their data", ReadFile(theirs));
    EXPECT_EQ(65534u, st.st_uid);
    EXPECT_EQ(04755u, st.st_mode & 07777);
}

/* Another mount of a folder in the working folder does not lead up
 * through it: the report is refused there too (made in a mount namespace
 * of a child of its own, so no mount outlives it). */
TEST_F(FileReplace, ReportThroughAnotherMountOfAnOwnFolderIsRefused)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "a mount needs root";
    ASSERT_TRUE(qorbtest::MakeDirs(dir_.Path("am/sub")));
    ASSERT_TRUE(qorbtest::MakeDirs(dir_.Path("reports/mnt")));
    WriteFile(dir_.Path("am/sub/state"), "state");
    qorbtest::WorkingDir here(dir_.Path("am"));
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (unshare(CLONE_NEWNS) != 0 || mount(NULL, "/", NULL, MS_REC | MS_PRIVATE, NULL) != 0 ||
            mount(dir_.Path("am/sub").c_str(), dir_.Path("reports/mnt").c_str(), NULL, MS_BIND, NULL) != 0)
            _exit(200);   /* no mount namespace here */
        _exit(qorb_file_replace_report(dir_.Path("reports/mnt/state").c_str(), "top", 3));
    }
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 200)
        GTEST_SKIP() << "no mount namespace here";
    EXPECT_EQ(EACCES, WEXITSTATUS(status));
    EXPECT_EQ("state", ReadFile(dir_.Path("am/sub/state")));
}

/* A replaced file of another owner becomes the daemon's: a set-user or
 * set-group bit of theirs never comes with it. */
TEST_F(FileReplace, SetIdBitsOfAnotherOwnerAreDropped)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "a file of another owner needs root to be made";
    const std::string path = dir_.Path("tool");
    WriteFile(path, "#!/bin/sh\n");
    ASSERT_EQ(0, chown(path.c_str(), 65534, 65534));
    ASSERT_EQ(0, chmod(path.c_str(), 06755));
    ASSERT_EQ(0, qorb_file_replace_walked(path.c_str(), "x", 1));
    EXPECT_EQ(0755u, Mode(path));
    WriteFile(dir_.Path("own"), "");
    ASSERT_EQ(0, chmod(dir_.Path("own").c_str(), 04755));
    ASSERT_EQ(0, Replace(dir_.Path("own"), "y"));
    EXPECT_EQ(04755u, Mode(dir_.Path("own")));   /* the daemon's own file keeps them */
}

}  // namespace
