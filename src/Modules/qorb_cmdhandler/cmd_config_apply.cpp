/* Making configuration take effect: the global and machine documents to
 * the event dispatcher and the modules that take parts of them, machine
 * removal, and the per-machine notification queues. */
#include "cmd_config_apply.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <mutex>

#include "cmd_config_text.h"
#include "cmd_event_send.h"
#include "cmd_global_convert.h"
#include "cmd_ops.h"
#include "cmd_tavrin_list.h"
#include "cmd_vm_convert.h"
#include "cmd_watchdog.h"
#include "qorb_agent_version.h"
#include "qorb_ctx.h"
#include "qorb_file.h"
#include "qorb_healthcheck.h"
#include "qorb_log.h"
#include "qorb_prefix.h"
#include "qorb_global_config.h"

/* Serialises the conversions and the hand-over of configurations; the
 * conversion of a global document writes the list files and the CPU label
 * under it too. */
static std::mutex config_mutex;
/* Cloud-scan flag of the last global configuration applied; -1 none yet. */
static int prev_nebu_enable = -1;

/* Notes wait here until the plugin's next report takes them; a plugin that
 * never asks must not grow the worker without end, so each machine keeps
 * at most CMD_NOTIFY_MAX notes and CMD_NOTIFY_MACHINE_BYTES, and all of
 * them together CMD_NOTIFY_TOTAL_BYTES for CMD_NOTIFY_MACHINES machines. */
#define CMD_NOTIFY_MAX 100
#define CMD_NOTIFY_MACHINE_BYTES (1u << 20)
#define CMD_NOTIFY_TOTAL_BYTES (16u << 20)
#define CMD_NOTIFY_MACHINES 1024
struct cmd_notify_queue {
    std::list<std::string> notes;
    size_t bytes = 0;
};
static std::mutex notify_mutex;
static std::map<std::string, cmd_notify_queue> notify_map;
static size_t notify_bytes;   /* of every queue; under notify_mutex */

/* Active-content machine settings (payload of the SAP machine event). */
struct cmd_sap_vm_config {
    uint8_t flags;
    int32_t max_file_hash_mb;
    int32_t rule_exclusion_enabled;
    char *rule_exclusion;
};

static void cmd_sap_vm_config_free(void *p)
{
    cmd_sap_vm_config *c = (cmd_sap_vm_config *)p;
    if (c != NULL)
        free(c->rule_exclusion);
    free(c);
}

static void cmd_log_send(const char *step, int rc)
{
    if (rc != 0)
        QORB_LOG(QORB_LOG_CRIT, "cmd_handler - %s() failed: %d", step, rc);
}

/* The agent version file holds the full version text and its NUL.  The
 * text the document sets (or the one held, when it sets none that takes)
 * is written to a synced temporary beside the file before the document is
 * stored, so that a file that cannot be written refuses the command while
 * nothing is applied.  *writer stays NULL when the file holds the text
 * already; *changed says whether it did not. */
static int cmd_agent_version_prepare(const qorb_global_config *g, qorb_file_writer **writer, bool *changed)
{
    *writer = NULL;
    *changed = false;
    std::string version;
    uint32_t a, b, c, d;
    if (g->agent_version != NULL && AgentVersion::TearDownVersionString(g->agent_version, a, b, c, d))
        version = g->agent_version;
    else
        AgentVersion::GetInstance()->GetAgentFullVersionString(version);
    std::string path = QORBPrefix::GetInstance()->GetAgentVersionFilePath();
    /* The same when the file holds exactly what would be written: the
     * whole text of the longest version the start reads, and its NUL.  It
     * is read as the start reads it: a FIFO in its place would hold the
     * command, and what is not a regular file is not replaced either. */
    char stored[AGENT_VERSION_FILE_MAX + 2];
    FILE *fp = qorb_file_open_regular(path.c_str());
    int err = fp == NULL && errno != ENOENT ? errno : 0;
    if (fp != NULL) {
        size_t n = fread(stored, 1, sizeof(stored), fp);
        fclose(fp);
        if (n == version.size() + 1 && memcmp(stored, version.c_str(), n) == 0)
            return 0;
    }
    *changed = true;
    if (err == 0)
        err = qorb_file_writer_open(path.c_str(), writer);
    if (err == ENOENT) {
        /* No folder to hold it (the working folder of a daemon always
         * is): said, and the document applied, as before. */
        QORB_LOG(QORB_LOG_ERR, "cmd_handler - agent version file %s not written: %s", path.c_str(),
                 strerror(err));
        return 0;
    }
    if (err == 0) {
        qorb_file_writer_write(*writer, version.c_str(), version.size() + 1);
        err = qorb_file_writer_sync(*writer);
    }
    if (err != 0) {
        qorb_file_writer_abort(*writer);
        *writer = NULL;
        QORB_LOG(QORB_LOG_ERR, "cmd_handler - writing agent version file %s failed: %s: nothing applied",
                 path.c_str(), strerror(err));
    }
    return err;
}

