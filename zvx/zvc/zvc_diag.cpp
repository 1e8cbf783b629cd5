/* Error and note reports with the document line, and the compiler's
 * other messages. */
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "zvc.h"

// errf exits with status 1 as soon as the error count goes above this.
int zvc_error_limit = ZVC_ERROR_LIMIT;
int zvc_exit_on_errors = 1;

// An explicit report_line wins; otherwise expat's current line, or 0 without state or parser.
static int line_of(const zvc_pinfo *ps)
{
    if (ps && ps->report_line > 0)
        return ps->report_line;
    return ps && ps->parser ? (int)XML_GetCurrentLineNumber(ps->parser) : 0;
}

/* One attribute may hold 100 000 list items: an error names the one it is
 * about (shortened: a hostile item may be huge). */
#define ZVC_ITEM_SHOWN 64

// Inserts ": item" before any trailing newlines, showing at most 64 bytes of the item plus "..."
// when longer; e.g. "bad value\n" with item "abc" becomes "bad value: abc\n". A message that fills
// the buffer is cut by snprintf.
static void append_item(const zvc_pinfo *ps, char *msg, size_t size)
{
    if (ps->list_item.empty())
        return;
    /* before a line end that some messages carry */
    size_t used = strlen(msg), end = used;
    while (end > 0 && msg[end - 1] == '\n')
        end--;
    // The newlines are copied out first because snprintf writes over them.
    std::string tail(msg + end, used - end);
    snprintf(msg + end, size - end, ": %.*s%s%s", ZVC_ITEM_SHOWN, ps->list_item.c_str(),
             ps->list_item.size() > ZVC_ITEM_SHOWN ? "..." : "", tail.c_str());
}

// Counts every error even when zvc_stdout is zero and nothing is printed. The label shown is the
// filter's if named, else the apptype's, else the context's.
void errf(zvc_pinfo *ps, const char *fmt, ...)
{
    char msg[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(msg, sizeof msg, fmt, ap);
    va_end(ap);
    append_item(ps, msg, sizeof msg);
    ps->errors++;
    if (zvc_stdout) {
        int line = line_of(ps);
        if (ps->has_filter_name)
            fprintf(stderr, "%d: error: filter=\"%s\" rule=%d: %s\n", line, ps->filter_name.c_str(),
                    ps->rule_number, msg);
        else if (ps->has_apptype_name)
            fprintf(stderr, "%d: error: apptype=\"%s\": %s\n", line, ps->apptype_name.c_str(), msg);
        else if (ps->has_context_name)
            fprintf(stderr, "%d: error: context=\"%s\": %s\n", line, ps->context_name.c_str(), msg);
        else
            fprintf(stderr, "%d: error: %s\n", line, msg);
    }
    if (ps->errors > zvc_error_limit) {
        fprintf(stderr, "exit after %d errs\n", ps->errors);
        exit(1);
    }
}

// Notes never count towards the error limit and carry no context label.
void notef(zvc_pinfo *ps, const char *fmt, ...)
{
    char msg[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(msg, sizeof msg, fmt, ap);
    va_end(ap);
    append_item(ps, msg, sizeof msg);
    if (!zvc_stdout)
        return;
    int line = line_of(ps);
    if (ps->has_filter_name)
        fprintf(stderr, "%d: note: filter=\"%s\" rule=%d: %s\n", line, ps->filter_name.c_str(), ps->rule_number,
                msg);
    else if (ps->has_apptype_name)
        fprintf(stderr, "%d: note: apptype=\"%s\": %s\n", line, ps->apptype_name.c_str(), msg);
    else
        fprintf(stderr, "%d: note: %s\n", line, msg);
}

void vq_panic(void)
{
    fputs("internal error...exiting", stderr);
    exit(1);
}

// A null format prints nothing; no line end is added.
void vq_warn(const char *fmt, ...)
{
    if (!fmt)
        return;
    va_list ap;
    va_start(ap, fmt);
    vfprintf(zvc_infofp, fmt, ap);
    va_end(ap);
}

void VQ_Fingerprint_Debug(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vfprintf(stderr, fmt, ap);
    va_end(ap);
    fputc('\n', stderr);
}

// The first parameter is unused; stdout is flushed after each chunk.
void produce_output(void *ignored, const void *data, size_t length, int enabled)
{
    if (!enabled)
        return;
    fwrite(data, 1, length, stdout);
    fflush(stdout);
}
