/* File hashes of a scan result: settings, one computation per hash, the
 * size limit and all-or-nothing on failure. */
#include <gtest/gtest.h>
#include <string.h>

#include "../../../platform/liburvo/mem_plugin.h"
#include "scanctrl_hash_values.h"

TEST(HashConfig, FromTheScanConfiguration)
{
    // enabled, size and wanted are the expected hc[0..2]. max_mb 64 and 512 are kept as MiB, for
    // example 64u << 20 = 67108864 bytes. 63, 513, 0 and -1 all fall back to 128 MiB. Among these
    // cases enabled is 1 exactly when bit 0 of flags is set.
    struct { uint8_t flags; int32_t max_mb; uint32_t enabled, size, wanted; } cases[] = {
        {0x0f, 64, 1, 64u << 20, 7},
        {0x0f, 512, 1, 512u << 20, 7},
        {0x0f, 63, 1, 128u << 20, 7},
        {0x0f, 513, 1, 128u << 20, 7},
        {0x0e, 0, 0, 128u << 20, 7},
        {0x05, 100, 1, 100u << 20, 2},
        {0x09, 100, 1, 100u << 20, 4},
        {0x03, -1, 1, 128u << 20, 1},
    };
    qorb_am_config *c = qorb_event_new_am_config();
    for (const auto &k : cases) {
        c->file_hash_flags = k.flags;
        c->file_hash_max_mb = k.max_mb;
        // Filled with 9 so that a field the call leaves unwritten fails the check.
        uint32_t hc[3] = {9, 9, 9};
        SctrlHashSetConfig(c, hc);
        EXPECT_EQ(hc[0], k.enabled) << (int)k.flags << " " << k.max_mb;
        EXPECT_EQ(hc[1], k.size) << k.max_mb;
        EXPECT_EQ(hc[2], k.wanted) << (int)k.flags;
    }
    qorb_event_free_am_config(c);
}

class Hashes : public ::testing::Test {
protected:
    qorb_scan_result *r = nullptr;
    void SetUp() override
    {
        r = qorb_event_new_scan_result();
        r->target = strdup("/x");
        r->target_size = 3;
        // Hashing is on with a 3-byte limit and all three hashes wanted, so the 3-byte target just
        // fits.
        r->hash_config[0] = 1;
        r->hash_config[1] = 3;
        r->hash_config[2] = 7;
    }
    void TearDown() override { qorb_event_free_scan_result(r); }
};

TEST_F(Hashes, ComputedOnceAndKept)
{
    MemFile f("abc");
    ASSERT_EQ(SctrlCalculateFileHashes(f.plugin(), r), SCTRL_HASH_OK);
    // hash_done 7 records that every requested hash was computed.
    EXPECT_EQ(r->hash_done, 7u);
    // These are the standard MD5, SHA-1 and SHA-256 digests of "abc".
    EXPECT_STREQ(r->file_md5, "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_STREQ(r->file_sha1, "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_STREQ(r->file_sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_STREQ(r->path_sha1, "629e2b1dc0b26083ad30bab39cfc78645dd00372");
    EXPECT_EQ(r->file_sha1_raw[0], 0xa9);
    EXPECT_EQ(r->path_sha1_raw[0], 0x62);
    // The read count after the first pass is kept, so any further read by the calls below shows
    // up.
    int reads = f.reads;
    /* Neither a second call nor the quarantine's SHA-1 call reads again. */
    EXPECT_EQ(SctrlCalculateFileHashes(f.plugin(), r), SCTRL_HASH_OK);
    EXPECT_EQ(SctrlCalculateFileSHA1Hash(f.plugin(), r), SCTRL_HASH_OK);
    EXPECT_EQ(f.reads, reads);
}

TEST_F(Hashes, SizeLimitAndBadArguments)
{
    MemFile f("abcd");
    // A 4-byte target exceeds the 3-byte limit. The call fails before reading anything and sets no
    // hash.
    r->target_size = 4;
    EXPECT_EQ(SctrlCalculateFileHashes(f.plugin(), r), SCTRL_HASH_ETOO_LARGE);
    EXPECT_EQ(r->file_sha1, nullptr);
    EXPECT_EQ(f.reads, 0);
    EXPECT_EQ(SctrlCalculateFileHashes(NULL, r), SCTRL_HASH_EPARAM);
    EXPECT_EQ(SctrlCalculateFileHashes(f.plugin(), NULL), SCTRL_HASH_EPARAM);
}

TEST_F(Hashes, FailureLeavesNoHashAtAll)
{
    MemFile f("abc");
    // MD5 is computed alone first, so the failing call below must also clear a hash that already
    // existed.
    ASSERT_EQ(_SctrlCalculateFileHashes(f.plugin(), r, QORB_SCAN_HASH_MD5), SCTRL_HASH_OK);
    ASSERT_NE(r->file_md5, nullptr);
    MemFile bad("abc");
    // Making the very first read fail gives SCTRL_HASH_EQUERY. hash_done drops to 0 and every hash
    // field, including the earlier MD5, is null.
    bad.fail_read_at = 0;
    EXPECT_EQ(SctrlCalculateFileHashes(bad.plugin(), r), SCTRL_HASH_EQUERY);
    EXPECT_EQ(r->hash_done, 0u);
    EXPECT_EQ(r->file_md5, nullptr);
    EXPECT_EQ(r->file_sha1, nullptr);
    EXPECT_EQ(r->path_sha1_raw, nullptr);
}
