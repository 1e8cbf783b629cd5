/* Quarantine and restore of one 64 MB file, in MB/s, also the local host's
 * quarantine while a guest's copy stalls half way, next to cp of the same
 * file followed by fsync of the copy (quarantine syncs what it writes).  The
 * file is first copied through its plug-in, then encoded: here for the
 * local host, on a worker for a guest.
 * Everything happens in a temporary sandbox (under $TMPDIR, so that the
 * file system to measure can be chosen). */
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#include "file_io.h"
#include "peer_reporter.h"
#include "program_runner.h"
#include "qorb_global_config.h"
#include "qorb_scan_result.h"
#include "quarantine.h"
#include "temp_dir.h"
#include "working_dir.h"

namespace {

const size_t FILE_SIZE = 64u << 20;

struct Sandbox {
    qorbtest::TempDir root{"qtn_bench"};
    std::string file = root.Path("data/sample.bin");
    std::unique_ptr<qorbtest::WorkingDir> cwd;

    Sandbox()
    {
        for (const char *uuid : {QTN_LOCAL_HOST_UUID, "bench-guest"})
            qorbtest::MakeDirs(root.Path(std::string("guests/") + uuid + "/quarantined"));
        qorbtest::MakeDirs(root.Path("am"));
        std::string data(FILE_SIZE, '\0');
        std::mt19937_64 rng(5);
        for (size_t i = 0; i + 8 <= data.size(); i += 8) {
            uint64_t v = rng();
            memcpy(&data[i], &v, 8);
        }
        root.Write("data/sample.bin", data);
        cwd.reset(new qorbtest::WorkingDir(root.Path("am")));

        qorb_global_config *g = qorb_event_new_global_config(0);
        g->max_quarantined_file_size_b = 2147483647;
        g->max_quarantined_space_mb = 1000000;
        quarantine_set_config(g);
        qorb_event_free_global_config(g);
    }
};

Sandbox &sandbox()
{
    static Sandbox s;
    return s;
}

/* A plug-in over the file; removing it is left out, so that every
 * iteration quarantines the same file. */
struct FilePlugin {
    qorb_ioplugin io;
    int fd;
};

int fp_size(void *h, uint64_t *size)
{
    struct stat st;
    if (fstat(((FilePlugin *)h)->fd, &st) != 0)
        return -1;
    *size = (uint64_t)st.st_size;
    return 0;
}

int fp_seek(void *h, int64_t off, int64_t *pos, int whence)
{
    off_t r = lseek(((FilePlugin *)h)->fd, off, whence == 2 ? SEEK_END : SEEK_SET);
    if (r < 0)
        return -1;
    if (pos)
        *pos = r;
    return 0;
}

int fp_read(void *h, void *buf, uint32_t len, uint32_t *count)
{
    ssize_t n = read(((FilePlugin *)h)->fd, buf, len);
    if (n < 0)
        return -1;
    *count = (uint32_t)n;
    return 0;
}

int fp_keep(void *, void *) { return 0; }

struct Quarantined {
    std::string qid;
    bool ok = false;
};

/* A plug-in over the sample file, reading through read_fn. */
void open_plugin(FilePlugin &p, int (*read_fn)(void *, void *, uint32_t, uint32_t *))
{
    memset(&p, 0, sizeof p);
    p.io.handle = &p;
    p.io.cf_GetSizeEx = fp_size;
    p.io.cf_Seek = fp_seek;
    p.io.cf_Read = read_fn;
    p.io.cf_Replace = fp_keep;
    p.fd = open(sandbox().file.c_str(), O_RDONLY);
}

/* Quarantines the sample file for a machine through p. */
Quarantined quarantine_through(FilePlugin &p, const char *uuid)
{
    Sandbox &s = sandbox();
    qorb_scan_result *r = qorb_event_new_scan_result();
    snprintf(r->vm_uuid, sizeof r->vm_uuid, "%s", uuid);
    r->target = strdup(s.file.c_str());
    r->target_size = FILE_SIZE;
    /* The scan has hashed the file already. */
    r->file_sha1_raw = (uint8_t *)calloc(1, QORB_SHA1_RAW_LEN);
    r->path_sha1_raw = (uint8_t *)calloc(1, QORB_SHA1_RAW_LEN);
    char qid[QTN_ID_MAX] = "";
    uint64_t qsize = 0;
    Quarantined q;
    q.ok = quarantine_file(&p.io, r, qid, &qsize, 0) == 0;
    q.qid = qid;
    qorb_event_free_scan_result(r);
    return q;
}

Quarantined quarantine(const char *uuid)
{
    FilePlugin p;
    open_plugin(p, fp_read);
    Quarantined q = quarantine_through(p, uuid);
    close(p.fd);
    return q;
}

/* Quarantines the file for uuid and deletes the entry outside the timing. */
void quarantine_and_delete(benchmark::State &state, const char *uuid)
{
    Quarantined q = quarantine(uuid);
    state.PauseTiming();
    std::string prefix = std::string(QTN_GUESTS_DIR "/") + uuid + "/quarantined/" + q.qid;
    if (!q.ok || delete_file(prefix.c_str()) != 0)
        state.SkipWithError("quarantine failed");
    state.ResumeTiming();
}

void BM_Quarantine(benchmark::State &state, const char *uuid)
{
    sandbox();
    for (auto _ : state)
        quarantine_and_delete(state, uuid);
    state.SetBytesProcessed((int64_t)(state.iterations() * FILE_SIZE));
}
BENCHMARK_CAPTURE(BM_Quarantine, local, QTN_LOCAL_HOST_UUID)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Quarantine, guest, "bench-guest")->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Restore(benchmark::State &state)
{
    sandbox();
    for (auto _ : state) {
        state.PauseTiming();
        Quarantined q = quarantine(QTN_LOCAL_HOST_UUID);
        /* The plug-in keeps the file; a restore never replaces what is
         * at the former path, so it goes first, as a scan's removal would. */
        unlink(sandbox().file.c_str());
        state.ResumeTiming();
        if (!q.ok || restore_file(q.qid.c_str()) != 0)
            state.SkipWithError("restore failed");
    }
    state.SetBytesProcessed((int64_t)(state.iterations() * FILE_SIZE));
}
BENCHMARK(BM_Restore)->Unit(benchmark::kMillisecond)->UseRealTime();

