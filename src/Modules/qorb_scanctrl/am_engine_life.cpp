/* Configuration engines: creation on the manager's patterns, the references
 * of scans and clones, and the end of the handle with the last reference. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "am_engine_config.h"
#include "am_engine_manager.h"
#include "qorb_atomic.h"
#include "qorb_log.h"
#include "scanctrl_engine_options.h"
#include "sctrl_callbacks.h"
#include "sctrl_generation.h"

extern "C" {
// Serialises the engine-library calls that create handles, load patterns into them and quit them,
// for both configuration engines and clones.
pthread_mutex_t am_engine_mutex = PTHREAD_MUTEX_INITIALIZER;
}

namespace {

// Size of the platform record, which is also written as the record's own first field.
const uint32_t PLATFORM_INFO_SIZE = 20;
const uint32_t PLATFORM_ID = 13;

// Stores v byte by byte, low byte first, so the record's layout does not depend on host byte
// order; for example, 20 becomes 14 00 00 00.
void put_u32le(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)(v >> 16);
    p[3] = (uint8_t)(v >> 24);
}

uint32_t get_u32le(const uint8_t *p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// KXQuit runs under the same lock as the KXInit and pattern loading in this file, so ending a
// handle cannot overlap with them.
void quit_handle(KXHANDLE h)
{
    pthread_mutex_lock(&am_engine_mutex);
    KXQuit(h);
    pthread_mutex_unlock(&am_engine_mutex);
}

/* The engine's part of the platform, a 20-byte record {size, platform id,
 * 12 zero bytes}, read back to show what the engine kept. */
void set_platform_info(KXHANDLE h)
{
    uint8_t record[PLATFORM_INFO_SIZE];
    memset(record, 0, sizeof record);
    put_u32le(record, PLATFORM_INFO_SIZE);
    put_u32le(record + 4, PLATFORM_ID);
    int rc = KXSetConfigEx(h, KXCFG_PLATFORM_INFO, record, NULL);
    if (rc != 0) {
        QORB_LOG(QORB_LOG_ERR, "[SCAN] %s%d", "KXSetConfigEx() KXCFG_PLATFORM_INFO failed =", rc);
        return;
    }
    // The id field is zeroed before the read so that the logged id is the one the engine returns;
    // the read's result is not checked.
    put_u32le(record + 4, 0);
    KXGetConfigEx(h, KXCFG_PLATFORM_INFO, record, NULL);
    QORB_LOG(QORB_LOG_DEBUG, "[SCAN] %s(%d, %d)", "KXGetConfigEx KXCFG_PLATFORM_INFO", (int)get_u32le(record),
             (int)get_u32le(record + 4));
}

// Returns false only when the engine refuses a reputation handle that is present; without one the
// engine is built without reputation.
bool set_reputation(KXHANDLE h, const am_engine_manager_t *m)
{
    if (!m->m_pnebu_handle) {
        QORB_LOG(QORB_LOG_INFO, "[SCAN] %s", "pengine_manager->m_pnebu_handle == NULL");
        return true;
    }
    int rc = KXSetConfigEx(h, KXCFG_NEBU_HANDLE, m->m_pnebu_handle, NULL);
    QORB_LOG(QORB_LOG_DEBUG, "[SCAN] %s(%p) %d", "KXSetConfigEx", m->m_pnebu_handle, rc);
    if (rc != 0) {
        QORB_LOG(QORB_LOG_ERR, "[SCAN] %s0x%X", "KXSetConfigEx() failed =", (unsigned)rc);
        return false;
    }
    return true;
}

