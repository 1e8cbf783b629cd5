/* Hashes are computed once per scan result: what hash_done already holds is
 * not asked again, and a failure leaves no hash at all, never half of one. */
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include "DalmetUtil.h"
#include "qorb_globals.h"
#include "qorb_log.h"
#include "scanctrl_hash_values.h"
#include "qorb_shown.h"

/* One pointer serves the request's plug-in and the engine's. */
#define SAME_MEMBER(m) static_assert(offsetof(qorb_ioplugin, m) == offsetof(KXIOPlugIn, m), #m " differs")
// Each listed member must sit at the same offset in both structs, or the build fails.
SAME_MEMBER(reserved);
SAME_MEMBER(handle);
SAME_MEMBER(cf_GetSize);
SAME_MEMBER(cf_Seek);
SAME_MEMBER(cf_Read);
SAME_MEMBER(cf_Write);
SAME_MEMBER(cf_SetSize);
SAME_MEMBER(cf_Replace);
#undef SAME_MEMBER

/* The daemon program sets it when it runs with the FIPS provider. */
static int fips_mode(void)
{
    return qorb_fips_mode_on != 0;
}

// Fills hash_config as follows: slot 0 from flag bit 0, slot 1 with the size limit in bytes, and
// slot 2 with the mask of wanted hashes. MD5 is left out in FIPS mode even when its bit is set. An
// in-range limit of 50 MB gives 52428800 bytes. Out-of-range values are logged and the default is
// used.
extern "C" void SctrlHashSetConfig(const qorb_am_config *config, uint32_t hash_config[3])
{
    if (!config || !hash_config)
        return;
    uint32_t f = config->file_hash_flags;
    hash_config[0] = f & 0x1 ? 1 : 0;
    uint32_t wanted = 0;
    if ((f & 0x2) && !fips_mode())
        wanted |= QORB_SCAN_HASH_MD5;
    if (f & 0x4)
        wanted |= QORB_SCAN_HASH_SHA1;
    if (f & 0x8)
        wanted |= QORB_SCAN_HASH_SHA256;
    hash_config[2] = wanted;
    uint32_t mb = (uint32_t)config->file_hash_max_mb;
    if (config->file_hash_max_mb >= (int32_t)HASH_VALUE_FILE_MIN_SIZE_MB &&
        config->file_hash_max_mb <= (int32_t)HASH_VALUE_FILE_MAX_SIZE_MB) {
        hash_config[1] = mb * 1048576u;
    } else {
        QORB_LOG(QORB_LOG_WARNING,
                 "[HashValues] Invalid am config maxHashFileSizeMB(%u), use HASH_VALUE_FILE_DEFAULT_SIZE_MB(%u) instead",
                 mb, HASH_VALUE_FILE_DEFAULT_SIZE_MB);
        hash_config[1] = HASH_VALUE_FILE_DEFAULT_SIZE_MB * 1048576u;
    }
}

// Frees all six buffers and clears the three done bits, so the next call recomputes every hash.
static void drop_all_hashes(qorb_scan_result *r)
{
    free(r->file_md5);
    free(r->file_sha1);
    free(r->file_sha256);
    free(r->path_sha1);
    free(r->file_sha1_raw);
    free(r->path_sha1_raw);
    r->file_md5 = r->file_sha1 = r->file_sha256 = r->path_sha1 = NULL;
    r->file_sha1_raw = r->path_sha1_raw = NULL;
    r->hash_done &= ~(QORB_SCAN_HASH_MD5 | QORB_SCAN_HASH_SHA1 | QORB_SCAN_HASH_SHA256);
}

/* Allocates one output when missing; false (logged) when memory is short. */
template <typename T>
static bool ensure(T *&field, size_t size, const qorb_scan_result *r, const char *what)
{
    // An existing buffer is reused. calloc zero-fills, so a string output starts empty.
    if (!field)
        field = (T *)calloc(1, size);
    if (!field)
        QORB_LOG(QORB_LOG_ERR, "[SCAN/%X] Allocate %s failed: file=%s", r->scan_id, what,
                 qorb_shown(r->target).c_str());
    return field != NULL;
}

// String sizes are the hex digits plus a NUL: 32, 40 and 64. SHA1 also needs the path hash and
// both raw forms. It stops at the first failure and leaves earlier buffers for the caller to drop.
static bool allocate_outputs(qorb_scan_result *r, uint32_t todo)
{
    if ((todo & QORB_SCAN_HASH_MD5) && !ensure(r->file_md5, 33, r, "MD5 hash string"))
        return false;
    if (todo & QORB_SCAN_HASH_SHA1) {
        if (!ensure(r->file_sha1, 41, r, "SHA1 hash string") || !ensure(r->path_sha1, 41, r, "path SHA1 hash string") ||
            !ensure(r->file_sha1_raw, QORB_SHA1_RAW_LEN, r, "SHA1 hash") ||
            !ensure(r->path_sha1_raw, QORB_SHA1_RAW_LEN, r, "path SHA1 hash"))
            return false;
    }
    if ((todo & QORB_SCAN_HASH_SHA256) && !ensure(r->file_sha256, 65, r, "SHA256 hash string"))
        return false;
    return true;
}

