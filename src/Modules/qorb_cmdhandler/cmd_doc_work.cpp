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
#include "zva_core/xml_markup.h"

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

/* Shares held by this thread.  Work nested inside a held share (the stored
 * machines re-applied by a global configuration) is covered by it: asking
 * the budget again on the same thread could wait for the thread's own
 * share for good, and every later document behind it. */
static thread_local unsigned doc_held_here;

cmd_doc_work::cmd_doc_work(const char *what, uint64_t bytes) : bytes_(bytes), held_(false)
{
    if (doc_held_here > 0) {
        bytes_ = 0;
        held_ = true;
        doc_held_here++;
        return;
    }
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
    doc_held_here++;
    doc_cond.notify_all();
    if (waited)
        QORB_LOG(QORB_LOG_DEBUG, "[AMCMDIPC] %s of %llu bytes waited for its turn", what, (unsigned long long)bytes);
}

/* Under a sanitizer its own allocator holds the memory: the C library's
 * arenas are not in use, and trimming them is unsafe there. */
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
void cmd_doc_give_back(void) {}
void cmd_doc_memory_policy(void) {}
#else
void cmd_doc_give_back(void)
{
    malloc_trim(0);
}

/* The allocator raises its mapping and trimming thresholds each time it
 * gives a large mapped block back (up to 32 and 64 MB): from then on every
 * connection thread's arena keeps up to a whole body and its work at the
 * top of its heap, which trimming never reaches in an arena of a thread.
 * Fixed thresholds keep blocks of a megabyte or more mapped, given back as
 * soon as they are freed, and let an arena's top go beyond a megabyte. */
void cmd_doc_memory_policy(void)
{
    mallopt(M_MMAP_THRESHOLD, (int)CMD_DOC_TRIM_BYTES);
    mallopt(M_TRIM_THRESHOLD, (int)CMD_DOC_TRIM_BYTES);
}
#endif

cmd_doc_work::~cmd_doc_work()
{
    if (!held_)
        return;
    doc_held_here--;
    if (bytes_ == 0)
        return;   /* nested: the outer share is given back and trimmed */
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

/* Values are measured as the parser reads the markup: a quote in a
 * comment, an instruction or the DOCTYPE hides nothing, a "<" in one is no
 * tag, and a section of character data is a value of its own. */
int cmd_doc_check_values(const char *what, const uint8_t *text, size_t len)
{
    static const ZvaCore::XMLMarkupLimits limits = {SIZE_MAX, SIZE_MAX, SIZE_MAX, CMD_DOC_VALUE_MAX};
    size_t at = 0;
    if (ZvaCore::XMLMarkupCheck((const char *)text, len, limits, &at) == ZvaCore::XML_MARKUP_WITHIN)
        return 0;
    QORB_LOG(QORB_LOG_ERR, "[AMCMDIPC] %s refused: a value of more than %zu bytes (at byte %zu)", what,
             CMD_DOC_VALUE_MAX, at);
    return -1;
}

/* Every entry but the first of an array or object follows a comma, and
 * every array or object opens with a bracket: their sum outside strings is
 * never below the entries the parser would make. */
int cmd_doc_check_json_entries(const char *what, const char *text)
{
    size_t entries = 0;
    bool in_string = false;
    for (const char *p = text; *p != '\0'; p++) {
        if (in_string) {
            if (*p == '\\' && p[1] != '\0')
                p++;
            else if (*p == '"')
                in_string = false;
        } else if (*p == '"') {
            in_string = true;
        } else if ((*p == ',' || *p == '[' || *p == '{') && ++entries > CMD_DOC_JSON_ENTRIES_MAX) {
            QORB_LOG(QORB_LOG_ERR, "[AMCMDIPC] %s refused: more than %zu entries", what, CMD_DOC_JSON_ENTRIES_MAX);
            return -1;
        }
    }
    return 0;
}
