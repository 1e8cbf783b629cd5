/* Per-machine cache configurations: the policy of each machine and kind,
 * and the id that ties cache keys to the configuration they were made under. */
#include "scancache.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <new>
#include <string_view>

#include "qorb_atomic.h"
#include "qorb_log.h"
#include "scancache_int.h"

/* Ordered by the key text; looked up with a key built on the stack. */
struct scancache_vmcfg_map : std::map<std::string, scancache_vmconfig_s *, std::less<>> {
    // Declared so that static destruction drops the map's own reference to each configuration; a
    // caller that still holds one keeps it alive.
    ~scancache_vmcfg_map();
};

// Guards g_vmcfgs and the swap of a slot; reference counts change atomically, so a put needs no
// lock.
static std::mutex g_vmcfg_mutex;
// Keys are the machine identifier followed by the kind's suffix; each value carries one reference
// owned by the map.
static scancache_vmcfg_map g_vmcfgs;

/* The "/%2d" suffix of the kind: "/ 0" .. "/ 3". */
static void scancache_vm_suffix(scancache_type_t type, char *suffix, size_t suffix_len)
{
    // Kinds 0 to 9 are written by hand; others go through snprintf, so type 12 gives "/12" and -1
    // gives "/-1".
    if (type >= 0 && type <= 9) {
        suffix[0] = '/';
        suffix[1] = ' ';
        suffix[2] = (char)('0' + type);
        suffix[3] = '\0';
    } else {
        snprintf(suffix, suffix_len, "/%2d", (int)type);
    }
}

static std::string scancache_vm_key(const char *vm_uuid, scancache_type_t type, char *suffix,
                                    size_t suffix_len)
{
    scancache_vm_suffix(type, suffix, suffix_len);
    // A NULL identifier counts as empty, so it and "" share one key.
    return std::string(vm_uuid != NULL ? vm_uuid : "") + suffix;
}

static void scancache_vmconfig_free(scancache_vmconfig_s *cfg)
{
    if (cfg == NULL)
        return;
    free(cfg->key);
    free(cfg);
}

static scancache_vmconfig_s *scancache_vmconfig_alloc(const std::string &key, unsigned policy,
                                                      unsigned tenant, const char *text)
{
    scancache_vmconfig_s *cfg = (scancache_vmconfig_s *)calloc(1, sizeof(*cfg));
    if (cfg == NULL)
        return NULL;
    cfg->key = strdup(key.c_str());
    // The id is the digest of policy, tenant and text, so the same three values give the same id
    // under any key.
    ScanCacheDigest digest;
    digest.AddU32(policy);
    digest.AddU32(tenant);
    digest.Add(text, strlen(text));
    if (cfg->key == NULL || !digest.Finish(cfg->id)) {
        scancache_vmconfig_free(cfg);
        return NULL;
    }
    // The caller gets this one reference; in scancache_vm_cfg_set it passes to the map.
    cfg->refcount = 1;
    cfg->policy = policy;
    cfg->tenant = tenant;
    return cfg;
}

extern "C" void scancache_vm_cfg_put(scancache_vmconfig_s *cfg)
{
    if (cfg == NULL)
        return;
    // Freed only when the decrement yields 0, by whoever drops the last reference: the map or a
    // caller of scancache_vm_cfg_get.
    if (qorb_atomic_decrement_32(&cfg->refcount) == 0)
        scancache_vmconfig_free(cfg);
}

scancache_vmcfg_map::~scancache_vmcfg_map()
{
    for (auto &entry : *this)
        scancache_vm_cfg_put(entry.second);
}

extern "C" void scancache_vm_cfg_set(const char *vm_uuid, scancache_type_t type, unsigned policy,
                                     unsigned tenant, const char *text)
{
    char suffix[16];
    if (text == NULL)
        text = "";
    std::string key;
    scancache_vmconfig_s *cfg = NULL;
    try {
        // Key and configuration are built before the lock is taken, so allocation and hashing hold
        // no other caller back.
        key = scancache_vm_key(vm_uuid, type, suffix, sizeof(suffix));
        cfg = scancache_vmconfig_alloc(key, policy, tenant, text);
    } catch (const std::bad_alloc &) {
        cfg = NULL;
    }
    if (cfg == NULL) {
        QORB_LOG(QORB_LOG_CRIT, "can't alloc vmconfig");
        return;
    }
    QORB_LOG(QORB_LOG_NOTICE, "set config for <%s> type %d policy=%d tenant=%d id=%s->%s\n",
             vm_uuid != NULL ? vm_uuid : "", (int)type, (int)policy, (int)tenant, suffix, text);
    scancache_vmconfig_s *old = NULL;
    {
        std::lock_guard<std::mutex> guard(g_vmcfg_mutex);
        try {
            // operator[] inserts an empty slot for a new key, so old is NULL then and the put
            // below does nothing.
            scancache_vmconfig_s *&slot = g_vmcfgs[key];
            old = slot;
            slot = cfg;
        } catch (const std::bad_alloc &) {
            QORB_LOG(QORB_LOG_CRIT, "can't alloc vmconfig");
            // When the slot could not be made, the new configuration is the one released and the
            // map stays as it was.
            old = cfg;
        }
    }
    // Released outside the lock; a reader that took the old configuration keeps it until its own
    // put.
    scancache_vm_cfg_put(old);
}

/* The lookup itself; the caller holds the map's mutex. */
static scancache_vmconfig_s *scancache_vm_cfg_get_(std::string_view key, const char *vm_uuid,
                                                   scancache_type_t type)
{
    // The transparent comparator compares the string_view with no std::string made.
    auto it = g_vmcfgs.find(key);
    if (it == g_vmcfgs.end())
        return NULL;
    QORB_LOG(QORB_LOG_INFO, "get config for <%s> type %d -> policy=%d", vm_uuid, (int)type,
             (int)it->second->policy);
    return it->second;
}

/* Keys of machine identifiers up to this long are built on the stack. */
#define SCANCACHE_VM_KEY_STACK 256

extern "C" scancache_vmconfig_s *scancache_vm_cfg_get(const char *vm_uuid, scancache_type_t type)
{
    char suffix[16];
    if (vm_uuid == NULL)
        vm_uuid = "";
    scancache_vm_suffix(type, suffix, sizeof(suffix));
    size_t uuid_len = strlen(vm_uuid), suffix_len = strlen(suffix);
    char stack[SCANCACHE_VM_KEY_STACK];
    char *key = stack;
    // The key needs no terminating NUL, so a length of exactly 256 still fits the stack buffer;
    // only a longer one is allocated, and its failure reads as a miss.
    if (uuid_len + suffix_len > sizeof(stack) &&
        (key = (char *)malloc(uuid_len + suffix_len)) == NULL)
        return NULL;
    memcpy(key, vm_uuid, uuid_len);
    memcpy(key + uuid_len, suffix, suffix_len);
    scancache_vmconfig_s *cfg;
    {
        std::lock_guard<std::mutex> guard(g_vmcfg_mutex);
        cfg = scancache_vm_cfg_get_(std::string_view(key, uuid_len + suffix_len), vm_uuid, type);
        // The count is raised before the lock is let go, so a concurrent set cannot free the
        // configuration first; the caller owes one scancache_vm_cfg_put.
        if (cfg != NULL)
            qorb_atomic_increment_32(&cfg->refcount);
    }
    if (key != stack)
        free(key);
    return cfg;
}
