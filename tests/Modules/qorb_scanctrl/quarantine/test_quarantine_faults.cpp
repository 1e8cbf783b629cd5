/* Failures while quarantining: nothing is left behind in the folder, the
 * scanned file stays where it is, and the count does not change. */
#include <errno.h>
#include <fcntl.h>
#include <string.h>

#include <string>

#include "file_size_limit.h"
#include "qorb_log_capture.h"
#include "qtn_fixture.h"
#include "qtn_test_plugin.h"
#include "urvo.h"

namespace {

int fail_open(const char *, const char *) { return KX_BK_OPEN_SOURCE; }
int fail_create(const char *, const char *) { return KX_BK_CREATE_DEST; }
int fail_write(const char *, const char *) { return KX_BK_WRITE_DEST; }
int fail_other(const char *, const char *) { return -10; }

/* Leaves half a file behind and reports a short write. */
int partial(const char *, const char *dest)
{
    qorbtest::WriteFile(dest, "half");
    return KX_BK_WRITE_DEST;
}

/* Claims success but leaves nothing, or an empty file. */
int claims_nothing(const char *, const char *) { return 0; }
int claims_empty(const char *, const char *dest)
{
    qorbtest::WriteFile(dest, "");
    return 0;
}

/* Runs out of room, as a full disk makes the engine do. */
int fail_no_space(const char *, const char *)
{
    errno = ENOSPC;
    return KX_BK_WRITE_DEST;
}

}  // namespace

/* The log says why the encoding failed, also when it ran on a guest's
 * worker thread. */
TEST_F(QuarantineTest, AFailedEncodingLogsItsCause)
{
    quarantine_set_encoder(fail_no_space);
    for (const char *uuid : {QTN_LOCAL, "guest-1"}) {
        qorbtest::LogCapture log;
        TestPlugin p(std::string(5000, 'v'));
        qorb_scan_result *r = Result(uuid, "/remote/full-disk.bin", 5000);
        char qid[QTN_ID_MAX] = "";
        uint64_t qsize = 0;
        EXPECT_EQ(quarantine_file(p.plugin(), r, qid, &qsize, 0), QTN_EENCODE) << uuid;
        EXPECT_EQ(log.Count("KXEncBackupFile() failed.: -3 (" + std::string(strerror(ENOSPC)) + ")"), 1) << uuid;
        qorb_event_free_scan_result(r);
    }
}

TEST_F(QuarantineTest, EncodingFailuresLeaveNoFileAndKeepTheScannedOne)
{
    struct { qtn_encode_fn encoder; int rc; const char *what; } cases[] = {
        {fail_open, QTN_EENCODE, "open source"},
        {fail_create, QTN_EENCODE, "create destination"},
        {fail_write, QTN_EENCODE, "write destination"},
        {fail_other, -10, "other code passed on"},
        {partial, QTN_EENCODE, "partial copy removed"},
        {claims_nothing, QTN_EENCODE, "no copy after success"},
        {claims_empty, QTN_EENCODE, "empty copy after success"},
    };
    for (const char *uuid : {QTN_LOCAL, "guest-1"}) {
        ASSERT_TRUE(qorbtest::MakeDirs(Folder(uuid)));
        for (const auto &k : cases) {
            quarantine_set_encoder(k.encoder);
            TestPlugin p(std::string(5000, 'v'));
            /* A path longer than the engine keeps, so that a ".inf" is made too. */
            std::string target = "/remote/" + std::string(1100, 'p');
            qorb_scan_result *r = Result(uuid, target, 5000);
            char qid[QTN_ID_MAX] = "";
            uint64_t qsize = 7;
            EXPECT_EQ(quarantine_file(p.plugin(), r, qid, &qsize, 0), k.rc) << uuid << ": " << k.what;
            EXPECT_TRUE(Entries(uuid).empty()) << uuid << ": " << k.what;
            EXPECT_FALSE(p.removed) << k.what;
            EXPECT_EQ(Used(), 0) << k.what;
            qorb_event_free_scan_result(r);
        }
    }
}

