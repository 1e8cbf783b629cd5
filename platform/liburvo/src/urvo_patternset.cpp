/* Pattern sets and the pattern calls: loading families, sharing them between
 * handles, custom suspicious-object lists and pattern properties. */
#include <string.h>

#include "urvo_internal.h"

namespace urvo {

// Builds an immutable set from the given families, so the set's fields are filled here and never
// changed afterwards. Patterns are flattened in family order, and pattern_family is kept parallel
// to patterns, so a matcher index i names both patterns[i] and its owning family. With families of
// 3 and 2 patterns, indices 0–2 belong to the first family and 3–4 to the second. The stored
// pointers point into Family objects, which stay alive through the shared_ptrs held in
// set->families. On a matcher build error it returns null and leaves the code in rc.
std::shared_ptr<const PatternSet> make_pattern_set(std::vector<std::shared_ptr<const Family>> families,
                                                   const std::vector<ListEntry> *lists, int &rc)
{
    auto set = std::make_shared<PatternSet>();
    set->families = std::move(families);
    for (const auto &fam : set->families) {
        set->signature_count += fam->sigs.size();
        for (const auto &p : fam->patterns) {
            set->patterns.push_back(&p);
            set->pattern_family.push_back(fam.get());
        }
        for (const auto &h : fam->hashes)
            set->hashes.push_back({fam.get(), &h});
    }
    // With no lists given, all three list slots stay empty.
    if (lists)
        for (int i = 0; i < 3; i++)
            set->lists[i] = lists[i];
    // The matcher is built over the flattened vector, so the hit indices it reports later are
    // positions in set->patterns.
    rc = set->matcher.build(set->patterns);
    if (rc != 0)
        return nullptr;
    return set;
}

// The set is built once, on the first call, by a function-local static, and holds only the builtin
// family and no lists. rc is dropped, so a failed build leaves this returning null for the life of
// the process.
std::shared_ptr<const PatternSet> initial_pattern_set()
{
    static std::shared_ptr<const PatternSet> set = [] {
        int rc;
        return make_pattern_set({builtin_family()}, nullptr, rc);
    }();
    return set;
}

// Linear search by base name that returns the first match, or null. Sets rebuilt by
// KXReadVirusPattern hold at most one family per base, because that call drops the old family with
// the same base.
static const Family *family_of(const PatternSet &set, const char *base)
{
    for (const auto &f : set.families)
        if (f->base == base)
            return f.get();
    return nullptr;
}

}  // namespace urvo

using namespace urvo;

// Needs no handle. A null path means the current directory. The newest file's name and number go
// into out. When validate is set, the file is loaded into a throwaway Family and the load result
// is stored in out->status, while the call itself still returns 0.
extern "C" int KXGetLastPattern(const char *path, const char *base, KXPATTERN_FILE *out, int validate)
{
    if (!base || !out)
        return KX_RC_INVALID_PARAM;
    std::string name;
    int num = find_newest_pattern(path ? path : ".", base, name);
    if (num < 0)
        return KX_RC_NOT_FOUND;
    // Zeroing first leaves status at 0 when validate is off.
    memset(out, 0, sizeof *out);
    snprintf(out->name, sizeof out->name, "%s", name.c_str());
    out->number = num;
    if (validate) {
        Family fam;
        fam.number = num;
        out->status = load_pattern_file(std::string(path ? path : ".") + "/" + name, fam);
    }
    return 0;
}

// The handle is only checked for validity. On success it returns the file number, which is
// non-negative, so callers tell success from the negative error codes by sign. out_name must hold
// KX_PATTERN_NAME_MAX bytes.
extern "C" int KXFindNewestPattern(KXHANDLE h, const char *path, const char *base, char *out_name)
{
    if (!base || !engine_get(h))
        return KX_RC_INVALID_PARAM;
    std::string name;
    int num = find_newest_pattern(path ? path : ".", base, name);
    if (num < 0)
        return KX_RC_NOT_FOUND;
    if (out_name)
        snprintf(out_name, KX_PATTERN_NAME_MAX, "%s", name.c_str());
    return num;
}

