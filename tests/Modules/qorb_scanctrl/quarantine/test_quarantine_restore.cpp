/* Restores that reach only where the file was: names as long as a name can
 * be, folders of the former path swapped for links, the owner and mode of
 * a set-ID file at every moment of the restore, and the cause of a failure
 * in the log. */
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "qorb_log_capture.h"
#include "qtn_fixture.h"
#include "qtn_test_plugin.h"
#include "urvo_internal.h"
#include "wait_for.h"

namespace {

struct Moment {
    std::string step;
    uid_t uid;
    mode_t mode;
    std::string noted;       /* what the restore's note names at that moment */
};
std::vector<Moment> g_moments;
std::string g_note;

void observe(int fd, const char *step)
{
    struct stat st;
    if (fstat(fd, &st) == 0)
        g_moments.push_back({step, st.st_uid, st.st_mode & 07777, qorbtest::ReadFile(g_note)});
}

}  // namespace

TEST_F(QuarantineTest, NamesUpToTheLongestAreStoredAndRestoredByteForByte)
{
    for (size_t length : {200u, 246u, 250u, 255u}) {
        std::string file = root.Path("data/" + std::string(length, 'n'));
        std::string content = "long name " + std::to_string(length);
        Stored s = StoreLocalFile(file, content);
        ASSERT_EQ(s.rc, 0) << length;
        EXPECT_FALSE(qorbtest::Exists(file)) << length;
        ASSERT_EQ(restore_file(s.qid.c_str()), 0) << length;
        EXPECT_EQ(qorbtest::ReadFile(file), content) << length;
        EXPECT_TRUE(Entries(QTN_LOCAL).empty()) << length;
        EXPECT_EQ(qorbtest::FolderNames(root.Path("data")).size(), 1u) << length;
        unlink(file.c_str());
    }
}

/* A folder of the former path that is now a link, or gone, stops the
 * restore: nothing is written through the link, the entry stays, and the
 * log says where the path broke. */
TEST_F(QuarantineTest, ARestoreNeverFollowsALinkInTheFormerFolders)
{
    std::string folder = root.Path("data/user"), elsewhere = root.Path("elsewhere");
    ASSERT_TRUE(qorbtest::MakeDirs(folder + "/deep"));
    ASSERT_TRUE(qorbtest::MakeDirs(elsewhere + "/deep"));
    std::string file = folder + "/deep/report.doc";
    Stored s = StoreLocalFile(file, "quarantined report");
    ASSERT_EQ(s.rc, 0);
    int64_t used = Used();

    struct { const char *what; std::function<void()> breaks; } cases[] = {
        {"the folder swapped for a link", [&] {
             ASSERT_EQ(rename(folder.c_str(), (folder + ".old").c_str()), 0);
             ASSERT_EQ(symlink(elsewhere.c_str(), folder.c_str()), 0);
         }},
        {"a folder above swapped for a link", [&] {
             ASSERT_EQ(rename(root.Path("data").c_str(), root.Path("data.old").c_str()), 0);
             ASSERT_TRUE(qorbtest::MakeDirs(root.Path("data")));
             ASSERT_EQ(symlink(elsewhere.c_str(), (root.Path("data") + "/user").c_str()), 0);
         }},
        {"the folder gone", [&] { ASSERT_EQ(rename(folder.c_str(), (folder + ".old").c_str()), 0); }},
    };
    for (const auto &k : cases) {
        k.breaks();
        qorbtest::LogCapture log;
        EXPECT_EQ(restore_file(s.qid.c_str()), KX_RC_WRITE_FAIL) << k.what;
        EXPECT_TRUE(log.Has("ERROR restore target " + file + ": folder ")) << k.what;
        EXPECT_TRUE(qorbtest::FolderNames(elsewhere + "/deep").empty()) << k.what;
        EXPECT_EQ(Entries(QTN_LOCAL), (std::set<std::string>{s.qid + ".qtn", s.qid + ".inf"})) << k.what;
        EXPECT_EQ(Used(), used) << k.what;
        /* Put back as it was. */
        if (qorbtest::Exists(root.Path("data.old"))) {
            ASSERT_EQ(system(("rm -rf '" + root.Path("data") + "'").c_str()), 0);
            ASSERT_EQ(rename(root.Path("data.old").c_str(), root.Path("data").c_str()), 0);
        }
        unlink(folder.c_str());
        rename((folder + ".old").c_str(), folder.c_str());
    }
    ASSERT_EQ(restore_file(s.qid.c_str()), 0);
    EXPECT_EQ(qorbtest::ReadFile(file), "quarantined report");
}

