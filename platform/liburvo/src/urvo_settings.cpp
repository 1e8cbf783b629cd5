/* The named setters and getters: each writes or reads one setting key. */
#include <string.h>

#include "urvo_internal.h"

using namespace urvo;

// The range is checked before the lock is taken, so an out-of-range value never touches e->ints;
// flags pass 0 and 1 as the bounds, so only 0 and 1 are stored.
static int set_int(KXHANDLE h, uint32_t key, int64_t v, int64_t lo, int64_t hi)
{
    EngineRef e = engine_get(h);
    if (!e)
        return KX_RC_BAD_HANDLE;
    if (v < lo || v > hi)
        return KX_RC_INVALID_PARAM;
    std::lock_guard<std::mutex> lk(e->mu);
    e->ints[key] = v;
    return 0;
}

// Passes dflt on to setting_int, which is read under the engine lock. The stored value and
// KX_RC_BAD_HANDLE come back through the same int, and the 64-bit value is narrowed to int.
static int get_int(KXHANDLE h, uint32_t key, int64_t dflt)
{
    EngineRef e = engine_get(h);
    if (!e)
        return KX_RC_BAD_HANDLE;
    std::lock_guard<std::mutex> lk(e->mu);
    return (int)setting_int(*e, key, dflt);
}

// Each flag's key is KEY_FLAG_BASE plus its position here, from 0 for F_ACTIVE_SCAN to 19 for
// F_STRIP_MACRO. Inserting or reordering entries moves the keys of every flag after the change,
// while appending at the end keeps the existing keys.
enum {
    F_ACTIVE_SCAN, F_BACKUP_ENCODE, F_CLEAN_BACKUP, F_CLEAN_ZIP, F_DECODE, F_ENCRYPT_TEMP, F_EXPAND_LITE,
    F_EXTRACT_AMG, F_EXTRACT_ARCHIVE, F_KEEP_DECOMPRESS, F_LOG, F_PROCESS_ALL, F_PROCESS_ALL_IN_ARC,
    F_RED_ALERT, F_SCAN_BP, F_SCAN_MEMORY, F_SMART_DECOMPRESS, F_VORLISK, F_SCAN_MACRO, F_STRIP_MACRO,
};

// Expands to a setter that accepts only 0 or 1 and a getter with its own default. For example,
// ActiveScan gives KXSetActiveScanFlag storing at KEY_FLAG_BASE + 0, and KXGetActiveScanFlag
// passes 1 as the default.
#define KX_FLAG_IMPL(name, index, dflt)                                                       \
    extern "C" int KXSet##name##Flag(KXHANDLE h, int v) { return set_int(h, KEY_FLAG_BASE + index, v, 0, 1); } \
    extern "C" int KXGet##name##Flag(KXHANDLE h) { return get_int(h, KEY_FLAG_BASE + index, dflt); }
KX_FLAG_IMPL(ActiveScan, F_ACTIVE_SCAN, 1)
KX_FLAG_IMPL(BackupEncode, F_BACKUP_ENCODE, 1)
KX_FLAG_IMPL(CleanBackup, F_CLEAN_BACKUP, 0)
KX_FLAG_IMPL(CleanZip, F_CLEAN_ZIP, 0)
KX_FLAG_IMPL(Decode, F_DECODE, 1)
KX_FLAG_IMPL(EncryptTempFile, F_ENCRYPT_TEMP, 0)
KX_FLAG_IMPL(ExpandLite, F_EXPAND_LITE, 0)
KX_FLAG_IMPL(ExtractAmg, F_EXTRACT_AMG, 0)
KX_FLAG_IMPL(ExtractArchive, F_EXTRACT_ARCHIVE, 1)
KX_FLAG_IMPL(KeepDecompressFile, F_KEEP_DECOMPRESS, 0)
KX_FLAG_IMPL(Log, F_LOG, 0)
KX_FLAG_IMPL(ProcessAllFile, F_PROCESS_ALL, 1)
KX_FLAG_IMPL(ProcessAllFileInArc, F_PROCESS_ALL_IN_ARC, 1)
KX_FLAG_IMPL(RedAlert, F_RED_ALERT, 0)
KX_FLAG_IMPL(ScanBP, F_SCAN_BP, 0)
KX_FLAG_IMPL(ScanMemory, F_SCAN_MEMORY, 0)
KX_FLAG_IMPL(SmartDecompress, F_SMART_DECOMPRESS, 0)
KX_FLAG_IMPL(Vorlisk, F_VORLISK, 0)
KX_FLAG_IMPL(ScanMacro, F_SCAN_MACRO, 1)
KX_FLAG_IMPL(StripMacro, F_STRIP_MACRO, 0)