/* Puts the prepared version file in place.  The document is stored and
 * applied by now, so a failure here is only said: the next start reads
 * the version the file held. */
static void cmd_agent_version_commit(qorb_file_writer *writer)
{
    if (writer == NULL)
        return;
    std::string path = QORBPrefix::GetInstance()->GetAgentVersionFilePath();
    int err = qorb_file_writer_commit(writer);
    if (err != 0)
        QORB_LOG(QORB_LOG_ERR,
                 "cmd_handler - writing agent version file %s failed: %s: the configuration is stored and "
                 "applied, the next start reads the earlier version",
                 path.c_str(), strerror(err));
}

/* A new thread-pool mode restarts the worker, which takes it and the
 * stored configuration at its start: nothing else is applied now. */
static bool cmd_thread_pool_mode_change(const qorb_global_config *g)
{
    if (!qorb_thread_pool_mode_changed(g->thread_pool_mode))
        return false;
    QORB_LOG(QORB_LOG_CRIT, "cmd_handler - Thread pool mode changed from %u to %u",
             (unsigned)qorb_thread_pool_mode, (unsigned)g->thread_pool_mode);
    qorb_event *ev = cmd_event_new(QORB_MODULE_CMDHANDLER, QORB_MODULE_MAIN,
                                   QORB_EVENT_MAIN_CHANGE_THREAD_POOL_MODE, NULL, 0, NULL);
    if (ev == NULL) {
        QORB_LOG(QORB_LOG_ERR, "cmd_handler - create event for thread pool mode change failed");
        return true;
    }
    cmd_event_send(ev, false);
    QORB_LOG(QORB_LOG_CRIT, "cmd_handler - send event for thread pool mode change successfully");
    return true;
}

static void cmd_notify_num_workers(int32_t workers)
{
    if (workers == 0) {
        QORB_LOG(QORB_LOG_INFO, "cmd_handler - %s() num_worker is zero. SKIP!", "notify_num_workers");
        return;
    }
    int32_t *n = (int32_t *)malloc(sizeof(int32_t));
    if (n == NULL)
        return cmd_log_send("notify_num_workers", -1);
    *n = workers;
    qorb_event *ev = cmd_event_new(QORB_MODULE_CMDHANDLER, QORB_MODULE_ODSCAN,
                                   QORB_EVENT_ODSCAN_SET_NUM_WORKERS, n, sizeof(*n), NULL);
    cmd_log_send("notify_num_workers", ev == NULL ? -1 : cmd_event_send(ev, true));
}

static void cmd_notify_global_config(qorb_global_config *g)
{
    qorb_event *ev = cmd_event_new(QORB_MODULE_CMDHANDLER, QORB_MODULE_DISPATCHER,
                                   QORB_EVENT_DISPATCHER_GLOBAL_CONFIG, g, sizeof(*g),
                                   (qorb_release_fn)qorb_event_free_global_config);
    cmd_log_send("notify_and_free_global_config", ev == NULL ? -1 : cmd_event_send(ev, true));
}