static bool got(int rc, const qorb_scan_result *r, const char *getter)
{
    if (rc != 0)
        QORB_LOG(QORB_LOG_ERR, "[SCAN/%X] %s failed: rc=%d, file=%s", r->scan_id, getter, rc,
                 qorb_shown(r->target).c_str());
    return rc == 0;
}

// An algorithm's done bit is set only after all of its getters succeed. The first failure returns
// SCTRL_HASH_EGET.
static int take_outputs(const DalmetUtil &d, qorb_scan_result *r, uint32_t todo)
{
    if (todo & QORB_SCAN_HASH_MD5) {
        if (!got(d.GetFileMD5String(r->file_md5, 33), r, "GetFileMD5String"))
            return SCTRL_HASH_EGET;
        r->hash_done |= QORB_SCAN_HASH_MD5;
    }
    if (todo & QORB_SCAN_HASH_SHA1) {
        if (!got(d.GetFileSHA1(r->file_sha1_raw, QORB_SHA1_RAW_LEN), r, "GetFileSHA1") ||
            !got(d.GetFilePathSHA1(r->path_sha1_raw, QORB_SHA1_RAW_LEN), r, "GetFilePathSHA1") ||
            !got(d.GetFileSHA1String(r->file_sha1, 41), r, "GetFileSHA1String") ||
            !got(d.GetFilePathSHA1String(r->path_sha1, 41), r, "GetFilePathSHA1String"))
            return SCTRL_HASH_EGET;
        r->hash_done |= QORB_SCAN_HASH_SHA1;
    }
    if (todo & QORB_SCAN_HASH_SHA256) {
        if (!got(d.GetFileSHA256String(r->file_sha256, 65), r, "GetFileSHA256String"))
            return SCTRL_HASH_EGET;
        r->hash_done |= QORB_SCAN_HASH_SHA256;
    }
    return SCTRL_HASH_OK;
}

// Only hashes that are wanted and not yet done are computed. For example, wanted SHA1|SHA256 with
// SHA1 already done leaves only SHA256. Any failure after the size check drops all hashes,
// including those done earlier.
extern "C" int _SctrlCalculateFileHashes(KXIOPlugIn *plugin, qorb_scan_result *r, uint32_t wanted)
{
    if (!plugin || !r) {
        QORB_LOG(QORB_LOG_ERR, "[SCAN/%X] Invalid parameter for hash calculation", r ? r->scan_id : 0);
        return SCTRL_HASH_EPARAM;
    }
    // A file exactly at the limit is still hashed.
    if (r->target_size > r->hash_config[1]) {
        QORB_LOG(QORB_LOG_INFO,
                 "[SCAN/%X] Skip calculating hashes: file size (%llu) > maxHashFileSizeBytes(%u), file=%s",
                 r->scan_id, (unsigned long long)r->target_size, r->hash_config[1], qorb_shown(r->target).c_str());
        return SCTRL_HASH_ETOO_LARGE;
    }
    uint32_t todo = wanted & ~r->hash_done & (QORB_SCAN_HASH_MD5 | QORB_SCAN_HASH_SHA1 | QORB_SCAN_HASH_SHA256);
    if (todo == 0)
        return SCTRL_HASH_OK;
    if (!allocate_outputs(r, todo)) {
        drop_all_hashes(r);
        return SCTRL_HASH_ENOMEM;
    }
    DalmetUtil dalmet;
    MetaUtilQueryOption_t opt;
    memset(&opt, 0, sizeof opt);
    opt.query_flags = AMHashFlagToDalmetHashFlag(todo);
    opt.scope = 3;
    opt.result = r;
    opt.path = r->target;
    opt.size = r->target_size;
    opt.mtime_ns = r->file_mtime;
    // The library is given the plug-in in the user data. opt and user live in this frame until
    // QueryMeta and take_outputs return.
    MetaUtilUserData_t user = {plugin, NULL};
    dalmet.SetQueryOption(&opt);
    dalmet.SetPrivateUserData(&user);
    int rc = dalmet.QueryMeta();
    if (rc != 0) {
        QORB_LOG(QORB_LOG_ERR, "[SCAN/%X] QueryMeta failed: rc=%d, file=%s", r->scan_id, rc,
                 qorb_shown(r->target).c_str());
        drop_all_hashes(r);
        return SCTRL_HASH_EQUERY;
    }
    rc = take_outputs(dalmet, r, todo);
    if (rc != SCTRL_HASH_OK)
        drop_all_hashes(r);
    return rc;
}

extern "C" int SctrlCalculateFileHashes(KXIOPlugIn *plugin, qorb_scan_result *r)
{
    // Uses the configured mask. A null result still goes through, so the parameter check logs it
    // and returns EPARAM.
    return _SctrlCalculateFileHashes(plugin, r, r ? r->hash_config[2] : 0);
}

extern "C" int SctrlCalculateFileSHA1Hash(KXIOPlugIn *plugin, qorb_scan_result *r)
{
    // Asks for SHA1 only, whatever the configuration wants.
    return _SctrlCalculateFileHashes(plugin, r, QORB_SCAN_HASH_SHA1);
}
