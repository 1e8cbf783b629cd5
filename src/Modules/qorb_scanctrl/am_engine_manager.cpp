/* Engine managers: the pattern families of the working folder, loaded in a
 * fixed order into one handle whose patterns every configuration engine of
 * the generation shares. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "am_engine_manager.h"
#include "qorb_log.h"
#include "scanctrl_c_iface.h"
#include "scanctrl_engine_options.h"
#include "sctrl_callbacks.h"

// Type tag: checks compare a manager's type pointer with this array's address.
extern "C" const char am_engine_manager_t_str[] = "scanctrl_am_engine_manager_t";

namespace {

// Base family used without reputation; BASE_FAMILY_NEBU takes its place when the manager is built
// with a reputation flag.
const char BASE_FAMILY[] = "mox$gar.";
const char BASE_FAMILY_NEBU[] = "nebu$oth.";

// One optional pattern family: its file prefix, the log texts for not found and found, and whether
// it is loaded only when there is no reputation handle.
struct OptionalFamily {
    const char *base;
    const char *not_found;
    const char *found;
    bool without_reputation_only;
};

// Loaded in this order after the base family; tudwen. is skipped when the manager has reputation.
const OptionalFamily optional_families[] = {
    {"xqblack.", "KXAPI pattern xqblack. not found.", "KXAPI pattern xqblack.", false},
    {"xqwhite.", "KXAPI pattern xqwhite. not found.", "KXAPI pattern xqwhite.", false},
    {"tudwen.", "KXAPI pattern tudwen. not found.", "KXAPI pattern tudwen.", true},
};

struct VersionLine {
    const char *base;
    const char *text;
};

// Every line is queried and printed in this order, whether or not its family was loaded; a failing
// query logs its code and the next line follows.
const VersionLine version_lines[] = {
    {"mox$gar.", "(1) mox$gar Ptn Ver = %ld.%03d.%02d"},
    {"nebu$oth.", "(2) other Ptn Ver = %ld.%03d.%02d"},
    {"xqblack.", "(3) black Ptn Ver = %ld.%03d.%02d"},
    {"xqwhite.", "(4) white Ptn Ver = %ld.%03d.%02d"},
    {"xqcpr.", "(5) kxapi xqcpr Ptn Ver = %ld.%03d.%02d"},
};

// Truncates the pattern info file so the appends by save_pattern_info list only this manager's
// loads.
void clear_pattern_info()
{
    FILE *f = fopen(SCTRL_PATTERN_INFO, "w");
    if (!f || fclose(f) != 0)
        QORB_LOG(QORB_LOG_WARNING, "[SCAN] %s", "clear pattern info failed\n");
}

// With the option on, the same paging value is sent as in am_engine_new; with it off nothing is
// sent.
void set_paging(KXHANDLE h)
{
    if (!urvo_paging_enable) {
        QORB_LOG(QORB_LOG_NOTICE, "[SCAN] %s", "Disable KXCFG_PAGING_FLAG");
        return;
    }
    if (KXSetConfig(h, KXCFG_PAGING_FLAG, 7, NULL) != 0)
        QORB_LOG(QORB_LOG_ERR, "[SCAN] %s", "KXSetConfig() failed - KXCFG_PAGING_FLAG");
}

// Logs the newest file of a family in the working folder as the engine sees it, with validation
// off or on; results other than success or not found are not logged.
void log_last_pattern(const char *base, int validate)
{
    const char *mode = validate ? "(validate)" : "(no validate)";
    KXPATTERN_FILE out;
    memset(&out, 0, sizeof out);
    int rc = KXGetLastPattern(".", base, &out, validate);
    // Terminates the name in case the engine filled the whole buffer.
    out.name[sizeof out.name - 1] = '\0';
    if (rc == 0)
        QORB_LOG(QORB_LOG_INFO, "[SCAN] %s The newest pattern:%s \tNumber:%d \tStatus:%d", mode, out.name, out.number,
                 out.status);
    else if (rc == KX_RC_NOT_FOUND)
        QORB_LOG(QORB_LOG_ERR, "[SCAN] %s Cannot find pattern file!", mode);
}

/* The base family: not found or not loaded ends the manager. */
bool load_base_family(am_engine_manager_t *m, const char *base)
{
    log_last_pattern(base, 0);
    log_last_pattern(base, 1);
    char name[KX_PATTERN_NAME_MAX] = "";
    // If no file is found or loading fails, the base family ends the manager; the caller then
    // quits the handle.
    if (KXFindNewestPattern(m->m_handle, ".", base, name) < 0) {
        QORB_LOG(QORB_LOG_ERR, "[SCAN] %s%s", "KXAPI pattern not found.", base);
        return false;
    }
    name[sizeof name - 1] = '\0';
    QORB_LOG(QORB_LOG_NOTICE, "[SCAN] %s%s %s found.", "KXAPI pattern ", base, name);
    int rc = KXReadVirusPattern(m->m_handle, 0, base, &m->m_read_count);
    if (rc < 0) {
        QORB_LOG(QORB_LOG_ERR, "[SCAN] %s%s %d", "KXReadVirusPattern() failed. error: ", base, rc);
        return false;
    }
    // Only a loaded family is recorded, appended as its prefix followed by the file name.
    save_pattern_info(base, name);
    return true;
}

