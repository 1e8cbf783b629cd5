/* A worker killed in the middle of a quarantine leaves its copy, the
 * engine's temporary file, the ".inf" writer's temporary file or a ".inf"
 * whose encoding never finished, and a restore or delete killed between
 * its removals leaves a ".inf" or ".meta" without its ".qtn"; the next start removes them and nothing
 * else, in every machine's folder, before the space is recounted. */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "qorb_aside.h"
#include "qtn_fixture.h"
#include "quarantine_int.h"

TEST_F(QuarantineTest, TheNextStartRemovesWhatAQuarantineCutShortLeft)
{
    const std::string inf_text = "/data/" + std::string(1100, 'p') + std::string(1, '\0');
    struct { const char *uuid, *name; std::string content; bool kept; } files[] = {
        /* Cut short before the encoding finished: the copy and its ".inf". */
        {QTN_LOCAL, "Ab12Cd", "copied bytes", false},
        {QTN_LOCAL, "Ab12Cd.inf", inf_text, false},
        {QTN_LOCAL, "Ab12Cd.qtn.tmpX1y2Z3", "half encoded", false},
        /* Cut short after the encoding: only the copy goes. */
        {QTN_LOCAL, "Ef34Gh", "", false},
        {QTN_LOCAL, "Ef34Gh.qtn", "encoded", true},
        {QTN_LOCAL, "Ef34Gh.inf", inf_text, true},
        /* The ".inf" writer's temporary file. */
        {QTN_LOCAL, "Ij56Kl.inf.tmp.4242.1", "/da", false},
        /* The restore note writer's temporary file. */
        {QTN_LOCAL, "Ij56Kl.rst.tmp.4242.2", "/da", false},
        /* A de-duplicated copy is named by the cache. */
        {"guest-7", "0123456789ab", "copied", false},
        /* Stored files, their side files and the cache's records stay. */
        {"guest-7", "Mn78Op.qtn", "encoded", true},
        {"guest-7", "Mn78Op.inf", "", true},
        {"guest-7", "Mn78Op.meta", "meta", true},
        /* Side files whose ".qtn" a restore or delete cut short removed
         * already: no request reaches them, the recount leaves them out. */
        {"guest-7", "Qr90St.inf", inf_text, false},
        {"guest-7", "Qr90St.meta", "meta", false},
        {"guest-7", ".farlocache", "records", true},
    };
    for (const auto &f : files) {
        ASSERT_TRUE(qorbtest::MakeDirs(Folder(f.uuid)));
        ASSERT_TRUE(qorbtest::WriteFile(Folder(f.uuid) + "/" + f.name, f.content));
    }
    /* Not regular files: left alone. */
    ASSERT_EQ(mkdir((Folder("guest-7") + "/Uv12Wx").c_str(), 0700), 0);
    ASSERT_EQ(symlink("/etc/passwd", (Folder("guest-7") + "/Yz34Ab").c_str()), 0);

    quarantine_remove_leftovers();
    quarantine_check_usage();

    int64_t kept_kb = 0;
    for (const auto &f : files) {
        EXPECT_EQ(qorbtest::Exists(Folder(f.uuid) + "/" + f.name), f.kept) << f.uuid << "/" << f.name;
        /* The cache's records are no entry: counted neither way. */
        if (f.kept && std::string(f.name) != ".farlocache")
            kept_kb += quarantine_size_units_kb(f.content.size());
    }
    EXPECT_TRUE(qorbtest::Exists(Folder("guest-7") + "/Uv12Wx"));
    EXPECT_TRUE(qorbtest::Exists(Folder("guest-7") + "/Yz34Ab"));
    EXPECT_EQ(Used(), kept_kb);
}

/* A restore killed half way leaves its temporary (the start of an infected
 * file's bytes) in the user's folder, and its note naming it; the next
 * start removes both.  Only a regular file with a restore temporary's name,
 * reached without a link, is removed, whatever a note says. */
TEST_F(QuarantineTest, TheNextStartRemovesWhatARestoreCutShortLeft)
{
    std::string user = root.Path("data/user"), other = root.Path("other");
    ASSERT_TRUE(qorbtest::MakeDirs(user));
    ASSERT_TRUE(qorbtest::MakeDirs(other));
    ASSERT_EQ(symlink(other.c_str(), root.Path("data/link").c_str()), 0);
    struct { const char *note; std::string names; std::string file; bool removed; } cases[] = {
        {"Aa11Bb.rst", user + "/.qtnrst.k3j4h5", user + "/.qtnrst.k3j4h5", true},
        {"Cc22Dd.rst", user + "/report.doc", user + "/report.doc", false},
        {"Ee33Ff.rst", root.Path("data/link") + "/.qtnrst.zz9", other + "/.qtnrst.zz9", false},
    };
    for (const auto &k : cases) {
        ASSERT_TRUE(qorbtest::WriteFile(k.file, "X5O!P%@AP[4 half restored"));
        ASSERT_TRUE(qorbtest::WriteFile(Folder(QTN_LOCAL) + "/" + k.note, k.names + std::string(1, '\0')));
    }
    quarantine_remove_leftovers();
    for (const auto &k : cases) {
        EXPECT_EQ(qorbtest::Exists(k.file), !k.removed) << k.note;
        EXPECT_FALSE(qorbtest::Exists(Folder(QTN_LOCAL) + "/" + k.note)) << k.note;
    }
}

