/* The shared states file. */
#include "qorb_states.h"

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "qorb_log.h"
#include "qorb_prefix.h"

// Indexed by restart reason value; SetRestartReason reads it only for values from OOM to FD_LEAKS.
const char *qorb_restart_reason_string[QORB_RESTART_REASON_COUNT] = {
    "None", "OOM", "IPC hang", "Change Thread Pool", "FD leaks"};

// One name per cache store, in the index order of the stats array that PrintStates walks.
static const char *const kCacheNames[SCANCACHE_STORES] = {"AM", "AM-S", "AM-RT", "IM"};

#define QORB_STATES_TEXT_MAX 1024

// Passes the call site's line, function and file to Logger, which routes the text by process type.
#define STATES_LOG(level, ...) Logger((level), __LINE__, __func__, __FILE_NAME__, __VA_ARGS__)

// Function-local static built on first call; its constructor reads the path service, so that
// singleton is built first.
QORBStates *QORBStates::GetInstance()
{
    static QORBStates instance;
    return &instance;
}

// Nothing is opened here: m_fd stays -1 and m_addr NULL until InitSharedMem; the type starts as
// printing.
QORBStates::QORBStates()
    : m_fd(-1), m_workingFolder(QORBPrefix::GetInstance()->GetWorkDir()), m_addr(NULL),
      m_processType(PROCESS_TYPE_PRINT)
{
}

// The mapping is dropped before the descriptor is closed.
QORBStates::~QORBStates()
{
    Unmap();
    if (m_fd >= 0)
        close(m_fd);
}

void QORBStates::SetWorkingFolder(const char *folder)
{
    if (folder != NULL)
        m_workingFolder = folder;
}

/* The worker's caches count into the mapping: they let go of it first. */
void QORBStates::Unmap()
{
    if (m_addr == NULL)
        return;
    // Each worker cache is detached from the stats in the mapping before munmap, since InitStates
    // pointed them into it.
    if (m_processType == PROCESS_TYPE_WORKER)
        for (int i = 0; i < SCANCACHE_STORES; i++)
            scancache_cfgstats((scancache_type_t)i, NULL);
    munmap(m_addr, QORB_STATES_FILE_SIZE);
    m_addr = NULL;
}

/* Never through a link, and only a regular file: the monitor zeroes what
 * it opens, as root.  Printing only reads, and creates nothing.  0 with
 * the descriptor and its status, or the errno value. */
static int states_open(const char *path, bool print, int *out, struct stat *st)
{
    // Printing opens read-only without O_CREAT; writers create the file with mode 0666 less the
    // umask.
    int flags = print ? O_RDONLY : O_RDWR | O_CREAT;
    int fd = open(path, flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0)
        return errno;
    int err = 0;
    if (fstat(fd, st) != 0)
        err = errno;
    else if (!S_ISREG(st->st_mode))
        err = S_ISDIR(st->st_mode) ? EISDIR : EINVAL;
    // A directory gives EISDIR and any other non-regular file EINVAL; the descriptor is closed
    // before the error returns.
    if (err != 0) {
        close(fd);
        return err;
    }
    *out = fd;
    return 0;
}

