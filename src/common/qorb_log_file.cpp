/* Log files: opening, the line layout, the direct writer and rotation. */
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstring>

#include "qorb_log.h"
#include "qorb_log_int.h"

static const char *log_dir(void)
{
    return qorb_log_path && *qorb_log_path ? qorb_log_path : ".";
}

static char *log_chain_path(const qorb_log_info *info, int number)
{
    if (number == 0)
        return g_strdup_printf("%s/%s.log", log_dir(), info->name);
    return g_strdup_printf("%s/%s-%02d.log", log_dir(), info->name, number);
}

/* The daemon runs as root and its log folder may be writable by others:
 * a link planted at a log's name would carry the log's lines (and the
 * rotation's renames) to any file, a FIFO would hold the log thread for
 * good.  Non-blocking only for the open itself. */
extern "C" FILE *qorb_log_file_open(const char *path, int *err)
{
    /* close-on-exec: the daemon starts scripts that must not inherit it */
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC |
                            O_NOCTTY, 0644);
    if (fd < 0) {
        *err = errno;
        return NULL;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        close(fd);
        return NULL;
    }
    /* A log another user owns or may write is theirs to fill or cut: the
     * daemon's lines are not written into it. */
    if ((st.st_uid != 0 && st.st_uid != geteuid()) || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        *err = EPERM;
        close(fd);
        return NULL;
    }
    int flags = fcntl(fd, F_GETFL);
    FILE *fp = flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 ? NULL : fdopen(fd, "a");
    if (fp == NULL) {
        *err = errno;
        close(fd);
        return NULL;
    }
    *err = 0;
    return fp;
}

extern "C" void qorb_log_open(qorb_log_info *info)
{
    char *path = g_strdup_printf("%s/%s.log", log_dir(), info->name);

    info->fp = qorb_log_file_open(path, &info->open_error);
    if (info->fp)
        qorb_log_stderr("fopen %s ok.\n", path);
    else
        qorb_log_stderr(">> ERROR fopen %s failed: %s\n", path, g_strerror(info->open_error));
    g_free(path);
}

/* Opens the file again, where it is now missing, moved or could not be
 * opened before; the lines lost meanwhile are told first. */
static void log_reopen(qorb_log_info *info)
{
    FILE *old = info->fp;
    qorb_log_open(info);
    if (old)
        fclose(old);
    if (info->fp && info->lost > 0) {
        char *path = log_chain_path(info, 0);
        qorb_log_log(info->fp,
                     "[zv_am/2] | %lu log lines lost while %s could not be opened | %s:%d:%s",
                     info->lost, path, __FILE_NAME__, __LINE__, __func__);
        g_free(path);
        info->lost = 0;
    }
}

/* Whether the open file is still the one at its name: one deleted or
 * moved aside by someone else would take the lines on unseen, past every
 * size limit, its space never given back. */
static bool log_file_in_place(FILE *fp, const struct stat *at_name)
{
    struct stat open_st;
    return fstat(fileno(fp), &open_st) == 0 && open_st.st_dev == at_name->st_dev &&
           open_st.st_ino == at_name->st_ino;
}

extern "C" void qorb_log_count_lost(qorb_log_info *info)
{
    if (info && !info->fp && info->lost < ULONG_MAX)
        info->lost++;
}

extern "C" void qorb_log_close(qorb_log_info *info)
{
    if (info && info->fp) {
        fclose(info->fp);
        info->fp = NULL;
    }
}

extern "C" qorb_log_info *qorb_log_info_new(const char *process_name, const char *uuid)
{
    qorb_log_info *info = g_new0(qorb_log_info, 1);

    info->uuid = g_strdup(uuid);
    info->name = uuid ? g_strdup_printf("%s-guest-%s", process_name, uuid) : g_strdup(process_name);
    info->file_count = qorb_log_file_count;
    info->size_MB = qorb_log_file_MB;
    qorb_log_open(info);
    return info;
}

extern "C" void qorb_log_info_delete(qorb_log_info *info)
{
    if (!info)
        return;
    qorb_log_close(info);
    g_free(info->uuid);
    g_free(info->name);
    g_free(info);
}

/* msg's line, put together from its fields (a line its producer made goes
 * through the batch instead).  The log thread's direct writes go after the
 * lines it has noted so far. */
extern "C" void qorb_log_format_log(FILE *stream, const qorb_log_message *msg, int echo,
                                    FILE *second)
{
    if (qorb_log_on_log_thread())
        qorb_log_batch_flush();
    char line[QORB_LOG_LINE_MAX];
    size_t len = qorb_log_line_of(msg, line);
    if (stream)
        fwrite(line, 1, len, stream);
    /* The echo never waits for its reader: a line it cannot take whole
     * now is dropped and counted. */
    if (echo) {
        struct iovec iov = {line, len};
        if (qorb_log_echo_writev(&iov, 1) != (ssize_t)len) {
            qorb_log_count_inc(&q_drop_len);
            qorb_log_echo_count_lost(1);
        }
    }
    if (second)
        fwrite(line, 1, len, second);
}