namespace {

/* Where the removal of a quarantined file is cut, what happens to the
 * file meanwhile, and whether the file stays at its name afterwards. */
struct KillCase {
    const char *what;
    int step;           /* killed 0 before the move, 1 after it, 2 after the unlink, 3 not at all */
    bool edit;          /* appended to just before the move */
    bool link_only;     /* the link-and-unlink fallback, killed between the two */
    bool planted;       /* a same-content file of the aside form stands beside it */
    bool reborn;        /* a new file at the name after the kill, given the removed file's inode */
    bool at_name;
};

KillCase kill_case;
std::string kill_file, kill_aside;

/* The name the removal sets the file aside under, chosen ahead as the
 * scan's plug-in does, with the file's identity. */
int killed_plan(void *, char *aside, uint32_t len, uint64_t *dev, uint64_t *ino)
{
    struct stat st;
    if (qorb_aside_name(aside) != 0 || len < QORB_ASIDE_NAME_MAX || stat(kill_file.c_str(), &st) != 0)
        return -EIO;
    kill_aside = kill_file.substr(0, kill_file.rfind('/') + 1) + aside;
    *dev = st.st_dev;
    *ino = st.st_ino;
    return 0;
}

/* A removal as the scan's plug-in does it (the name moved aside, then
 * unlinked), cut as kill_case says (the worker is killed once the call
 * returns when it is not cut). */
int killed_replace(void *, void *)
{
    if (kill_case.edit) {
        int fd = open(kill_file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        if (fd < 0 || write(fd, "+", 1) != 1)
            _exit(1);
        close(fd);
    }
    if (kill_case.step == 0)
        _exit(0);
    if (kill_case.link_only) {
        if (link(kill_file.c_str(), kill_aside.c_str()) != 0)
            return -errno;
        _exit(0);
    }
    if (rename(kill_file.c_str(), kill_aside.c_str()) != 0)
        return -errno;
    if (kill_case.step == 1)
        _exit(0);
    unlink(kill_aside.c_str());
    if (kill_case.step == 2)
        _exit(0);
    return 0;
}

/* Waits, bounded, until the coarse clock file times are taken from has
 * passed the birth of path, so that the note written next is younger
 * than the file as in any scan; false when the time never comes. */
bool clock_past_birth(const std::string &path)
{
    struct statx sx;
    if (statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &sx) != 0)
        return false;
    if (!(sx.stx_mask & STATX_BTIME))
        return true;
    for (int i = 0; i < 2000; i++) {
        struct timespec now;
        clock_gettime(CLOCK_REALTIME_COARSE, &now);
        if (now.tv_sec > sx.stx_btime.tv_sec || (now.tv_sec == sx.stx_btime.tv_sec && now.tv_nsec > sx.stx_btime.tv_nsec))
            return true;
        usleep(1000);
    }
    return false;
}

/* The removed file's inode number given to a new file at its name, as a
 * file system reusing a freed inode at once does: the new file is made
 * and the note's identity rewritten to its inode, the note's time kept. */
bool rebirth(const std::string &folder, const std::string &path)
{
    if (!qorbtest::WriteFile(path, "the user's new file"))
        return false;
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return false;
    for (const std::string &n : qorbtest::FolderNames(folder)) {
        if (n.size() < 4 || n.compare(n.size() - 4, 4, QTN_REMOVAL_NOTE_EXT) != 0)
            continue;
        int fd = open((folder + "/" + n).c_str(), O_WRONLY | O_CLOEXEC);
        struct stat was;
        uint8_t id[16];
        for (int i = 0; i < 8; i++) {
            id[i] = (uint8_t)((uint64_t)st.st_dev >> (8 * i));
            id[8 + i] = (uint8_t)((uint64_t)st.st_ino >> (8 * i));
        }
        static_assert(QTN_REMOVAL_NOTE_INO == QTN_REMOVAL_NOTE_DEV + 8, "device, then inode");
        bool ok = fd >= 0 && fstat(fd, &was) == 0 && pwrite(fd, id, sizeof id, QTN_REMOVAL_NOTE_DEV) == sizeof id;
        struct timespec times[2] = {was.st_atim, was.st_mtim};
        ok = ok && futimens(fd, times) == 0;
        if (fd >= 0)
            close(fd);
        return ok;
    }
    return false;
}

}  // namespace

