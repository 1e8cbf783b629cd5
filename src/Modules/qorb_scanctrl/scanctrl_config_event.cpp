/* Applying the global configuration and machine assignments, and deleting
 * a machine's record.  All three run with sctrl_mutex held by the event
 * entry. */
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "am_engine.h"
#include "am_engine_config.h"
#include "qorb_global_config.h"
#include "qorb_log.h"
#include "quarantine.h"
#include "scanctrl_am_vm.h"
#include "scanctrl_module.h"
#include "scanctrl_options.h"

namespace {

// This bounds n_am_config and sizes the stack array of infos in the assignment handler.
const int32_t MAX_AM_CONFIGS = 1024;

// It keeps NULL strings out of the %s log formats.
const char *text_or_empty(const char *s)
{
    return s ? s : "";
}

/* The configuration infos whose only holder is the current generation's
 * engine (or nobody) are dropped, with that engine.  An info whose engine
 * lives only in an older generation stays until that one is cleaned. */
void drop_unused_infos(sctrl_manager_t *m)
{
    // If no generation is current, engines is NULL, and any info that has an engine is kept.
    sctrl_obj_t *g = m->m_cur_obj < SCTRL_MAX_OBJS ? m->m_objs[m->m_cur_obj] : NULL;
    am_engine_manager_t *engines = g ? g->m_engine_manager : NULL;
    GList *l = m->m_pconfig_manager->list;
    while (l) {
        // next is saved first because the current link may be deleted.
        GList *next = l->next;
        scanctrl_am_config_info_t *info = (scanctrl_am_config_info_t *)l->data;
        am_engine_t *engine = info->engine;
        int32_t ref = info->ref;
        // This counts the holders beyond the engine's own reference: ref 3 with an engine gives 2
        // holders (slots or scans) and the info stays; ref 1 with an engine gives 0 and it is
        // dropped.
        int32_t holders = ref - (engine ? 1 : 0);
        GList *in_list = engine && engines ? g_list_find(engines->m_engine_list, engine) : NULL;
        // The info is kept if anyone else holds it, or if its engine isn't in the current
        // generation's list.
        if (holders > 0 || (engine && !in_list)) {
            l = next;
            continue;
        }
        // A negative count is logged, but the info is still dropped.
        if (holders < 0)
            QORB_LOG(QORB_LOG_ERR, "[SCAN] scanctrl_am_config_info_t(%p) ref = %d.", (void *)info, ref);
        QORB_LOG(QORB_LOG_NOTICE, "[SCAN] delete am_config_info [%p]", (void *)info);
        // Reaching here with an engine means in_list is set, so the link is removed from the
        // current generation's list before the engine is deleted.
        if (engine) {
            QORB_LOG(QORB_LOG_NOTICE, "[SCAN] do remove engine(%d) [%p]", (int)g_list_length(engines->m_engine_list),
                     (void *)engine);
            engines->m_engine_list = g_list_delete_link(engines->m_engine_list, in_list);
            am_engine_delete(engine);
            info->engine = NULL;
            QORB_LOG(QORB_LOG_NOTICE, "[SCAN] done remove engine(%d) [%p]",
                     (int)g_list_length(engines->m_engine_list), (void *)engine);
        }
        /* A scan still holding the engine holds the info as well (and was
         * counted above), so nothing can reach the info any more. */
        if (info->ref <= 0) {
            // ref is read again after the engine's deletion, and the info and its list link go
            // only if the count has fallen to zero or below.
            am_config_info_delete(info);
            m->m_pconfig_manager->list = g_list_delete_link(m->m_pconfig_manager->list, l);
        }
        l = next;
    }
}

/* One reference slot from an assignment index: 0, or -1 for an index past
 * the configurations.  An index below -1 counts as none. */
int fill_slot(scanctrl_am_config_info_t **slot, int index, int32_t count, scanctrl_am_config_info_t **infos,
              const char *what)
{
    // A negative index leaves the slot empty and is not an error.
    if (index < 0) {
        if (index < -1)
            QORB_LOG(QORB_LOG_WARNING, "[SCAN] %sindex[%d] taken as none", what, index);
        *slot = NULL;
        return 0;
    }
    // When this fails, slots filled earlier still hold their references; the caller releases them
    // by deleting the record.
    if (index >= count) {
        QORB_LOG(QORB_LOG_ERR, "[SCAN] %sindex[%d] [%d]", what, index, count);
        return -1;
    }
    *slot = infos[index];
    // Each slot takes its own reference, so an info assigned to 40 hours gains 40.
    am_config_info_ref_inc(*slot);
    return 0;
}

int fill_vm(scanctrl_am_vm_t *vm, const qorb_vm_config *c, scanctrl_am_config_info_t **infos)
{
    const qorb_am_assignment &a = c->assignment;
    // Slots are filled manual, scheduled, then hourly, stopping at the first index that is out of
    // range.
    if (fill_slot(&vm->config[SCANCTRL_VM_SLOT_MANUAL], a.manual_scan_index, c->n_am_config, infos,
                  "ERROR manual_scan_index >= pset_am_vm_config->n_am_config ") != 0)
        return -1;
    if (fill_slot(&vm->config[SCANCTRL_VM_SLOT_SCHEDULE], a.schedule_scan_index, c->n_am_config, infos,
                  "ERROR schedule_scan_index >= pset_am_vm_config->n_am_config ") != 0)
        return -1;
    for (int i = 0; i < QORB_HOURS_PER_WEEK; i++)
        if (fill_slot(&vm->config[i], a.realtime_scan_index[i], c->n_am_config, infos,
                      "ERROR realtime_scan_index >= pset_am_vm_config->n_am_config") != 0)
            return -1;
    return 0;
}

scanctrl_am_vm_t *find_vm(scanctrl_am_vm_manager_t *vms, const char *uuid, size_t n)
{
    // Matching is case-insensitive over at most n bytes; a NULL table finds nothing.
    for (GList *l = vms ? vms->list : NULL; l; l = l->next) {
        scanctrl_am_vm_t *vm = (scanctrl_am_vm_t *)l->data;
        if (strncasecmp(vm->vm_uuid, uuid, n) == 0)
            return vm;
    }
    return NULL;
}

void apply_process_chain_settings(const qorb_vm_config *c)
{
    // A local setting of -1 defers to the assignment's value; any other value overrides it.
    if (xdr_wave_fields_enabled == -1) {
        __atomic_store_n(&final_xdr_wave_fields_enabled, c->xdrWaveFieldsEnabled, __ATOMIC_RELEASE);
        QORB_LOG(QORB_LOG_NOTICE, "[SCAN] pset_am_vm_config->xdrWaveFieldsEnabled %d", c->xdrWaveFieldsEnabled);
    } else {
        __atomic_store_n(&final_xdr_wave_fields_enabled, xdr_wave_fields_enabled, __ATOMIC_RELEASE);
        QORB_LOG(QORB_LOG_NOTICE, "[SCAN] sctrl_xdr_wave_fields_enabled %d", xdr_wave_fields_enabled);
    }
    // A nonzero local threshold wins, and otherwise a nonzero assignment value is used; when both
    // are zero the final threshold keeps its previous value.
    if (process_chain_info_size_threshold_kb != 0) {
        __atomic_store_n(&final_process_chain_info_size_threshold_kb, process_chain_info_size_threshold_kb,
                         __ATOMIC_RELEASE);
        QORB_LOG(QORB_LOG_NOTICE, "[SCAN] sctrl_process_chain_info_size_threshold_kb %u",
                 process_chain_info_size_threshold_kb);
    } else if (c->processChainInfoSizeThresholdKB != 0) {
        __atomic_store_n(&final_process_chain_info_size_threshold_kb, c->processChainInfoSizeThresholdKB,
                         __ATOMIC_RELEASE);
        QORB_LOG(QORB_LOG_NOTICE, "[SCAN] pset_am_vm_config->processChainInfoSizeThresholdKB %u",
                 c->processChainInfoSizeThresholdKB);
    }
    QORB_LOG(QORB_LOG_NOTICE, "[SCAN] final_xdr_wave_fields_enabled %d", final_xdr_wave_fields_enabled);
    QORB_LOG(QORB_LOG_NOTICE, "[SCAN] final_process_chain_info_size_threshold_kb %u",
             final_process_chain_info_size_threshold_kb);
}

}  // namespace

