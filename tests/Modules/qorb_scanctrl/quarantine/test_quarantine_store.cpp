/* Quarantining a local-host file and giving it back: what stays in the
 * folder, the ".inf" file that keeps the former path, restore byte for
 * byte, delete, and the size limit. */
#include <fcntl.h>

#include "qorb_log_capture.h"
#include "qtn_fixture.h"
#include "qtn_test_plugin.h"
#include "urvo.h"

namespace {

std::string Bytes(size_t n, unsigned seed = 1)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++)
        s[i] = (char)((i * 131 + seed * 7) & 0xff);
    return s;
}

/* A path of exactly `length` characters under base, made of folders. */
std::string PathOfLength(const std::string &base, size_t length)
{
    std::string path = base;
    while (length - path.size() > 200) {
        path += "/" + std::string(150, 'd');
        EXPECT_EQ(0, mkdir(path.c_str(), 0755));
    }
    path += "/" + std::string(length - path.size() - 1, 'f');
    EXPECT_EQ(path.size(), length);
    return path;
}

}  // namespace

TEST_F(QuarantineTest, LocalFileLeavesOnlyItsEncodedCopyAndRestoresByteForByte)
{
    std::string file = root.Path("data/sample.bin");
    std::string content = Bytes(5000);
    Stored s = StoreLocalFile(file, content);
    ASSERT_EQ(s.rc, 0);
    EXPECT_EQ(s.qid.size(), 6u);
    EXPECT_EQ(Entries(QTN_LOCAL), (std::set<std::string>{s.qid + ".qtn", s.qid + ".inf"}));
    EXPECT_EQ((int64_t)s.size, Size(Folder(QTN_LOCAL) + "/" + s.qid + ".qtn"));
    EXPECT_TRUE(s.removed);
    EXPECT_FALSE(qorbtest::Exists(file));
    EXPECT_EQ(Used(), 8 + 4);      /* ".qtn" of 5000 + 1164 bytes, ".inf" */

    ASSERT_EQ(restore_file(s.qid.c_str()), 0);
    EXPECT_EQ(qorbtest::ReadFile(file), content);
    EXPECT_TRUE(Entries(QTN_LOCAL).empty());
    EXPECT_EQ(Used(), 0);
    EXPECT_EQ(restore_file(s.qid.c_str()), QTN_NOT_FOUND);
}

/* The engine encodes the copy, so every local path goes to the ".inf",
 * also those longer than the engine's 1023 characters. */
TEST_F(QuarantineTest, LocalPathsOfAnyLengthKeepThemInAnInfFile)
{
    for (size_t length : {1023u, 1024u, 1500u}) {
        std::string base = root.Path("data/l" + std::to_string(length));
        ASSERT_EQ(0, mkdir(base.c_str(), 0755));
        std::string file = PathOfLength(base, length);
        std::string content = Bytes(300, (unsigned)length);
        Stored s = StoreLocalFile(file, content);
        ASSERT_EQ(s.rc, 0) << length;
        std::string inf = Folder(QTN_LOCAL) + "/" + s.qid + ".inf";
        EXPECT_EQ(qorbtest::ReadFile(inf), file + std::string(1, '\0'));
        /* The whole former path comes back, not the engine's 1023 characters. */
        ASSERT_EQ(restore_file(s.qid.c_str()), 0) << length;
        EXPECT_EQ(qorbtest::ReadFile(file), content) << length;
        EXPECT_TRUE(Entries(QTN_LOCAL).empty());
    }
}

/* A file that is not reachable by its path is encoded from the copy read
 * through the plug-in: without the ".inf" file it would restore to the
 * copy's own name inside the quarantine folder. */
