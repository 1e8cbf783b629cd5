/* The per-file exclusion decision: scan directories, extensions, wildcard
 * folder, file and process exclusions, exact files and directories.  Runs
 * on the scanning thread without locks: it reads only the info's immutable
 * arrays and writes only its own scan result. */
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "match_wildcard.h"
#include "qorb_event.h"
#include "qorb_log.h"
#include "scanctrl_am_config.h"
#include "qorb_shown.h"

// Both separators count, so paths in Unix and Windows form split the same way.
static bool is_sep(char c) { return c == '/' || c == '\\'; }

// Returns 0 on a match and 1 otherwise, including for null input. The prefix compare ignores case.
// When dir does not end in a separator, the next character of path must be one. So "/data" matches
// "/data/x" but neither "/database" nor "/data" itself, while "/tmp/" matches "/tmp/a" directly.
extern "C" int dir_prefix_match(const char *path, const char *dir)
{
    if (!path || !dir)
        return 1;
    size_t n = strlen(dir);
    if (strncasecmp(path, dir, n) != 0)
        return 1;
    if (n > 0 && is_sep(dir[n - 1]))
        return 0;
    /* An empty entry matches only a path that starts with a separator. */
    return strlen(path) > n && is_sep(path[n]) ? 0 : 1;
}

// prefix_mode picks the directory-prefix rule; otherwise the whole string must equal the entry,
// ignoring case. As with the other helpers, 0 means a match.
static int compare_entry(const char *text, const char *entry, int prefix_mode)
{
    if (prefix_mode)
        return dir_prefix_match(text, entry);
    return strcasecmp(text, entry) == 0 ? 0 : 1;
}

static int call_dos_name(void *handle, qorb_scan_result *r)
{
    // len is the capacity of drive_name, handed to the routine.
    int32_t len = QORB_SCAN_DRIVE_NAME_LEN;
    /* path_kind and drive_form lie next to each other: the routine fills both. */
    return r->dos_name_fn(handle, r->drive_name, &len, &r->path_kind);
}

static bool drive_form_entry(const char *entry)
{
    // An entry counts as drive form when its first character is neither NUL nor a backslash and
    // its second is a colon, as in "C:\dir".
    return entry[0] != '\0' && entry[0] != '\\' && entry[1] == ':';
}

// Returns 0 on a match. A drive-form entry, when the target has a drive prefix, is checked in two
// steps. First, the target after drive_prefix_len characters is compared with the entry after its
// "X:". Then the first two characters of drive_name must equal the entry's "X:". Any other entry
// is compared with the whole target.
extern "C" int cmp_path(void *handle, qorb_scan_result *r, const char *entry, int prefix_mode)
{
    if (!r || !r->target || !entry)
        return 1;
    if (drive_form_entry(entry) && r->drive_prefix_len > 0) {
        // Only path_kind 0 takes part in drive-form matching.
        if (r->path_kind != 0)
            return 1;
        if ((size_t)r->drive_prefix_len > strlen(r->target))
            return 1;
        if (compare_entry(r->target + r->drive_prefix_len, entry + 2, prefix_mode) != 0)
            return 1;
        // drive_form 0 means the drive is not yet resolved. It is resolved here on first need and
        // kept in the result for later entries.
        if (r->drive_form == 0) {
            /* Without the driver's routine the drive cannot be named: no match. */
            if (!r->dos_name_fn || call_dos_name(handle, r) != 0)
                return 1;
        }
        return strncasecmp(r->drive_name, entry, 2) == 0 ? 0 : 1;
    }
    return compare_entry(r->target, entry, prefix_mode);
}

// Returns 1 as soon as one pattern in the NULL-terminated list matches, and 0 for no match or for
// null input.
extern "C" int exclusion_matching(const char *text, char *const *patterns)
{
    if (!text || !patterns)
        return 0;
    for (char *const *p = patterns; *p; p++)
        if (match_wildcard_utf8(*p, text))
            return 1;
    return 0;
}

extern "C" int scanctrl_mime_type_matching(const char *mime_type, char *const *patterns)
{
    return exclusion_matching(mime_type, patterns);
}

// Each offset records the last occurrence of its character and is left untouched if there is none.
// For "/a/b.c", the name offset is 3 and the extension offset is 4.
extern "C" void scanctrl_get_fname_offset(const char *path, int *name_offset, int *ext_offset, int *ads_offset)
{
    if (!path)
        return;
    for (int i = 0; path[i]; i++) {
        if (is_sep(path[i]) && name_offset)
            *name_offset = i + 1;
        else if (path[i] == '.' && ext_offset)
            *ext_offset = i;
        else if (path[i] == ':' && ads_offset)
            *ads_offset = i;
    }
}