// Works in two modes. With a source handle, this handle shares the source's pattern set, which
// holds the same families, so no files are reread. Settings maps are merged with insert, which
// leaves keys this handle already has, and tables, the platform string and callbacks are copied
// only where unset here. Without a source, the newest file for base is loaded and replaces any
// loaded family with that base.
extern "C" int KXReadVirusPattern(KXHANDLE h, KXHANDLE source, const char *base, int32_t *out_count)
{
    EngineRef e = engine_get(h);
    if (!e)
        return KX_RC_BAD_HANDLE;
    if (source) {
        EngineRef src = engine_get(source);
        // A handle cannot be its own source: scoped_lock would try to lock the same mutex twice.
        if (!src || src == e)
            return KX_RC_BAD_HANDLE;
        /* Take the source's patterns, and whatever settings and callbacks
         * this handle has not set itself. */
        std::scoped_lock both(e->mu, src->mu);
        e->patterns = src->patterns;
        for (const auto &kv : src->ints) e->ints.insert(kv);
        for (const auto &kv : src->texts) e->texts.insert(kv);
        for (int i = 0; i < EXT_TABLES; i++)
            if (!e->ext_set[i] && src->ext_set[i]) { e->ext[i] = src->ext[i]; e->ext_set[i] = true; }
        e->rule_exclusions.insert(src->rule_exclusions.begin(), src->rule_exclusions.end());
        if (e->platform_info.empty()) e->platform_info = src->platform_info;
        if (!e->nebu) e->nebu = src->nebu;
        if (!e->cb.process_file) e->cb.process_file = src->cb.process_file;
        if (!e->cb.pre_extract) e->cb.pre_extract = src->cb.pre_extract;
        if (!e->cb.post_extract) e->cb.post_extract = src->cb.post_extract;
        if (!e->cb.ole_embed) e->cb.ole_embed = src->cb.ole_embed;
        if (out_count) *out_count = (int32_t)e->patterns->signature_count;
        return 0;
    }
    // Loading from disk needs a non-empty base name.
    if (!base || !*base)
        return KX_RC_INVALID_PARAM;
    std::string dir;
    {
        // Only the directory is copied under the lock, so the search and file load run without
        // blocking other calls on this handle. The lock is taken again only to swap in the new
        // set.
        std::lock_guard<std::mutex> lk(e->mu);
        dir = e->pattern_path;
    }
    std::string name;
    int num = find_newest_pattern(dir, base, name);
    if (num < 0)
        return KX_RC_NOT_FOUND;
    auto fam = std::make_shared<Family>();
    fam->base = base;
    fam->file = name;
    fam->number = num;
    // A failed load returns its code and leaves the current set untouched.
    int rc = load_pattern_file(dir + "/" + name, *fam);
    if (rc != 0)
        return rc;
    // The current set is read again here, so a change made during the load is kept. Families with
    // other bases keep their order and the new one goes last. From families "a","b", loading "a"
    // gives ["b", new "a"]. The custom lists carry over.
    std::lock_guard<std::mutex> lk(e->mu);
    std::vector<std::shared_ptr<const Family>> fams;
    for (const auto &f : e->patterns->families)
        if (f->base != fam->base)
            fams.push_back(f);
    fams.push_back(fam);
    auto set = make_pattern_set(std::move(fams), e->patterns->lists, rc);
    if (!set)
        return rc;
    // Scans that already copied the old shared_ptr keep using it until they finish.
    e->patterns = set;
    if (out_count) *out_count = (int32_t)set->signature_count;
    return 0;
}

/* Engine list block: 12-byte header {u32 12, u32 count, u16 1, u16 type},
 * then count records of 48 bytes {u32 crc, sha1[20], u32 action, name[17], 3 pad}. */
static uint32_t get_u32le(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }
static uint16_t get_u16le(const uint8_t *p) { return (uint16_t)(p[0] | p[1] << 8); }

// Parses one list block and swaps it into the slot chosen by its type, keeping the other slots.
// The families are reused as they are, and only the matcher is rebuilt.
extern "C" int KXLoadTavrinList(KXHANDLE h, uint32_t size, const void *block)
{
    EngineRef e = engine_get(h);
    if (!e)
        return KX_RC_BAD_HANDLE;
    const uint8_t *b = (const uint8_t *)block;
    if (!b || size < 12 || get_u32le(b) != 12)
        return KX_RC_INVALID_PARAM;
    uint32_t count = get_u32le(b + 4);
    uint16_t type = get_u16le(b + 10);
    // Type must be 1 or 2. Checking count against (size-12)/48 first keeps the later product
    // small, and the exact-size test rejects trailing bytes: a size of 108 accepts only count 2
    // (12 + 2·48). size-12 cannot wrap because size ≥ 12 was checked above.
    if (type < 1 || type > 2 || count > (size - 12) / 48 || 12 + 48ull * count != size)
        return KX_RC_INVALID_PARAM;
    std::vector<ListEntry> list;
    for (uint32_t i = 0; i < count; i++) {
        const uint8_t *r = b + 12 + 48 * i;
        ListEntry le;
        le.crc = get_u32le(r);
        memcpy(le.sha1, r + 4, 20);
        le.action = get_u32le(r + 24);
        // The name field is read up to its first NUL, and at most 17 bytes, so a full field never
        // runs into the padding.
        le.name.assign((const char *)r + 28, strnlen((const char *)r + 28, 17));
        list.push_back(le);
    }
    std::lock_guard<std::mutex> lk(e->mu);
    // All three current slots are copied before one is replaced. This call never writes slot 0.
    std::vector<ListEntry> lists[3];
    for (int i = 0; i < 3; i++) lists[i] = e->patterns->lists[i];
    lists[type] = std::move(list);
    int rc;
    auto set = make_pattern_set(e->patterns->families, lists, rc);
    if (!set)
        return rc;
    e->patterns = set;
    return 0;
}

