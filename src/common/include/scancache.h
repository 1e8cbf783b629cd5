/* The scan-result cache: verdict blobs of scanned files, found again by the
 * file's identity under the machine's configuration and policy, in four
 * stores ("AM", "AM-S", "AM-RT", "IM"; kinds 0 and 1 share store 0) with
 * GreedyDual eviction and counters in the shared states file.
 *
 * Locks: the machine-configuration map, the policy map and each store have a
 * mutex of their own, never held together.  Configurations and policies are
 * reference-counted (atomically), so a caller keeps using one after leaving
 * its map's mutex. */
#ifndef SCANCACHE_H
#define SCANCACHE_H

#include <stdint.h>

#ifdef __cplusplus
#include <map>
#include <string>
#include <glib.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Plain int: callers may pass any value, and those above 3 are refused. */
typedef int scancache_type_t;
enum {
    SCANCACHE_TYPE_AM = 0,      /* on-demand */
    SCANCACHE_TYPE_AM_S = 1,    /* scheduled; served by store 0 */
    SCANCACHE_TYPE_AM_RT = 2,   /* real-time */
    SCANCACHE_TYPE_IM = 3
};

#define SCANCACHE_STORES 4
#define SCANCACHE_DEFAULT_CAPACITY 100000
#define SCANCACHE_KEY_LEN 32   /* SHA-256 */

/* One store's counters as the states file holds them: nine 32-bit ints. */
typedef struct scancache_stats {
    int32_t max;
    int32_t size;
    int32_t add;
    int32_t expire;
    int32_t evict;
    int32_t collision;
    int32_t query;
    int32_t hit;
    int32_t miss;
} scancache_stats;

/* The attributes of a file that make up its identity. */
typedef struct _qorb_file_attr_basic {
    uint64_t ctime;
    uint64_t mtime;
    uint64_t size;
    uint64_t usn;   /* update sequence number; counts when the policy says so */
} _qorb_file_attr_basic;

typedef struct scancache_config_s {
    int32_t im;
    int32_t am;
    int32_t am_rt;
} scancache_config_s;

typedef struct scancache_time_s {
    uint32_t sec;
    uint32_t usec;
} scancache_time_s;

typedef struct scancache_vmconfig_s {
    int32_t refcount;                       /* changed only atomically */
    char *key;                              /* "<machine>/ <kind>" */
    uint32_t policy;
    unsigned char id[SCANCACHE_KEY_LEN];    /* SHA-256(policy, tenant, text) */
    uint32_t tenant;
} scancache_vmconfig_s;

typedef struct scancache_policy_s scancache_policy_s;

/* Configuration, from the command handler. */
void scancache_vm_cfg_set(const char *vm_uuid, scancache_type_t type, unsigned policy,
                          unsigned tenant, const char *text);
scancache_vmconfig_s *scancache_vm_cfg_get(const char *vm_uuid, scancache_type_t type);
void scancache_vm_cfg_put(scancache_vmconfig_s *cfg);

void scancache_policy_set(unsigned tenant, unsigned policy, unsigned expiry, int use_usn,
                          const char *includes, const char *excludes);
scancache_policy_s *scancache_policy_get(unsigned tenant, unsigned policy);
void scancache_policy_put(scancache_policy_s *policy);
int scancache_policy_match(scancache_policy_s *policy, const char *file_name);
void internal_scancache_policy_reset_for_test(void);

void scancache_cfg(const scancache_config_s *cfg);
/* Attaches a statistics block to store type (0..3) and writes its capacity
 * into max; a NULL block detaches, so a block about to be unmapped is no
 * longer written. */
void scancache_cfgstats(scancache_type_t type, scancache_stats *block);

/* Use, by the scan drivers.  A hit (1) hands out a copy of the stored blob,
 * made with malloc while the store was locked; the caller frees it. */
int scancache_get(const char *vm_uuid, scancache_type_t type, const char *file_name,
                  _qorb_file_attr_basic *attr, void *extra, unsigned extra_size,
                  void **blob_out, unsigned *blob_size_out);
/* Takes ownership of blob (freed with free) in every case. */
void scancache_add(const char *vm_uuid, scancache_type_t type, const char *file_name,
                   unsigned cost, _qorb_file_attr_basic *attr, void *extra,
                   unsigned extra_size, void *blob, unsigned blob_size);

scancache_time_s scancache_stamp(void);
unsigned scancache_cost(const scancache_time_s *start, scancache_time_s *end);

void scancache_flush(scancache_type_t type);
void scancache_flush_all(void);

/* Test seam: the cache's clock in seconds; 0 returns to the real clock. */
void internal_scancache_set_time_for_test(uint32_t now);

#ifdef __cplusplus
}

/* A caching policy: which file names may be cached and for how long. */
struct scancache_policy_s {
    scancache_policy_s() : refcount(1), tenant(0), policy(0), expiry(0), use_usn(0) {}
    virtual ~scancache_policy_s() {}
    virtual bool match(const char *file_name) = 0;

    int32_t refcount;        /* changed only atomically */
    uint32_t tenant;
    uint32_t policy;
    std::string includes;    /* comma-separated patterns, as received */
    std::string excludes;
    uint32_t expiry;         /* seconds */
    unsigned use_usn : 1;
};

/* Pattern lists compiled as lower-case GLib globs, keyed by their text. */
class PolicyWrapper : public scancache_policy_s {
public:
    PolicyWrapper(unsigned tenant, unsigned policy, unsigned expiry, int use_usn,
                  const char *includes, const char *excludes);
    ~PolicyWrapper() override;
    bool match(const char *file_name) override;

private:
    PolicyWrapper(const PolicyWrapper &) = delete;
    PolicyWrapper &operator=(const PolicyWrapper &) = delete;
    static bool Compile(const char *list, std::map<std::string, GPatternSpec *> &out);
    std::map<std::string, GPatternSpec *> m_includes;
    std::map<std::string, GPatternSpec *> m_excludes;
    bool m_patterns_lost = false;   /* a pattern could not be compiled: nothing matches */
};

struct PolicyKey {
    uint32_t tenant;
    uint32_t policy;
    bool operator<(const PolicyKey &o) const
    {
        return tenant != o.tenant ? tenant < o.tenant : policy < o.policy;
    }
};
#endif

#endif /* SCANCACHE_H */