static void cmd_notify_skip_ods(const ZvaPluginAm::CAmGlobalConfig &config)
{
    const ZvaPluginAm::CAmScanOptionSetting &o = config.m_scanOptionSetting;
    char *text = NULL;
    if (o.AttributeWasParsed(&o.m_skipFileSystemTypeListForOnDemandScan)) {
        std::string s = config_text_to_multibyte(o.m_skipFileSystemTypeListForOnDemandScan);
        if (!s.empty() && s[0] == ':')
            s.clear();
        QORB_LOG(QORB_LOG_DEBUG, "SkipODSFileSystemType is '%s'", s.c_str());
        text = strdup(s.c_str());
    } else {
        QORB_LOG(QORB_LOG_DEBUG, "No SkipODSFileSystemType attribute");
    }
    qorb_event *ev = cmd_event_new(QORB_MODULE_CMDHANDLER, QORB_MODULE_RTSCAN,
                                   QORB_EVENT_RTSCAN_SKIP_ODS_FILE_SYSTEM, text,
                                   text != NULL ? strlen(text) + 1 : 0, NULL);
    cmd_log_send("notify_skip_ODS_file_system", ev == NULL ? -1 : cmd_event_send(ev, true));
}

int am_set_global_config(ZvaPluginAm::CAmGlobalConfig &config, int *update_flag, int from_command,
                         const cmd_config_store &store)
{
    if (!should_execute_ipc_command(__func__))
        return -1;
    std::unique_lock<std::mutex> lock(config_mutex);
    qorb_global_config *g = convert_global_record(config, from_command);
    if (g == NULL)
        return -1;
    /* A version that cannot take effect is refused before the document is
     * stored; one stored before is passed over at the reload, as it was,
     * and so is an empty one. */
    uint32_t va, vb, vc, vd;
    if (from_command && g->agent_version != NULL && *g->agent_version != '\0' &&
        !AgentVersion::TearDownVersionString(g->agent_version, va, vb, vc, vd)) {
        QORB_LOG(QORB_LOG_ERR, "cmd_handler - global configuration refused: agent version \"%s\" is not a version",
                 g->agent_version);
        qorb_event_free_global_config(g);
        return -1;
    }
    /* The list files are written first and put in place with the stored
     * document: a disk with room for one but not the other leaves both as
     * they were. */
    bool first_stored = store && !zvam_global_config_stored();
    /* A command's version goes to the version file unless a new
     * thread-pool mode restarts the worker first; a reload keeps it. */
    qorb_file_writer *version_file = NULL;
    bool version_changed = false;
    if (update_flag != NULL && !qorb_thread_pool_mode_changed(g->thread_pool_mode) &&
        cmd_agent_version_prepare(g, &version_file, &version_changed) != 0) {
        qorb_event_free_global_config(g);
        return -1;
    }
    tavrin_lists_update lists;
    if (tavrin_lists_prepare(config.m_suspiciousObjects, &lists) != 0) {
        QORB_LOG(QORB_LOG_ERR, "cmd_handler - %s() failed: the suspicious-object lists could not be written",
                 __func__);
        qorb_file_writer_abort(version_file);
        qorb_event_free_global_config(g);
        return -1;
    }
    /* Kept before anything takes effect: what cannot be stored is not
     * applied either, so a restart finds the configuration that ran. */
    if (store && store() != 0) {
        tavrin_lists_abort(&lists);
        qorb_file_writer_abort(version_file);
        qorb_event_free_global_config(g);
        return -1;
    }
    int list_changed = 0;
    tavrin_lists_commit(&lists, list_changed);
    apply_global_limits(config);
    if (cmd_thread_pool_mode_change(g)) {
        qorb_file_writer_abort(version_file);
        qorb_event_free_global_config(g);
        return 0;
    }
    if (g->agent_version != NULL)
        AgentVersion::GetInstance()->SetAgentVersion(g->agent_version);
    cmd_agent_version_commit(version_file);
    if (update_flag != NULL && (version_changed || g->nebu_enable != prev_nebu_enable))
        *update_flag = 1;
    prev_nebu_enable = g->nebu_enable;
    if (list_changed)
        am_update_pattern();
    std::vector<std::string> features;
    get_active_features(config.m_features, features);
    cmd_react_to_active_features(features);
    cmd_notify_num_workers(g->max_concurrent_scans);
    cmd_notify_global_config(g);
    cmd_notify_skip_ods(config);
    lock.unlock();
    /* Scan control starts its first engine generation with the first
     * global configuration and drops machine configurations until then:
     * the machines stored before the first global configuration are
     * handed on again now, so that no restart is needed. */
    if (first_stored)
        zvam_reapply_machines();
    DoHealthCheck();
    QORB_LOG(QORB_LOG_CRIT, "cmd_handler - %s()", __func__);
    return 0;
}