extern "C" void scanctrl_dump_global_config(const qorb_global_config *c)
{
    // Nothing is formatted unless debug logging is enabled.
    if (!c || !QORB_LOG_ENABLED(QORB_LOG_DEBUG))
        return;
    const int L = QORB_LOG_DEBUG;
    QORB_LOG(L, "[SCAN] conf_from_agent: %d", c->conf_from_agent);
    QORB_LOG(L, "[SCAN] %s[NEBU Setting]", "");
    QORB_LOG(L, "[SCAN] %snebu_enable = %d", "", c->nebu_enable);
    QORB_LOG(L, "[SCAN] %sglobal_server_enable = %d", "", c->global_server_enable);
    QORB_LOG(L, "[SCAN] %snebu_global_server = [%s]", "", text_or_empty(c->nebu_global_server));
    QORB_LOG(L, "[SCAN] %sn_nebu_server = %d", "", c->n_nebu_server);
    for (int i = 0; c->nebu_servers && i < c->n_nebu_server; i++)
        QORB_LOG(L, "[SCAN] %snebu_servers[%d] = %s", "", i, text_or_empty(c->nebu_servers[i]));
    QORB_LOG(L, "[SCAN] %sproxy_enable = %d", "", c->proxy_enable);
    QORB_LOG(L, "[SCAN] %sproxy_addr = %s", "", text_or_empty(c->proxy_addr));
    QORB_LOG(L, "[SCAN] %sproxy_port = %d", "", c->proxy_port);
    QORB_LOG(L, "[SCAN] %sproxy_auth_enable = %d", "", c->proxy_auth_enable);
    QORB_LOG(L, "[SCAN] %sproxy_auth_user = %s", "", text_or_empty(c->proxy_auth_user));
    /* The password never reaches the log. */
    QORB_LOG(L, "[SCAN] %sproxy_auth_pass = %s", "", "******");
    QORB_LOG(L, "[SCAN] %s[Quarantine Setting]", "");
    QORB_LOG(L, "[SCAN] %smax_quarantined_space_mb = %d", "", c->max_quarantined_space_mb);
    QORB_LOG(L, "[SCAN] %smax_guest_quarantined_space_mb = %d", "", c->max_guest_quarantined_space_mb);
    QORB_LOG(L, "[SCAN] %smax_quarantined_file_size_b = %d", "", c->max_quarantined_file_size_b);
    QORB_LOG(L, "[SCAN] %senable_auto_purge_quarantined_folder = %d", "", c->enable_auto_purge_quarantined_folder);
    QORB_LOG(L, "[SCAN] [Scan Setting]");
    QORB_LOG(L, "[SCAN] max_file_scan_size_mb = %d", c->max_file_scan_size_mb);
    // The eleven flags come from bits 0 to 7 of features[0] (ac through relay) and bits 0 to 2 of
    // features[1] (sap, wqs, sensor); for example features[0] = 0x03 logs ac=1 and am=1.
    uint8_t f0 = c->features[0], f1 = c->features[1];
    QORB_LOG(L,
             "[SCAN] [Enabled Features]: ac=%d, am=%d, dpi=%d, fw=%d, icap=%d, im=%d, li=%d, relay=%d, sap=%d, wqs=%d, "
             "sensor=%d",
             f0 & 1, (f0 >> 1) & 1, (f0 >> 2) & 1, (f0 >> 3) & 1, (f0 >> 4) & 1, (f0 >> 5) & 1, (f0 >> 6) & 1,
             (f0 >> 7) & 1, f1 & 1, (f1 >> 1) & 1, (f1 >> 2) & 1);
}

