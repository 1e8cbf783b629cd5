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

/* Writes iov[0..n) whole, over short writes and interruptions; a failing
 * output loses the rest of the batch, as a failing fwrite would. */
void log_write_all(int fd, struct iovec *iov, size_t n)
{
    while (n > 0) {
        ssize_t w = writev(fd, iov, (int)(n < IOV_MAX ? n : IOV_MAX));
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return;
        size_t done = (size_t)w;
        while (n > 0 && done >= iov->iov_len) {
            done -= iov->iov_len;
            iov++;
            n--;
        }
        if (n > 0 && done > 0) {
            iov->iov_base = (char *)iov->iov_base + done;
            iov->iov_len -= done;
        }
    }
}

void log_output_write(log_output *out)
{
    if (out->lines.empty())
        return;
    /* Standard output may be shared with other threads' streams: their
     * lines stay whole, and what its buffer holds goes first. */
    flockfile(out->stream);
    fflush_unlocked(out->stream);
    log_write_all(fileno_unlocked(out->stream), out->lines.data(), out->lines.size());
    funlockfile(out->stream);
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
