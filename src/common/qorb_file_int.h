/* The system calls of the file writer, replaceable so that tests can make
 * any step fail.  Inside the library and its tests only. */
#ifndef QORB_FILE_INT_H
#define QORB_FILE_INT_H

#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A temporary is named "<file>" QORB_FILE_TMP_MARK "<pid>.<seq>": the
 * writer's process id and its own count, both decimal. */
#define QORB_FILE_TMP_MARK ".tmp."
/* Room kept in a name for ".tmp.<pid>.<seq>": "<file>" is the file's name
 * cut to NAME_MAX less this. */
#define QORB_FILE_TMP_SUFFIX 32

/* open and rename name files inside the folder dirfd holds open. */
typedef struct qorb_file_io {
    int (*open)(int dirfd, const char *name, int flags, mode_t mode);
    ssize_t (*write)(int fd, const void *buf, size_t len);
    int (*fchmod)(int fd, mode_t mode);
    int (*fsync)(int fd);
    int (*close)(int fd);
    int (*rename)(int dirfd, const char *from, const char *to);
} qorb_file_io;

/* The calls in use; the system's own until replaced. */
const qorb_file_io *qorb_file_get_io(void);
/* Replaces them; NULL puts the system's back.  Not for use while files are
 * being written. */
void qorb_file_set_io(const qorb_file_io *io);

#ifdef __cplusplus
}
#endif

#endif /* QORB_FILE_INT_H */
