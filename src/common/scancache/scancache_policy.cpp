/* Caching policies: file-name patterns, expiry and the USN switch per
 * (tenant, policy), shared by reference count. */
#include "scancache.h"

#include <string.h>

#include <mutex>
#include <new>

#include "qorb_atomic.h"
#include "qorb_log.h"

/* The map drops its references at exit, so that nothing is left behind. */
struct scancache_policy_map : std::map<PolicyKey, scancache_policy_s *> {
    ~scancache_policy_map();
};

// Guards g_policies only; a policy taken out of it lives on by its reference count.
static std::mutex g_policy_mutex;
// Holds one reference to each non-NULL policy, keyed by (tenant, policy). An entry may be NULL
// after a failed set.
static scancache_policy_map g_policies;

/* The lower-case form of a UTF-8 text (g_free), NULL when it is not UTF-8. */
static gchar *scancache_lower(const char *text)
{
    // A NULL text or one that is not valid UTF-8 gives NULL. Otherwise the result is a freshly
    // allocated lower-case copy.
    if (text == NULL || !g_utf8_validate(text, -1, NULL))
        return NULL;
    return g_utf8_strdown(text, -1);
}

/* False when an item of the list could not be compiled (it was left
 * out). */
bool PolicyWrapper::Compile(const char *list, std::map<std::string, GPatternSpec *> &out)
{
    // A NULL list adds no patterns and loses none.
    if (list == NULL)
        return true;
    bool all = true;
    // Items are comma-separated; the empty ones that "a,,b" or a trailing comma yield are skipped.
    gchar **items = g_strsplit(list, ",", -1);
    for (gchar **item = items; *item != NULL; item++) {
        if (**item == '\0')
            continue;
        gchar *lower = scancache_lower(*item);
        if (lower == NULL) {
            QORB_LOG(QORB_LOG_CRIT, "Can't convert utf8 string to lower cases.");
            all = false;
            continue;
        }
        // Keyed by the lower-cased text, so "*.EXE,*.exe" compiles one pattern.
        if (out.count(lower) == 0) {
            GPatternSpec *spec = g_pattern_spec_new(lower);
            if (spec == NULL) {
                QORB_LOG(QORB_LOG_CRIT, "Can't allocate pattern spec.");
                all = false;
            } else {
                // The map key is built as a std::string copy, so freeing lower just below is fine.
                out[lower] = spec;
            }
        }
        g_free(lower);
    }
    g_strfreev(items);
    return all;
}

PolicyWrapper::PolicyWrapper(unsigned tenant_id, unsigned policy_id, unsigned expiry_s,
                             int usn, const char *include_list, const char *exclude_list)
{
    tenant = tenant_id;
    policy = policy_id;
    expiry = expiry_s;
    use_usn = usn != 0;
    // NULL lists are kept as empty texts, which the match log prints.
    includes = include_list != NULL ? include_list : "";
    excludes = exclude_list != NULL ? exclude_list : "";
    /* A pattern left out would let names be cached that the policy keeps
     * out: an exclusion lost caches what it names, an inclusion lost (the
     * only one) caches every name. */
    bool includes_read = Compile(include_list, m_includes);
    bool excludes_read = Compile(exclude_list, m_excludes);
    m_patterns_lost = !includes_read || !excludes_read;
    if (m_patterns_lost)
        QORB_LOG(QORB_LOG_ERR, "policy tenant=%u policy=%u: an %s could not be read, nothing is cached", tenant_id,
                 policy_id, excludes_read ? "inclusion" : "exclusion");
}

PolicyWrapper::~PolicyWrapper()
{
    for (auto &entry : m_includes)
        g_pattern_spec_free(entry.second);
    for (auto &entry : m_excludes)
        g_pattern_spec_free(entry.second);
}

// Returns the text of the first pattern, in the map's key order, that matches name, or NULL. The
// pointer lives as long as the map entry.
static const char *scancache_first_match(const std::map<std::string, GPatternSpec *> &patterns,
                                         const gchar *name)
{
    for (const auto &entry : patterns)
        if (g_pattern_spec_match_string(entry.second, name))
            return entry.first.c_str();
    return NULL;
}