TEST_F(QuarantineTest, FileEncodedFromTheCopyRestoresToItsFormerPath)
{
    std::string file = root.Path("data/remote.doc");
    std::string content = Bytes(9000);
    TestPlugin p(content);
    p.mode = 0604;
    qorb_scan_result *r = Result(QTN_LOCAL, file, content.size());
    char qid[QTN_ID_MAX];
    uint64_t qsize = 0;
    ASSERT_EQ(quarantine_file(p.plugin(), r, qid, &qsize, 0), 0);
    EXPECT_EQ(Entries(QTN_LOCAL), (std::set<std::string>{std::string(qid) + ".qtn", std::string(qid) + ".inf"}));
    EXPECT_TRUE(p.removed);
    ASSERT_EQ(restore_file(qid), 0);
    EXPECT_EQ(qorbtest::ReadFile(file), content);
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    EXPECT_TRUE(Entries(QTN_LOCAL).empty());
    qorb_event_free_scan_result(r);
}

TEST_F(QuarantineTest, TargetAltIsThePathPreserved)
{
    std::string alt = root.Path("data/alt.txt");
    TestPlugin p(Bytes(10));
    qorb_scan_result *r = Result(QTN_LOCAL, "/not/this/one", 10);
    r->target_alt = strdup(alt.c_str());
    char qid[QTN_ID_MAX];
    uint64_t qsize = 0;
    ASSERT_EQ(quarantine_file(p.plugin(), r, qid, &qsize, 0), 0);
    EXPECT_EQ(qorbtest::ReadFile(Folder(QTN_LOCAL) + "/" + qid + ".inf"), alt + std::string(1, '\0'));
    qorb_event_free_scan_result(r);
}

/* A file written at the former path after the quarantine is the user's
 * newer one: the restore fails, touches neither it nor the quarantined copy,
 * and works once the path is free again. */
TEST_F(QuarantineTest, RestoreNeverReplacesWhatIsNowAtThePath)
{
    enum Kind { FILE_NOW, DANGLING_LINK, FOLDER };
    struct { Kind kind; const char *what; } cases[] = {
        {FILE_NOW, "a file written since"},
        {DANGLING_LINK, "a link to nothing"},
        {FOLDER, "a folder"},
    };
    for (const auto &k : cases) {
        qorbtest::LogCapture log;
        std::string file = root.Path("data/report.doc");
        std::string content = Bytes(6000);
        Stored s = StoreLocalFile(file, content);
        ASSERT_EQ(s.rc, 0) << k.what;
        switch (k.kind) {
        case FILE_NOW: qorbtest::WriteFile(file, "the user's new report"); break;
        case DANGLING_LINK: ASSERT_EQ(symlink("gone", file.c_str()), 0); break;
        case FOLDER: ASSERT_EQ(mkdir(file.c_str(), 0755), 0); break;
        }
        int64_t used = Used();

        EXPECT_EQ(restore_file(s.qid.c_str()), KX_RC_WRITE_FAIL) << k.what;
        EXPECT_EQ(log.Count("ERROR restore target " + file + " exists"), 1) << k.what;
        EXPECT_EQ(Entries(QTN_LOCAL), (std::set<std::string>{s.qid + ".qtn", s.qid + ".inf"})) << k.what;
        EXPECT_EQ(Used(), used) << k.what;
        EXPECT_EQ(qorbtest::FolderNames(root.Path("data")), std::vector<std::string>{"report.doc"}) << k.what;
        if (k.kind == FILE_NOW) {
            EXPECT_EQ(qorbtest::ReadFile(file), "the user's new report");
        }
        EXPECT_FALSE(qorbtest::Exists(root.Path("data/gone")));

        /* Moved away, the path takes the quarantined file back. */
        ASSERT_EQ(rename(file.c_str(), (file + ".moved").c_str()), 0);
        ASSERT_EQ(restore_file(s.qid.c_str()), 0) << k.what;
        EXPECT_EQ(qorbtest::ReadFile(file), content) << k.what;
        EXPECT_TRUE(Entries(QTN_LOCAL).empty()) << k.what;
        unlink(file.c_str());
        unlink((file + ".moved").c_str());
        rmdir((file + ".moved").c_str());
    }
}

