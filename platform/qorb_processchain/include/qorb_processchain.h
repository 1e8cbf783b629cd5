/* The process-chain provider: the chain of a process and its parents. */
#ifndef QORB_PROCESSCHAIN_H
#define QORB_PROCESSCHAIN_H

#include <stdint.h>

#include <cjson/cJSON.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Most parents listed after the process itself. */
#define QORB_PROCESS_CHAIN_MAX_PARENTS 64

/* A document {"process_chain_info": [ {"pid", "ppid", "name", "path",
 * "cmdline", "uid", "start_time"}, ... ]} with the process first and its
 * parents after it, up to the first process or 64 parents; the caller frees
 * it with cJSON_Delete.  NULL when the process is gone, or when key1 is
 * non-zero and differs from the process's start time (in clock ticks since
 * boot), as the pid then names another process.  key2 is not used here. */
cJSON *GetProcessChain(int32_t pid, uint64_t key2, uint64_t key1);

#ifdef __cplusplus
}
#endif

#endif /* QORB_PROCESSCHAIN_H */
