/* The blob writer and reader: layout, digest, key stream, and refusal of
 * damaged or malformed blobs. */
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "zvx_blob.h"

namespace {

/* Owns the tables of a small configuration with one automaton. */
struct sample_config {
    // The writer's configuration. Its block and automaton pointers point into this object's own
    // vectors and arrays, so a sample_config must outlive every write of cfg and must not be
    // copied, since a copy's cfg would still point at the original's storage.
    zvx_config cfg;
    std::vector<uint8_t> micro, ports, ops, pool, option_data, bytemap;
    // One byte vector per automaton array of pattern tag 0. Each is sized from the counts the
    // constructor writes into the tag 0 descriptor.
    std::vector<uint8_t> automaton[ZVX_AUTOMATON_ARRAYS];
    // An eight-byte option directory, handed over as the options block while the payload's option
    // count is set to 1.
    uint8_t option_dir[8] = {1, 0, 0, 0, 0, 0, 0, 0};
    // The packet pool: one byte, the same 0x1C that opens the payload pool. The packet pool count
    // is set to 1 for it.
    uint8_t pkpool[1] = {0x1C};

    explicit sample_config(uint32_t micro_count = 1)
    {
        // Zeroing leaves every block and automaton pointer null and every count zero, except those
        // the constructor sets below.
        memset(&cfg, 0, sizeof cfg);
        zvx_put32(cfg.header + ZVX_HDR_SETTINGS_COUNT, ZVX_SETTINGS_COUNT);
        // Setting i holds i * 7. The first test reads setting 9 back as 63.
        for (uint32_t i = 0; i < ZVX_SETTINGS_COUNT; i++)
            zvx_put32(cfg.header + ZVX_HDR_SETTINGS + 4 * i, i * 7u);
        zvx_put32(cfg.header + ZVX_HDR_MICRO_COUNT, micro_count);
        // Each micro table is filled with 0xA5. With micro_count 0 the vector is empty, which
        // gives the short blob of the single-byte test.
        micro.assign((size_t)micro_count * ZVX_MICRO_TABLE_SIZE, 0xA5);
        cfg.block[ZVX_BLK_MICRO_DIR1] = micro.data();
        // Both micro directory slots share the same bytes.
        cfg.block[ZVX_BLK_MICRO_DIR0] = micro.data();
        // Three port records filled with 0x11, so the read-back test can compare the restored
        // table byte for byte.
        ports.assign(3 * ZVX_CONTYPE_SIZE, 0x11);
        zvx_put32(cfg.payload + ZVX_PL_PORT_RECORD_COUNT, 3);
        cfg.block[ZVX_BLK_CTYPE_PORTS] = ports.data();
        ops.assign(5 * ZVX_OP_SIZE, 0x22);
        zvx_put32(cfg.payload + ZVX_PL_OP_COUNT, 5);
        cfg.block[ZVX_BLK_OPS] = ops.data();
        // The pool is 0x1C, 'a', 'b' and a terminating zero, so its written length is 4.
        pool = {0x1C, 'a', 'b', 0};
        zvx_put32(cfg.payload + ZVX_PL_POOL_LENGTH, (uint32_t)pool.size());
        cfg.block[ZVX_BLK_PAYLOAD_POOL] = pool.data();
        zvx_put32(cfg.packet + ZVX_PK_POOL + ZVX_PK_COUNT, 1);
        cfg.block[ZVX_BLK_PACKET_POOL] = pkpool;
        zvx_put16(cfg.payload + ZVX_PL_OPTION_COUNT, 1);
        cfg.block[ZVX_BLK_OPTIONS] = option_dir;
        // The option data is filled with 0x33. The read-back test compares its first 122 bytes.
        option_data.assign(ZVX_URI_OPTIONS_SIZE, 0x33);
        zvx_put32(cfg.payload + ZVX_PL_OPTION_DATA_LENGTH, ZVX_URI_OPTIONS_SIZE);
        cfg.block[ZVX_BLK_OPTION_DATA] = option_data.data();
        bytemap.assign(ZVX_BYTEMAP_SIZE, 0);
        cfg.block[ZVX_BLK_BYTEMAP_0_6] = bytemap.data();
        // One zero bytemap serves both bytemap slots.
        cfg.block[ZVX_BLK_BYTEMAP_1_7] = bytemap.data();
        /* tag 0 automaton: 1 full state, 2 states, 1 rule, 2 counters */
        zvx_put32(cfg.payload + ZVX_PL_PATTERN_TAG_COUNT, 1);
        uint8_t *d = cfg.payload + ZVX_PL_PATTERNS;
        zvx_put32(d + ZVX_PD_FULL_STATE_COUNT, 1);
        zvx_put32(d + ZVX_PD_SPARSE_START_COUNT, 2);
        zvx_put32(d + ZVX_PD_SPARSE_ENTRY_COUNT, 3);
        zvx_put32(d + ZVX_PD_STATE_COUNT, 2);
        zvx_put32(d + ZVX_PD_RULE_COUNT, 1);
        zvx_put32(d + ZVX_PD_COUNTER_COUNT, 2);
        int64_t counts[ZVX_AUTOMATON_ARRAYS];
        // zvx_automaton_counts turns the six descriptor counts above into an element count for
        // each automaton array.
        zvx_automaton_counts(d, counts);
        for (int a = 0; a < ZVX_AUTOMATON_ARRAYS; a++) {
            // Each array gets count times element size bytes, filled with 0x40 + a so that no two
            // arrays hold the same bytes.
            automaton[a].assign((size_t)counts[a] * zvx_automaton_elem_size[a], (uint8_t)(0x40 + a));
            cfg.automaton[0][a] = automaton[a].data();
        }
    }
};

std::vector<uint8_t> write_blob(zvx_config *cfg)
{
    // The blob goes to a temporary file and is then read back whole. EXPECT is used rather than
    // ASSERT, so a failed write still returns whatever bytes the file holds.
    FILE *fp = tmpfile();
    EXPECT_NE(fp, nullptr);
    EXPECT_EQ(zvx_write_filters(cfg, fp), 0);
    // The end position gives the blob's size. The file is rewound before the read.
    fseek(fp, 0, SEEK_END);
    long n = ftell(fp);
    std::vector<uint8_t> out((size_t)n);
    fseek(fp, 0, SEEK_SET);
    EXPECT_EQ(fread(out.data(), 1, out.size(), fp), out.size());
    fclose(fp);
    return out;
}

/* The reader works in place; give each read its own copy. */
int read_copy(std::vector<uint8_t> blob, int mode = 0, zvx_view *view = nullptr)
{
    // The blob is taken by value, so the reader's in-place changes land on the copy and the
    // caller's vector can be read again.
    return zvx_read_filters_gen(blob.size(), blob.data(), mode, view);
}

/* A reader written separately from the project's: the key stream, the
 * mark sequence and the digested ranges, from the layout alone. */
struct independent_reader {
    std::vector<uint8_t> b;
    // The cursor into b.
    size_t pos = 0;
    // The tag the next mark must carry. Marks must appear in the order 1, 2, 3 and so on.
    int tag = 1;
    std::vector<uint8_t> digested;
    // While false, take advances without adding bytes to digested.
    bool hashing = true;