extern "C" int scanctrl_qorb_module_handle_global_config_event(sctrl_manager_t *m, qorb_event *ev, void **reply,
                                                               uint64_t *reply_size)
{
    (void)reply;
    (void)reply_size;
    // The old value is kept to detect a change of the NEBU enable, which forces a restart.
    int old_nebu = m->m_nebu_enable;
    const qorb_global_config *c = (const qorb_global_config *)ev->payload;
    if (!c) {
        QORB_LOG(QORB_LOG_ERR, "[SCAN] %s%s", "NULL == pglobal_config ", __func__);
        return 0;
    }
    // A configuration that came from the agent is not overridden by one that did not; the event is
    // skipped with success.
    if (c->conf_from_agent == 0 && m->m_conf_from_agent == 1) {
        QORB_LOG(QORB_LOG_CRIT, "[SCAN] global conf (%d -> %d) is configured by agent, so skip the configuration", 1,
                 0);
        return 0;
    }
    QORB_LOG(QORB_LOG_WARNING, "[SCAN] working_objs:%d - global conf (%d -> %d) is configuring...", m->m_working,
             m->m_conf_from_agent, c->conf_from_agent);
    // Without NEBU operations the enable flag is forced off, whatever the configuration says.
    if (m->m_nebu.ops) {
        int rc = sctrl_nebu_apply_config(&m->m_nebu, c);
        if (rc != 0) {
            QORB_LOG(QORB_LOG_ERR, "[SCAN] %s%s", "sctrl_nebu_apply_config ", __func__);
            // A NEBU failure returns before quarantine, scan size or the other settings are
            // applied.
            return rc;
        }
        m->m_nebu_enable = c->nebu_enable;
    } else {
        m->m_nebu_enable = 0;
        QORB_LOG(QORB_LOG_NOTICE, "[SCAN] NEBU is not available. Turn off NEBU");
    }
    quarantine_set_config(c);
    // Either change reported here forces a restart below.
    bool kxapix_changed = on_kxapix_config_change(c) != 0;
    bool suspicious_changed = on_suspicious_event_config_change(c) != 0;
    QORB_LOG(QORB_LOG_NOTICE, "[SCAN] final_hypersensitive_mode_enabled %d",
             sctrl_setting_get(&final_hypersensitive_mode_enabled));
    QORB_LOG(QORB_LOG_NOTICE, "[SCAN] final_suspicious_trigger_type %u",
             (unsigned)sctrl_setting_get(&final_suspicious_trigger_type));

    int old_size = m->m_max_file_scan_size;
    m->m_max_file_scan_size = c->max_file_scan_size_mb;
    sctrl_set_max_file_scan_size((uint32_t)c->max_file_scan_size_mb);
    sctrl_setting_set(&sctrl_sap_enable, c->sap_feature_on);
    QORB_LOG(QORB_LOG_INFO, "[SCAN] max file scan size: old[%d] MB -> now[%d] MB", old_size, c->max_file_scan_size_mb);
    QORB_LOG(QORB_LOG_DEBUG, "[SCAN] %s[%d] now[%d]", "last", old_nebu, m->m_nebu_enable);

    int rc = 0;
    // A restart happens when no generation is working, when the NEBU enable flipped, or when
    // either setting group changed.
    if (m->m_working == 0 || old_nebu != m->m_nebu_enable || kxapix_changed || suspicious_changed)
        rc = scanctrl_restart_sctrl(m);
    // The configuration source is recorded only when the restart succeeded or none was needed.
    if (rc == 0)
        m->m_conf_from_agent = c->conf_from_agent;

    // The server check follows the enable flag even when the restart failed.
    if (m->m_nebu_enable) {
        QORB_LOG(QORB_LOG_INFO, "[SCAN] %s", "Need to check server, start it!");
        sctrl_nebu_start_server_check(&m->m_nebu);
    } else {
        QORB_LOG(QORB_LOG_INFO, "[SCAN] %s", "Do not need to check server, stop it!");
        sctrl_nebu_stop_server_check(&m->m_nebu);
    }
    QORB_LOG(QORB_LOG_NOTICE, "[SCAN] %sold[%d] new[%d].", "NEBU enable change ", old_nebu, m->m_nebu_enable);
    return rc;
}

