/* Writing and reading back a large blob, against SHA-1 over as many bytes:
 * the digest is the floor of both, so the ratio shows the cost of the key
 * stream, the marks and the I/O on top of it. */
#include <benchmark/benchmark.h>
#include <openssl/sha.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <vector>

#include "zvx_blob.h"

namespace {

// A zvx_config assembled by hand: each block has one entry, except for 2^20 instructions, which
// make up most of the blob. The block pointers point into this object's own members, so a copy of
// it would still point at the source's storage.
struct large_config {
    zvx_config cfg;
    std::vector<uint8_t> micro, ops, pool, options, bytemap;
    uint8_t dir[8] = {1, 0, 0, 0, 0, 0, 0, 0};
    uint8_t pkpool[1] = {0x1C};

    large_config()
    {
        memset(&cfg, 0, sizeof cfg);
        zvx_put32(cfg.header + ZVX_HDR_SETTINGS_COUNT, ZVX_SETTINGS_COUNT);
        zvx_put32(cfg.header + ZVX_HDR_MICRO_COUNT, ZVX_MICRO_TABLES);
        micro.assign((size_t)ZVX_MICRO_TABLES * ZVX_MICRO_TABLE_SIZE, 0x5A);
        // Both micro-table directory blocks share one buffer of ZVX_MICRO_TABLES tables filled
        // with 0x5A.
        cfg.block[ZVX_BLK_MICRO_DIR1] = cfg.block[ZVX_BLK_MICRO_DIR0] = micro.data();
        const uint32_t nops = 1u << 20; /* 12 MB of instructions */
        ops.resize((size_t)nops * ZVX_OP_SIZE);
        for (size_t i = 0; i < ops.size(); i++)
            ops[i] = (uint8_t)(i * 131);
        zvx_put32(cfg.payload + ZVX_PL_OP_COUNT, nops);
        cfg.block[ZVX_BLK_OPS] = ops.data();
        pool.assign(1, 0x1C);
        // Each one-byte pool is paired with a count or length of 1, so the headers match the
        // blocks they describe.
        zvx_put32(cfg.payload + ZVX_PL_POOL_LENGTH, 1);
        cfg.block[ZVX_BLK_PAYLOAD_POOL] = pool.data();
        zvx_put32(cfg.packet + ZVX_PK_POOL + ZVX_PK_COUNT, 1);
        cfg.block[ZVX_BLK_PACKET_POOL] = pkpool;
        zvx_put16(cfg.payload + ZVX_PL_OPTION_COUNT, 1);
        cfg.block[ZVX_BLK_OPTIONS] = dir;
        options.assign(ZVX_URI_OPTIONS_SIZE, 0);
        zvx_put32(cfg.payload + ZVX_PL_OPTION_DATA_LENGTH, ZVX_URI_OPTIONS_SIZE);
        cfg.block[ZVX_BLK_OPTION_DATA] = options.data();
        bytemap.assign(ZVX_BYTEMAP_SIZE, 0);
        // Both bytemap blocks point at the same zeroed buffer.
        cfg.block[ZVX_BLK_BYTEMAP_0_6] = cfg.block[ZVX_BLK_BYTEMAP_1_7] = bytemap.data();
        zvx_put32(cfg.payload + ZVX_PL_PATTERN_TAG_COUNT, 1);
    }
};

double seconds_since(std::chrono::steady_clock::time_point t)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

void BM_BlobWriteRead(benchmark::State &state)
{
    large_config lc;
    std::vector<uint8_t> blob, work;
    /* The writer prints the digest; keep that out of the report. */
    fflush(stdout);
    // stdout is flushed first so that earlier buffered output still reaches the terminal; it is
    // restored after the loop.
    int saved = dup(1), null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, 1);
    double io_seconds = 0;
    size_t bytes = 0;
    // Each iteration times the write to a temporary file, the read back and zvx_read_filters
    // together as io_seconds.
    for (auto _ : state) {
        auto t = std::chrono::steady_clock::now();
        FILE *fp = tmpfile();
        if (!fp || zvx_write_filters(&lc.cfg, fp) != 0) {
            state.SkipWithError("write failed");
            break;
        }
        // The size comes from seeking to the end; if that seek fails, it falls back to the
        // position the writer left.
        long size = ftell(fp);
        if (fseek(fp, 0, SEEK_END) == 0)
            size = ftell(fp);
        blob.resize((size_t)size);
        rewind(fp);
        size_t got = fread(blob.data(), 1, blob.size(), fp);
        fclose(fp);
        if (got != blob.size() || zvx_read_filters(blob.size(), blob.data(), nullptr) != 0) {
            state.SkipWithError("read failed");
            break;
        }
        io_seconds += seconds_since(t);
        bytes += blob.size();
    }
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    close(null_fd);
    /* SHA-1 over as many bytes, twice (the writer and the reader digest). */
    work.assign(blob.size(), 0xA5);
    uint8_t md[20];
    auto t = std::chrono::steady_clock::now();
    // At least one round runs, so the SHA-1 rate exists even when the loop stopped early. Each
    // round makes two digest passes over the bytes.
    size_t rounds = state.iterations() ? (size_t)state.iterations() : 1;
    for (size_t i = 0; i < rounds; i++) {
        SHA1(work.data(), work.size(), md);
        SHA1(work.data(), work.size(), md);
    }
    double sha_seconds = seconds_since(t);
    benchmark::DoNotOptimize(md);
    double mbps = io_seconds > 0 ? bytes / io_seconds / 1e6 : 0;
    double sha_mbps = sha_seconds > 0 ? (double)work.size() * rounds / sha_seconds / 1e6 : 0;
    state.counters["blob_MB"] = (double)blob.size() / 1e6;
    state.counters["write_read_MBps"] = mbps;
    state.counters["sha1_MBps"] = sha_mbps;
    // sha_mbps counts the bytes once per round of two digests. A ratio of 0.5 therefore means a
    // write and read take twice as long as two SHA-1 passes over the same bytes.
    state.counters["ratio_to_sha1"] = sha_mbps > 0 ? mbps / sha_mbps : 0;
    state.SetBytesProcessed((int64_t)bytes);
}
BENCHMARK(BM_BlobWriteRead)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Sha1(benchmark::State &state)
{
    // A 13 MB buffer of one byte value is hashed without UseRealTime, so this rate is reported in
    // CPU time as a standalone reference.
    std::vector<uint8_t> data(13u << 20, 0x5A);
    uint8_t md[20];
    for (auto _ : state) {
        SHA1(data.data(), data.size(), md);
        benchmark::DoNotOptimize(md);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)data.size());
}
BENCHMARK(BM_Sha1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
