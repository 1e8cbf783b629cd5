/* Log files: opening, the line layout, the direct writer and rotation. */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "qorb_log.h"
#include "qorb_log_int.h"

static const char *log_dir(void)
{
    return qorb_log_path && *qorb_log_path ? qorb_log_path : ".";
}

extern "C" void qorb_log_open(qorb_log_info *info)
{
    char *path = g_strdup_printf("%s/%s.log", log_dir(), info->name);

    /* close-on-exec: the daemon starts scripts that must not inherit it */
    info->fp = fopen(path, "ae");
    if (info->fp)
        fprintf(stderr, "fopen %s ok.\n", path);
    else
        fprintf(stderr, ">> ERROR fopen %s failed.\n", path);
    g_free(path);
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
    if (echo)
        fwrite(line, 1, len, stdout);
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

static char *log_chain_path(const qorb_log_info *info, int number)
{
    if (number == 0)
        return g_strdup_printf("%s/%s.log", log_dir(), info->name);
    return g_strdup_printf("%s/%s-%02d.log", log_dir(), info->name, number);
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
        fprintf(stderr, ">> ERROR Check log rotate %s %d/%d drop:%d\n", info->name,
                info->rotations, info->file_count, drop);
        return;
    }
    QORB_LOG_NOTE(info->fp, "Check log rotate %s %d/%d drop:%d %d/%d/%d", info->name,
                  info->rotations, info->file_count, drop, qorb_log_count_get(&g_log_new_count),
                  qorb_log_count_get(&g_log_delete_count), qorb_log_count_get(&g_log_error_count));

    char *live = log_chain_path(info, 0);
    struct stat st;
    int rc = stat(live, &st);
    if (rc != 0)
        QORB_LOG_NOTE(info->fp, "qorb_log_rotate() - stat %s", live);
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

    FILE *old = info->fp;
    qorb_log_open(info);
    fclose(old);
}
