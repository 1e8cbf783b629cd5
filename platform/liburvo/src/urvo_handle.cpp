/* Handle registry, settings and callbacks.  Handles are numbers looked up in
 * one table, so that a stale or foreign handle is refused, not followed. */
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <iterator>

#include "urvo_internal.h"

namespace urvo {

static std::mutex registry_mu;
static std::unordered_map<KXHANDLE, EngineRef> registry;
static KXHANDLE next_handle = 0x1000;

EngineRef engine_get(KXHANDLE h)
{
    std::lock_guard<std::mutex> lk(registry_mu);
    auto it = registry.find(h);
    return it == registry.end() ? nullptr : it->second;
}

int64_t setting_int(const Engine &e, uint32_t key, int64_t dflt)
{
    auto it = e.ints.find(key);
    return it == e.ints.end() ? dflt : it->second;
}

/* libzip turns every member's DOS time into local time.  With TZ unset,
 * glibc takes each such call for a possible change of zone and frees and
 * copies its saved zone name every time, under a lock of its own that the
 * race detector cannot see.  Naming the default zone once, before the first
 * engine scans anything, lets every later call find the name unchanged and
 * touch nothing; local time is the same as without it.  A program that
 * named a zone itself (the daemon does, before its first thread) keeps it. */
static void settle_time_zone()
{
    static std::once_flag once;
    std::call_once(once, [] {
        setenv("TZ", ":/etc/localtime", 0);
        tzset();
    });
}

/* Process-wide settings (handle 0). */
static std::mutex global_mu;
static std::map<uint32_t, int64_t> global_ints;

}  // namespace urvo

using namespace urvo;

extern "C" int KXInit(int flags, const char *product, KXHANDLE parent, KXHANDLE *out)
{
    if (!out)
        return KX_RC_INVALID_PARAM;
    settle_time_zone();
    auto e = std::make_shared<Engine>();
    e->patterns = initial_pattern_set();
    if (!e->patterns)
        return KX_RC_NO_MEMORY;
    if (parent) {
        EngineRef p = engine_get(parent);
        if (!p)
            return KX_RC_BAD_HANDLE;
        std::lock_guard<std::mutex> lk(p->mu);
        e->ints = p->ints;
        e->texts = p->texts;
        for (int i = 0; i < EXT_TABLES; i++) { e->ext[i] = p->ext[i]; e->ext_set[i] = p->ext_set[i]; }
        e->rule_exclusions = p->rule_exclusions;
        e->platform_info = p->platform_info;
        e->nebu = p->nebu;
        e->cb = p->cb;
        e->pattern_path = p->pattern_path;
    }
    std::lock_guard<std::mutex> lk(registry_mu);
    KXHANDLE h = next_handle++;
    registry[h] = e;
    *out = h;
    return 0;
}

extern "C" int KXQuit(KXHANDLE h)
{
    std::lock_guard<std::mutex> lk(registry_mu);
    return registry.erase(h) ? 0 : KX_RC_BAD_HANDLE;
}

extern "C" int KXSetPatternPath(KXHANDLE h, const char *path)
{
    EngineRef e = engine_get(h);
    if (!e || !path || !*path || strlen(path) >= KX_BACKUP_NAME_MAX)
        return KX_RC_INVALID_PARAM;
    std::lock_guard<std::mutex> lk(e->mu);
    e->pattern_path = path;
    return 0;
}

extern "C" int KXGetPatternPath(KXHANDLE h, char *out, size_t len)
{
    EngineRef e = engine_get(h);
    if (!e || !out || len == 0)
        return KX_RC_INVALID_PARAM;
    std::lock_guard<std::mutex> lk(e->mu);
    snprintf(out, len, "%s", e->pattern_path.c_str());
    return 0;
}

static bool known_config(uint32_t id)
{
    switch (id) {
    case KXCFG_GREY_FLAG: case KXCFG_PRODUCT_ID: case KXCFG_PETRAP_SENSITIVITY: case KXCFG_PTN_OPTION_FLAG:
    case KXCFG_MAILTRAP_FLAG: case KXCFG_AGGRESSIVE_FLAG: case KXCFG_POLICY_CATEGORY_FLAG: case KXCFG_TAVRIN_FLAG:
    case KXCFG_ENABLE_MULTI_DETECTION_FLAG: case KXCFG_URVO_AGGRESSIVE_LEVEL: case KXCFG_AFI_EVENT_ENABLE:
    case KXCFG_PAGING_FLAG: case KXCFG_SILENT_PTN_REPORT:
        return true;
    }
    return false;
}

extern "C" int KXSetConfig(KXHANDLE h, uint32_t id, uint32_t value, void *extra)
{
    if (h == 0) {
        if (id != KXCFG_ENGINE_TLM_CFG)
            return KX_RC_INVALID_PARAM;
        std::lock_guard<std::mutex> lk(global_mu);
        global_ints[id] = value;
        return 0;
    }
    EngineRef e = engine_get(h);
    if (!e)
        return KX_RC_BAD_HANDLE;
    if (!known_config(id))
        return KX_RC_INVALID_PARAM;
    std::lock_guard<std::mutex> lk(e->mu);
    e->ints[id] = value;
    return 0;
}