/* An optional family that fails to load is skipped: the handle keeps what
 * it loaded before, and "pattern.info" names only loaded families. */
void load_optional_family(am_engine_manager_t *m, const OptionalFamily &f)
{
    char name[KX_PATTERN_NAME_MAX] = "";
    if (KXFindNewestPattern(m->m_handle, ".", f.base, name) < 0) {
        QORB_LOG(QORB_LOG_ERR, "[SCAN] %s", f.not_found);
        return;
    }
    name[sizeof name - 1] = '\0';
    QORB_LOG(QORB_LOG_NOTICE, "[SCAN] %s%s found.", f.found, name);
    int rc = KXReadVirusPattern(m->m_handle, 0, f.base, &m->m_read_count);
    if (rc < 0) {
        QORB_LOG(QORB_LOG_ERR, "[SCAN] %s%s %d", "KXReadVirusPattern() failed. error: ", f.base, rc);
        return;
    }
    save_pattern_info(f.base, name);
}

void show_pattern_version(KXHANDLE h)
{
    QORB_LOG(QORB_LOG_CRIT, "[SCAN] KXAPI pattern version List (%ld)", (long)h);
    for (const VersionLine &l : version_lines) {
        uint32_t v = 0;
        int rc = KXGetPatternProperty(h, KXPP_QUERY_VERSION, l.base, &v);
        if (rc < 0) {
            QORB_LOG(QORB_LOG_ERR, "[SCAN] KXGetPatternProperty() failed = 0X%X", (unsigned)rc);
            continue;
        }
        /* Arguments as wide as the conversions that print them. */
        char line[96];
        // Example: v = 1234567 prints 12.345.67, since 1234567 / 100000 = 12, 12345 % 1000 = 345
        // and 1234567 % 100 = 67.
        snprintf(line, sizeof line, l.text, (long)(v / 100000), (int)((v / 100) % 1000), (int)(v % 100));
        QORB_LOG(QORB_LOG_CRIT, "[SCAN] %s", line);
    }
}