// Builds the text matched against exception_dir_list. A dir starting with '/' gets a trailing '/'.
// Any other dir gets a trailing backslash, and, once its drive is resolved, its volume prefix is
// replaced by the two drive characters. With drive_prefix_len 5, "ABCDE\dir\" first becomes
// "ABCC:\dir\" and then "C:\dir\".
extern "C" int wildcard_folder_matching(void *handle, const char *dir, const scanctrl_am_config_info_t *info,
                                        qorb_scan_result *r)
{
    size_t len = strlen(dir);
    // An over-long dir skips only the folder check. Returning 0 lets the file-name and process
    // checks still run.
    if (len > SCANCTRL_WILDCARD_DIR_MAX) {
        QORB_LOG(QORB_LOG_ERR, "target length %d >= PATH_MAX, skip wildcard matching.", (int)len);
        return 0;
    }
    std::string text = dir;
    if (dir[0] == '/') {
        text += '/';
    } else {
        // A failed drive lookup is only logged. The text then keeps its volume form and is matched
        // as it is.
        if (r->drive_form != 1 && r->dos_name_fn && call_dos_name(handle, r) != 0)
            QORB_LOG(QORB_LOG_DEBUG, "[SCAN] %s - Can't get the dos name", qorb_shown(r->target).c_str());
        if (r->drive_form == 1) {
            text += '\\';
            int p = r->drive_prefix_len;
            if (p >= 2 && (size_t)p <= text.size()) {
                text[(size_t)p - 2] = r->drive_name[0];
                text[(size_t)p - 1] = r->drive_name[1];
                text.erase(0, (size_t)p - 2);
            }
        }
    }
    return exclusion_matching(text.c_str(), info->exception_dir_list) ? SCANCTRL_EXCL_DIRECTORY : 0;
}

// Matches the final path component against exception_file_list. For targets not starting with '/',
// the last backslash is tried before the last '/'. With no separator, or with a trailing one, the
// result is 0.
extern "C" int wildcard_filename_matching(const char *target, const scanctrl_am_config_info_t *info)
{
    const char *sep = NULL;
    if (target[0] != '/')
        sep = strrchr(target, '\\');
    if (!sep)
        sep = strrchr(target, '/');
    if (!sep || sep[1] == '\0')
        return 0;
    return exclusion_matching(sep + 1, info->exception_file_list) ? SCANCTRL_EXCL_FILE : 0;
}

/* Query record of the process-exclusion module, owned by the sender. */
typedef struct {
    int32_t kind;            /* 1 */
    int32_t zero;
    const char *image_path;
    uint64_t reserved[2];
} scanctrl_procexcl_query;
// The assert fixes the record at the 32 bytes that payload_size sends.
static_assert(sizeof(scanctrl_procexcl_query) == 32, "process query is 32 bytes");

// Sends a synchronous query to the process-exclusion module. A reply whose first byte is nonzero
// means the process is excluded. A failed allocation or send counts as not excluded.
extern "C" int wildcard_process_matching(const char *image_path, const scanctrl_am_config_info_t *info)
{
    if (!image_path)
        return 0;
    scanctrl_procexcl_query q;
    memset(&q, 0, sizeof q);
    q.kind = 1;
    q.image_path = image_path;
    qorb_event *ev = qorb_event_alloc(0);
    if (!ev)
        return 0;
    ev->destination = QORB_MODULE_PROCEXCL;
    ev->source = QORB_MODULE_SCANENGINE;
    ev->event_id = QORB_EVENT_PROCESS_EXCLUSION_QUERY;
    // The payload is the stack record q, and it is detached again before the event is released.
    ev->payload = &q;
    ev->payload_size = sizeof q;
    int excluded = 0;
    if (send_qorb_event_sync(ev) == 0 && ev->reply && ev->reply_size > 0 && *(const uint8_t *)ev->reply != 0)
        excluded = SCANCTRL_EXCL_PROCESS;
    ev->payload = NULL;
    qorb_event_release(ev);
    return excluded;
}

// Runs the folder, file-name and process checks in that order, and the first nonzero reason wins.
// Only path_kind 0 and 2 are checked at all.
extern "C" int wildcard_matching(void *handle, const char *target, const char *dir,
                     const scanctrl_am_config_info_t *info,
                                 qorb_scan_result *r)
{
    if (r->path_kind != 0 && r->path_kind != 2)
        return 0;
    int rc = wildcard_folder_matching(handle, dir, info, r);
    if (rc == 0)
        rc = wildcard_filename_matching(target, info);
    if (rc == 0 && r->process_image_path)
        rc = wildcard_process_matching(r->process_image_path, info);
    return rc;
}

// A NULL list never matches. The wildcard flag switches from case-insensitive equality to pattern
// matching.
static bool extension_in(const char *ext, char *const *list, bool wildcard)
{
    for (char *const *p = list; p && *p; p++)
        if (wildcard ? match_wildcard_utf8(*p, ext) != 0 : strcasecmp(*p, ext) == 0)
            return true;
    return false;
}

/* The parts of a target: directory, extension and whether it names an
 * alternate data stream. */
struct TargetParts {
    std::string dir;
    std::string ext;
    bool has_dot = false;
    bool ads = false;
};