extern "C" void qorb_log_log(FILE *stream, const char *fmt, ...)
{
    char text[QORB_LOG_TEXT_MAX];
    va_list ap;

    va_start(ap, fmt);
    vsnprintf(text, sizeof(text), fmt, ap);
    va_end(ap);
    qorb_log_message *msg = qorb_log_message_new("log", 5, text);
    if (!msg)
        return;
    qorb_log_format_log(stream, msg, 1, NULL);
    qorb_log_message_delete(msg);
}


/* Moves every file of the chain one number up, the live file to 01; the
 * oldest is overwritten.  Notices go into the file being rotated. */
static void log_shift_chain(qorb_log_info *info)
{
    FILE *fp = info->fp;

    for (int k = info->file_count - 1; k >= 1; k--) {
        char *src = log_chain_path(info, k - 1);
        char *dst = log_chain_path(info, k);
        int err;
        if (access(src, F_OK) != 0) {
            err = errno;
            QORB_LOG_NOTE(fp, "acceess file %s failed (%d) %s", src, err, g_strerror(err));
        } else if (access(dst, F_OK) == 0 && unlink(dst) != 0) {
            err = errno;
            QORB_LOG_NOTE(fp, "delete file %s failed (%d) %s", dst, err, g_strerror(err));
        } else if (rename(src, dst) == 0) {
            QORB_LOG_NOTE(fp, "mv %s -> %s success", src, dst);
        } else {
            err = errno;
            QORB_LOG_NOTE(fp, "mv %s -> %s failed (%d) %s", src, dst, err, g_strerror(err));
        }
        g_free(src);
        g_free(dst);
    }
}

extern "C" void qorb_log_rotate(qorb_log_info *info)
{
    if (!info)
        return;
    int drop = qorb_log_count_get(&q_drop_len);
    if (!info->fp) {
        qorb_log_stderr(">> ERROR Check log rotate %s %d/%d drop:%d\n", info->name,
                info->rotations, info->file_count, drop);
        log_reopen(info);
        return;
    }
    QORB_LOG_NOTE(info->fp, "Check log rotate %s %d/%d drop:%d %d/%d/%d", info->name,
                  info->rotations, info->file_count, drop, qorb_log_count_get(&g_log_new_count),
                  qorb_log_count_get(&g_log_delete_count), qorb_log_count_get(&g_log_error_count));

    char *live = log_chain_path(info, 0);
    struct stat st;
    int rc = lstat(live, &st);
    if (rc != 0 || !log_file_in_place(info->fp, &st)) {
        log_reopen(info);
        if (info->fp)
            QORB_LOG_NOTE(info->fp, "%s was removed or moved, opened it again", live);
        g_free(live);
        return;
    }
    g_free(live);
    off_t limit = (off_t)(info->size_MB > 0 ? info->size_MB : 0) << 20;
    if (rc != 0 || st.st_size < limit)
        return;
    if (info->file_count < 2) {
        QORB_LOG_NOTE(info->fp, "Disable log rotate because log count = %d", qorb_log_file_count);
        return;
    }
    if (info->rotations < info->file_count - 1)
        info->rotations++;
    log_shift_chain(info);
    log_reopen(info);
}

/* Lines of a process without a log thread (the monitor) are appended one
 * open at a time.  A line whose file cannot be opened is counted, and the
 * count is told before the next line that can be written.  None is echoed:
 * whoever reads the starter's standard output may be gone. */
static unsigned long append_lost;

extern "C" int qorb_log_append(const char *path, const char *fmt, ...)
{
    char text[QORB_LOG_TEXT_MAX];
    va_list ap;

    va_start(ap, fmt);
    vsnprintf(text, sizeof(text), fmt, ap);
    va_end(ap);
    int err;
    FILE *fp = qorb_log_file_open(path, &err);
    if (!fp) {
        __atomic_add_fetch(&append_lost, 1, __ATOMIC_RELAXED);
        return err;
    }
    unsigned long lost = __atomic_exchange_n(&append_lost, 0, __ATOMIC_RELAXED);
    char head[QORB_LOG_TEXT_MAX];
    const char *lines[2] = {NULL, text};
    if (lost > 0) {
        snprintf(head, sizeof(head),
                 "[zv_am-M/2] | %lu log lines lost while %s could not be opened | %s:%d:%s", lost,
                 path, __FILE_NAME__, __LINE__, __func__);
        lines[0] = head;
    }
    for (const char *line : lines) {
        qorb_log_message *msg = line ? qorb_log_message_new("log", 5, line) : NULL;
        if (msg) {
            qorb_log_format_log(fp, msg, 0, NULL);
            qorb_log_message_delete(msg);
        }
    }
    fclose(fp);
    return 0;
}