    void take(size_t n)
    {
        // ASSERT in this helper ends only the helper: the failure is recorded and pos stays where
        // it was.
        ASSERT_LE(pos + n, b.size());
        if (hashing)
            digested.insert(digested.end(), b.begin() + (long)pos, b.begin() + (long)(pos + n));
        pos += n;
    }
    // Pads to the next multiple of 8. At pos 4357, (8 - 5) % 8 = 3 bytes are taken; at an aligned
    // pos, (8 - 0) % 8 = 0.
    void pad() { take((8 - pos % 8) % 8); }
    void mark()
    {
        ASSERT_LE(pos + 8, b.size());
        // A mark is the magic followed by the running tag. Both are checked in place before being
        // taken, so they are digested like table bytes.
        EXPECT_EQ(zvx_get32(&b[pos]), ZVX_MAGIC) << "at " << pos;
        EXPECT_EQ(zvx_get32(&b[pos + 4]), (uint32_t)tag) << "at " << pos;
        tag++;
        take(8);
    }
    // block(0) is an empty table: its mark follows directly when pos is already aligned.
    void block(size_t n) { take(n); pad(); mark(); }
};

TEST(ZvxBlob, IndependentReaderAcceptsHeaderMarksDigestAndKeyStream)
{
    sample_config s;
    std::vector<uint8_t> blob = write_blob(&s.cfg);
    const uint8_t *h = blob.data();
    EXPECT_EQ(zvx_get32(h + ZVX_HDR_REVISION), 5063u);
    EXPECT_EQ(zvx_get32(h + 8), 12u);
    EXPECT_EQ(zvx_get32(h + 12), 6u);
    EXPECT_EQ(zvx_get32(h + 16), 0u);
    EXPECT_EQ(zvx_get32(h + 20), 5801u);
    EXPECT_EQ(zvx_get32(h + ZVX_HDR_SETTINGS_COUNT), 1024u);
    EXPECT_EQ(zvx_get32(h + ZVX_HDR_SETTINGS + 4 * 9), 63u);
    // The blob ends in the magic as a four-byte trailer, which the independent reader never takes,
    // so the trailer is outside the digest.
    EXPECT_EQ(zvx_get32(&blob[blob.size() - 4]), ZVX_MAGIC);

    independent_reader r;
    r.b = blob;
    uint8_t digest[20];
    // The digest sits at header bytes 28 to 47. It is saved and zeroed so that the hash runs over
    // the header with that field zero.
    memcpy(digest, &r.b[28], 20);
    memset(&r.b[28], 0, 20);
    /* undo the key stream "RidiVidiv" from the byte after the header's mark */
    const int key[9] = {'R', 'i', 'd', 'i', 'V', 'i', 'd', 'i', 'v'};
    uint32_t k = 0;
    // The key stream starts at 4352: the header block of 4344 bytes needs no padding and is
    // followed by its 8-byte mark, so header and first mark stay in the clear.
    for (size_t i = 4352, kix = 0; i < r.b.size(); i++, kix = (kix + 1) % 9) {
        // Each byte is XORed with the low byte of k plus the current key character. k then grows
        // by that character plus the decoded byte, so every byte depends on all plain bytes before
        // it. For the first byte, k is 0, so x = c ^ 'R' and k becomes 'R' + x.
        uint8_t x = (uint8_t)(r.b[i] ^ (uint8_t)(k + (uint32_t)key[kix]));
        k += (uint32_t)key[kix] + x;
        r.b[i] = x;
    }
    // The header block and its mark, tag 1. It is followed by tag 2 and tag 3 of 16416 bytes each,
    // and the empty tag 4.
    r.block(4344);
    r.block(16416);
    r.block(16416);
    r.block(0); /* log rules */
    // Tags 5 and 6 (3152 and 160 bytes) are the two records left out of the digest. Their marks
    // are skipped from the hash as well.
    r.hashing = false;
    r.block(3152);
    r.block(160);
    r.hashing = true;
    r.block(0); r.block(0); r.block(0); r.block(0); /* tags 7-10 */
    // Tag 11 holds the three port records. Tag 12 is empty, tags 13 to 20 are empty, and tags 21
    // and 22 hold 8192 bytes each.
    r.block(3 * 36);
    r.block(0);
    for (int t = 13; t <= 20; t++)
        r.block(0);
    r.block(8192);
    r.block(8192);
    // The mid magic is a bare four bytes with no tag, so it is taken directly, not through mark(),
    // and the tag counter stays at 23.
    EXPECT_EQ(zvx_get32(&r.b[r.pos]), ZVX_MAGIC); /* mid magic */
    r.take(4);
    r.take(1); r.pad();
    r.block(0); r.block(0); /* tags 23, 24 */
    r.take(4); r.pad();
    // Eight bytes, then the 122 bytes of option data, then padding.
    r.take(8); r.take(122); r.pad();
    r.block(0); r.block(0); /* tags 25, 26 */
    r.block(5 * 12);
    for (int t = 28; t <= 32; t++)
        r.block(0);
    // The tail after tag 32 has no mark: 1024 + 8 + 12 + 8 + 8 + 88 + 32 + 12 = 1192 bytes.
    r.take(1024 + 2 * 4 + 3 * 4 + 2 * 4 + 2 * 4 + 2 * 44 + 2 * 16 + 3 * 4);
    EXPECT_EQ(r.tag, 33);
    // After 32 marks and the tail, only the trailer's four bytes must remain.
    EXPECT_EQ(r.pos + 4, r.b.size());
    uint8_t md[20];
    SHA1(r.digested.data(), r.digested.size(), md);
    EXPECT_EQ(memcmp(md, digest, 20), 0);
    // The writer also leaves the digest in the caller's header.
    EXPECT_EQ(memcmp(md, s.cfg.header + ZVX_HDR_DIGEST, 20), 0);
}

TEST(ZvxBlob, ReaderRestoresEveryTableAndItsPointers)
{
    sample_config s;
    std::vector<uint8_t> blob = write_blob(&s.cfg);
    zvx_view v;
    ASSERT_EQ(zvx_read_filters(blob.size(), blob.data(), &v), 0);
    EXPECT_EQ(memcmp(v.block[ZVX_BLK_CTYPE_PORTS], s.ports.data(), s.ports.size()), 0);
    EXPECT_EQ(memcmp(v.block[ZVX_BLK_OPS], s.ops.data(), s.ops.size()), 0);
    EXPECT_EQ(memcmp(v.block[ZVX_BLK_OPTION_DATA], s.option_data.data(), 122), 0);
    EXPECT_EQ(memcmp(v.automaton[0][5], s.automaton[5].data(), s.automaton[5].size()), 0);
    EXPECT_EQ(zvx_get64(v.payload + ZVX_PL_OPS), (uint64_t)(uintptr_t)v.block[ZVX_BLK_OPS]);
    EXPECT_EQ(zvx_get64(v.header + ZVX_HDR_PAYLOAD), (uint64_t)(uintptr_t)v.payload);
    EXPECT_EQ(zvx_get64(v.payload + ZVX_PL_PATTERNS + ZVX_PD_RULES), (uint64_t)(uintptr_t)v.automaton[0][5]);
    EXPECT_EQ(zvx_get32(v.header + ZVX_HDR_MINI_LENGTH), (uint32_t)v.mini_length);
    EXPECT_EQ(zvx_get32(v.payload), ZVX_MAGIC);
}

/* Every byte is covered by the digest, a mark, the key stream or the
 * trailer, except the two records of tags 5 and 6, which the format leaves
 * out of the digest (their pointer slots differ between writers); there
 * the key stream resynchronises within a byte or two, so only their
 * magic and counts are checked. */
TEST(ZvxBlob, EverySingleChangedByteIsRefused)
{
    // The blob is copied once per byte, so a short blob keeps the loop's run time down.
    sample_config s(0); /* no micro tables: a short blob */
    std::vector<uint8_t> blob = write_blob(&s.cfg);
    std::vector<uint8_t> good = blob;
    zvx_view v;
    ASSERT_EQ(zvx_read_filters(good.size(), good.data(), &v), 0);
    size_t rec_from = (size_t)(v.payload - good.data());
    // This range spans from the payload record to the end of the packet record, which holds tags 5
    // and 6 and is skipped below.
    size_t rec_to = (size_t)(v.packet - good.data()) + ZVX_PACKET_SIZE;
    std::vector<uint8_t> work(blob.size());
    for (size_t i = 0; i < blob.size(); i++) {
        if (i >= rec_from && i < rec_to)
            continue;
        work = blob;
        // Only the low bit is flipped, which is the smallest change the reader must catch.
        work[i] ^= 0x01;
        ASSERT_NE(zvx_read_filters(work.size(), work.data(), nullptr), 0) << "byte " << i;
    }
    // Inside the skipped records, these fields are still checked by the reader, so a change there
    // must fail.
    const uint32_t checked[] = {ZVX_PL_RECORD_MAGIC, ZVX_PL_OP_COUNT, ZVX_PL_POOL_LENGTH, ZVX_PL_CTYPE_COUNT,
                                ZVX_PL_PORT_RECORD_COUNT, ZVX_PL_OPTION_DATA_LENGTH,
                                ZVX_PL_PATTERNS + ZVX_PD_STATE_COUNT};
    for (uint32_t off : checked) {
        work = blob;
        work[rec_from + off] ^= 0x01;
        EXPECT_NE(zvx_read_filters(work.size(), work.data(), nullptr), 0) << "payload offset " << off;
    }
}

TEST(ZvxBlob, PointerSlotsOfTheRecordsDoNotChangeTheDigest)
{
    sample_config a, b;
    // Only pointer slots differ between a and b. The payload's ops slot and the packet's pool slot
    // get arbitrary values.
    zvx_put64(b.cfg.payload + ZVX_PL_OPS, 0x1122334455667788ull);
    zvx_put64(b.cfg.packet + ZVX_PK_POOL, 0x99ull);
    std::vector<uint8_t> x = write_blob(&a.cfg), y = write_blob(&b.cfg);
    EXPECT_EQ(read_copy(x), 0);
    EXPECT_EQ(read_copy(y), 0);
    // The digest field at bytes 28 to 47 is the same for both blobs, although the blobs themselves
    // differ.
    EXPECT_EQ(memcmp(&x[28], &y[28], 20), 0);
    EXPECT_NE(x, y);
}

TEST(ZvxBlob, MiniPrefixReadsWithoutDigestAndNeedsTheMidMagic)
{
    sample_config s;
    std::vector<uint8_t> blob = write_blob(&s.cfg);
    zvx_view v;
    std::vector<uint8_t> full = blob;
    ASSERT_EQ(zvx_read_filters(full.size(), full.data(), &v), 0);
    // The mini prefix is the first mini_length bytes of the full blob, and is read with no digest
    // to check.
    std::vector<uint8_t> mini(blob.begin(), blob.begin() + (long)v.mini_length);
    zvx_view m;
    ASSERT_EQ(zvx_read_filters_mini(mini.size(), mini.data(), &m), 0);
    // The mini view reports no ops and no pattern tags, though the configuration had five ops and
    // one tag.
    EXPECT_EQ(zvx_get32(m.payload + ZVX_PL_OP_COUNT), 0u);
    EXPECT_EQ(zvx_get32(m.payload + ZVX_PL_PATTERN_TAG_COUNT), 0u);
    // The port table sits at the same offset from the buffer start in both views.
    EXPECT_EQ(m.block[ZVX_BLK_CTYPE_PORTS] - mini.data(), v.block[ZVX_BLK_CTYPE_PORTS] - full.data());
    std::vector<uint8_t> cut(blob.begin(), blob.begin() + (long)v.mini_length + 3);
    // A prefix three bytes longer than mini_length is refused.
    EXPECT_NE(zvx_read_filters_mini(cut.size(), cut.data(), nullptr), 0);
}

/* Counts the writer took as they are but that no data backs. */
TEST(ZvxBlob, MalformedCountsAreRefusedWithinTheBuffer)
{
    struct {
        const char *what;
        uint32_t off;
        uint32_t value;
    } cases[] = {
        {"negative pool length", ZVX_PL_POOL_LENGTH, 0xFFFFFFFFu},
        {"op count past the end", ZVX_PL_OP_COUNT, 0xFFFFFFF0u},
        {"negative option count", ZVX_PL_OPTION_COUNT, 0x8000u},
        {"too many pattern tags", ZVX_PL_PATTERN_TAG_COUNT, 17},
        {"negative state count", ZVX_PL_PATTERNS + ZVX_PD_STATE_COUNT, 0xFFFFFFFEu},
        {"huge rule count", ZVX_PL_PATTERNS + ZVX_PD_RULE_COUNT, 0x7FFFFFFFu},
    };
    for (const auto &c : cases) {
        sample_config s;
        // The option count is a 16-bit field, so 0x8000 sets its top bit.
        if (c.off == ZVX_PL_OPTION_COUNT)
            zvx_put16(s.cfg.payload + c.off, (uint16_t)c.value);
        else
            zvx_put32(s.cfg.payload + c.off, c.value);
        /* the writer trusts counts; let no data back the false ones */
        s.cfg.block[ZVX_BLK_OPS] = nullptr;
        // For the op count and the descriptor fields, the automaton arrays are dropped too, so no
        // table backs those counts.
        if (c.off == ZVX_PL_OP_COUNT || c.off > ZVX_PL_PATTERNS)
            for (auto &a : s.cfg.automaton[0])
                a = nullptr;
        FILE *fp = tmpfile();
        testing::internal::CaptureStdout();
        // The writer's return value is not checked; only the reader's answer counts.
        zvx_write_filters(&s.cfg, fp);
        testing::internal::GetCapturedStdout();
        fseek(fp, 0, SEEK_END);
        std::vector<uint8_t> blob((size_t)ftell(fp));
        rewind(fp);
        ASSERT_EQ(fread(blob.data(), 1, blob.size(), fp), blob.size());
        fclose(fp);
        // The reader must refuse with -1 exactly, not with another error code.
        EXPECT_EQ(read_copy(blob), -1) << c.what;
    }
}

TEST(ZvxBlob, TruncatedOrForeignBuffersAreRefused)
{
    sample_config s;
    std::vector<uint8_t> blob = write_blob(&s.cfg);
    // Cut lengths include 4351, one byte short of where the key stream starts, and one byte short
    // of the whole blob.
    for (size_t n : {(size_t)0, (size_t)3, (size_t)100, (size_t)4351, blob.size() / 2, blob.size() - 1}) {
        std::vector<uint8_t> cut(blob.begin(), blob.begin() + (long)n);
        EXPECT_NE(read_copy(cut), 0) << n;
    }
    std::vector<uint8_t> trailer_gone = blob;
    trailer_gone.back() ^= 0xFF;
    // A broken last byte gives the distinct code ZVX_READ_NO_TRAILER.
    EXPECT_EQ(read_copy(trailer_gone), ZVX_READ_NO_TRAILER);
    std::vector<uint8_t> padded = blob;
    // Eight zero bytes keep the trailer intact and the length a multiple of 8, yet no table
    // accounts for them.
    padded.insert(padded.end() - 4, 8, 0); /* bytes no table accounts for */
    EXPECT_EQ(read_copy(padded), -1);
}

/* A stream that accepts only so many bytes. */
struct limited_sink {
    size_t left;
};
ssize_t sink_write(void *c, const char *, size_t n)
{
    limited_sink *s = (limited_sink *)c;
    if (s->left == 0) {
        errno = ENOSPC;
        return -1;
    }
    // Writes are accepted in part. With 100 left and n = 4096, the call returns 100; the next call
    // fails with ENOSPC.
    size_t k = n < s->left ? n : s->left;
    s->left -= k;
    return (ssize_t)k;
}
// Every seek succeeds and reports position 0.
int sink_seek(void *, off64_t *pos, int) { *pos = 0; return 0; }

TEST(ZvxBlob, ShortWritesFailTheWriter)
{
    // The blob holds two 16416-byte tables, so each limit, 20000 included, stops the write
    // partway.
    for (size_t limit : {(size_t)0, (size_t)100, (size_t)20000}) {
        sample_config s;
        limited_sink sink{limit};
        cookie_io_functions_t io = {nullptr, sink_write, sink_seek, nullptr};
        FILE *fp = fopencookie(&sink, "w", io);
        ASSERT_NE(fp, nullptr);
        // Without buffering, each of the writer's writes reaches sink_write at once, so the short
        // write shows in the writer's own result rather than at fclose.
        setvbuf(fp, nullptr, _IONBF, 0);
        testing::internal::CaptureStderr();
        EXPECT_EQ(zvx_write_filters(&s.cfg, fp), -1) << limit;
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("but only"), std::string::npos) << err;
        fclose(fp);
    }
}

