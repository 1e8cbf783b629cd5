/* The log thread's writes.  Each line of a batch goes to two or three
 * outputs (the main file, the echo on standard output, a per-guest file);
 * written one fwrite at a time, every output costs a system call each time
 * its stream's buffer fills.  Instead the lines of a batch are noted per
 * output, as pointers into their messages, and each output gets them in one
 * gathered write at the end of the batch, or earlier when the log thread
 * writes something else to it: the bytes and their order stay the same. */
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

#include "qorb_log_int.h"

namespace {

struct log_output {
    FILE *stream;
    std::vector<struct iovec> lines;
};

/* The outputs of the batch in the making; the log thread's alone.  Kept
 * from batch to batch, so that their arrays are allocated only once, and
 * never destroyed: a log thread may outlive the library's destructors. */
std::vector<log_output> &log_outputs = *new std::vector<log_output>();
size_t log_outputs_used;

log_output *log_output_of(FILE *stream)
{
    for (size_t i = 0; i < log_outputs_used; i++)
        if (log_outputs[i].stream == stream)
            return &log_outputs[i];
    if (log_outputs_used == log_outputs.size())
        log_outputs.emplace_back();
    log_output *out = &log_outputs[log_outputs_used++];
    out->stream = stream;
    out->lines.clear();
    return out;
}

/* Writes iov[0..n) whole to fd (-1: the echo), over short writes and
 * interruptions; a failing output (a full disk, an echo whose reader does
 * not read) loses the rest of the batch.  Returns how many
 * lines were not written whole; *cut tells that one was begun. */
size_t log_write_all(int fd, struct iovec *iov, size_t n, bool *cut)
{
    *cut = false;
    while (n > 0) {
        int count = (int)(n < IOV_MAX ? n : IOV_MAX);
        ssize_t w = fd < 0 ? qorb_log_echo_writev(iov, count) : writev(fd, iov, count);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return n;
        size_t done = (size_t)w;
        while (n > 0 && done >= iov->iov_len) {
            done -= iov->iov_len;
            iov++;
            n--;
        }
        if (n > 0 && done > 0) {
            iov->iov_base = (char *)iov->iov_base + done;
            iov->iov_len -= done;
            *cut = true;
        } else {
            *cut = false;
        }
    }
    return 0;
}

/* Lines an output lost, told in the first line written to it once it
 * takes lines again: a gap in a log must not pass for a quiet time. */
struct log_loss {
    FILE *stream;
    size_t lines;
    bool cut;   /* the last write stopped inside a line */
};

std::vector<log_loss> &log_losses = *new std::vector<log_loss>();

log_loss *log_loss_of(FILE *stream)
{
    for (log_loss &l : log_losses)
        if (l.stream == stream)
            return &l;
    return nullptr;
}

/* The notice that goes first into an output that lost lines; its length
 * in buf, 0 when it cannot be made. */
size_t log_loss_notice(const log_loss *loss, char *buf, size_t size)
{
    char text[128];
    snprintf(text, sizeof(text),
             "[zv_am/2] | %zu log lines lost while the log could not be written | "
             "qorb_log_batch.cpp:%d:%s",
             loss->lines, __LINE__, __func__);
    qorb_log_message *msg = qorb_log_message_new("log", 5, text);
    if (!msg)
        return 0;
    char line[QORB_LOG_LINE_MAX];
    size_t len = qorb_log_line_of(msg, line);
    qorb_log_message_delete(msg);
    size_t at = loss->cut ? 1 : 0;   /* a cut line is ended first */
    if (len + at > size)
        return 0;
    buf[0] = '\n';
    memcpy(buf + at, line, len);
    return len + at;
}

void log_output_write(log_output *out)
{
    if (out->lines.empty())
        return;
    bool echo = out->stream == stdout;
    /* The echo's losses are told in the main log: standard output may lead
     * elsewhere by the time it takes lines again. */
    log_loss *loss = echo ? nullptr : log_loss_of(out->stream);
    char notice[QORB_LOG_LINE_MAX + 1];
    if (loss != nullptr && loss->lines > 0) {
        size_t len = log_loss_notice(loss, notice, sizeof(notice));
        if (len > 0)
            out->lines.insert(out->lines.begin(), {notice, len});
    }
    /* Standard output may be shared with other threads' streams: their
     * lines stay whole, and what its buffer holds goes first.  The echo
     * itself never waits for its reader (-1 selects its writer). */
    flockfile(out->stream);
    if (!echo)
        fflush_unlocked(out->stream);
    bool cut = false;
    size_t lost = log_write_all(echo ? -1 : fileno_unlocked(out->stream), out->lines.data(),
                                out->lines.size(), &cut);
    funlockfile(out->stream);
    size_t notice_lines = loss != nullptr && loss->lines > 0 ? 1 : 0;
    if (echo && lost > 0) {
        for (size_t i = 0; i < lost; i++)
            qorb_log_count_inc(&q_drop_len);
        qorb_log_echo_count_lost(lost);
    } else if (lost > 0 || notice_lines > 0) {
        if (loss == nullptr) {
            log_losses.push_back({out->stream, 0, false});
            loss = &log_losses.back();
        }
        /* The notice itself is no lost line; while it is not written
         * whole the count stands and grows. */
        size_t written = out->lines.size() - lost;
        if (notice_lines > 0 && written > 0)
            loss->lines = 0;
        size_t lost_lines = lost > 0 && written == 0 ? lost - notice_lines : lost;
        loss->lines += lost_lines;
        loss->cut = cut || (lost > 0 && loss->cut && written == 0);
        for (size_t i = 0; i < lost_lines; i++)
            qorb_log_count_inc(&q_drop_len);
        /* Only outputs with something to tell stay: a closed guest file's
         * stream leaves no record behind. */
        if (loss->lines == 0 && !loss->cut)
            log_losses.erase(log_losses.begin() + (loss - log_losses.data()));
    }
    out->lines.clear();
}

} // namespace

void qorb_log_batch_add(FILE *stream, const char *line, size_t len)
{
    if (stream)
        log_output_of(stream)->lines.push_back({(void *)line, len});
}

void qorb_log_batch_flush(void)
{
    for (size_t i = 0; i < log_outputs_used; i++)
        log_output_write(&log_outputs[i]);
    log_outputs_used = 0;
}
