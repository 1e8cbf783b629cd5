/*
 * Exercises DalmetUtil's metadata query over an in-memory file served through a plug-in: user data
 * and query options are set first, QueryMeta runs, and only then do the getters hand out digests
 * and type. The tests cover a query that reads one byte at a time, failures that come back as
 * codes with no digest handed out, and reads bounded by the measured size plus a margin.
 */
#include <gtest/gtest.h>

#include "../liburvo/mem_plugin.h"
#include "DalmetUtil.h"

/* The SHA-1 query of f's bytes through d. */
static int QuerySha1(DalmetUtil &d, MemFile &f)
{
    MetaUtilUserData_t ud = {f.plugin(), nullptr};
    MetaUtilQueryOption_t opt;
    memset(&opt, 0, sizeof opt);
    opt.query_flags = DALMET_QUERY_SHA1;
    opt.path = "/x";
    d.SetPrivateUserData(&ud);
    d.SetQueryOption(&opt);
    return d.QueryMeta();
}

TEST(Dalmet, HashesAndTypeThroughThePlugIn)
{
    MemFile f("abc");
    // One byte per read means the digests must be built up across many reads, not from one buffer.
    f.max_chunk = 1;
    KXHANDLE h = 0;
    ASSERT_EQ(KXInit(0, "QRB", 0, &h), 0);
    // Here the second member carries the initialised handle; QuerySha1 passes nullptr there.
    MetaUtilUserData_t ud = {f.plugin(), &h};
    MetaUtilQueryOption_t opt;
    memset(&opt, 0, sizeof opt);
    opt.query_flags = AMHashFlagToDalmetHashFlag(7) | DALMET_QUERY_FILETYPE;
    opt.scope = 3;
    opt.path = "/x";
    DalmetUtil d;
    d.SetPrivateUserData(&ud);
    d.SetQueryOption(&opt);
    ASSERT_EQ(d.QueryMeta(), 0);
    char md5[33], sha1[41], sha256[65], psha1[41];
    uint8_t raw[20];
    ASSERT_EQ(d.GetFileMD5String(md5, sizeof md5), 0);
    // The expected values are the well-known MD5, SHA-1 and SHA-256 digests of "abc".
    EXPECT_STREQ(md5, "900150983cd24fb0d6963f7d28e17f72");
    ASSERT_EQ(d.GetFileSHA1String(sha1, sizeof sha1), 0);
    EXPECT_STREQ(sha1, "a9993e364706816aba3e25717850c26c9cd0d89d");
    ASSERT_EQ(d.GetFileSHA256String(sha256, sizeof sha256), 0);
    EXPECT_STREQ(sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    ASSERT_EQ(d.GetFilePathSHA1String(psha1, sizeof psha1), 0);
    EXPECT_STREQ(psha1, "629e2b1dc0b26083ad30bab39cfc78645dd00372");
    ASSERT_EQ(d.GetFileSHA1(raw, sizeof raw), 0);
    EXPECT_EQ(raw[0], 0xa9);
    // 19 bytes is one short of a 20-byte SHA-1 digest, so the copy is refused.
    EXPECT_EQ(d.GetFileSHA1(raw, 19), DALMET_E_SMALL);
    int t = 0, s = 0;
    ASSERT_EQ(d.GetFileType(t, s), 0);
    EXPECT_EQ(t, 18);
    KXQuit(h);
}

TEST(Dalmet, FailuresAreCodesAndNothingIsHandedOut)
{
    MemFile f("abc");
    // Failing the very first read gives DALMET_E_IO, and the string getter then returns non-zero.
    f.fail_read_at = 0;
    DalmetUtil d;
    EXPECT_EQ(QuerySha1(d, f), DALMET_E_IO);
    char sha1[41];
    EXPECT_NE(d.GetFileSHA1String(sha1, sizeof sha1), 0);
    DalmetUtil none;
    // With no user data or options set, the query is rejected as a parameter error.
    EXPECT_EQ(none.QueryMeta(), DALMET_E_PARAM);
}

/* The hashes read what the plug-in measured and a margin: a file that
 * reports 0 bytes and reads on (a pseudo-file) is answered as changed
 * instead of holding the query, and a file that grew within the margin is
 * hashed whole. */
TEST(Dalmet, ReadsStopAtTheMeasuredSize)
{
    // Cases trace a 1 MiB margin: reported 10 plus 1,048,576 allows 1,048,586 bytes, hashed whole;
    // one more byte, or 3 MiB against 0 reported, gives DALMET_E_CHANGED.
    const struct {
        size_t bytes;
        int32_t reported;
        int rc;
    } cases[] = {
        {3u << 20, 0, DALMET_E_CHANGED},
        {(1u << 20) + 10, 10, 0},
        {(1u << 20) + 11, 10, DALMET_E_CHANGED},
    };
    for (const auto &c : cases) {
        MemFile f(std::string(c.bytes, 'z'));
        f.reported_size = c.reported;
        DalmetUtil d;
        EXPECT_EQ(QuerySha1(d, f), c.rc) << c.bytes << " bytes, " << c.reported << " reported";
    }
}
