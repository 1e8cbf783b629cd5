/* Scanning: the resource is read once in large chunks; each chunk goes
 * through the automaton and, only when some signature needs them, the
 * digests. */
#include <stdlib.h>
#include <string.h>

#include <openssl/evp.h>

#include "urvo_scan.h"

namespace urvo {

static const uint32_t SCAN_CHUNK = 256 * 1024;

ScanOptions scan_options(const Engine &e)
{
    ScanOptions o;
    o.tavrin = setting_int(e, KXCFG_TAVRIN_FLAG, 0) != 0;
    o.multi = setting_int(e, KXCFG_ENABLE_MULTI_DETECTION_FLAG, 0) != 0;
    o.aggressive = (int)setting_int(e, KXCFG_URVO_AGGRESSIVE_LEVEL, 0);
    o.excluded = e.rule_exclusions;
    for (const auto &n : e.ext[EXT_SPYWARE_EXCLUDE])
        o.excluded.insert(n);
    return o;
}

static const EVP_MD *digest_of(int algo)
{
    return algo == HASH_MD5 ? EVP_md5() : algo == HASH_SHA1 ? EVP_sha1() : EVP_sha256();
}

struct Digests {
    EVP_MD_CTX *ctx[HASH_ALGOS] = {};
    std::string value[HASH_ALGOS];
    ~Digests() { for (auto *c : ctx) EVP_MD_CTX_free(c); }
    bool start(int algo)
    {
        ctx[algo] = EVP_MD_CTX_new();
        return ctx[algo] && EVP_DigestInit_ex(ctx[algo], digest_of(algo), nullptr) == 1;
    }
    void update(const uint8_t *p, size_t n)
    {
        for (auto *c : ctx)
            if (c) EVP_DigestUpdate(c, p, n);
    }
    void finish()
    {
        for (int a = 0; a < HASH_ALGOS; a++) {
            if (!ctx[a]) continue;
            unsigned char md[EVP_MAX_MD_SIZE];
            unsigned int l = 0;
            if (EVP_DigestFinal_ex(ctx[a], md, &l) == 1)
                value[a].assign((const char *)md, l);
        }
    }
};

static bool reportable(const Signature &s, const ScanOptions &opt)
{
    if (s.level > 0 && s.level > opt.aggressive)
        return false;
    return opt.excluded.find(s.name) == opt.excluded.end();
}

static bool already(const std::vector<Detection> &found, const Signature *sig)
{
    for (const auto &d : found)
        if (d.sig == sig)
            return true;
    return false;
}

void scan_resource(const PatternSet &set, const ScanOptions &opt, Resource *r, ScanOutcome &out)
{
    Digests dg;
    bool use_lists = opt.tavrin && (!set.lists[1].empty() || !set.lists[2].empty());
    bool need[HASH_ALGOS] = {false, use_lists, false};
    for (const auto &h : set.hashes)
        need[h.second->algo] = true;
    for (int a = 0; a < HASH_ALGOS; a++)
        if (need[a] && !dg.start(a)) {
            out.rc = KX_RC_NO_MEMORY;
            return;
        }
    out.rc = resource_rewind(r);
    if (out.rc != 0)
        return;
    uint8_t *buf = (uint8_t *)malloc(SCAN_CHUNK);
    if (!buf) {
        out.rc = KX_RC_NO_MEMORY;
        return;
    }
    std::vector<Matcher::Hit> hits;
    uint32_t state = set.matcher.start_state();
    bool typed = false;
    for (;;) {
        uint32_t n = 0;
        out.rc = resource_read(r, buf, SCAN_CHUNK, &n);
        if (out.rc != 0 || n == 0)
            break;
        if (!typed) {
            classify_data(buf, n < 4096 ? n : 4096, out.type, out.subtype);
            typed = true;
        }
        state = set.matcher.run(state, buf, n, out.bytes, hits);
        dg.update(buf, n);
        out.bytes += n;
    }
    free(buf);
    if (!typed)
        classify_data(nullptr, 0, out.type, out.subtype);
    if (out.rc != 0)
        return;
    dg.finish();
    for (const auto &h : hits) {
        const BytePattern *bp = set.patterns[h.pattern];
        const Signature *sig = &set.pattern_family[h.pattern]->sigs[bp->sig];
        if (!reportable(*sig, opt))
            continue;
        out.hits.push_back({sig, bp, h.start});
        if (!already(out.found, sig))
            out.found.push_back({sig, nullptr, KX_SRC_PATTERN});
    }
    for (const auto &fh : set.hashes) {
        const HashSig *hs = fh.second;
        const Signature *sig = &fh.first->sigs[hs->sig];
        if ((hs->size >= 0 && (uint64_t)hs->size != out.bytes) || dg.value[hs->algo] != hs->digest)
            continue;
        if (reportable(*sig, opt) && !already(out.found, sig))
            out.found.push_back({sig, nullptr, KX_SRC_PATTERN});
    }
    if (use_lists && dg.value[HASH_SHA1].size() == 20) {
        memcpy(out.sha1, dg.value[HASH_SHA1].data(), 20);
        for (int type = 2; type >= 1; type--)
            for (const auto &le : set.lists[type])
                if (memcmp(le.sha1, out.sha1, 20) == 0)
                    out.found.push_back({nullptr, &le, type == 2 ? KX_SRC_UDF : KX_SRC_CDF});
    }
}

/* The detection record handed to the callback, built from the outcome. */
struct DetectionRecord {
    KXVIRUS_INFO info;
    std::vector<KXDETECTION_ENTRY> entries;
};

static void build_record(const ScanOutcome &out, const ScanOptions &opt, DetectionRecord &rec)
{
    memset(&rec.info, 0, sizeof rec.info);
    rec.info.vi_Size = sizeof(KXVIRUS_INFO);
    bool have_pattern = false;
    for (const auto &d : out.found) {
        if (d.sig && have_pattern && !opt.multi)
            continue;
        KXDETECTION_ENTRY e;
        memset(&e, 0, sizeof e);
        e.de_Valid = 1;
        e.de_Source = d.source;
        if (d.sig) {
            e.de_LongName = d.sig->name.c_str();
            e.de_Action = (uint16_t)d.sig->action1;
            if (!have_pattern)
                rec.info.vi_Level = d.sig->level;
            have_pattern = true;
        } else {
            e.de_LongName = d.entry->name.c_str();
            e.de_Action = (uint16_t)d.entry->action;
            memcpy(e.de_SHA1, out.sha1, 20);
        }
        rec.entries.push_back(e);
    }
    for (size_t i = 0; i + 1 < rec.entries.size(); i++)
        rec.entries[i].de_Next = &rec.entries[i + 1];
    rec.info.vi_Entries = rec.entries.empty() ? nullptr : &rec.entries[0];
    if (!rec.entries.empty())
        snprintf(rec.info.vi_VirusName, sizeof rec.info.vi_VirusName, "%s", rec.entries[0].de_LongName);
}

}  // namespace urvo

