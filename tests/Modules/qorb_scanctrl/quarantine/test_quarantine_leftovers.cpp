/* A worker killed in the middle of a quarantine leaves its copy, the
 * engine's temporary file, the ".inf" writer's temporary file or a ".inf"
 * whose encoding never finished, and a restore or delete killed between
 * its removals leaves a ".inf" or ".meta" without its ".qtn"; the next start removes them and nothing
 * else, in every machine's folder, before the space is recounted. */
#include <errno.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "qtn_fixture.h"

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

/* The step at which the removal of a quarantined file is killed, and the
 * file it acts on. */
int kill_step;
std::string kill_file, kill_aside;

/* A removal as the scan's plug-in does it (the name moved aside, then
 * unlinked), killed at kill_step: 0 before the move, 1 after it, 2 after
 * the unlink, 3 not at all (the worker is killed once the call returns). */
int killed_replace(void *, void *)
{
    if (kill_step == 0)
        _exit(0);
    if (rename(kill_file.c_str(), kill_aside.c_str()) != 0)
        return -errno;
    if (kill_step == 1)
        _exit(0);
    unlink(kill_aside.c_str());
    if (kill_step == 2)
        _exit(0);
    return 0;
}

}  // namespace

/* A worker killed at every step of a quarantine's removal, then a start:
 * the file is at its name with no entry, or gone with exactly one, and no
 * copy is left at a name the removal set it aside under; a second
 * quarantine of a file left at its name stores its one entry. */
TEST_F(QuarantineTest, TheNextStartFinishesAQuarantineKilledDuringItsRemoval)
{
    kill_file = root.Path("data/e.com");
    kill_aside = root.Path("data/.qorb-aside.abcdefghijkl");
    for (int step = 0; step <= 3; step++) {
        ASSERT_TRUE(qorbtest::WriteFile(kill_file, "infected " + std::to_string(step)));
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            kill_step = step;
            TestPlugin p;
            p.BindFile(kill_file);
            p.io.cf_Replace = killed_replace;
            StoreThrough(p, QTN_LOCAL, kill_file);
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        quarantine_remove_leftovers();
        quarantine_check_usage();
        std::set<std::string> entries = Entries(QTN_LOCAL);
        bool at_name = qorbtest::Exists(kill_file);
        EXPECT_FALSE(qorbtest::Exists(kill_aside)) << step;
        EXPECT_EQ(at_name, step == 0) << step;
        EXPECT_EQ(entries.size(), at_name ? 0u : 2u) << step;
        for (const std::string &e : entries)
            EXPECT_TRUE(e.size() > 4 && (e.compare(e.size() - 4, 4, ".qtn") == 0 ||
                                         e.compare(e.size() - 4, 4, ".inf") == 0)) << step << ": " << e;
        int64_t kb = 0;
        for (const std::string &e : entries)
            kb += quarantine_size_units_kb((uint64_t)Size(Folder(QTN_LOCAL) + "/" + e));
        EXPECT_EQ(Used(), kb) << step;
        if (at_name) {
            Stored s = StoreLocalFile(kill_file, "infected " + std::to_string(step));
            ASSERT_EQ(s.rc, 0) << step;
            EXPECT_EQ(Entries(QTN_LOCAL).size(), 2u) << step;
        }
        for (const std::string &e : Entries(QTN_LOCAL))
            unlink((Folder(QTN_LOCAL) + "/" + e).c_str());
        unlink(kill_file.c_str());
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