uint32_t get_u32le(const uint8_t *p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

/* The engine's malware types, checked against the module's table. */
void check_malware_types(KXHANDLE h)
{
    // The first query, with a zero count and no buffer, asks only for the number of entries.
    KXMAJOR_QUERY q = {0, NULL};
    int rc = KXGetPatternProperty(h, KXPP_QUERY_MAJOR, NULL, &q);
    // A failing query's code, or a count of zero or less, ends the check after a log line.
    int n = rc < 0 ? rc : q.count;
    if (n <= 0) {
        QORB_LOG(QORB_LOG_ERR, "[SCAN] ERROR KXGetPatternProperty(KXPP_QUERY_MAJOR) %d", n);
        return;
    }
    uint8_t *entries = (uint8_t *)calloc((size_t)n, KX_MAJOR_ENTRY_SIZE);
    if (!entries) {
        QORB_LOG(QORB_LOG_ERR, "[SCAN] ERROR malloc()");
        return;
    }
    q.count = n;
    q.buffer = entries;
    if (KXGetPatternProperty(h, KXPP_QUERY_MAJOR, NULL, &q) >= 0) {
        /* Only the n entries allocated are read, whatever count comes back,
         * and each name within its entry. */
        for (int i = 0; i < n; i++) {
            // Each entry is a little-endian id in its first four bytes, then a name bounded by
            // strnlen to the rest of the entry, so a name without NUL stops at the entry's end.
            const uint8_t *e = entries + (size_t)i * KX_MAJOR_ENTRY_SIZE;
            std::string name((const char *)e + 4, strnlen((const char *)e + 4, KX_MAJOR_ENTRY_SIZE - 4));
            int id = (int)get_u32le(e);
            int match = -1;
            // The first module table entry with the same name is the match; an engine type with no
            // match is logged as an error.
            for (int t = 0; t < SCTRL_MALWARE_TYPES && match < 0; t++)
                if (name == qorb_scan_malware_type_table[t])
                    match = t;
            if (match >= 0)
                QORB_LOG(QORB_LOG_INFO, "[SCAN] KXAPI(%d)[%s] qorb:(%d)[%s]", id, name.c_str(), match,
                         qorb_scan_malware_type_table[match]);
            else
                QORB_LOG(QORB_LOG_ERR, "[SCAN] BUG!!! (%d) Name:%s", id, name.c_str());
        }
    }
    free(entries);
}

}  // namespace

// Example: {9, 5, x, 1234} gives "9.500.1234", with minor 5 going to 50 and then 500; a minor of 0
// stays 0 and prints as "000", and version[2] is not printed.
extern "C" void am_engine_version_text(const uint32_t version[4], char *buffer, size_t size)
{
    uint32_t minor = version[1];
    while (minor >= 1 && minor <= 99)
        minor *= 10;
    snprintf(buffer, size, "%u.%.3u.%u", version[0], minor, version[3]);
}

extern "C" void save_pattern_info(const char *base, const char *file)
{
    FILE *f = fopen(SCTRL_PATTERN_INFO, "a");
    // A NULL base or file is written as empty text; ok is false when the file cannot be opened,
    // nothing is printed or closing fails.
    bool ok = f && fprintf(f, "%s%s\n", base ? base : "", file ? file : "") > 0;
    if (f && fclose(f) != 0)
        ok = false;
    if (!ok)
        QORB_LOG(QORB_LOG_WARNING, "[SCAN] %s", "save pattern info failed\n");
}

extern "C" const char *am_engine_manager_check(const am_engine_manager_t *m)
{
    // Unlike am_engine_check, a failed check here logs nothing.
    return m && m->type == am_engine_manager_t_str ? m->type : NULL;
}