/* A set-ID file goes back with its owner and mode, and at no moment does a
 * file with its set-ID bits stand in the folder owned by anyone else: the
 * temporary is made 0600, given its owner, then its mode.  As root the
 * owner is another user; otherwise it is this one. */
TEST_F(QuarantineTest, ASetIdFileIsNeverSetIdUnderAnotherOwner)
{
    uid_t owner = geteuid() == 0 ? 4321 : geteuid();
    gid_t group = geteuid() == 0 ? 4321 : getegid();
    std::string file = root.Path("data/tool");
    std::string content = "#!/bin/sh\necho set-id\n";
    qorbtest::WriteFile(file, content);
    TestPlugin p;
    p.BindFile(file);
    p.mode = 04755;
    p.uid = owner;
    p.gid = group;
    qorb_scan_result *r = Result(QTN_LOCAL, file, content.size());
    char qid[QTN_ID_MAX];
    uint64_t qsize = 0;
    ASSERT_EQ(quarantine_file(p.plugin(), r, qid, &qsize, 0), 0);
    qorb_event_free_scan_result(r);

    g_moments.clear();
    g_note = Folder(QTN_LOCAL) + "/" + qid + ".rst";
    urvo_restore_observer = observe;
    int rc = restore_file(qid);
    urvo_restore_observer = nullptr;
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(g_moments.size(), 3u);
    EXPECT_EQ(g_moments[0].step, "created");
    EXPECT_EQ(g_moments[0].mode, 0600u);
    for (const Moment &m : g_moments) {
        bool set_id = (m.mode & 06000) != 0;
        EXPECT_FALSE(set_id && m.uid != owner) << m.step << " uid " << m.uid << " mode 0" << std::oct << m.mode;
    }
    EXPECT_EQ(g_moments.back().mode, 04755u);
    /* The temporary was noted before a byte went into it, and the note
     * goes with the restore. */
    std::string noted = g_moments[0].noted;
    EXPECT_EQ(noted.compare(0, root.Path("data/.qtnrst.").size(), root.Path("data/.qtnrst.")), 0) << noted;
    EXPECT_EQ(noted.back(), '\0');
    EXPECT_FALSE(qorbtest::Exists(g_note));
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, owner);
    EXPECT_EQ(st.st_gid, group);
    EXPECT_EQ(st.st_mode & 07777, 04755u);
    EXPECT_EQ(qorbtest::ReadFile(file), content);
    EXPECT_EQ(qorbtest::FolderNames(root.Path("data")), std::vector<std::string>{"tool"});
}

/* A restore that fails says why in the log, and leaves no temporary. */
TEST_F(QuarantineTest, AFailedRestoreLogsItsCauseAndLeavesNothing)
{
    std::string file = root.Path("data/kept.bin");
    Stored s = StoreLocalFile(file, "kept");
    ASSERT_EQ(s.rc, 0);
    std::string qtn = Folder(QTN_LOCAL) + "/" + s.qid + ".qtn";
    std::string bytes = qorbtest::ReadFile(qtn);
    bytes[bytes.size() - 1] ^= 1;      /* the content no longer matches its digest */
    qorbtest::WriteFile(qtn, bytes);
    qorbtest::LogCapture log;
    EXPECT_EQ(restore_file(s.qid.c_str()), KX_RC_BAD_BACKUP);
    EXPECT_TRUE(log.Has("ERROR KXReStoreFile() -10: ")) << "no cause logged";
    EXPECT_TRUE(qorbtest::FolderNames(root.Path("data")).empty());
    EXPECT_EQ(Entries(QTN_LOCAL), (std::set<std::string>{s.qid + ".qtn", s.qid + ".inf"}));
}

/* A machine's folder, or its "quarantined" folder, that is a link is
 * refused with -1 by the restore and the delete, and by the store: nothing
 * is removed, restored or stored where the link leads. */