/* An entry encoded straight from the file's path (as stored before the
 * copy was always read through the plug-in) names its former path in the
 * backup: an empty ".inf" leaves that name to serve.  An entry whose backup
 * names its own copy is not restored into the quarantine folder. */
TEST_F(QuarantineTest, RestoreWithAnEmptyInfUsesTheBackupsName)
{
    std::string file = root.Path("data/named.bin");
    qorbtest::WriteFile(file, "named content");
    std::string prefix = Folder(QTN_LOCAL) + "/oldent";
    ASSERT_EQ(KXEncBackupFile(file.c_str(), (prefix + ".qtn").c_str()), 0);
    ASSERT_EQ(unlink(file.c_str()), 0);
    qorbtest::WriteFile(prefix + ".inf", "");
    ASSERT_EQ(restore_file("oldent"), 0);
    EXPECT_EQ(qorbtest::ReadFile(file), "named content");
    EXPECT_TRUE(Entries(QTN_LOCAL).empty());

    Stored s = StoreLocalFile(file, "named content");
    ASSERT_EQ(s.rc, 0);
    qorbtest::WriteFile(Folder(QTN_LOCAL) + "/" + s.qid + ".inf", "");
    EXPECT_EQ(restore_file(s.qid.c_str()), KX_RC_WRITE_FAIL);
    EXPECT_EQ(Entries(QTN_LOCAL), (std::set<std::string>{s.qid + ".qtn", s.qid + ".inf"}));
}

TEST_F(QuarantineTest, DeleteRemovesTheThreeFilesAndTheirCount)
{
    const std::string guest = "guest-7";
    ASSERT_TRUE(qorbtest::MakeDirs(Folder(guest)));
    TestPlugin p(Bytes(4097));
    qorb_scan_result *r = Result(guest, "/guest/file", 4097);
    char qid[QTN_ID_MAX];
    uint64_t qsize = 0;
    ASSERT_EQ(quarantine_file(p.plugin(), r, qid, &qsize, 0), 0);
    EXPECT_EQ(Used(), 8);
    std::string prefix = "../guests/" + guest + "/quarantined/" + qid;
    qorbtest::WriteFile(prefix + ".inf", "x");
    qorbtest::WriteFile(prefix + ".meta", "y");
    ASSERT_EQ(delete_file(prefix.c_str()), 0);
    EXPECT_TRUE(Entries(guest).empty());
    EXPECT_EQ(Used(), 0);
    EXPECT_EQ(delete_file(prefix.c_str()), QTN_NOT_FOUND);
    qorb_event_free_scan_result(r);
}

TEST_F(QuarantineTest, UsedSpaceNeverFallsBelowZero)
{
    /* A copy the count never saw (put there by hand after the recount). */
    std::string prefix = "../guests/" QTN_LOCAL "/quarantined/handmd";
    qorbtest::WriteFile(prefix + ".qtn", std::string(10000, 'q'));
    EXPECT_EQ(Used(), 0);
    ASSERT_EQ(delete_file(prefix.c_str()), 0);
    EXPECT_EQ(Used(), 0);
}

TEST_F(QuarantineTest, TheLargestFileLimitIsInclusive)
{
    struct { size_t size; int rc; } cases[] = {{100000, 0}, {100001, QTN_ETOO_LARGE}};
    SetLimits(100000, 1000, 0);
    for (const auto &k : cases) {
        TestPlugin p(Bytes(k.size));
        qorb_scan_result *r = Result(QTN_LOCAL, root.Path("data/big"), k.size);
        char qid[QTN_ID_MAX] = "previous";
        uint64_t qsize = 0;
        EXPECT_EQ(quarantine_file(p.plugin(), r, qid, &qsize, 0), k.rc) << k.size;
        if (k.rc != 0) {
            EXPECT_EQ(qid[0], '\0');
            EXPECT_FALSE(p.removed);
        }
        qorb_event_free_scan_result(r);
    }
    EXPECT_EQ(Entries(QTN_LOCAL).size(), 2u);   /* the one stored: ".qtn" and ".inf" */
}

