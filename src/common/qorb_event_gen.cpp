/* Text helpers of the daemon: a random GUID and a shell-quoted command line. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "qorb_event.h"
#include "qorb_log.h"

// Upper-case digits, indexed by a value from 0 to 15.
static const char QORB_HEX_DIGITS[] = "0123456789ABCDEF";
enum { QORB_GUID_LEN = 36 };

/* rand is seeded by the daemon program; the GUID need not be secret. */
extern "C" char *qorb_gen_guid(void)
{
    QORB_LOG(QORB_LOG_DEBUG, "[QORBCommon] >>>qorb_gen_guid");
    // Returns 36 characters plus a terminating NUL; the caller frees the string.
    char *guid = (char *)malloc(QORB_GUID_LEN + 1);
    if (guid == NULL) {
        QORB_LOG(QORB_LOG_ERR, "[QORBCommon] Memory allocation failed");
        return NULL;
    }
    for (int i = 0; i < QORB_GUID_LEN; i++)
        guid[i] = QORB_HEX_DIGITS[rand() % 16];
    // Overwriting fixed positions gives the version-4 UUID layout: dashes at 8, 13, 18 and 23, the
    // version digit 4 at 14, and a variant digit from 8 to B at 19.
    guid[8] = guid[13] = guid[18] = guid[23] = '-';
    guid[14] = '4';
    guid[19] = QORB_HEX_DIGITS[rand() % 4 + 8];
    guid[QORB_GUID_LEN] = '\0';
    QORB_LOG(QORB_LOG_DEBUG, "[QORBCommon] Generated GUID -> %s", guid);
    QORB_LOG(QORB_LOG_DEBUG, "[QORBCommon] <<<qorb_gen_guid");
    return guid;
}

/* snprintf that writes only while pos is inside [buf, buf + size) and
 * returns the length the text would have, as snprintf does. */
static uint64_t qorb_put(char *buf, uint64_t size, uint64_t pos, const char *fmt, int len,
                         const char *text)
{
    // Once pos has run past the buffer, nothing is written. The length is still measured, so that
    // the caller's running position keeps counting the full text.
    if (pos < size)
        return (uint64_t)snprintf(buf + pos, size - pos, fmt, len, text);
    return (uint64_t)snprintf(NULL, 0, fmt, len, text);
}

// Each single quote becomes '\'' (close the quote, an escaped quote, reopen the quote). Returns
// how many characters that takes. For example, a'b gives a'\''b, and 6 is returned.
static uint64_t qorb_escape(char *buf, uint64_t size, uint64_t pos, const char *text)
{
    uint64_t start = pos;
    const char *quote;
    while ((quote = strchr(text, '\'')) != NULL) {
        pos += qorb_put(buf, size, pos, "%.*s'\\''", (int)(quote - text), text);
        text = quote + 1;
    }
    pos += qorb_put(buf, size, pos, "%.*s", (int)strlen(text), text);
    return pos - start;
}

// Returns the full escaped length even when it does not fit, as snprintf does. A NULL text counts
// as empty, and the caller compares the result with size.
extern "C" int escape_snprintf(char *buf, uint64_t size, const char *text)
{
    return (int)qorb_escape(buf, size, 0, text != NULL ? text : "");
}

extern "C" int qorb_gen_cmdline(char *buf, uint64_t size, const char *dir, const char *name,
                                char **argv, const char *extra)
{
    if (buf == NULL || size == 0)
        return -1;
    // Builds the command line 'dir/name' 'arg'... extra. For example, dir /opt, name bin, argv
    // {"x", NULL} and no extra give '/opt/bin' 'x', which is 14 characters and needs a size of at
    // least 15.
    uint64_t pos = qorb_put(buf, size, 0, "%.*s", 1, "'");
    pos += qorb_escape(buf, size, pos, dir != NULL ? dir : "");
    if (name != NULL && name[0] != '\0') {
        pos += qorb_put(buf, size, pos, "%.*s", 1, "/");
        pos += qorb_escape(buf, size, pos, name);
    }
    pos += qorb_put(buf, size, pos, "%.*s", 1, "'");
    // A NULL argv adds no arguments. The loop stops at the first NULL entry.
    for (char **arg = argv; arg != NULL && *arg != NULL; arg++) {
        pos += qorb_put(buf, size, pos, "%.*s", 2, " '");
        pos += qorb_escape(buf, size, pos, *arg);
        pos += qorb_put(buf, size, pos, "%.*s", 1, "'");
    }
    // extra is appended as it stands, with no quoting, after a single space.
    if (extra != NULL && extra[0] != '\0')
        pos += qorb_put(buf, size, pos, " %.*s", (int)strlen(extra), extra);
    // pos is the full length the text would have. A result that does not fit, NUL included, gives
    // -1; the buffer then holds a truncated prefix.
    return pos < size ? 0 : -1;
}