/* A pipe-like stream: it keeps what it is given, at most limit bytes, and
 * cannot seek. */
struct pipe_sink {
    std::vector<uint8_t> got;
    // SIZE_MAX means no limit.
    size_t limit = SIZE_MAX;
};
ssize_t pipe_write(void *c, const char *p, size_t n)
{
    pipe_sink *s = (pipe_sink *)c;
    // An over-long write is refused whole; nothing is kept in part.
    if (s->got.size() + n > s->limit) {
        errno = EPIPE;
        return -1;
    }
    s->got.insert(s->got.end(), p, p + n);
    return (ssize_t)n;
}

/* The digest is known only at the end; a stream that cannot seek still
 * gets the blob with its digest in the header, byte for byte as a file. */
TEST(ZvxBlob, StreamThatCannotSeekGetsTheSameBytesAsAFile)
{
    sample_config file_cfg;
    std::vector<uint8_t> expected = write_blob(&file_cfg.cfg);

    sample_config s;
    pipe_sink sink;
    // A null seek function makes the stream unable to seek.
    cookie_io_functions_t io = {nullptr, pipe_write, nullptr, nullptr};
    FILE *fp = fopencookie(&sink, "w", io);
    ASSERT_NE(fp, nullptr);
    testing::internal::CaptureStdout();
    EXPECT_EQ(zvx_write_filters(&s.cfg, fp), 0);
    // On such a stream, the writer's standard output starts with "hash: ".
    EXPECT_EQ(testing::internal::GetCapturedStdout().rfind("hash: ", 0), 0u);
    fclose(fp);
    EXPECT_EQ(sink.got, expected);
    EXPECT_EQ(read_copy(sink.got), 0);

    /* When the stream refuses the blob, the writer says so. */
    sample_config t;
    pipe_sink refusing;
    // Refusal starts once the blob passes 100 bytes.
    refusing.limit = 100;
    fp = fopencookie(&refusing, "w", io);
    ASSERT_NE(fp, nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(zvx_write_filters(&t.cfg, fp), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("but only"), std::string::npos);
    fclose(fp);
}

/* A blob written after other bytes of a seekable stream gets its digest at
 * its own header, not at the stream's start. */
TEST(ZvxBlob, HeaderIsRewrittenWhereTheBlobStarts)
{
    sample_config file_cfg;
    std::vector<uint8_t> expected = write_blob(&file_cfg.cfg);

    sample_config s;
    FILE *fp = tmpfile();
    ASSERT_NE(fp, nullptr);
    const std::string before = "bytes before the blob";
    ASSERT_EQ(fwrite(before.data(), 1, before.size(), fp), before.size());
    EXPECT_EQ(zvx_write_filters(&s.cfg, fp), 0);
    // One extra byte of room: a read that comes back one short shows that nothing follows the
    // blob.
    std::vector<uint8_t> all(before.size() + expected.size() + 1);
    rewind(fp);
    ASSERT_EQ(fread(all.data(), 1, all.size(), fp), all.size() - 1);
    fclose(fp);
    EXPECT_EQ(std::string(all.begin(), all.begin() + (long)before.size()), before);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), all.begin() + (long)before.size()));
}

TEST(ZvxBlob, KeyStreamRoundTrips)
{
    std::vector<uint8_t> plain(1000);
    for (size_t i = 0; i < plain.size(); i++)
        plain[i] = (uint8_t)(i * 31 + 7);
    std::vector<uint8_t> c(plain.size());
    // Writer and reader key streams both start from the zero state.
    zvx_keystream w = {0, 0}, r = {0, 0};
    zvx_scramble(&w, c.data(), plain.data(), 333);
    // The state carried in w across the split at 333 lets a single unscramble over all 1000 bytes
    // undo both calls.
    zvx_scramble(&w, c.data() + 333, plain.data() + 333, plain.size() - 333);
    EXPECT_NE(c, plain);
    zvx_unscramble(&r, c.data(), c.size());
    EXPECT_EQ(c, plain);
}

} // namespace
