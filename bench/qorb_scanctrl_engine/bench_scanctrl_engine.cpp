/* Scan throughput of the engine stand-in over a corpus, next to reading the
 * same files with cat and with plain reads, and exclusion look-ups per
 * second.  The corpus (64 files of 1 MB, text and binary) is made once in a
 * temporary folder; QORB_BENCH_CORPUS names another folder to scan. */
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "program_runner.h"
#include "qorb_scan_result.h"
#include "scanctrl_am_config.h"
#include "temp_dir.h"
#include "urvo.h"

namespace fs = std::filesystem;

struct Corpus {
    std::unique_ptr<qorbtest::TempDir> own; /* the corpus made here */
    fs::path dir;
    std::vector<std::string> files;
    uint64_t bytes = 0;

    Corpus()
    {
        // A non-empty QORB_BENCH_CORPUS is scanned as it stands; otherwise 64 files of 1 MB each
        // are generated in a temporary folder owned by this object.
        const char *given = getenv("QORB_BENCH_CORPUS");
        if (given && *given) {
            dir = given;
        } else {
            own.reset(new qorbtest::TempDir("urvo_bench"));
            dir = own->Path();
            // The fixed seed gives the same corpus on every run: odd-numbered files get random
            // bytes, and even-numbered ones get characters from ' ' up to ' ' + 89.
            std::mt19937 rng(7);
            for (int i = 0; i < 64; i++) {
                std::string data(1 << 20, '\0');
                for (auto &c : data)
                    c = i % 2 ? (char)rng() : (char)(' ' + rng() % 90);
                own->Write("f" + std::to_string(i), data);
            }
        }
        // The walk runs before the pattern file is written, and names starting with "mox$gar." are
        // skipped. Pattern files, including one left in a given folder, are therefore never
        // counted as targets or in bytes.
        for (auto &e : fs::recursive_directory_iterator(dir))
            if (e.is_regular_file() && e.path().filename().string().rfind("mox$gar.", 0) != 0) {
                files.push_back(e.path().string());
                bytes += e.file_size();
            }
        /* A pattern family of 200 signatures, loaded by every engine. */
        std::ofstream p(dir / "mox$gar.001");
        p << "URVO-PATTERN 1\n";
        std::mt19937 rng(11);
        for (int i = 0; i < 200; i++) {
            char hex[41];
            for (int k = 0; k < 20; k++)
                snprintf(hex + 2 * k, 3, "%02x", (unsigned)(rng() & 0xff));
            p << "sig Bench." << i << " hex=" << hex << "\n";
        }
    }
    // Only in a folder the user supplied is the added pattern file removed, which leaves that
    // folder's own files in place.
    ~Corpus()
    {
        if (!own)
            fs::remove(dir / "mox$gar.001");
    }
};

// A function-local static, so the corpus is built on first use and shared by the three file
// benchmarks.
static Corpus &corpus()
{
    static Corpus c;
    return c;
}

/* A plug-in over a file descriptor. */
struct FdFile {
    KXIOPlugIn io;
    int fd;
};

// A whence of 2 maps to SEEK_END and any other value to SEEK_SET; pos may be null.
static int fd_seek(void *h, int64_t off, int64_t *pos, int whence)
{
    off_t r = lseek(((FdFile *)h)->fd, off, whence == 2 ? SEEK_END : SEEK_SET);
    if (r < 0)
        return -1;
    if (pos)
        *pos = r;
    return 0;
}

static int fd_read(void *h, void *buf, uint32_t len, uint32_t *count)
{
    ssize_t n = read(((FdFile *)h)->fd, buf, len);
    if (n < 0)
        return -1;
    *count = (uint32_t)n;
    return 0;
}

// Counts each callback whose virus info is set, through the int that pfcb_UserData points to.
static int count_cb(void *, KXPFCB *pfcb, int, int *)
{
    if (pfcb->pfcb_VirusInfo)
        (*(int *)pfcb->pfcb_UserData)++;
    return 0;
}

