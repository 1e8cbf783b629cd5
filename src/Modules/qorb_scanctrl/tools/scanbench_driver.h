/* The whole-path scan driver of qorb-scanbench, also used by the tests:
 * a module object with one configuration info of default settings whose
 * actions never touch a file, its engine generation, and scans of files
 * through a read-only file plug-in, each taking the generation and the
 * engine as a request does. */
#ifndef SCANBENCH_DRIVER_H
#define SCANBENCH_DRIVER_H

#include <stdint.h>

#include <atomic>
#include <string>
#include <vector>

#include "sctrl_generation.h"

namespace scanbench {

struct FileJob {
    std::string path;
    uint64_t size = 0;
    int64_t ctime = 0, mtime = 0;
    std::string line;       /* the verdict line once scanned */
    bool scanned = false;
};

struct Bench {
    sctrl_manager_t module;
    scanctrl_am_config_info_t *info = nullptr;
    std::atomic<uint64_t> scan_id{0};
    std::atomic<uint64_t> done{0};
    std::atomic<uint64_t> restarts{0};     /* successful ones */
    std::atomic<uint64_t> bytes{0};        /* of the files scanned */
};

/* Every regular file under the paths (symbolic links below them left
 * alone), each folder in name order; false when a path cannot be read. */
bool Collect(const std::vector<std::string> &paths, std::vector<FileJob> &jobs);

/* The module object and its first generation, in the working folder; false
 * (with a line on standard error) when there is no generation.  EndModule
 * ends what was built, also after a failure. */
bool BuildModule(Bench &b);
void EndModule(Bench &b);

/* A generation restart as the restart event runs it, with the clean step
 * and the first-ready step around it. */
void Restart(Bench &b);

/* Scans one file; false when it could not be scanned. */
bool ScanOne(Bench &b, FileJob &job, uint32_t flags);

/* Scans every job on threads; restart_every > 0 restarts after every so many
 * files. */
void ScanAll(Bench &b, std::vector<FileJob> &jobs, int threads, uint32_t flags, unsigned long restart_every);

/* Prints the pattern version of every loaded family. */
void PrintVersions(Bench &b);

}  // namespace scanbench

#endif /* SCANBENCH_DRIVER_H */
