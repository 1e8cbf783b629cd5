/* Log settings, counters and the thread id shared by the log module. */
#include "qorb_log.h"

#include <climits>

#include <unistd.h>

#include "qorb_log_int.h"

extern "C" {
const char *qorb_log_prinames[8] = {
    "DEBUG", "INFO", "NOTICE", "WARNING", "ERR", "CRIT", "ALERT", "EMERG",
};
const char *QORB_LOG_DOM0 = "DOM0";

int qorb_log_queue_size = 10000;
int qorb_log_file_count = 5;
int qorb_log_file_MB = 10;
char *qorb_log_path = NULL;
int qorb_log_stop = 1;
char *qorb_watchdog_log_path = NULL;

/* Lines are made on one thread and freed on another: the two counters
 * sit on cache lines of their own.  alignas alone would only start the
 * line; whatever the linker puts next (the log thread's own state, say)
 * would share it, so each counter is the head of a padded line. */
struct alignas(64) log_counter_line {
    int value;
    char pad[64 - sizeof(int)];
};
__attribute__((visibility("hidden"))) log_counter_line qorb_log_new_count_line;
__attribute__((visibility("hidden"))) log_counter_line qorb_log_delete_count_line;
extern int g_log_new_count __attribute__((alias("qorb_log_new_count_line")));
extern int g_log_delete_count __attribute__((alias("qorb_log_delete_count_line")));
int g_log_error_count = 0;
int q_drop_len = 0;
}

std::atomic<int> qorb_log_mask{31};

void qorb_log_set_mask(int mask)
{
    qorb_log_mask.store(mask, std::memory_order_relaxed);
}

int qorb_log_get_mask(void)
{
    return qorb_log_mask.load(std::memory_order_relaxed);
}

/* The counters restart at 0 once they reach INT_MAX, so that the sequence
 * numbers taken from them stay positive.  Only the increment that reached
 * INT_MAX can find it there, so only that one tries to reset it. */
int qorb_log_count_inc(int *counter)
{
    int value = __atomic_add_fetch(counter, 1, __ATOMIC_RELAXED);
    if (value == INT_MAX) {
        int full = INT_MAX;
        __atomic_compare_exchange_n(counter, &full, 0, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED);
    }
    return value;
}

int qorb_log_count_get(const int *counter)
{
    return __atomic_load_n(counter, __ATOMIC_RELAXED);
}
