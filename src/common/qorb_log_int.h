/* Shared between the files of the log module only. */
#ifndef QORB_LOG_INT_H
#define QORB_LOG_INT_H

int qorb_log_count_inc(int *counter);
int qorb_log_count_get(const int *counter);

#endif /* QORB_LOG_INT_H */