bool register_callbacks(KXHANDLE h)
{
    // All four registrations are made while the array is initialised, before any result is looked
    // at; the first negative result in list order is logged and fails the creation.
    struct {
        int rc;
        const char *what;
    } steps[] = {
        {KXSetProcessFileCallBackFunc(h, sctrl_process_file), "KXSetProcessFileCallBackFunc"},
        {KXSetPreExtractArchFunc(h, sctrl_pre_exact_arch), "KXSetPreExtractArchFunc"},
        {KXSetPostExtractArchFunc(h, sctrl_post_exact_arch), "KXSetPostExtractArchFunc"},
        {KXSetOleEmbedCallBackFunc(h, sctrl_process_ole_embed), "KXSetOleEmbedCallBackFunc"},
    };
    for (const auto &s : steps)
        if (s.rc < 0) {
            QORB_LOG(QORB_LOG_ERR, "[SCAN] sctrl_engine_scanfile_local(): %s() failed. error code: %d", s.what, s.rc);
            return false;
        }
    return true;
}

/* The last reference is gone: nobody can reach the engine any more. */
void am_engine_destroy(am_engine_t *e)
{
    // The handle is quit first, then the config-info reference taken in am_engine_new is given
    // back.
    quit_handle(e->handle);
    am_config_info_ref_dec(e->config_info);
    // Clears the type tag before the memory is freed.
    e->type = NULL;
    free(e);
}

}  // namespace

// The tag is compared by address with am_engine_t_str, not by content; on a mismatch the pointer
// is logged and NULL returned.
extern "C" const char *am_engine_check(const am_engine_t *e)
{
    if (e && e->type == am_engine_t_str)
        return e->type;
    QORB_LOG(QORB_LOG_ERR, "[SCAN] %s(%p)", "am_engine_check", (const void *)e);
    return NULL;
}

extern "C" am_engine_t *am_engine_new(am_engine_manager_t *m, scanctrl_am_config_info_t *info)
{
    QORB_LOG(QORB_LOG_DEBUG, "[SCAN] %s", "-->am_engine_new()");
    if (!am_engine_manager_check(m) || !am_config_info_check(info)) {
        QORB_LOG(QORB_LOG_ERR, "[SCAN] %s(%p)", "am_engine_new()", (void *)NULL);
        return NULL;
    }
    // calloc leaves handle at 0, which the failure path uses to tell whether a handle exists to
    // quit.
    am_engine_t *e = (am_engine_t *)calloc(1, sizeof *e);
    if (!e) {
        QORB_LOG(QORB_LOG_ERR, "[SCAN] %s(%p)", "am_engine_new()", (void *)NULL);
        return NULL;
    }
    e->type = am_engine_t_str;
    e->config_info = info;
    pthread_mutex_lock(&am_engine_mutex);
    int rc = KXInit(0, "QRB", 0, &e->handle);
    pthread_mutex_unlock(&am_engine_mutex);
    if (rc < 0) {
        // Reset so the failure path does not quit a handle that was never made.
        e->handle = 0;
        QORB_LOG(QORB_LOG_ERR, "[SCAN] %s", "am_vm_engine_manager_init(): KXInit() failed.");
        goto fail;
    }
    if (urvo_paging_enable) {
        if (KXSetConfig(e->handle, KXCFG_PAGING_FLAG, 7, NULL) != 0)
            QORB_LOG(QORB_LOG_ERR, "[SCAN] %s", "KXSetConfig() failed - KXCFG_PAGING_FLAG");
    } else {
        QORB_LOG(QORB_LOG_NOTICE, "[SCAN] %s", "Disable KXCFG_PAGING_FLAG");
    }
    if (!set_reputation(e->handle, m))
        goto fail;
    set_platform_info(e->handle);
    pthread_mutex_lock(&am_engine_mutex);
    // Patterns are copied from the manager's loaded handle rather than read from files, under the
    // same lock as creation.
    rc = KXReadVirusPattern(e->handle, m->m_handle, NULL, NULL);
    pthread_mutex_unlock(&am_engine_mutex);
    if (rc != 0) {
        QORB_LOG(QORB_LOG_ERR, "[SCAN] %s%d", "am_vm_engine_manager_init(): KXReadVirusPattern() failed. error code: ",
                 rc);
        goto fail;
    }
    if (!register_callbacks(e->handle))
        goto fail;
    am_engine_set_config(info, e);
    // This single reference belongs to the manager's list and is dropped by am_engine_delete; each
    // scan adds its own through am_engine_take.
    e->ref = 1;                               /* the manager's list */
    // The engine holds one reference on its info, given back in am_engine_destroy; the failure
    // path below has taken none and has not published the engine.
    am_config_info_ref_inc(info);
    info->engine = e;
    m->m_engine_list = g_list_prepend(m->m_engine_list, e);
    QORB_LOG(QORB_LOG_DEBUG, "[SCAN] %s", "<--am_engine_new()");
    return e;
fail:
    QORB_LOG(QORB_LOG_ERR, "[SCAN] %s(%p)", "am_engine_new()", (void *)e);
    if (e->handle)
        quit_handle(e->handle);
    free(e);
    return NULL;
}

