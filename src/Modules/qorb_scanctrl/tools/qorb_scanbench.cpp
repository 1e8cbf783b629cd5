/* qorb-scanbench [-j N] [-f FLAGS] [-r EVERY] [-q] [-V] WORKDIR PATH...
 *
 * Drives scan control's whole scan path over files: in WORKDIR (the
 * daemon's working folder, with the pattern files) it builds a module
 * object with one configuration info of default settings whose actions
 * never touch a file, starts an engine generation, and scans every regular
 * file under the PATHs on N threads, each scan taking the generation and the
 * engine as a request does.  FLAGS (decimal or 0x hex) are the scan flags;
 * -r restarts the generation after every EVERY files.
 *
 * Per file, in the order of the file list, one line:
 *   virus_found <TAB> malware type of the first record (-1) <TAB> its name
 *   <TAB> its object path <TAB> the file's path        ("-" for none)
 * -q leaves them out, -V first lists the pattern versions.  The last line
 * on standard error counts files, bytes, seconds and successful restarts.
 * Exit 0 once every file was scanned, 1 otherwise, 2 for a bad command. */
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "qorb_log.h"
#include "qorb_number.h"
#include "qorb_std_streams.h"
#include "scanbench_driver.h"

namespace {

const unsigned long THREADS_MAX = 256;

struct Options {
    int threads = 1;
    uint32_t flags = 0;
    unsigned long restart_every = 0;
    bool quiet = false;
    bool versions = false;
    std::string workdir;
    std::vector<std::string> paths;
};

bool parse_options(int argc, char **argv, Options &o)
{
    int c;
    unsigned long v;
    while ((c = getopt(argc, argv, "j:f:r:qV")) != -1) {
        switch (c) {
        case 'j':
            if (!qorb_parse_ulong(optarg, THREADS_MAX, &v) || v == 0)
                return false;
            o.threads = (int)v;
            break;
        case 'f':
            if (!qorb_parse_ulong(optarg, UINT32_MAX, &v))
                return false;
            o.flags = (uint32_t)v;
            break;
        case 'r':
            if (!qorb_parse_ulong(optarg, ULONG_MAX, &v))
                return false;
            o.restart_every = v;
            break;
        case 'q':
            o.quiet = true;
            break;
        case 'V':
            o.versions = true;
            break;
        default:
            return false;
        }
    }
    if (argc - optind < 2)
        return false;
    o.workdir = argv[optind];
    for (int i = optind + 1; i < argc; i++)
        o.paths.push_back(argv[i]);
    return true;
}

int run(int argc, char **argv)
{
    Options o;
    if (!parse_options(argc, argv, o)) {
        fprintf(stderr, "usage: qorb-scanbench [-j N] [-f FLAGS] [-r EVERY] [-q] [-V] WORKDIR PATH...\n");
        return 2;
    }
    qorb_log_set_mask(0);
    std::vector<scanbench::FileJob> jobs;
    bool listed = scanbench::Collect(o.paths, jobs);   /* before WORKDIR: the paths are the caller's */
    if (chdir(o.workdir.c_str()) != 0) {
        fprintf(stderr, "qorb-scanbench: cannot enter %s: %s\n", o.workdir.c_str(), strerror(errno));
        return 1;
    }
    scanbench::Bench b;
    if (!scanbench::BuildModule(b)) {
        scanbench::EndModule(b);
        return 1;
    }
    if (o.versions)
        scanbench::PrintVersions(b);
    auto start = std::chrono::steady_clock::now();
    scanbench::ScanAll(b, jobs, o.threads, o.flags, o.restart_every);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    uint64_t scanned = 0;
    for (const scanbench::FileJob &j : jobs) {
        if (!j.scanned)
            continue;
        scanned++;
        if (!o.quiet)
            printf("%s\n", j.line.c_str());
    }
    fflush(stdout);
    scanbench::EndModule(b);
    fprintf(stderr, "files=%llu bytes=%llu seconds=%.3f files_per_second=%.1f restarts=%llu\n",
            (unsigned long long)scanned, (unsigned long long)b.bytes.load(), seconds,
            seconds > 0 ? (double)scanned / seconds : 0.0, (unsigned long long)b.restarts.load());
    return listed && scanned == jobs.size() ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv)
{
    if (!qorb_fill_std_streams())
        return 1; /* no stream to tell it on */
    try {
        return run(argc, argv);
    } catch (const std::exception &e) {
        fprintf(stderr, "qorb-scanbench: %s\n", e.what());
        return 1;
    }
}