extern "C" am_engine_manager_t *am_engine_manager_new(int reputation_flag, KX_NEBU_HANDLE reputation)
{
    QORB_LOG(QORB_LOG_DEBUG, "[SCAN] %s", "-->am_vm_engine_manager_new()");
    am_engine_manager_t *m = (am_engine_manager_t *)calloc(1, sizeof *m);
    if (!m) {
        QORB_LOG(QORB_LOG_ERR, "[SCAN] %s", "pengine_manager calloc() failed.");
        return NULL;
    }
    m->type = am_engine_manager_t_str;
    uint32_t version[4] = {0, 0, 0, 0};
    KXGetVersion(version);
    char version_text[64];
    am_engine_version_text(version, version_text, sizeof version_text);
    QORB_LOG(QORB_LOG_CRIT, "[SCAN] KXAPI engine: %s", version_text);

    const char *base = reputation_flag ? BASE_FAMILY_NEBU : BASE_FAMILY;
    /* The generation's start and end are serialised by sctrl_mutex: the
     * manager's own handle needs no am_engine_mutex. */
    if (KXInit(0, "QRB", 0, &m->m_handle) < 0) {
        m->m_handle = 0;
        QORB_LOG(QORB_LOG_ERR, "[SCAN] %s", "am_vm_engine_manager_new(): KXInit() failed.");
        goto fail;
    }
    // The reputation handle is stored only with the flag set; am_engine_new passes it to each
    // engine it creates.
    if (reputation_flag)
        m->m_pnebu_handle = reputation;
    // The info file is cleared and the engine version recorded before any pattern is loaded, so
    // both happen even if loading then fails.
    clear_pattern_info();
    SetScanEngineVersion(version_text);
    WriteEngineVersions();
    set_paging(m->m_handle);
    if (KXSetPatternPath(m->m_handle, ".") != 0) {
        QORB_LOG(QORB_LOG_ERR, "[SCAN] %s", "am_vm_engine_manager_new(): KXSetPatternPath() failed.");
        goto fail;
    }
    // Optional families are tried only after the base family has loaded; a base failure returns
    // NULL.
    if (!load_base_family(m, base))
        goto fail;
    for (const OptionalFamily &f : optional_families)
        if (!(f.without_reputation_only && reputation_flag))
            load_optional_family(m, f);
    show_pattern_version(m->m_handle);
    check_malware_types(m->m_handle);
    load_tavrin_list(m->m_handle, SCTRL_TAVRIN_CDF_FILE, SCTRL_TAVRIN_CDF);
    load_tavrin_list(m->m_handle, SCTRL_TAVRIN_UDF_FILE, SCTRL_TAVRIN_UDF);
    QORB_LOG(QORB_LOG_DEBUG, "[SCAN] %s", "<--am_vm_engine_manager_new()");
    return m;
// Every failure after calloc ends here; the handle is quit only if KXInit made one.
fail:
    if (m->m_handle)
        KXQuit(m->m_handle);
    free(m);
    QORB_LOG(QORB_LOG_DEBUG, "[SCAN] %s", "<--am_vm_engine_manager_new()");
    return NULL;
}

extern "C" void am_engine_manager_delete(am_engine_manager_t *m)
{
    if (!am_engine_manager_check(m)) {
        QORB_LOG(QORB_LOG_ERR, "[SCAN] %s", "<--am_engine_manager_delete");
        return;
    }
    QORB_LOG(QORB_LOG_DEBUG, "[SCAN] %s%d", "am_engine_manage count=", (int)g_list_length(m->m_engine_list));
    int deleted = 0;
    // Each am_engine_delete drops the list's reference; engines still held by scans live on until
    // their last am_engine_put.
    for (GList *l = m->m_engine_list; l; l = l->next) {
        am_engine_delete((am_engine_t *)l->data);
        deleted++;
    }
    QORB_LOG(QORB_LOG_DEBUG, "[SCAN] %s%d", "am_engine_manage clean count=", deleted);
    g_list_free(m->m_engine_list);
    m->m_engine_list = NULL;
    // The manager's handle is quit only after every engine in its list has been deleted.
    KXQuit(m->m_handle);
    m->type = NULL;
    free(m);
}

// Creates one engine per config info in the list; creation failures are logged inside
// am_engine_new and skipped, and 0 is returned in every case, a failed check included.
extern "C" int am_vm_engine_manager_start(scanctrl_am_config_manager_t *cm, am_engine_manager_t *m)
{
    if (!scanctrl_am_config_manager_check(cm) || !am_engine_manager_check(m))
        return 0;
    for (GList *l = cm->list; l; l = l->next)
        am_engine_new(m, (scanctrl_am_config_info_t *)l->data);
    return 0;
}
