/* The shared states file: 164 bytes mapped by the monitor, the worker and a
 * printing process, holding the scan caches' statistics, the last restart
 * reason and a counter per reason.  No lock: the reason and the counters are
 * plain 32-bit words ordered by the worker's exit; the statistics are written
 * under each cache store's own lock and read without one. */
#ifndef QORB_STATES_H
#define QORB_STATES_H

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "scancache.h"

typedef enum QORB_RESTART_REASON {
    QORB_RESTART_REASON_NONE = 0,
    QORB_RESTART_REASON_OOM = 1,
    QORB_RESTART_REASON_IPC_HANG = 2,
    QORB_RESTART_REASON_CHANGE_THREAD_POOL = 3,
    QORB_RESTART_REASON_FD_LEAKS = 4
} QORB_RESTART_REASON;

#define QORB_RESTART_REASON_COUNT 5

extern "C" const char *qorb_restart_reason_string[QORB_RESTART_REASON_COUNT];

/* The counters of reasons 1 to 4, in that order. */
typedef struct qorb_restart_reason_count_t {
    int32_t oom;
    int32_t ipc_hang;
    int32_t change_thread_pool;
    int32_t fd_leaks;
} qorb_restart_reason_count_t;

/* The file's layout; host byte order, no padding (nine and five 32-bit words). */
typedef struct qorb_states_file {
    scancache_stats stats[SCANCACHE_STORES];   /* 0, 36, 72, 108 */
    int32_t restart_reason;                    /* 144 */
    int32_t restart_count[4];                  /* 148 .. 163: OOM, IPC hang, thread pool, FD */
} qorb_states_file;

#define QORB_STATES_FILE_SIZE 164

static_assert(sizeof(scancache_stats) == 36, "statistics block is 36 bytes");
static_assert(offsetof(scancache_stats, miss) == 32, "miss is the ninth word");
static_assert(sizeof(qorb_states_file) == QORB_STATES_FILE_SIZE, "state file is 164 bytes");
static_assert(offsetof(qorb_states_file, stats[3]) == 108, "block 3 at 108");
static_assert(offsetof(qorb_states_file, restart_reason) == 144, "reason at 144");
static_assert(offsetof(qorb_states_file, restart_count) == 148, "counters at 148");

class QORBStates {
public:
    enum PROCESS_TYPE { PROCESS_TYPE_PRINT = 0, PROCESS_TYPE_MONITOR = 1, PROCESS_TYPE_WORKER = 2 };

    static QORBStates *GetInstance();
    QORBStates();
    virtual ~QORBStates();
    QORBStates(const QORBStates &) = delete;
    QORBStates &operator=(const QORBStates &) = delete;

    void SetProcessType(PROCESS_TYPE type) { m_processType = type; }
    void SetWorkingFolder(const char *folder);

    /* Maps the file at QORBPrefix::GetUnixSHMPath().  The monitor and the
     * worker extend a short file to 164 zero bytes; a printing process
     * refuses one. */
    bool InitSharedMem();
    void DeinitSharedMem();
    /* The monitor clears the file; the worker hands block i to cache kind i. */
    bool InitStates();
    void DeinitStates();

    bool SetRestartReason(QORB_RESTART_REASON reason);
    int GetAndClearRestartReason();
    bool GetRestartReasonCount(qorb_restart_reason_count_t &out);
    void PrintStates();

    void Logger(int level, int line, const char *function, const char *file, const char *format,
                ...) __attribute__((format(printf, 6, 7)));

private:
    void Unmap();
    void Release();

    int m_fd;
    std::string m_workingFolder;
    qorb_states_file *m_addr;
    PROCESS_TYPE m_processType;
};

#endif /* QORB_STATES_H */