#define KX_INT_IMPL(setname, getname, key, lo, hi, dflt)                               \
    extern "C" int setname(KXHANDLE h, int v) { return set_int(h, key, v, lo, hi); } \
    extern "C" int getname(KXHANDLE h) { return get_int(h, key, dflt); }
KX_INT_IMPL(KXSetDecompressLayer, KXGetDecompressLayer, KEY_DECOMPRESS_LAYER, 1, 20, 4)
KX_INT_IMPL(KXSetOleEmbedScanLayer, KXGetOleEmbedScanLayer, KEY_OLE_LAYER, 0, 20, 2)
KX_INT_IMPL(KXSetMsgScanLayer, KXGetMsgScanLayer, KEY_MSG_LAYER, 0, 20, 2)
KX_INT_IMPL(KXSetRtfScanLayer, KXGetRtfScanLayer, KEY_RTF_LAYER, 0, 20, 2)
KX_INT_IMPL(KXSetExtractFileSizeLimit, KXGetExtractFileSizeLimit, KEY_EXTRACT_SIZE, 0, INT32_MAX, 0)
KX_INT_IMPL(KXSetHeuristicLevel, KXGetHeuristicLevel, KEY_HEURISTIC, 0, 4, 0)
KX_INT_IMPL(KXSetMemoryDecompressSize, KXGetMemoryDecompressSize, KEY_MEMORY_DECOMPRESS, 0, INT32_MAX, 0)
KX_INT_IMPL(KXSetKXVerboseLevel, KXGetKXVerboseLevel, KEY_VERBOSE, 0, 255, 0)
KX_INT_IMPL(KXSetVirusAction, KXGetVirusAction, KEY_VIRUS_ACTION, 0, 5, 0)

extern "C" int KXSetExtractFileCountLimit(KXHANDLE h, int v, int *scratch)
{
    // Any non-negative int is accepted, up to INT32_MAX.
    return set_int(h, KEY_EXTRACT_COUNT, v, 0, INT32_MAX);
}
// Passes 0 as the default for the count limit.
extern "C" int KXGetExtractFileCountLimit(KXHANDLE h) { return get_int(h, KEY_EXTRACT_COUNT, 0); }
extern "C" int KXSetExtractFileRatioLimit(KXHANDLE h, int v, int *scratch)
{
    // Takes the same range as the count limit, 0 to INT32_MAX.
    return set_int(h, KEY_EXTRACT_RATIO, v, 0, INT32_MAX);
}
// Passes 0 as the default for the ratio limit.
extern "C" int KXGetExtractFileRatioLimit(KXHANDLE h) { return get_int(h, KEY_EXTRACT_RATIO, 0); }

// These keys index e->texts, a separate map from e->ints, so they can share numbers with the
// integer keys.
enum { PATH_HOSPITAL = 1, PATH_TEMP = 2 };

static int set_path(KXHANDLE h, uint32_t key, const char *path)
{
    EngineRef e = engine_get(h);
    if (!e)
        return KX_RC_BAD_HANDLE;
    // A null path is refused, and so is one whose length reaches KX_BACKUP_NAME_MAX. A path
    // exactly KX_BACKUP_NAME_MAX characters long fails, and one character shorter is stored.
    if (!path || strlen(path) >= KX_BACKUP_NAME_MAX)
        return KX_RC_INVALID_PARAM;
    std::lock_guard<std::mutex> lk(e->mu);
    e->texts[key] = path;
    return 0;
}

static int get_path(KXHANDLE h, uint32_t key, char *out, size_t len)
{
    EngineRef e = engine_get(h);
    // Unlike the setters, an unknown handle is reported here as KX_RC_INVALID_PARAM.
    if (!e || !out || len == 0)
        return KX_RC_INVALID_PARAM;
    std::lock_guard<std::mutex> lk(e->mu);
    auto it = e->texts.find(key);
    // An unset key reads back as an empty string. Since len is at least 1, the output is always
    // NUL-terminated; a longer path is cut to len - 1 characters and the call still returns 0.
    snprintf(out, len, "%s", it == e->texts.end() ? "" : it->second.c_str());
    return 0;
}