TEST_F(QuarantineTest, AMachineFolderThatIsALinkIsRefused)
{
    const std::string file = root.Path("data/doc.bin");
    Stored s = StoreLocalFile(file, "quarantined bytes");
    ASSERT_EQ(s.rc, 0);
    const std::string machine = guests + "/" + QTN_LOCAL;
    const std::string elsewhere = root.Path("elsewhere");
    struct {
        const char *what;
        std::string moved, link;    /* the real folder moved away, a link at its place */
    } cases[] = {
        {"the machine folder", machine, machine},
        {"its quarantined folder", machine + "/quarantined", machine + "/quarantined"},
    };
    for (const auto &k : cases) {
        ASSERT_EQ(rename(k.moved.c_str(), elsewhere.c_str()), 0) << k.what;
        ASSERT_EQ(symlink(elsewhere.c_str(), k.link.c_str()), 0) << k.what;
        const std::vector<std::string> before = qorbtest::FolderNames(elsewhere);
        std::string prefix = std::string("../guests/") + QTN_LOCAL + "/quarantined/" + s.qid;
        EXPECT_EQ(restore_file(s.qid.c_str()), -1) << k.what;
        EXPECT_EQ(delete_file(prefix.c_str()), -1) << k.what;
        EXPECT_FALSE(qorbtest::Exists(file)) << k.what;
        EXPECT_EQ(qorbtest::FolderNames(elsewhere), before) << k.what;
        /* Nor is a new file stored through it. */
        const std::string other = root.Path("data/other.bin");
        EXPECT_EQ(StoreLocalFile(other, "other").rc, QTN_ECREATE) << k.what;
        EXPECT_EQ(qorbtest::ReadFile(other), "other") << k.what;
        EXPECT_EQ(qorbtest::FolderNames(elsewhere), before) << k.what;
        ASSERT_EQ(unlink(k.link.c_str()), 0) << k.what;
        ASSERT_EQ(rename(elsewhere.c_str(), k.moved.c_str()), 0) << k.what;
    }
    /* In place again, it restores. */
    ASSERT_EQ(restore_file(s.qid.c_str()), 0);
    EXPECT_EQ(qorbtest::ReadFile(file), "quarantined bytes");
}

namespace {

/* Holds a restore at its "created" step until released. */
struct RestoreStall {
    std::mutex lock;
    std::condition_variable changed;
    bool stalled = false, released = false;
    static RestoreStall *current;

    static void observe(int, const char *step)
    {
        RestoreStall *s = current;
        if (!s || strcmp(step, "created") != 0)
            return;
        std::unique_lock<std::mutex> guard(s->lock);
        s->stalled = true;
        s->changed.notify_all();
        s->changed.wait(guard, [&] { return s->released; });
    }
    void Release()
    {
        std::lock_guard<std::mutex> guard(lock);
        released = true;
        changed.notify_all();
    }
    bool Stalled()
    {
        std::lock_guard<std::mutex> guard(lock);
        return stalled;
    }
};
RestoreStall *RestoreStall::current = nullptr;

}  // namespace

/* A restore held half way holds no other machine's quarantine nor the
 * status query; a delete or second restore of the same entry meanwhile is
 * refused, and the held restore then finishes and is counted once. */
TEST_F(QuarantineTest, ARestoreUnderWayHoldsNoOtherMachine)
{
    SetLimits(1 << 30, 100, 0);
    ASSERT_TRUE(qorbtest::MakeDirs(Folder("guest-other")));
    const std::string file = root.Path("data/held.bin");
    Stored s = StoreLocalFile(file, std::string(5000, 'h'));
    ASSERT_EQ(s.rc, 0);
    RestoreStall stall;
    RestoreStall::current = &stall;
    urvo_restore_observer = RestoreStall::observe;
    int restore_rc = -1;
    std::thread restore([&] { restore_rc = restore_file(s.qid.c_str()); });
    bool began = qorbtest::WaitFor([&] { return stall.Stalled(); });

    std::atomic<bool> others_done{false};
    int other_rc = -1, second_rc = 0, delete_rc = 0;
    std::thread others([&] {
        other_rc = StoreBytes("guest-other", "/remote/other", std::string(4097, 'o')).rc;
        second_rc = restore_file(s.qid.c_str());
        delete_rc = delete_file((std::string("../guests/") + QTN_LOCAL + "/quarantined/" + s.qid).c_str());
        qtn_usage_t u;
        quarantine_get_usage(&u);
        quarantine_reset_status();
        others_done = true;
    });
    bool finished = began && qorbtest::WaitFor([&] { return others_done.load(); });
    stall.Release();
    restore.join();
    others.join();
    urvo_restore_observer = nullptr;
    RestoreStall::current = nullptr;
    ASSERT_TRUE(began) << "the restore never reached its temporary";
    ASSERT_TRUE(finished) << "the other machine waited for the restore";
    EXPECT_EQ(other_rc, 0);
    EXPECT_EQ(second_rc, -EBUSY);
    EXPECT_EQ(delete_rc, -EBUSY);
    EXPECT_EQ(restore_rc, 0);
    EXPECT_EQ(qorbtest::ReadFile(file), std::string(5000, 'h'));
    EXPECT_TRUE(Entries(QTN_LOCAL).empty());
    int64_t counted = Used();
    quarantine_check_usage();
    EXPECT_EQ(Used(), counted);
    EXPECT_EQ(counted, 8);
}