/* A guest's plug-in that stalls after its first read until released, as a
 * guest whose connection hangs mid-copy. */
struct Stall {
    std::mutex lock;
    std::condition_variable changed;
    bool stalled = false, released = false;
};
Stall g_stall;

int stalling_read(void *h, void *buf, uint32_t len, uint32_t *count)
{
    {
        std::unique_lock<std::mutex> guard(g_stall.lock);
        if (!g_stall.stalled) {
            g_stall.stalled = true;
            g_stall.changed.notify_all();
            g_stall.changed.wait(guard, [] { return g_stall.released; });
        }
    }
    return fp_read(h, buf, len, count);
}

/* The local host's quarantine while a guest's copy is stalled: the same as
 * alone, since no lock is held over a copy. */
void BM_QuarantineBesideAStalledGuest(benchmark::State &state)
{
    FilePlugin p;
    open_plugin(p, stalling_read);
    g_stall.stalled = g_stall.released = false;
    std::thread guest([&] { quarantine_through(p, "bench-guest"); });
    {
        std::unique_lock<std::mutex> guard(g_stall.lock);
        g_stall.changed.wait(guard, [] { return g_stall.stalled; });
    }
    for (auto _ : state)
        quarantine_and_delete(state, QTN_LOCAL_HOST_UUID);
    {
        std::lock_guard<std::mutex> guard(g_stall.lock);
        g_stall.released = true;
        g_stall.changed.notify_all();
    }
    guest.join();
    close(p.fd);
    state.SetBytesProcessed((int64_t)(state.iterations() * FILE_SIZE));
}
BENCHMARK(BM_QuarantineBesideAStalledGuest)->Unit(benchmark::kMillisecond)->UseRealTime();

/* The peer: cp of the same file, process start included, as an operator
 * would copy a file aside, then fsync of the copy so that it is on disk as
 * a quarantined file is. */
void BM_CpFsync(benchmark::State &state)
{
    Sandbox &s = sandbox();
    std::string copy = s.root.Path("data/copy.bin");
    qorbtest::ProgramOptions quiet;
    quiet.discard_output = true;
    for (auto _ : state) {
        if (qorbtest::RunProgram("/bin/cp", {s.file, copy}, quiet).status != 0)
            state.SkipWithError("cp failed");
        int fd = open(copy.c_str(), O_RDONLY);
        if (fd < 0 || fsync(fd) != 0)
            state.SkipWithError("fsync failed");
        if (fd >= 0)
            close(fd);
        state.PauseTiming();
        unlink(copy.c_str());
        state.ResumeTiming();
    }
    state.SetBytesProcessed((int64_t)(state.iterations() * FILE_SIZE));
}
BENCHMARK(BM_CpFsync)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char **argv)
{
    qorbbench::PeerReporter reporter("bytes_per_second");
    auto line = [](const char *what) {
        return qorbbench::RatioLine(what, "cp of the same file, then fsync of the copy", "MB/s", 1e6, 1);
    };
    reporter.Compare("BM_Quarantine/local/real_time", "BM_CpFsync/real_time", line("quarantine (local host)"));
    reporter.Compare("BM_Quarantine/guest/real_time", "BM_CpFsync/real_time", line("quarantine (guest)"));
    reporter.Compare("BM_Restore/real_time", "BM_CpFsync/real_time", line("restore"));
    reporter.Compare("BM_QuarantineBesideAStalledGuest/real_time", "BM_CpFsync/real_time",
                     line("quarantine (local host) while a guest's copy is stalled"));
    return qorbbench::RunBenchmarks(argc, argv, &reporter);
}
