/* Documents in work at once, and the largest value a document may hold. */
#include "cmd_doc_work.h"

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>

#include "cmd_watchdog.h"
#include "qorb_log.h"

/* Turns are served in arrival order; a ticket whose holder gave up on a
 * stop is skipped when its turn comes. */
static std::mutex doc_mutex;
static std::condition_variable doc_cond;
static uint64_t doc_in_work;
static uint64_t doc_peak;
static uint64_t doc_next_ticket;
static uint64_t doc_serving;
static std::set<uint64_t> doc_abandoned;

static void doc_skip_abandoned(void)
{
    while (doc_abandoned.erase(doc_serving) > 0)
        doc_serving++;
}

/* A document fits when nothing works, or when it and those at work stay
 * within the budget. */
static bool doc_fits(uint64_t bytes)
{
    return doc_in_work == 0 || bytes <= CMD_DOC_WORK_BUDGET - std::min(doc_in_work, CMD_DOC_WORK_BUDGET);
}

cmd_doc_work::cmd_doc_work(const char *what, uint64_t bytes) : bytes_(bytes), held_(false)
{
    std::unique_lock<std::mutex> lock(doc_mutex);
    uint64_t ticket = doc_next_ticket++;
    bool waited = false;
    while (ticket != doc_serving || !doc_fits(bytes)) {
        if (am_cmd_handler_stop.load() != 0) {
            if (ticket == doc_serving) {
                doc_serving++;
                doc_skip_abandoned();
            } else {
                doc_abandoned.insert(ticket);
            }
            doc_cond.notify_all();
            QORB_LOG(QORB_LOG_ERR, "[AMCMDIPC] %s of %llu bytes not worked on: the command handler stops", what,
                     (unsigned long long)bytes);
            return;
        }
        waited = true;
        /* The stop flag has no condition of its own: look again now and then. */
        doc_cond.wait_for(lock, std::chrono::milliseconds(100));
    }
    doc_serving++;
    doc_skip_abandoned();
    doc_in_work += bytes;
    doc_peak = std::max(doc_peak, doc_in_work);
    held_ = true;
    doc_cond.notify_all();
    if (waited)
        QORB_LOG(QORB_LOG_DEBUG, "[AMCMDIPC] %s of %llu bytes waited for its turn", what, (unsigned long long)bytes);
}

/* Every connection thread parses in an allocator arena of its own, which
 * keeps what a large document's work freed: forty of them would keep forty
 * documents' work.  A large document gives it back when it is done. */
#define CMD_DOC_TRIM_BYTES ((uint64_t)1024 * 1024)

/* Under a sanitizer its own allocator holds the memory: the C library's
 * arenas are not in use, and trimming them is unsafe there. */
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
static void cmd_doc_give_back(void) {}
#else
static void cmd_doc_give_back(void)
{
    malloc_trim(0);
}
#endif

cmd_doc_work::~cmd_doc_work()
{
    if (!held_)
        return;
    {
        std::lock_guard<std::mutex> lock(doc_mutex);
        doc_in_work -= bytes_;
        doc_cond.notify_all();
    }
    if (bytes_ >= CMD_DOC_TRIM_BYTES)
        cmd_doc_give_back();
}

uint64_t cmd_doc_work_peak_take(void)
{
    std::lock_guard<std::mutex> lock(doc_mutex);
    uint64_t peak = doc_peak;
    doc_peak = doc_in_work;
    return peak;
}

/* Scans the text once: inside a tag, a quoted value runs to its quote;
 * outside, a text runs to the next tag.  Markup the parser reads otherwise
 * is measured roughly (a section of character data holding "<" counts in
 * pieces); the work budget still bounds what such a document costs. */
int cmd_doc_check_values(const char *what, const uint8_t *text, size_t len)
{
    size_t run = 0, longest = 0;
    bool in_tag = false;
    uint8_t quote = 0;
    for (size_t i = 0; i < len; i++) {
        uint8_t c = text[i];
        if (quote != 0) {
            if (c == quote) {
                quote = 0;
                run = 0;
            } else {
                run++;
            }
        } else if (in_tag) {
            if (c == '"' || c == '\'') {
                quote = c;
                run = 0;
            } else if (c == '>') {
                in_tag = false;
                run = 0;
            }
        } else if (c == '<') {
            in_tag = true;
            run = 0;
        } else {
            run++;
        }
        longest = std::max(longest, run);
        if (longest > CMD_DOC_VALUE_MAX) {
            QORB_LOG(QORB_LOG_ERR, "[AMCMDIPC] %s refused: a value of more than %zu bytes (at byte %zu)", what,
                     CMD_DOC_VALUE_MAX, i);
            return -1;
        }
    }
    return 0;
}