/* The 32-bit size wraps at 4 GiB: the 64-bit query is preferred, and a
 * negative size is refused. */
TEST_F(QuarantineTest, SizesAreTakenIn64Bits)
{
    SetLimits(2147483647, 100000, 0);
    TestPlugin wrapped(Bytes(100));
    wrapped.size_ex = (int64_t)(4ull << 30) + 100;
    wrapped.size32 = 100;
    qorb_scan_result *r = Result(QTN_LOCAL, root.Path("data/huge"), 100);
    char qid[QTN_ID_MAX];
    uint64_t qsize = 0;
    EXPECT_EQ(quarantine_file(wrapped.plugin(), r, qid, &qsize, 0), QTN_ETOO_LARGE);
    EXPECT_FALSE(wrapped.removed);

    TestPlugin negative(Bytes(100), false);
    negative.size32 = -5;
    EXPECT_EQ(quarantine_file(negative.plugin(), r, qid, &qsize, 0), QTN_ETOO_LARGE);
    EXPECT_FALSE(negative.removed);
    EXPECT_TRUE(Entries(QTN_LOCAL).empty());
    qorb_event_free_scan_result(r);
}

/* Machine ids, quarantine ids and delete prefixes come from outside: a
 * name that is not one plain path component reaches no file. */
TEST_F(QuarantineTest, IdsThatAreNotPlainNamesTouchNothing)
{
    std::string decoy = am + "/decoy";
    qorbtest::WriteFile(decoy + ".qtn", "keep");
    qorbtest::WriteFile(decoy + ".inf", "keep");
    const char *bad_ids[] = {"", ".", "..", "../am/decoy", "a/b", "/etc/passwd"};
    for (const char *id : bad_ids)
        EXPECT_EQ(restore_file(id), QTN_NOT_FOUND) << id;
    EXPECT_EQ(restore_file(nullptr), QTN_NOT_FOUND);
    std::string long_id(300, 'a');
    EXPECT_EQ(restore_file(long_id.c_str()), QTN_NOT_FOUND);

    const char *bad_prefixes[] = {
        "../am/decoy",
        "../guests/../am/decoy",
        "../guests/x/quarantined/../../../am/decoy",
        "../guests/x/quarantined/",
        "../guests//quarantined/decoy",
        "../guests/./quarantined/decoy",
        "../guests/x/other/decoy",
        "/tmp/decoy",
        "",
    };
    for (const char *prefix : bad_prefixes)
        EXPECT_EQ(delete_file(prefix), QTN_NOT_FOUND) << prefix;
    EXPECT_EQ(delete_file(nullptr), QTN_NOT_FOUND);
    EXPECT_TRUE(qorbtest::Exists(decoy + ".qtn"));
    EXPECT_TRUE(qorbtest::Exists(decoy + ".inf"));

    TestPlugin p(Bytes(10));
    const char *bad_machines[] = {"", ".", "..", "a/b", "../am"};
    for (const char *uuid : bad_machines) {
        qorb_scan_result *r = Result(uuid, root.Path("data/x"), 10);
        char qid[QTN_ID_MAX];
        uint64_t qsize = 0;
        EXPECT_EQ(quarantine_file(p.plugin(), r, qid, &qsize, 0), QTN_ECREATE) << uuid;
        qorb_event_free_scan_result(r);
    }
    qorb_scan_result *r = Result("x", root.Path("data/x"), 10);
    memset(r->vm_uuid, 'a', sizeof r->vm_uuid);     /* no NUL within 48 bytes */
    char qid[QTN_ID_MAX];
    uint64_t qsize = 0;
    EXPECT_EQ(quarantine_file(p.plugin(), r, qid, &qsize, 0), QTN_ECREATE);
    qorb_event_free_scan_result(r);
    EXPECT_FALSE(p.removed);
}