// The engine is set up and its patterns loaded outside the timing. Each iteration opens, wraps,
// scans and closes every corpus file, so the timed cost includes open and close.
static void BM_EngineScan(benchmark::State &state)
{
    Corpus &c = corpus();
    KXHANDLE h;
    KXInit(0, "QRB", 0, &h);
    KXSetPatternPath(h, c.dir.c_str());
    // When SkipWithError is called before the loop, the timed loop body does not run.
    if (KXReadVirusPattern(h, 0, "mox$gar.", nullptr) != 0)
        state.SkipWithError("pattern load failed");
    KXSetProcessFileCallBackFunc(h, count_cb);
    int found = 0;
    for (auto _ : state) {
        for (const auto &f : c.files) {
            FdFile ff;
            memset(&ff, 0, sizeof ff);
            ff.io.handle = &ff;
            ff.io.cf_Seek = fd_seek;
            ff.io.cf_Read = fd_read;
            ff.fd = open(f.c_str(), O_RDONLY);
            RESOURCE *res = nullptr;
            KXOpenResource(&ff.io, KX_RES_PLUGIN, 1, 0, 0, &res);
            // The file's path serves as both names of the resource.
            KXRESOURCE_DESC d = {f.c_str(), f.c_str(), res, KX_RES_PLUGIN};
            KXScanResource(h, &d, &found);
            KXCloseResource(res);
            close(ff.fd);
        }
    }
    KXQuit(h);
    // For example, the default corpus gives 64 MB per iteration.
    state.SetBytesProcessed((int64_t)(state.iterations() * c.bytes));
    state.counters["files"] = (double)c.files.size();
}
BENCHMARK(BM_EngineScan)->Unit(benchmark::kMillisecond);

// The plain-read baseline reads each file with a 256 KB buffer until read returns 0 or -1.
static void BM_ReadFiles(benchmark::State &state)
{
    Corpus &c = corpus();
    std::vector<char> buf(256 * 1024);
    for (auto _ : state) {
        for (const auto &f : c.files) {
            int fd = open(f.c_str(), O_RDONLY);
            while (read(fd, buf.data(), buf.size()) > 0) {
            }
            close(fd);
        }
    }
    state.SetBytesProcessed((int64_t)(state.iterations() * c.bytes));
}
BENCHMARK(BM_ReadFiles)->Unit(benchmark::kMillisecond);

// A single cat process reads every file with its output discarded; real time is used because the
// work happens in the child process.
static void BM_CatFiles(benchmark::State &state)
{
    Corpus &c = corpus();
    qorbtest::ProgramOptions quiet;
    quiet.discard_output = true;
    for (auto _ : state)
        if (qorbtest::RunProgram("/bin/cat", c.files, quiet).status != 0)
            state.SkipWithError("cat failed");
    state.SetBytesProcessed((int64_t)(state.iterations() * c.bytes));
}
BENCHMARK(BM_CatFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

// Exclusion look-ups run against a fixed profile. Six targets are cycled by i % 6, so consecutive
// iterations test different paths: inside a scan folder, under an excepted folder, an excepted
// file, and outside every scan folder.
static void BM_FileInExcludeTable(benchmark::State &state)
{
    qorb_am_config *cfg = qorb_event_new_am_config();
    cfg->scan_dir_list = strdup("/home,/srv,/var/www,/opt/app");
    cfg->exception_dir_list = strdup("/home/*/.cache/*,/var/www/tmp,/srv/backup/,/opt/app/logs");
    cfg->exception_file_list = strdup("*.swp,/srv/data/huge.img,thumbs.db");
    cfg->extlist_ProcessExclude = strdup("log,tmp,bak");
    cfg->extlist_ProcessBlock = strdup("scr,pif");
    scanctrl_am_config_info_t *info = am_config_info_new(cfg);
    const char *targets[] = {"/home/user/docs/report.pdf", "/home/user/.cache/x/y.bin", "/var/www/html/index.php",
                             "/srv/data/huge.img", "/opt/app/logs/app.log", "/tmp/outside.txt"};
    qorb_scan_result *r = qorb_event_new_scan_result();
    r->profile = 1;
    size_t i = 0;
    for (auto _ : state) {
        free(r->target);
        r->target = strdup(targets[i++ % 6]);
        // DoNotOptimize keeps the look-up's result from being discarded.
        benchmark::DoNotOptimize(file_in_exclude_table(NULL, info, r));
    }
    state.SetItemsProcessed((int64_t)state.iterations());
    qorb_event_free_scan_result(r);
    am_config_info_delete(info);
}
BENCHMARK(BM_FileInExcludeTable);

BENCHMARK_MAIN();