extern "C" int KXSetVirusHospitalPath(KXHANDLE h, const char *p) { return set_path(h, PATH_HOSPITAL, p); }
extern "C" int KXGetVirusHospitalPath(KXHANDLE h, char *o, size_t l) { return get_path(h, PATH_HOSPITAL, o, l); }
extern "C" int KXSetTempPath(KXHANDLE h, const char *p) { return set_path(h, PATH_TEMP, p); }
extern "C" int KXGetTempPath(KXHANDLE h, char *o, size_t l) { return get_path(h, PATH_TEMP, o, l); }

static int ext_clear(KXHANDLE h, int table)
{
    EngineRef e = engine_get(h);
    if (!e)
        return KX_RC_BAD_HANDLE;
    std::lock_guard<std::mutex> lk(e->mu);
    e->ext[table].clear();
    // The table is marked as set even when it is left empty, which distinguishes a table cleared
    // on purpose from one never touched.
    e->ext_set[table] = true;
    return 0;
}

static int ext_add(KXHANDLE h, int table, const char *name)
{
    EngineRef e = engine_get(h);
    if (!e)
        return KX_RC_BAD_HANDLE;
    // Empty names are refused, and names of KX_VIRUS_NAME_MAX characters or more are refused.
    // Duplicates are not checked, so adding a name twice stores it twice.
    if (!name || !*name || strlen(name) >= KX_VIRUS_NAME_MAX)
        return KX_RC_INVALID_PARAM;
    std::lock_guard<std::mutex> lk(e->mu);
    e->ext[table].push_back(name);
    e->ext_set[table] = true;
    return 0;
}

static int ext_get(KXHANDLE h, int table, int index, char *out, size_t len)
{
    EngineRef e = engine_get(h);
    if (!e || !out || len == 0 || index < 0)
        return KX_RC_INVALID_PARAM;
    std::lock_guard<std::mutex> lk(e->mu);
    // An index past the end returns KX_RC_NOT_FOUND, so a caller can list a table by asking for
    // index 0, 1, 2 and so on until this code comes back.
    if ((size_t)index >= e->ext[table].size())
        return KX_RC_NOT_FOUND;
    // As with get_path, a name longer than len - 1 is cut without an error.
    snprintf(out, len, "%s", e->ext[table][(size_t)index].c_str());
    return 0;
}

extern "C" int KXClearProcessExcludeExtNameTable(KXHANDLE h) { return ext_clear(h, EXT_PROCESS_EXCLUDE); }
extern "C" int KXAddProcessExcludeExtName(KXHANDLE h, const char *n) { return ext_add(h, EXT_PROCESS_EXCLUDE, n); }
// Despite its name, this getter reads the process exclude table, the same one the two functions
// above clear and fill.
extern "C" int KXGetProcessExtName(KXHANDLE h, int i, char *o, size_t l) { return ext_get(h, EXT_PROCESS_EXCLUDE, i, o, l); }
extern "C" int KXClearArchProcessExtNameTable(KXHANDLE h) { return ext_clear(h, EXT_ARCH_PROCESS); }
extern "C" int KXAddArchProcessExtName(KXHANDLE h, const char *n) { return ext_add(h, EXT_ARCH_PROCESS, n); }
extern "C" int KXGetArchProcessExtName(KXHANDLE h, int i, char *o, size_t l) { return ext_get(h, EXT_ARCH_PROCESS, i, o, l); }
extern "C" int KXClearArchProcessExcludeExtNameTable(KXHANDLE h) { return ext_clear(h, EXT_ARCH_PROCESS_EXCLUDE); }
extern "C" int KXAddArchProcessExcludeExtName(KXHANDLE h, const char *n) { return ext_add(h, EXT_ARCH_PROCESS_EXCLUDE, n); }
extern "C" int KXGetArchProcessExcludeExtName(KXHANDLE h, int i, char *o, size_t l) { return ext_get(h, EXT_ARCH_PROCESS_EXCLUDE, i, o, l); }
// The spyware exclude table has only an add and a get here; no function empties it.
extern "C" int KXAddSpywareExcludeName(KXHANDLE h, const char *n) { return ext_add(h, EXT_SPYWARE_EXCLUDE, n); }
extern "C" int KXGetSpywareExcludeName(KXHANDLE h, int i, char *o, size_t l) { return ext_get(h, EXT_SPYWARE_EXCLUDE, i, o, l); }