extern "C" int scanctrl_qorb_module_handle_am_assignment_event(sctrl_manager_t *m, qorb_event *ev, void **reply,
                                                               uint64_t *reply_size)
{
    (void)reply;
    (void)reply_size;
    const qorb_vm_config *c = (const qorb_vm_config *)ev->payload;
    if (!c) {
        QORB_LOG(QORB_LOG_ERR, "[SCAN] %s%s", "NULL == pset_am_vm_config ", __func__);
        return -1;
    }
    QORB_LOG(QORB_LOG_INFO, "[SCAN] vm [%s] conf_from_agent:%d.", c->vm_uuid, c->conf_from_agent);
    // A non-agent assignment is ignored for a machine whose stored record came from the agent.
    if (c->conf_from_agent == 0) {
        scanctrl_am_vm_t *old = find_vm(m->m_pvm_manager, c->vm_uuid, SCANCTRL_VM_UUID_LEN);
        if (old && old->conf_from_agent) {
            QORB_LOG(QORB_LOG_CRIT, "[SCAN] vm [%s] is configured by agent, so skip the configuration", c->vm_uuid);
            return 0;
        }
        if (old)
            QORB_LOG(QORB_LOG_INFO, "[SCAN] vm [%s] is not configured by agent.", c->vm_uuid);
    } else {
        QORB_LOG(QORB_LOG_INFO, "[SCAN] vm [%s] is configuring by agent.", c->vm_uuid);
    }

    // The array is zero-filled and bounded by MAX_AM_CONFIGS, which the next check enforces.
    scanctrl_am_config_info_t *infos[MAX_AM_CONFIGS] = {};
    scanctrl_am_vm_t *vm = NULL;
    if (c->n_am_config < 0 || c->n_am_config > MAX_AM_CONFIGS || (c->n_am_config > 0 && !c->am_config))
        goto error;
    for (int32_t i = 0; i < c->n_am_config; i++) {
        // The infos come back without a reference; infos added before a later failure stay listed
        // unreferenced until drop_unused_infos runs.
        infos[i] = scanctrl_am_config_add(m->m_pconfig_manager, c->am_config[i]);
        if (!infos[i]) {
            QORB_LOG(QORB_LOG_ERR, "[SCAN] %s", "qorb_am_config_t_add() ERROR.");
            goto error;
        }
    }
    vm = scanctrl_am_vm_new();
    if (!vm)
        goto error;
    // Exactly 48 bytes are copied and the last is forced to NUL, so the uuid is always terminated.
    memcpy(vm->vm_uuid, c->vm_uuid, SCANCTRL_VM_UUID_LEN);
    vm->vm_uuid[SCANCTRL_VM_UUID_LEN - 1] = '\0';
    vm->conf_from_agent = (uint32_t)c->conf_from_agent;
    // Deleting the half-filled record releases the slot references it already took.
    if (fill_vm(vm, c, infos) != 0) {
        scanctrl_am_vm_delete(vm);
        goto error;
    }
    {
        // For a known machine, the stored record takes its own references on the new slots, and
        // deleting the incoming record releases its copies, leaving one reference per slot.
        scanctrl_am_vm_t *kept = scanctrl_am_vm_add(m->m_pvm_manager, vm);
        if (kept != vm)
            scanctrl_am_vm_delete(vm);
    }
    // Infos that lost every slot in this assignment, and have no other holder, are dropped here.
    drop_unused_infos(m);
    // These settings are applied only after the assignment has succeeded.
    apply_process_chain_settings(c);
    return 0;
error:
    QORB_LOG(QORB_LOG_ERR, "[SCAN] %s", "ERROR scanctrl_qorb_module_handle_am_assignment_event()");
    return -1;
}