// Order: drop any old mapping and descriptor, open, check or reserve the size, map; each failure
// logs and releases, so after false m_fd is -1 and m_addr NULL.
bool QORBStates::InitSharedMem()
{
    std::string path = QORBPrefix::GetInstance()->GetUnixSHMPath();
    Unmap();   /* a mapping inherited from the monitor is replaced */
    if (m_fd >= 0) {
        close(m_fd);
        m_fd = -1;
    }
    bool print = m_processType == PROCESS_TYPE_PRINT;
    struct stat st;
    int err = states_open(path.c_str(), print, &m_fd, &st);
    if (err != 0) {
        STATES_LOG(QORB_LOG_ERR, "Open %s failed: %s(%d)", path.c_str(), strerror(err), err);
        Release();
        return false;
    }
    /* Bytes past the end of the file are not backed: touching them would
     * raise SIGBUS.  A reader refuses a short file.  Writers reserve the
     * blocks, not only the size: on a full disk a file extended without
     * them maps fine and raises SIGBUS at the first write. */
    long long size = (long long)st.st_size;
    if (print && size < QORB_STATES_FILE_SIZE) {
        STATES_LOG(QORB_LOG_ERR, "State file %s is too short: %lld of %d bytes", path.c_str(), size,
                   QORB_STATES_FILE_SIZE);
        Release();
        return false;
    }
    if (!print) {
        // posix_fallocate returns its error instead of setting errno, so err takes the return
        // value.
        err = posix_fallocate(m_fd, 0, QORB_STATES_FILE_SIZE);
        if (err != 0) {
            STATES_LOG(QORB_LOG_ERR, "Extend %s failed: %s(%d)", path.c_str(), strerror(err), err);
            Release();
            return false;
        }
    }
    // Readers map read-only, writers read-write; MAP_SHARED makes writes reach the file and every
    // process mapping it.
    void *addr = mmap(NULL, QORB_STATES_FILE_SIZE, print ? PROT_READ : PROT_READ | PROT_WRITE,
                      MAP_SHARED, m_fd, 0);
    if (addr == MAP_FAILED) {
        err = errno;
        STATES_LOG(QORB_LOG_ERR, "mmap %s failed: fd=%d, %s(%d)", path.c_str(), m_fd,
                   strerror(err), err);
        Release();
        return false;
    }
    m_addr = static_cast<qorb_states_file *>(addr);
    STATES_LOG(QORB_LOG_CRIT, "Init shared memory successfully");
    return true;
}

/* A failed start keeps its cause for the starter: no line of success
 * follows it. */
void QORBStates::Release()
{
    Unmap();
    if (m_fd >= 0) {
        close(m_fd);
        m_fd = -1;
    }
}

void QORBStates::DeinitSharedMem()
{
    Release();
    STATES_LOG(QORB_LOG_CRIT, "Deinit shared memory successfully");
}

// After mapping, the monitor zeroes the whole file and the worker points each cache's stats at its
// slot in the file; printing only maps.
bool QORBStates::InitStates()
{
    if (!InitSharedMem()) {
        STATES_LOG(QORB_LOG_ERR, "Init QORB states failed");
        return false;
    }
    if (m_processType == PROCESS_TYPE_MONITOR) {
        memset(m_addr, 0, QORB_STATES_FILE_SIZE);
    } else if (m_processType == PROCESS_TYPE_WORKER) {
        for (int i = 0; i < SCANCACHE_STORES; i++)
            scancache_cfgstats((scancache_type_t)i, &m_addr->stats[i]);
    }
    STATES_LOG(QORB_LOG_INFO, "Init QORB states successfully");
    return true;
}

void QORBStates::DeinitStates()
{
    DeinitSharedMem();
    STATES_LOG(QORB_LOG_CRIT, "Deinit QORB states successfully");
}

bool QORBStates::SetRestartReason(QORB_RESTART_REASON reason)
{
    if (m_addr == NULL) {
        STATES_LOG(QORB_LOG_ERR, "Invalid shared memory address");
        return false;
    }
    // A value outside OOM to FD_LEAKS clears the stored reason, counts nothing and still returns
    // true.
    int value = (int)reason;
    if (value < QORB_RESTART_REASON_OOM || value > QORB_RESTART_REASON_FD_LEAKS) {
        m_addr->restart_reason = 0;
        return true;
    }
    m_addr->restart_reason = value;
    /* an int32 of the file: it stays at its largest value, never wraps */
    int32_t &slot = m_addr->restart_count[value - 1];
    // The count slot is the reason value minus one, so the lowest counted reason uses slot 0.
    if (slot < INT32_MAX)
        slot++;
    int count = slot;
    STATES_LOG(QORB_LOG_CRIT, "Update restart count for %s, count=%d",
               qorb_restart_reason_string[value], count);
    return true;
}