/* A worker killed at every step of a quarantine's removal, then a start:
 * the file is at its name with no entry, or gone with exactly one; the
 * file is never left at the name it was set aside under, and nothing but
 * that name is touched; a second quarantine of a file left at its name
 * stores its one entry.  A new file given the removed file's inode number
 * is not taken for it: the entry is kept and the new file left alone. */
TEST_F(QuarantineTest, TheNextStartFinishesAQuarantineKilledDuringItsRemoval)
{
    const KillCase cases[] = {
        {"killed before the move", 0, false, false, false, false, true},
        {"killed after the move", 1, false, false, false, false, false},
        {"killed after the unlink", 2, false, false, false, false, false},
        {"not killed", 3, false, false, false, false, false},
        {"edited, killed before the move", 0, true, false, false, false, true},
        {"edited, killed after the move", 1, true, false, false, false, true},
        {"linked aside, killed before the old name goes", 1, false, true, false, false, true},
        {"a same-content aside name planted", 1, false, false, true, false, false},
        {"killed after the unlink, a new file given its inode", 2, false, false, false, true, true},
    };
    kill_file = root.Path("data/e.com");
    std::string planted = root.Path("data/.qorb-aside.zzzzzzzzzzzz");
    for (const KillCase &c : cases) {
        std::string content = std::string("infected ") + c.what;
        ASSERT_TRUE(qorbtest::WriteFile(kill_file, content));
        if (c.planted)
            ASSERT_TRUE(qorbtest::WriteFile(planted, content));
        ASSERT_TRUE(clock_past_birth(kill_file)) << c.what;
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            kill_case = c;
            TestPlugin p;
            p.BindFile(kill_file);
            p.io.cf_Replace = killed_replace;
            p.io.cf_PlanRemoval = killed_plan;
            StoreThrough(p, QTN_LOCAL, kill_file);
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        if (c.reborn) {
            ASSERT_TRUE(rebirth(Folder(QTN_LOCAL), kill_file)) << c.what;
        }
        quarantine_remove_leftovers();
        quarantine_check_usage();
        std::set<std::string> entries = Entries(QTN_LOCAL);
        EXPECT_EQ(qorbtest::Exists(kill_file), c.at_name) << c.what;
        EXPECT_EQ(qorbtest::Exists(planted), c.planted) << c.what;
        for (const std::string &n : qorbtest::FolderNames(root.Path("data")))
            EXPECT_TRUE(n == "e.com" || (c.planted && n == ".qorb-aside.zzzzzzzzzzzz")) << c.what << ": " << n;
        EXPECT_EQ(entries.size(), c.at_name && !c.reborn ? 0u : 2u) << c.what;
        if (c.reborn) {
            EXPECT_EQ(qorbtest::ReadFile(kill_file), "the user's new file") << c.what;
        }
        for (const std::string &e : entries)
            EXPECT_TRUE(e.size() > 4 && (e.compare(e.size() - 4, 4, ".qtn") == 0 ||
                                         e.compare(e.size() - 4, 4, ".inf") == 0)) << c.what << ": " << e;
        int64_t kb = 0;
        for (const std::string &e : entries)
            kb += quarantine_size_units_kb((uint64_t)Size(Folder(QTN_LOCAL) + "/" + e));
        EXPECT_EQ(Used(), kb) << c.what;
        if (c.at_name && !c.reborn) {
            Stored s = StoreLocalFile(kill_file, qorbtest::ReadFile(kill_file));
            ASSERT_EQ(s.rc, 0) << c.what;
            EXPECT_EQ(Entries(QTN_LOCAL).size(), 2u) << c.what;
        }
        for (const std::string &e : Entries(QTN_LOCAL))
            unlink((Folder(QTN_LOCAL) + "/" + e).c_str());
        unlink(kill_file.c_str());
        unlink(planted.c_str());
    }
}

/* A pending entry whose removal cannot be told (its note unreadable) is
 * kept, with its ".inf" and note, for a later start: neither dropped (the
 * file may be gone) nor committed (it may be at its name). */
TEST_F(QuarantineTest, APendingEntryWhoseRemovalCannotBeToldIsKept)
{
    std::string folder = Folder(QTN_LOCAL);
    ASSERT_TRUE(qorbtest::WriteFile(folder + "/Gh12Ij.qtn.tmp", "encoded"));
    ASSERT_TRUE(qorbtest::WriteFile(folder + "/Gh12Ij.inf", root.Path("data/x.com") + std::string(1, '\0')));
    ASSERT_TRUE(qorbtest::WriteFile(folder + "/Gh12Ij.rmv", "short"));
    quarantine_remove_leftovers();
    EXPECT_EQ(Entries(QTN_LOCAL), (std::set<std::string>{"Gh12Ij.qtn.tmp", "Gh12Ij.inf", "Gh12Ij.rmv"}));
}
