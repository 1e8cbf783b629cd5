/* Shared between the files of the log module only. */
#ifndef QORB_LOG_INT_H
#define QORB_LOG_INT_H

int qorb_log_count_inc(int *counter);
int qorb_log_count_get(const int *counter);

/* The process name the log files and the guest list are named after,
 * taken from the path service when the log thread is set up. */
const char *qorb_log_process_name(void);

#endif /* QORB_LOG_INT_H */