// Makes a single pass over the target. Once a stream colon is seen, every later character is
// skipped, so dots or separators inside the stream name are ignored. For "C:\d\f.txt:s", the colon
// at index 1 belongs to the drive and the one at index 10 marks the stream, giving dir "C:\d" and
// ext "txt".
static void split_target(const qorb_scan_result *r, TargetParts &tp)
{
    const char *t = r->target;
    int last_sep = -1, last_dot = -1, ads = -1, i;
    for (i = 0; t[i]; i++) {
        if (ads >= 0)
            continue;
        if (is_sep(t[i]))
            last_sep = i;
        else if (t[i] == '.')
            last_dot = i;
        else if (t[i] == ':' && last_sep >= 0)
            ads = i;   /* a colon before any separator is the drive's */
    }
    int end = ads >= 0 ? ads : i;
    // With no separator the dir is a backslash. With a separator only at index 0, the dir is "/"
    // for a Unix root and empty for a leading backslash.
    if (last_sep < 0)
        tp.dir = "\\";
    else if (last_sep == 0)
        tp.dir = t[0] == '/' ? "/" : "";
    else
        tp.dir.assign(t, (size_t)last_sep);
    // A dot counts only after the last separator, so "/a.b/c" has no extension.
    if (last_dot > last_sep) {
        tp.has_dot = true;
        tp.ext.assign(t + last_dot + 1, (size_t)(end - last_dot - 1));
    }
    tp.ads = ads >= 0;
    if (tp.ads)
        QORB_LOG(QORB_LOG_INFO, "[SCAN/%X] [%s] FOUND: ADS stream ", r->scan_id, qorb_shown(t).c_str());
}

// Returns the directory reason when scan_dir_list holds at least one non-wildcard entry and the
// target lies under none of them. Wildcard entries are skipped, so a list made only of wildcards
// restricts nothing. Targets of type 1 under profile 2 or 3 skip the check.
static int scan_dir_check(void *handle, const scanctrl_am_config_info_t *info, qorb_scan_result *r,
                 const TargetParts &tp)
{
    if (!info->scan_dir_list || (r->target_type == 1 && (r->profile == 2 || r->profile == 3)))
        return 0;
    int tried = 0;
    for (char **e = info->scan_dir_list; *e; e++) {
        if (strchr(*e, '*'))
            continue;
        tried++;
        if (cmp_path(handle, r, *e, 1) == 0)
            return 0;
    }
    if (tried == 0)
        return 0;
    QORB_LOG(QORB_LOG_INFO, "[SCAN/%X] Not in the scan_dir_array [%s]", r->scan_id, tp.dir.c_str());
    return SCANCTRL_EXCL_DIRECTORY;
}

// Checks in this order: path length, then the split that stores the extension, then scan
// directories, then excluded and blocked extensions (not for streams), then wildcards, exact
// files, exact directories, and last the list of extensions to process. The first nonzero reason
// is returned. Errors return 0, so the file is scanned.
extern "C" int file_in_exclude_table(void *handle, const scanctrl_am_config_info_t *info, qorb_scan_result *r)
{
    if (!r || !r->target)
        return 0;
    TargetParts tp;
    if (strnlen(r->target, SCANCTRL_PATH_MAX) >= SCANCTRL_PATH_MAX) {
        QORB_LOG(QORB_LOG_ERR, "[SCAN/%X] i >= PATH_MAX", r->scan_id);
        QORB_LOG(QORB_LOG_ERR, "file_in_exclude_table() failed.");
        return 0;
    }
    split_target(r, tp);
    // The extension replaces any earlier one on the result, even when info turns out to be NULL. A
    // target without a dot keeps the earlier value.
    if (tp.has_dot) {
        free(r->extension);
        r->extension = strdup(tp.ext.c_str());
    }
    if (!info) {
        QORB_LOG(QORB_LOG_ERR, "[SCAN/%X] pam_config_info == NULL", r->scan_id);
        QORB_LOG(QORB_LOG_ERR, "file_in_exclude_table() failed.");
        return 0;
    }
    int rc = scan_dir_check(handle, info, r, tp);
    if (rc != 0)
        return rc;
    bool wild = (info->extlist_flags & QORB_AM_RESERVED_EXT_WILDCARD) != 0;
    if (!tp.ads) {
        if (extension_in(tp.ext.c_str(), info->extlist_ProcessExclude, wild))
            return SCANCTRL_EXCL_EXTENSION;
        if (extension_in(tp.ext.c_str(), info->extlist_ProcessBlock, wild))
            return SCANCTRL_EXCL_BLOCKED_EXT;
    }
    rc = wildcard_matching(handle, r->target, tp.dir.c_str(), info, r);
    if (rc != 0)
        return rc;
    for (char **e = info->exception_file_list; e && *e; e++)
        if (cmp_path(handle, r, *e, 0) == 0)
            return SCANCTRL_EXCL_FILE;
    for (char **e = info->exception_dir_list; e && *e; e++)
        if (cmp_path(handle, r, *e, 1) == 0)
            return SCANCTRL_EXCL_DIRECTORY;
    // When a process list exists, an extension missing from it is excluded. A target without a dot
    // is checked with an empty extension, and streams always pass.
    if (!tp.ads && info->extlist_Process && !extension_in(tp.ext.c_str(), info->extlist_Process, wild))
        return SCANCTRL_EXCL_EXTENSION;
    return 0;
}