// The position in this table is the index written into each entry's first byte by the major-type
// query.
static const char *MAJOR_TYPES[] = {"Joke", "Trojan", "Virus", "Test_Virus", "Spyware", "Packer", "Generic", "Other"};

// The set and path are taken under the lock, and the answers come from that snapshot without
// holding it. Unknown queries are rejected.
extern "C" int KXGetPatternProperty(KXHANDLE h, uint32_t query, const char *base, void *out)
{
    EngineRef e = engine_get(h);
    if (!e || !out)
        return KX_RC_INVALID_PARAM;
    std::shared_ptr<const PatternSet> set;
    std::string dir;
    {
        std::lock_guard<std::mutex> lk(e->mu);
        set = e->patterns;
        dir = e->pattern_path;
    }
    // A loaded family answers from memory. Otherwise its newest file is loaded into a temporary
    // Family just to read the version. A missing file or failed load reports 0 and still returns
    // success.
    if (query == KXPP_QUERY_VERSION) {
        if (!base)
            return KX_RC_INVALID_PARAM;
        uint32_t v = 0;
        if (const Family *f = family_of(*set, base)) {
            v = f->version;
        } else {
            /* A family not loaded reports the version of its newest file. */
            std::string name;
            int num = find_newest_pattern(dir, base, name);
            Family fam;
            fam.number = num;
            if (num >= 0 && load_pattern_file(dir + "/" + name, fam) == 0)
                v = fam.version;
        }
        *(uint32_t *)out = v;
        return 0;
    }
    // With no base, this gives the total over all families. With a base, it gives that family's
    // count, or 0 when the family is not loaded.
    if (query == KXPP_QUERY_COUNT) {
        uint32_t n = (uint32_t)set->signature_count;
        if (base) {
            const Family *f = family_of(*set, base);
            n = f ? (uint32_t)f->sigs.size() : 0;
        }
        *(uint32_t *)out = n;
        return 0;
    }
    // When buffer is null, only the count is returned. Otherwise up to q->count entries of
    // KX_MAJOR_ENTRY_SIZE are written, each with its index in byte 0 and the name at offset 4.
    // q->count and the return value are always the full 8: a caller passing 3 gets 3 entries and
    // count 8.
    if (query == KXPP_QUERY_MAJOR) {
        KXMAJOR_QUERY *q = (KXMAJOR_QUERY *)out;
        int n = (int)(sizeof MAJOR_TYPES / sizeof MAJOR_TYPES[0]);
        if (q->buffer) {
            int fill = q->count < n ? q->count : n;
            uint8_t *p = (uint8_t *)q->buffer;
            for (int i = 0; i < fill; i++, p += KX_MAJOR_ENTRY_SIZE) {
                memset(p, 0, KX_MAJOR_ENTRY_SIZE);
                p[0] = (uint8_t)i;
                snprintf((char *)p + 4, KX_TYPE_NAME_MAX, "%s", MAJOR_TYPES[i]);
            }
        }
        q->count = n;
        return n;
    }
    return KX_RC_INVALID_PARAM;
}

// Supports only the major query; reserved is ignored. The first exact name match, in family order
// and then signature order, wins.
extern "C" int KXGetVirusPropertyByName(KXHANDLE h, const char *name, int query, int reserved, KXVIRUS_PROPERTY *out)
{
    EngineRef e = engine_get(h);
    if (!e || !name || !out || query != KXVPN_QUERY_MAJOR)
        return KX_RC_INVALID_PARAM;
    std::shared_ptr<const PatternSet> set;
    {
        std::lock_guard<std::mutex> lk(e->mu);
        set = e->patterns;
    }
    for (const auto &f : set->families)
        for (const auto &s : f->sigs)
            if (s.name == name) {
                memset(out, 0, sizeof *out);
                out->action = s.action1;
                out->action2 = s.action2;
                snprintf(out->type_name, sizeof out->type_name, "%s", s.type_name.c_str());
                return 0;
            }
    return KX_RC_NOT_FOUND;
}

// Reads the total under the lock, because KXReadVirusPattern and KXLoadTavrinList replace
// e->patterns.
extern "C" int KXGetVirusCount(KXHANDLE h, int32_t *count)
{
    EngineRef e = engine_get(h);
    if (!e || !count)
        return KX_RC_INVALID_PARAM;
    std::lock_guard<std::mutex> lk(e->mu);
    *count = (int32_t)e->patterns->signature_count;
    return 0;
}