/* A restore never gives a file to a user who could not read it: it goes
 * only into a folder owned by root or by the file's owner, reached through
 * folders that no other user could have put in place.  A user who owns a
 * folder on the way and renames a root folder inside it away, making a new
 * one of their own (no link anywhere), gets nothing; the entry stays. */
TEST_F(QuarantineTest, ARestoreGoesOnlyWhereNoOtherUserCouldHavePutTheFolder)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give folders to another user";
    const uid_t user = 4321;
    std::string owned = root.Path("data/user");
    ASSERT_TRUE(qorbtest::MakeDirs(owned + "/priv"));
    ASSERT_TRUE(qorbtest::MakeDirs(root.Path("data/open")));
    ASSERT_TRUE(qorbtest::MakeDirs(root.Path("data/sticky")));
    ASSERT_TRUE(qorbtest::MakeDirs(root.Path("data/safe")));
    ASSERT_EQ(chown(owned.c_str(), user, user), 0);
    ASSERT_EQ(chmod((owned + "/priv").c_str(), 0700), 0);
    ASSERT_EQ(chmod(root.Path("data/open").c_str(), 0777), 0);
    ASSERT_EQ(chmod(root.Path("data/sticky").c_str(), 01777), 0);
    auto user_renames_priv = [&] {
        ASSERT_EQ(rename((owned + "/priv").c_str(), (owned + "/priv.old").c_str()), 0);
        ASSERT_EQ(mkdir((owned + "/priv").c_str(), 0755), 0);
        ASSERT_EQ(chown((owned + "/priv").c_str(), user, user), 0);
    };
    struct {
        const char *what;
        std::string file;
        std::function<void()> before;
        int rc;
    } cases[] = {
        {"a root folder inside a user's folder", owned + "/priv/x.bin", nullptr, KX_RC_WRITE_FAIL},
        {"that folder renamed and made anew by the user", owned + "/priv/x.bin", user_renames_priv, KX_RC_WRITE_FAIL},
        {"the user's own folder", owned + "/x.bin", nullptr, KX_RC_WRITE_FAIL},
        {"a folder anyone may write", root.Path("data/open/x.bin"), nullptr, KX_RC_WRITE_FAIL},
        {"a sticky folder anyone may write", root.Path("data/sticky/x.bin"), nullptr, 0},
        {"a root folder", root.Path("data/safe/x.bin"), nullptr, 0},
    };
    for (const auto &k : cases) {
        std::string content = std::string("root only: ") + k.what;
        Stored s = StoreLocalFile(k.file, content);
        ASSERT_EQ(s.rc, 0) << k.what;
        ASSERT_FALSE(qorbtest::Exists(k.file)) << k.what;
        if (k.before)
            k.before();
        qorbtest::LogCapture log;
        EXPECT_EQ(restore_file(s.qid.c_str()), k.rc) << k.what;
        if (k.rc == 0) {
            EXPECT_EQ(qorbtest::ReadFile(k.file), content) << k.what;
            EXPECT_TRUE(Entries(QTN_LOCAL).empty()) << k.what;
        } else {
            EXPECT_FALSE(qorbtest::Exists(k.file)) << k.what;
            EXPECT_TRUE(log.Has("ERROR restore target " + k.file)) << k.what;
            EXPECT_EQ(Entries(QTN_LOCAL), (std::set<std::string>{s.qid + ".qtn", s.qid + ".inf"})) << k.what;
            ASSERT_EQ(delete_file((std::string(QTN_GUESTS_DIR) + "/" QTN_LOCAL "/quarantined/" + s.qid).c_str()), 0);
        }
        unlink(k.file.c_str());
    }
    /* The user's own file goes back into the user's own folder. */
    std::string mine = owned + "/mine.bin";
    qorbtest::WriteFile(mine, "the user's");
    TestPlugin p;
    p.BindFile(mine);
    p.uid = user;
    p.gid = user;
    Stored s = StoreThrough(p, QTN_LOCAL, mine);
    ASSERT_EQ(s.rc, 0);
    ASSERT_EQ(restore_file(s.qid.c_str()), 0);
    EXPECT_EQ(qorbtest::ReadFile(mine), "the user's");
}