static void cmd_notify_sap_config(const ZvaPluginAm::CAmVmConfig &config)
{
    cmd_sap_vm_config *c = (cmd_sap_vm_config *)calloc(1, sizeof(*c));
    if (c == NULL) {
        QORB_LOG(QORB_LOG_CRIT, "cmd_handler - %s() No enough memory", "notify_sap_config");
        return;
    }
    const ZvaPluginAm::CAmFileHashSetting &h = config.m_fileHashSetting;
    c->flags = (uint8_t)((h.m_fileHashCalculationEnabled ? 1 : 0) | (h.m_fileHashTypeMD5Enabled ? 2 : 0) |
                         (h.m_fileHashTypeSHA1Enabled ? 4 : 0) | (h.m_fileHashTypeSHA256Enabled ? 8 : 0));
    c->max_file_hash_mb = h.m_maxFileHashFileSizeMB;
    c->rule_exclusion_enabled = config.m_urvoRuleSetting.m_ruleExclusionEnabled ? 1 : 0;
    c->rule_exclusion = config_text_dup(config.m_urvoRuleSetting.m_ruleExclusion);
    if (c->rule_exclusion == NULL) {
        QORB_LOG(QORB_LOG_CRIT, "cmd_handler - %s() No enough memory", "notify_sap_config");
        cmd_sap_vm_config_free(c);
        return;
    }
    qorb_event *ev = cmd_event_new(QORB_MODULE_CMDHANDLER, QORB_MODULE_SAP, QORB_EVENT_SAP_SET_VM_CONFIG,
                                   c, sizeof(*c), cmd_sap_vm_config_free);
    if (ev == NULL) {
        QORB_LOG(QORB_LOG_CRIT, "cmd_handler - %s() qorb_event_alloc() failed", "notify_sap_config");
        return;
    }
    cmd_log_send("notify_sap_config", cmd_event_send(ev, true));
}

int am_set_vm_config(const ZvAm_VmId &vm_id, ZvaPluginAm::CAmVmConfig &config, int from_command,
                     const cmd_config_store &store)
{
    if (!should_execute_ipc_command(__func__))
        return -1;
    qorb_log_set_uuid(vm_id);
    qorb_vm_config *v = convert_vm_record(vm_id, config, from_command);
    if (v == NULL)
        return -1;
    {
        std::lock_guard<std::mutex> lock(config_mutex);
        /* The event owns the record from here, also when it cannot be
         * made; made before the store, so that a stored document is never
         * one that could not be handed on. */
        qorb_event *ev = cmd_event_new(QORB_MODULE_CMDHANDLER, QORB_MODULE_DISPATCHER,
                                       QORB_EVENT_DISPATCHER_VM_CONFIG, v, sizeof(*v),
                                       (qorb_release_fn)qorb_event_free_vm_config);
        if (ev == NULL)
            return -1;
        /* Stored and applied in the same order as other commands. */
        if (store && store() != 0) {
            qorb_event_release(ev);
            return -1;
        }
        apply_vm_cache_keys(v->vm_uuid, config);
        cmd_notify_sap_config(config);
        cmd_event_send(ev, true);
    }
    DoHealthCheck();
    QORB_LOG(QORB_LOG_INFO, "cmd_handler - %s('%s')", __func__, vm_id);
    return 0;
}