extern "C" int scanctrl_qorb_module_handle_delete_vm_config_event(sctrl_manager_t *m, qorb_event *ev)
{
    // The payload is the uuid text, matched case-insensitively over at most 48 bytes.
    const char *uuid = (const char *)ev->payload;
    if (!uuid) {
        QORB_LOG(QORB_LOG_ERR, "[SCAN] %s%s", "NULL == vm_uuid ", __func__);
        return 0;
    }
    if (!m->m_pvm_manager) {
        QORB_LOG(QORB_LOG_ERR, "[SCAN] %s%s", "NULL == sctrl_M->m_pvm_manager ", __func__);
        return 0;
    }
    scanctrl_am_vm_t *vm = find_vm(m->m_pvm_manager, uuid, SCANCTRL_VM_UUID_LEN);
    if (!vm) {
        QORB_LOG(QORB_LOG_ERR, "[SCAN] %s[%.48s]", "vm not found ", uuid);
        return 0;
    }
    QORB_LOG(QORB_LOG_DEBUG, "[SCAN] %s[%.48s]", "vm found, and delete", uuid);
    // The record is unlinked before deletion releases its slot references; this handler does not
    // call drop_unused_infos, so the infos it used remain listed.
    m->m_pvm_manager->list = g_list_remove(m->m_pvm_manager->list, vm);
    scanctrl_am_vm_delete(vm);
    return 0;
}