extern "C" int KXGetConfig(KXHANDLE h, uint32_t id, uint32_t *value, void *extra)
{
    if (!value)
        return KX_RC_INVALID_PARAM;
    if (h == 0) {
        if (id != KXCFG_ENGINE_TLM_CFG)
            return KX_RC_INVALID_PARAM;
        std::lock_guard<std::mutex> lk(global_mu);
        auto it = global_ints.find(id);
        *value = it == global_ints.end() ? 0 : (uint32_t)it->second;
        return 0;
    }
    EngineRef e = engine_get(h);
    if (!e)
        return KX_RC_BAD_HANDLE;
    if (!known_config(id))
        return KX_RC_INVALID_PARAM;
    std::lock_guard<std::mutex> lk(e->mu);
    *value = (uint32_t)setting_int(*e, id, 0);
    return 0;
}

/* Platform records are self-sized: their first uint32 gives the length. */
static const uint32_t PLATFORM_INFO_MAX = 256;

extern "C" int KXSetConfigEx(KXHANDLE h, uint32_t id, const void *value, void *extra)
{
    EngineRef e = engine_get(h);
    if (!e)
        return KX_RC_BAD_HANDLE;
    std::lock_guard<std::mutex> lk(e->mu);
    switch (id) {
    case KXCFG_PLATFORM_INFO: {
        if (!value)
            return KX_RC_INVALID_PARAM;
        uint32_t size;
        memcpy(&size, value, 4);
        if (size < 8 || size > PLATFORM_INFO_MAX)
            return KX_RC_INVALID_PARAM;
        e->platform_info.assign((const uint8_t *)value, (const uint8_t *)value + size);
        return 0;
    }
    case KXCFG_RULE_EXCLUSION: {
        const char *name = (const char *)value;
        if (!name || !*name || strlen(name) >= KX_VIRUS_NAME_MAX)
            return KX_RC_INVALID_PARAM;
        e->rule_exclusions.insert(name);
        return 0;
    }
    case KXCFG_NEBU_HANDLE:
        if (!value)
            return KX_RC_INVALID_PARAM;
        e->nebu = value;
        return 0;
    }
    return KX_RC_INVALID_PARAM;
}

extern "C" int KXGetConfigEx(KXHANDLE h, uint32_t id, void *value, void *extra)
{
    EngineRef e = engine_get(h);
    if (!e || !value)
        return KX_RC_INVALID_PARAM;
    std::lock_guard<std::mutex> lk(e->mu);
    switch (id) {
    case KXCFG_PLATFORM_INFO: {
        if (e->platform_info.empty())
            return KX_RC_NOT_FOUND;
        uint32_t size;
        memcpy(&size, value, 4);
        if (size < 8)
            return KX_RC_INVALID_PARAM;
        size_t n = size < e->platform_info.size() ? size : e->platform_info.size();
        /* The caller's size word stays; the rest is the stored record. */
        memcpy((uint8_t *)value + 4, e->platform_info.data() + 4, n - 4);
        return 0;
    }
    case KXCFG_NEBU_HANDLE:
        *(const void **)value = e->nebu;
        return e->nebu ? 0 : KX_RC_NOT_FOUND;
    case KXCFG_RULE_EXCLUSION: {
        /* The index-th excluded name, in name order. */
        const int32_t *index = (const int32_t *)extra;
        if (!index || *index < 0)
            return KX_RC_INVALID_PARAM;
        if ((size_t)*index >= e->rule_exclusions.size())
            return KX_RC_NOT_FOUND;
        auto it = e->rule_exclusions.begin();
        std::advance(it, *index);
        snprintf((char *)value, KX_VIRUS_NAME_MAX, "%s", it->c_str());
        return 0;
    }
    }
    return KX_RC_INVALID_PARAM;
}

#define KX_SET_CALLBACK(fn, type, member)            \
    extern "C" int fn(KXHANDLE h, type f)            \
    {                                                \
        EngineRef e = engine_get(h);                 \
        if (!e)                                      \
            return KX_RC_BAD_HANDLE;                 \
        std::lock_guard<std::mutex> lk(e->mu);       \
        e->cb.member = f;                            \
        return 0;                                    \
    }
KX_SET_CALLBACK(KXSetProcessFileCallBackFunc, KXProcessFileFunc, process_file)
KX_SET_CALLBACK(KXSetPreExtractArchFunc, KXPreExtractArchFunc, pre_extract)
KX_SET_CALLBACK(KXSetPostExtractArchFunc, KXPostExtractArchFunc, post_extract)
KX_SET_CALLBACK(KXSetOleEmbedCallBackFunc, KXOleEmbedFunc, ole_embed)