TEST_F(QuarantineTest, CopyFailuresThroughThePlugin)
{
    struct Case {
        const char *what;
        void (*inject)(TestPlugin &);
        int rc;
    } cases[] = {
        {"read fails", [](TestPlugin &p) { p.fail_read_at = 1; }, QTN_ECOPY},
        {"data ends early", [](TestPlugin &p) { p.short_data = true; }, QTN_ECOPY},
        {"seek fails", [](TestPlugin &p) { p.seek_rc = -12; }, -12},
        {"attributes fail", [](TestPlugin &p) { p.attr_rc = -13; }, -13},
    };
    for (const char *uuid : {QTN_LOCAL, "guest-2"}) {
        ASSERT_TRUE(qorbtest::MakeDirs(Folder(uuid)));
        for (const auto &k : cases) {
            /* Hashes are ready, so the faults meet the copy. */
            TestPlugin p(std::string(40000, 'c'));
            qorb_scan_result *r = Result(uuid, root.Path("data/absent"), 40000);
            r->file_sha1_raw = (uint8_t *)calloc(1, QORB_SHA1_RAW_LEN);
            r->path_sha1_raw = (uint8_t *)calloc(1, QORB_SHA1_RAW_LEN);
            k.inject(p);
            char qid[QTN_ID_MAX];
            uint64_t qsize = 0;
            int rc = quarantine_file(p.plugin(), r, qid, &qsize, 0);
            /* Guests copy no attributes. */
            int want = k.rc == -13 && strcmp(uuid, QTN_LOCAL) != 0 ? 0 : k.rc;
            EXPECT_EQ(rc, want) << uuid << ": " << k.what;
            if (want != 0) {
                EXPECT_TRUE(Entries(uuid).empty()) << uuid << ": " << k.what;
                EXPECT_FALSE(p.removed) << k.what;
            }
            qorb_event_free_scan_result(r);
        }
    }
}

/* The file is removed only after its copy is safe.  One the plug-in cannot
 * remove stays whole (never emptied: an empty stub would block its own
 * restore) and nothing is stored for it, so that a failure is answered
 * and one file never stands both in its place and in the quarantine. */
TEST_F(QuarantineTest, AFileThatCannotBeRemovedStaysWholeAndNothingIsStored)
{
    struct { int replace_rc, rc; } cases[] = {{0, 0}, {-EPERM, -EPERM}, {-ESTALE, QTN_ECHANGED}};
    int64_t used = 0;
    for (const auto &k : cases) {
        std::string content(100, 'z');
        TestPlugin p(content);
        p.replace_rc = k.replace_rc;
        qorb_scan_result *r = Result(QTN_LOCAL, root.Path("data/gone"), 100);
        char qid[QTN_ID_MAX];
        uint64_t qsize = 0;
        EXPECT_EQ(quarantine_file(p.plugin(), r, qid, &qsize, 0), k.rc) << k.replace_rc;
        EXPECT_EQ(p.setsizes, 0) << k.replace_rc;
        if (k.rc != 0) {
            EXPECT_EQ(p.data, content) << k.replace_rc;
        }
        if (k.rc == 0) {
            EXPECT_TRUE(qorbtest::Exists(Folder(QTN_LOCAL) + "/" + qid + ".qtn"));
            EXPECT_GT(qsize, 0u);
            used += 4 + 4;
        } else {
            EXPECT_EQ(qid[0], '\0') << k.replace_rc;
            EXPECT_EQ(qsize, 0u) << k.replace_rc;
        }
        EXPECT_EQ(Entries(QTN_LOCAL).size(), used ? 2u : 0u) << k.replace_rc;
        EXPECT_EQ(Used(), used) << k.replace_rc;
        qorb_event_free_scan_result(r);
    }
}

TEST_F(QuarantineTest, AHashFailureIsPassedOn)
{
    TestPlugin p(std::string(100, 'h'));
    qorb_scan_result *r = Result(QTN_LOCAL, root.Path("data/h"), 100);
    r->hash_config[1] = 10;    /* the file is too large to hash */
    char qid[QTN_ID_MAX];
    uint64_t qsize = 0;
    EXPECT_NE(quarantine_file(p.plugin(), r, qid, &qsize, 0), 0);
    EXPECT_TRUE(Entries(QTN_LOCAL).empty());
    EXPECT_FALSE(p.removed);
    qorb_event_free_scan_result(r);
}

/* The former path goes to "<id>.inf" whole or not at all: a write that
 * falls short gives -97 and leaves neither the ".inf" nor the copy. */
TEST_F(QuarantineTest, AnInfFileThatCannotBeWrittenWholeStoresNothing)
{
    TestPlugin p(std::string(50, 'i'));
    qorb_scan_result *r = Result(QTN_LOCAL, "/remote/" + std::string(1100, 'w'), 50);
    r->file_sha1_raw = (uint8_t *)calloc(1, QORB_SHA1_RAW_LEN);
    r->path_sha1_raw = (uint8_t *)calloc(1, QORB_SHA1_RAW_LEN);
    char qid[QTN_ID_MAX];
    uint64_t qsize = 0;
    int rc;
    {
        FileSizeLimit limit(200);
        rc = quarantine_file(p.plugin(), r, qid, &qsize, 0);
    }
    EXPECT_EQ(rc, QTN_EINF_WRITE);
    EXPECT_TRUE(Entries(QTN_LOCAL).empty());
    EXPECT_FALSE(p.removed);
    EXPECT_EQ(Used(), 0);
    qorb_event_free_scan_result(r);
}