// Returns the stored reason and resets it to 0, so each restart is reported once; 0 also when the
// file is not mapped.
int QORBStates::GetAndClearRestartReason()
{
    if (m_addr == NULL) {
        STATES_LOG(QORB_LOG_ERR, "Invalid shared memory address");
        return 0;
    }
    int reason = m_addr->restart_reason;
    m_addr->restart_reason = 0;
    return reason;
}

// Copies the four counts in reason order; out is left untouched when nothing is mapped.
bool QORBStates::GetRestartReasonCount(qorb_restart_reason_count_t &out)
{
    if (m_addr == NULL) {
        STATES_LOG(QORB_LOG_ERR, "Invalid shared memory address");
        return false;
    }
    out.oom = m_addr->restart_count[0];
    out.ipc_hang = m_addr->restart_count[1];
    out.change_thread_pool = m_addr->restart_count[2];
    out.fd_leaks = m_addr->restart_count[3];
    return true;
}

void QORBStates::PrintStates()
{
    if (m_addr == NULL) {
        STATES_LOG(QORB_LOG_ERR, "Can not access shared memory");
        return;
    }
    for (int i = 0; i < SCANCACHE_STORES; i++) {
        const scancache_stats &s = m_addr->stats[i];
        STATES_LOG(QORB_LOG_DEBUG,
                   "%s:\t max=%d \tsize=%d \tadd=%d \texpire=%d \tevict=%d \tcollision=%d",
                   kCacheNames[i], s.max, s.size, s.add, s.expire, s.evict, s.collision);
        STATES_LOG(QORB_LOG_DEBUG, "  \t query=%d \thit=%d \tmiss=%d", s.query, s.hit, s.miss);
    }
    STATES_LOG(QORB_LOG_DEBUG, "Restart reason (%d) count:", m_addr->restart_reason);
    STATES_LOG(QORB_LOG_DEBUG, "\tOut of memory: %d", m_addr->restart_count[0]);
    STATES_LOG(QORB_LOG_DEBUG, "\tIPC command hang: %d", m_addr->restart_count[1]);
    STATES_LOG(QORB_LOG_DEBUG, "\tChange thread pool mode: %d", m_addr->restart_count[2]);
}

void QORBStates::Logger(int level, int line, const char *function, const char *file,
                        const char *format, ...)
{
    char text[QORB_STATES_TEXT_MAX];
    va_list ap;
    va_start(ap, format);
    // Text longer than QORB_STATES_TEXT_MAX - 1 characters is cut, and it stays terminated.
    vsnprintf(text, sizeof(text), format, ap);
    va_end(ap);

    // The monitor appends to the watchdog log and hands the text to qorb_log_errors_add when that
    // fails; the worker goes through GLib's g_log; any other type writes a line to stdout.
    switch (m_processType) {
    case PROCESS_TYPE_MONITOR:
        if (qorb_watchdog_log_path != NULL && QORB_LOG_ENABLED(level)) {
            if (qorb_log_append(qorb_watchdog_log_path, "[zv_am-M/%d] | [DAEMON] %s [%s:%d:%s] | %s:%d:%s",
                                level, text, file, line, function, __FILE_NAME__, __LINE__,
                                "Logger") != 0)
                qorb_log_errors_add(level, text);   /* a read-only or full folder takes the log too */
        }
        break;
    case PROCESS_TYPE_WORKER:
        if (QORB_LOG_ENABLED(level))
            g_log(NULL, G_LOG_LEVEL_MESSAGE, "[zv_am/%d] | %s [%s:%d:%s] | %s:%d:%s", level, text,
                  file, line, function, __FILE_NAME__, __LINE__, "Logger");
        break;
    default:
        fputs(text, stdout);
        fputc('\n', stdout);
        fflush(stdout);
        break;
    }
}