using namespace urvo;

extern "C" int KXScanResource(KXHANDLE h, KXRESOURCE_DESC *desc, void *user_data)
{
    EngineRef e = engine_get(h);
    if (!e)
        return KX_RC_BAD_HANDLE;
    if (!desc || (!desc->rd_Resource && !desc->rd_Path))
        return KX_RC_INVALID_PARAM;
    std::shared_ptr<const PatternSet> set;
    Callbacks cb;
    ScanOptions opt;
    {
        std::lock_guard<std::mutex> lk(e->mu);
        set = e->patterns;
        cb = e->cb;
        opt = scan_options(*e);
    }
    RESOURCE *res = desc->rd_Resource;
    RESOURCE *own = nullptr;
    ScanOutcome out;
    if (!res) {
        out.rc = KXOpenResource(desc->rd_Path, KX_RES_PATH, 0, 0, 0, &own);
        res = own;
    }
    if (res)
        scan_resource(*set, opt, resource_of(res), out);
    if (own)
        KXCloseResource(own);

    DetectionRecord rec;
    build_record(out, opt, rec);
    const char *name = desc->rd_Name ? desc->rd_Name : desc->rd_Path ? desc->rd_Path : "";
    const char *slash = strrchr(name, '/');
    KXPFCB pfcb;
    memset(&pfcb, 0, sizeof pfcb);
    pfcb.pfcb_Status = out.rc != 0 ? out.rc : rec.entries.empty() ? KX_RC_NO_ERROR : KX_RC_VIRUS_FOUND;
    pfcb.pfcb_UserData = user_data;
    pfcb.pfcb_NameInArchive[0] = name;
    pfcb.pfcb_Type[0] = out.type;
    pfcb.pfcb_SubType[0] = out.subtype;
    pfcb.pfcb_VirusInfo = rec.entries.empty() ? nullptr : &rec.info;
    pfcb.pfcb_FilePath = desc->rd_Path;
    pfcb.pfcb_FileName = slash ? slash + 1 : name;
    telemetry_count_scan(out.bytes, !rec.entries.empty(), rec.info.vi_VirusName);
    if (cb.process_file) {
        int action = -1;
        int crc = cb.process_file((void *)(uintptr_t)h, &pfcb, 1, &action);
        if (crc == KX_RC_USER_BREAK && out.rc == 0)
            return KX_RC_USER_BREAK;
    }
    return out.rc;
}