/* A restore killed after its file was put in place, before the entry was
 * removed, is finished at the next start: the entry goes, once, and only
 * when the file at the target holds the entry's bytes. */
TEST_F(QuarantineTest, TheNextStartFinishesARestoreCutAfterItsFileWasInPlace)
{
    std::string file = root.Path("data/back.bin");
    struct {
        const char *what;
        const char *at_target;      /* NULL: nothing there */
        bool entry_kept;
    } cases[] = {
        {"the file in place", "quarantined bytes", false},
        {"another file at the target", "the user's newer file", true},
        {"nothing at the target", nullptr, true},
    };
    for (const auto &k : cases) {
        Stored s = StoreLocalFile(file, "quarantined bytes");
        ASSERT_EQ(s.rc, 0) << k.what;
        std::string note = Folder(QTN_LOCAL) + "/" + s.qid + ".rst";
        std::string text = root.Path("data/.qtnrst.gone1") + std::string(1, '\0') + file + std::string(1, '\0');
        ASSERT_TRUE(qorbtest::WriteFile(note, text));
        if (k.at_target)
            ASSERT_TRUE(qorbtest::WriteFile(file, k.at_target));
        quarantine_remove_leftovers();
        EXPECT_FALSE(qorbtest::Exists(note)) << k.what;
        if (k.entry_kept)
            EXPECT_EQ(Entries(QTN_LOCAL), (std::set<std::string>{s.qid + ".qtn", s.qid + ".inf"})) << k.what;
        else
            EXPECT_TRUE(Entries(QTN_LOCAL).empty()) << k.what;
        if (k.at_target)
            EXPECT_EQ(qorbtest::ReadFile(file), k.at_target) << k.what;
        unlink(file.c_str());
        if (k.entry_kept)
            ASSERT_EQ(restore_file(s.qid.c_str()), 0) << k.what;
        unlink(file.c_str());
        EXPECT_TRUE(Entries(QTN_LOCAL).empty()) << k.what;
    }
}

/* A start that cannot decode the entry to compare it with the file in place
 * (no room beside it: here its decode's name is taken) keeps the restore's
 * note and the entry; a later start that can finishes it: never an entry
 * left for good beside its restored file. */
TEST_F(QuarantineTest, ARestoreNoteIsKeptWhileItsCheckCannotBeMade)
{
    std::string file = root.Path("data/back.bin");
    Stored s = StoreLocalFile(file, "quarantined bytes");
    ASSERT_EQ(s.rc, 0);
    std::string note = Folder(QTN_LOCAL) + "/" + s.qid + ".rst", check = note + ".tmp.check";
    ASSERT_TRUE(qorbtest::WriteFile(note, root.Path("data/.qtnrst.gone1") + std::string(1, '\0') + file +
                                              std::string(1, '\0')));
    ASSERT_TRUE(qorbtest::WriteFile(file, "quarantined bytes"));
    ASSERT_EQ(mkdir(check.c_str(), 0700), 0);
    ASSERT_TRUE(qorbtest::WriteFile(check + "/held", "x"));
    quarantine_remove_leftovers();
    EXPECT_TRUE(qorbtest::Exists(note));
    EXPECT_TRUE(qorbtest::Exists(Folder(QTN_LOCAL) + "/" + s.qid + ".qtn"));
    unlink((check + "/held").c_str());
    rmdir(check.c_str());
    quarantine_remove_leftovers();
    EXPECT_TRUE(Entries(QTN_LOCAL).empty());
    EXPECT_EQ(qorbtest::ReadFile(file), "quarantined bytes");
}