// Returns false on a lost pattern or a non-UTF-8 name, and true when no patterns are set.
// Otherwise an inclusion must match, if any are set, and then no exclusion may match. For example,
// includes "*.exe" and excludes "setup*" give false for "Setup.exe": it is included, then excluded
// after lower-casing.
bool PolicyWrapper::match(const char *file_name)
{
    if (m_patterns_lost)
        return false;
    if (m_includes.empty() && m_excludes.empty())
        return true;
    /* The patterns match UTF-8 text: a name of other bytes cannot be told
     * apart from those they include or exclude, and is not cached. */
    gchar *name = scancache_lower(file_name);
    if (name == NULL) {
        QORB_LOG(QORB_LOG_DEBUG, "filename %s is not UTF-8: not cached under a policy with patterns", file_name);
        return false;
    }
    // With no inclusions every name starts out included, so only exclusions can reject it.
    bool included = true;
    if (!m_includes.empty()) {
        const char *item = scancache_first_match(m_includes, name);
        included = item != NULL;
        if (included)
            QORB_LOG(QORB_LOG_DEBUG, "filename %s matches inclusion item %s", file_name, item);
    }
    if (included) {
        const char *item = scancache_first_match(m_excludes, name);
        if (item != NULL) {
            QORB_LOG(QORB_LOG_DEBUG, "filename %s matches exclusion item %s", file_name, item);
            included = false;
        }
    }
    g_free(name);
    return included;
}

// Drops one reference; the call that brings the count to zero deletes the policy. NULL is ignored.
extern "C" void scancache_policy_put(scancache_policy_s *policy)
{
    if (policy == NULL)
        return;
    if (qorb_atomic_decrement_32(&policy->refcount) == 0)
        delete policy;
}

// Runs at static destruction: each entry's reference is dropped, and NULL entries are ignored by
// the put.
scancache_policy_map::~scancache_policy_map()
{
    for (auto &entry : *this)
        scancache_policy_put(entry.second);
}

// The new policy is built outside the lock, swapped into the map under it, and the old one
// released after it. Holders of the old policy keep using it until their own put. A failed
// construction stores NULL, so get then finds nothing for that key.
extern "C" void scancache_policy_set(unsigned tenant, unsigned policy, unsigned expiry,
                                     int use_usn, const char *includes, const char *excludes)
{
    QORB_LOG(QORB_LOG_NOTICE,
             "policy set tenant=%d policy=%d expiry=%d use_usn=%d includes=%s excludes=%s",
             (int)tenant, (int)policy, (int)expiry, use_usn, includes ? includes : "",
             excludes ? excludes : "");
    scancache_policy_s *fresh = NULL;
    try {
        fresh = new PolicyWrapper(tenant, policy, expiry, use_usn, includes, excludes);
    } catch (...) {
        fresh = NULL;
    }
    if (fresh == NULL)
        QORB_LOG(QORB_LOG_CRIT, "Can't create PolicyWrapper object");
    scancache_policy_s *old = NULL;
    {
        std::lock_guard<std::mutex> guard(g_policy_mutex);
        try {
            // operator[] may allocate a map node; when that throws, the map is left as it was.
            scancache_policy_s *&slot = g_policies[PolicyKey{tenant, policy}];
            old = slot;
            slot = fresh;
        } catch (const std::bad_alloc &) {
            QORB_LOG(QORB_LOG_CRIT, "Can't create PolicyWrapper object");
            // The put below then releases the new, never-stored policy instead of the old one.
            old = fresh;   /* no slot: nothing changes */
        }
    }
    scancache_policy_put(old);
}

// The increment happens under the mutex, so a concurrent set cannot release the policy between the
// find and the increment. Each non-NULL result needs one scancache_policy_put.
extern "C" scancache_policy_s *scancache_policy_get(unsigned tenant, unsigned policy)
{
    scancache_policy_s *found = NULL;
    {
        std::lock_guard<std::mutex> guard(g_policy_mutex);
        auto it = g_policies.find(PolicyKey{tenant, policy});
        if (it != g_policies.end() && it->second != NULL) {
            found = it->second;
            qorb_atomic_increment_32(&found->refcount);
        }
    }
    QORB_LOG(QORB_LOG_DEBUG, "get policy tenant_id=%d policy_id=%d -> %s", (int)tenant,
             (int)policy, found != NULL ? "ok" : "none");
    return found;
}

extern "C" int scancache_policy_match(scancache_policy_s *policy, const char *file_name)
{
    // Either argument NULL counts as no match.
    if (policy == NULL || file_name == NULL)
        return 0;
    QORB_LOG(QORB_LOG_DEBUG, "check %s against policy includes %s excludes %s", file_name,
             policy->includes.c_str(), policy->excludes.c_str());
    return policy->match(file_name) ? 1 : 0;
}

// The swap empties the map under the lock. The puts, and any deletes they cause, run after the
// lock is released.
extern "C" void internal_scancache_policy_reset_for_test(void)
{
    std::map<PolicyKey, scancache_policy_s *> old;
    {
        std::lock_guard<std::mutex> guard(g_policy_mutex);
        old.swap(g_policies);
    }
    for (auto &entry : old)
        scancache_policy_put(entry.second);
}