int am_delete_vm(const ZvAm_VmId &vm_id)
{
    if (!should_execute_ipc_command(__func__))
        return -1;
    if (!cmd_module_ready(__func__, QORB_MODULE_DISPATCHER))
        return -1;
    {
        std::lock_guard<std::mutex> lock(notify_mutex);
        auto it = notify_map.find(vm_id);
        if (it != notify_map.end()) {
            notify_bytes -= it->second.bytes;
            notify_map.erase(it);
        }
    }
    qorb_log_set_uuid(vm_id);
    QORB_LOG(QORB_LOG_NOTICE, "cmd_handler - %s(%s) doing", __func__, vm_id);
    char *copy = cmd_text_copy(vm_id);
    qorb_event *ev = copy == NULL ? NULL
                                  : cmd_event_new(QORB_MODULE_MAIN, QORB_MODULE_DISPATCHER,
                                                  QORB_EVENT_DISPATCHER_DELETE_VM, copy, strlen(copy) + 1, NULL);
    int rc = -1;
    if (ev != NULL) {
        /* The stored document is set aside first, under the lock a reload
         * applies under: a reload either applied the machine before (and
         * the delete follows it) or finds the document gone or newer.  It
         * is removed once the dispatcher deleted the machine, and put back
         * when it refused: the answer -1 leaves the machine as it was,
         * stored and running, and a retry finds it so. */
        std::lock_guard<std::mutex> lock(config_mutex);
        if (zvam_set_aside_vm_config(vm_id) != 0) {
            qorb_event_release(ev);
        } else {
            rc = cmd_event_send_answered(__func__, ev);
            zvam_end_aside_vm_config(vm_id, rc == 0);
        }
    }
    if (rc != 0) {
        QORB_LOG(QORB_LOG_NOTICE, "cmd_handler - %s(%s) failed: %d", __func__, vm_id, rc);
        return -1;   /* the dispatcher's own code is no answer of the command */
    }
    QORB_LOG(QORB_LOG_NOTICE, "cmd_handler - %s(%s) done", __func__, vm_id);
    return 0;
}

/* Drops the machine's oldest note. */
static void cmd_notify_pop(cmd_notify_queue &queue)
{
    queue.bytes -= queue.notes.front().size();
    notify_bytes -= queue.notes.front().size();
    queue.notes.pop_front();
}

int am_notify(const ZvAm_VmId &vm_id, const char *text, int length)
{
    if (!should_execute_ipc_command(__func__))
        return -1;
    size_t size = text != NULL && length > 0 ? (size_t)length : 0;
    if (size > CMD_NOTIFY_MACHINE_BYTES) {
        QORB_LOG(QORB_LOG_ERR, "vm[%s] notification of %zu bytes refused: at most %u kept per machine", vm_id,
                 size, CMD_NOTIFY_MACHINE_BYTES);
        return -1;
    }
    std::string note(size > 0 ? std::string(text, size) : std::string());
    std::lock_guard<std::mutex> lock(notify_mutex);
    auto it = notify_map.find(vm_id);
    if (it == notify_map.end() && notify_map.size() >= CMD_NOTIFY_MACHINES) {
        QORB_LOG(QORB_LOG_ERR, "vm[%s] notification refused: notes of %u machines are waiting already", vm_id,
                 CMD_NOTIFY_MACHINES);
        return -1;
    }
    cmd_notify_queue &queue = it != notify_map.end() ? it->second : notify_map[vm_id];
    int before = (int)queue.notes.size();
    bool duplicate = false;
    for (const std::string &q : queue.notes)
        if (q == note)
            duplicate = true;
    if (!duplicate) {
        /* Room is made from this machine's own oldest notes; what the
         * other machines keep is not taken from them. */
        size_t others = notify_bytes - queue.bytes;
        if (others + size > CMD_NOTIFY_TOTAL_BYTES) {
            QORB_LOG(QORB_LOG_ERR, "vm[%s] notification of %zu bytes refused: %zu bytes of notes are waiting",
                     vm_id, size, notify_bytes);
            if (queue.notes.empty())
                notify_map.erase(vm_id);
            return -1;
        }
        while (!queue.notes.empty() &&
               (queue.notes.size() >= CMD_NOTIFY_MAX || queue.bytes + size > CMD_NOTIFY_MACHINE_BYTES))
            cmd_notify_pop(queue);
        queue.notes.push_back(std::move(note));
        queue.bytes += size;
        notify_bytes += size;
    }
    QORB_LOG(QORB_LOG_INFO, "vm[%s] notifications before:%d after:%d duplicate:%d", vm_id, before,
             (int)queue.notes.size(), duplicate ? 1 : 0);
    return 0;
}

int zvam_get_notifications(const char *vm_id, std::list<std::string> *out)
{
    if (!should_execute_ipc_command(__func__))
        return -1;
    std::lock_guard<std::mutex> lock(notify_mutex);
    auto it = notify_map.find(vm_id != NULL ? vm_id : "");
    if (it == notify_map.end())
        return 0;
    out->splice(out->begin(), it->second.notes);
    notify_bytes -= it->second.bytes;
    notify_map.erase(it);
    return 0;
}