extern "C" void am_engine_delete(am_engine_t *e)
{
    if (!e || e->type != am_engine_t_str) {
        QORB_LOG(QORB_LOG_ERR, "[SCAN] %s(%p)", "am_engine_delete", (void *)e);
        return;
    }
    /* Later scans of the info must not find an engine that is going. */
    if (e->config_info && e->config_info->engine == e)
        e->config_info->engine = NULL;
    // Drops only the list's reference; scans still holding one keep the engine alive until their
    // own am_engine_put.
    am_engine_put(e);
}

// Expects sctrl_mutex held, as am_engine_take does; returns NULL for a NULL info or one without an
// engine, otherwise the engine with one more reference that the caller gives back with
// am_engine_put.
extern "C" am_engine_t *am_engine_take_locked(scanctrl_am_config_info_t *info)
{
    am_engine_t *e = info ? info->engine : NULL;
    if (e)
        qorb_atomic_increment_32(&e->ref);
    return e;
}

extern "C" am_engine_t *am_engine_take(scanctrl_am_config_info_t *info)
{
    pthread_mutex_lock(&sctrl_mutex);
    am_engine_t *e = am_engine_take_locked(info);
    pthread_mutex_unlock(&sctrl_mutex);
    return e;
}

extern "C" void am_engine_put(am_engine_t *e)
{
    // The call whose decrement reaches zero destroys the engine; a NULL pointer is ignored.
    if (e && qorb_atomic_decrement_32(&e->ref) == 0)
        am_engine_destroy(e);
}

extern "C" int am_engine_clone_kxc(KXHANDLE *out, am_engine_t *e)
{
    // From here *out is 0 on every failure, so callers can test it as well as the return code.
    if (!out)
        return SCTRL_ENGINE_ERROR;
    *out = 0;
    if (!e || e->type != am_engine_t_str)
        return SCTRL_ENGINE_ERROR;
    pthread_mutex_lock(&am_engine_mutex);
    KXHANDLE h = 0;
    // The clone is created from e->handle and loaded with its patterns, both while am_engine_mutex
    // is held.
    int rc = KXInit(0, "QRB", e->handle, &h);
    if (rc < 0) {
        pthread_mutex_unlock(&am_engine_mutex);
        QORB_LOG(QORB_LOG_ERR, "[SCAN] %s%d", "sctrl_engine_scanfile_local(): KXIinit() failed. error code: ", rc);
        return SCTRL_ENGINE_ERROR;
    }
    rc = KXReadVirusPattern(h, e->handle, NULL, NULL);
    if (rc != 0) {
        // A clone that fails to load patterns is quit before the lock is released, so no
        // half-built handle is returned.
        KXQuit(h);
        pthread_mutex_unlock(&am_engine_mutex);
        QORB_LOG(QORB_LOG_ERR, "[SCAN] %s%d", "sctrl_engine_scanfile_local(): KXReadVirusPattern() failed. error code: ",
                 rc);
        return SCTRL_ENGINE_ERROR;
    }
    pthread_mutex_unlock(&am_engine_mutex);
    *out = h;
    return 0;
}
