/* Scanning: the resource is read once in large chunks; each chunk goes
 * through the automaton and, only when some signature needs them, the
 * digests. */
#include <stdlib.h>
#include <string.h>

#include <unistd.h>

#include <algorithm>

#include <openssl/evp.h>

#include "urvo_scan.h"

namespace urvo {

// Each read asks for this much, so one buffer serves the whole scan.
static const uint32_t SCAN_CHUNK = 256 * 1024;

// Called with the engine lock held. Everything is copied out, so the scan itself runs unlocked. A
// signature's level is compared with aggressive, which defaults to 0.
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

// Any algorithm other than MD5 or SHA-1 gets SHA-256.
static const EVP_MD *digest_of(int algo)
{
    return algo == HASH_MD5 ? EVP_md5() : algo == HASH_SHA1 ? EVP_sha1() : EVP_sha256();
}

// Only started slots are updated and finalized. An empty value means the digest was not asked for
// or did not finish. The destructor frees every slot, including unstarted null ones.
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

// A level of 0 or less always passes the level test. A positive level needs aggressive ≥ level, so
// level 2 under aggressive 1 is dropped. Excluded names are dropped at any level.
static bool reportable(const Signature &s, const ScanOptions &opt)
{
    if (s.level > 0 && s.level > opt.aggressive)
        return false;
    return opt.excluded.find(s.name) == opt.excluded.end();
}

// Removes duplicates by signature pointer, so a signature found by both a pattern and a hash is
// listed once.
static bool already(const std::vector<Detection> &found, const Signature *sig)
{
    for (const auto &d : found)
        if (d.sig == sig)
            return true;
    return false;
}

// Digests start before the rewind, so a missing context fails before any I/O. The read loop
// classifies the first chunk, optionally keeps the bytes, and feeds the matcher and digests. Byte
// hits, hash signatures and list entries are then resolved in that order. A read error or growth
// error ends the loop with its code in out.rc and skips all detection, but type and subtype are
// still set.
void scan_resource(const PatternSet &set, const ScanOptions &opt, Resource *r, ScanOutcome &out, size_t keep_max)
{
    Digests dg;
    // The lists count only when that option is on and list 1 or 2 has entries.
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
    Matcher::Cursor cursor;
    bool typed = false;
    for (;;) {
        uint32_t n = 0;
        out.rc = resource_read(r, buf, SCAN_CHUNK, &n);
        if (out.rc != 0 || n == 0)
            break;
        if (!typed) {
            // The type is decided once, from at most the first 4096 bytes.
            classify_data(buf, n < 4096 ? n : 4096, out.type, out.subtype);
            typed = true;
            out.content_kept = keep_max > 0 && is_zip_type(out.type);
        }
        // Content is kept only while the total stays within keep_max. Once a chunk would pass it,
        // the copy is dropped and its memory released, and keeping stops for the rest of the pass.
        if (out.content_kept) {
            if (out.content.size() + n > keep_max) {
                out.content_kept = false;
                std::string().swap(out.content);
            } else {
                out.content.append((const char *)buf, n);
            }
        }
        // out.bytes is still the chunk's offset in the resource, so hit starts are absolute. The
        // cursor carries matcher state, so a pattern split across two chunks is still found.
        set.matcher.run(cursor, buf, n, out.bytes, hits);
        dg.update(buf, n);
        out.bytes += n;
    }
    free(buf);
    // An empty resource is still classified, with no data.
    if (!typed)
        classify_data(nullptr, 0, out.type, out.subtype);
    if (out.rc != 0)
        return;
    dg.finish();
    // Every hit is kept in out.hits, even repeats of one signature, but found gets each reportable
    // signature only once.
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
        // A negative size matches any length. The digest is compared as raw bytes.
        if ((hs->size >= 0 && (uint64_t)hs->size != out.bytes) || dg.value[hs->algo] != hs->digest)
            continue;
        if (reportable(*sig, opt) && !already(out.found, sig))
            out.found.push_back({sig, nullptr, KX_SRC_PATTERN});
    }
    // A 20-byte value means the SHA-1 digest finished. Type 2 is walked first, so its entries come
    // before type 1. Every matching entry is added, with no removal of duplicates.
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

// Entries follow the order in found. Without multi, only the first signature detection is kept,
// while list detections are always kept: found = [A, B, list X] gives [A, X]. The level comes from
// the first signature, and the virus name from the first entry of either kind.
static void build_record(const ScanOutcome &out, const ScanOptions &opt, DetectionRecord &rec)
{
    memset(&rec.info, 0, sizeof rec.info);
    rec.info.vi_Size = sizeof(KXVIRUS_INFO);
    bool have_pattern = false;
    const char *first_name = nullptr;     /* the record's virus name: the first entry's short name */
    for (const auto &d : out.found) {
        if (d.sig && have_pattern && !opt.multi)
            continue;
        KXDETECTION_ENTRY e;
        memset(&e, 0, sizeof e);
        e.de_Valid = 1;
        e.de_Source = d.source;
        if (!first_name)
            first_name = d.sig ? d.sig->name.c_str() : d.entry->name.c_str();
        if (d.sig) {
            e.de_LongName = d.sig->long_name.empty() ? d.sig->name.c_str() : d.sig->long_name.c_str();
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
    // Links are made only after every push_back, so vector reallocation cannot leave a stale
    // de_Next. rec must not be copied or grown afterwards.
    for (size_t i = 0; i + 1 < rec.entries.size(); i++)
        rec.entries[i].de_Next = &rec.entries[i + 1];
    rec.info.vi_Entries = rec.entries.empty() ? nullptr : &rec.entries[0];
    if (first_name)
        snprintf(rec.info.vi_VirusName, sizeof rec.info.vi_VirusName, "%s", first_name);
}

// Expects the engine lock to be held. The set's shared_ptr and the callbacks are copied, so the
// scan continues if the handle's patterns change. layers is capped at KX_MAX_LAYER-1 so
// names[layer] stays in range.
void scan_job_setup(ScanJob &job, KXHANDLE h, const Engine &e)
{
    job.handle = h;
    job.set = e.patterns;
    job.cb = e.cb;
    job.opt = scan_options(e);
    job.extract = setting_int(e, KEY_FLAG_BASE + 8, 1) != 0;   /* ExtractArchive */
    job.layers = (int)setting_int(e, KEY_DECOMPRESS_LAYER, 4);
    if (job.layers > KX_MAX_LAYER - 1)
        job.layers = KX_MAX_LAYER - 1;
    job.count_limit = setting_int(e, KEY_EXTRACT_COUNT, 0);
    job.ratio_limit = setting_int(e, KEY_EXTRACT_RATIO, 0);
    job.size_limit = setting_int(e, KEY_EXTRACT_SIZE, 0);
    job.all_in_arc = setting_int(e, KEY_FLAG_BASE + 12, 1) != 0;   /* ProcessAllFileInArc */
    job.arc_ext = e.ext[EXT_ARCH_PROCESS];
    job.arc_exclude = e.ext[EXT_ARCH_PROCESS_EXCLUDE];
}

/* The engine's own action on a member, reported at time 2 (and time 3
 * when the callback asks for a delete after a failed clean). */
static int member_action(ScanJob &job, KXPFCB &pfcb, int action, const ScanOutcome &out, MemberEdit *edit)
{
    // Action 3 repairs a copy and rescans it, and the member is replaced only if that rescan finds
    // nothing. Action 4 marks it deleted. The result goes to the callback at time 2. If the
    // callback answers 1 after a failed action, the member is deleted instead and reported again
    // at time 3 with action 4.
    void *vh = (void *)(uintptr_t)job.handle;
    int status = KX_RC_NOT_CLEANABLE;
    if (action == 3 && edit && outcome_cleanable(out)) {
        std::string copy = *edit->data;
        repair_buffer(copy, out);
        Resource mem;
        resource_init_memory(&mem, nullptr, copy.data(), copy.size());
        ScanOutcome again;
        scan_resource(*job.set, job.opt, &mem, again);
        if (again.rc == 0 && again.found.empty()) {
            edit->data->swap(copy);
            edit->modified = true;
            status = 0;
        }
    } else if (action == 4 && edit) {
        edit->deleted = true;
        status = 0;
    }
    pfcb.pfcb_Status = status;
    int act = action;
    int rc = job.cb.process_file(vh, &pfcb, 2, &act);
    if (rc == 1 && status != 0 && edit) {
        edit->deleted = true;
        pfcb.pfcb_Status = 0;
        act = 4;
        job.cb.process_file(vh, &pfcb, 3, &act);
    }
    return rc;
}

// The status is a scan error if there was one, otherwise found or clean. Layer names and types are
// passed for layers 0..layer. Telemetry counts every object, even with no callback set. Engine
// actions apply only to members, at layer above 0.
int report_object(ScanJob &job, int layer, const ScanOutcome &out, const char *file_name, MemberEdit *edit)
{
    DetectionRecord rec;
    build_record(out, job.opt, rec);
    KXPFCB pfcb;
    memset(&pfcb, 0, sizeof pfcb);
    pfcb.pfcb_Status = out.rc != 0 ? out.rc : rec.entries.empty() ? KX_RC_NO_ERROR : KX_RC_VIRUS_FOUND;
    pfcb.pfcb_CompressLayer = layer;
    pfcb.pfcb_UserData = job.user;
    for (int i = 0; i <= layer && i < KX_MAX_LAYER; i++) {
        pfcb.pfcb_NameInArchive[i] = job.names[i];
        pfcb.pfcb_Type[i] = job.types[i];
        pfcb.pfcb_SubType[i] = job.subtypes[i];
    }
    pfcb.pfcb_VirusInfo = rec.entries.empty() ? nullptr : &rec.info;
    pfcb.pfcb_FilePath = job.path;
    pfcb.pfcb_FileName = file_name;
    telemetry_count_scan(out.bytes, !rec.entries.empty(), rec.info.vi_VirusName);
    if (!job.cb.process_file)
        return 0;
    int action = -1;
    int rc = job.cb.process_file((void *)(uintptr_t)job.handle, &pfcb, 1, &action);
    if (rc == KX_RC_USER_BREAK) {
        job.stop = true;
        return rc;
    }
    if (layer > 0 && pfcb.pfcb_Status == KX_RC_VIRUS_FOUND && (action == 3 || action == 4)) {
        if (member_action(job, pfcb, action, out, edit) == KX_RC_USER_BREAK) {
            job.stop = true;
            return KX_RC_USER_BREAK;
        }
    }
    return rc;
}

}  // namespace urvo

using namespace urvo;

/* Writes a rebuilt archive back over the scanned resource. */
static int write_back(RESOURCE *res, const char *path, const std::string &data)
{
    // Plug-ins are written from offset 0 in pieces of at most 1 MiB. The size is then set to the
    // new length, so a shorter archive leaves no old tail.
    if (res && res->r_Kind == KX_RES_PLUGIN) {
        KXIOPlugIn *io = (KXIOPlugIn *)res->r_Handle;
        int64_t pos = 0;
        if (!io->cf_Write || !io->cf_SetSize || !io->cf_Seek || io->cf_Seek(io->handle, 0, &pos, 0) != 0)
            return KX_RC_WRITE_FAIL;
        size_t off = 0;
        while (off < data.size()) {
            uint32_t n = 0, want = (uint32_t)std::min<size_t>(data.size() - off, 1u << 20);
            if (io->cf_Write(io->handle, data.data() + off, want, &n) != 0 || n == 0)
                return KX_RC_WRITE_FAIL;
            off += n;
        }
        return io->cf_SetSize(io->handle, data.size()) == 0 ? 0 : KX_RC_WRITE_FAIL;
    }
    // Paths are written to a temporary file beside the target, synced, then renamed over it, so
    // the target is replaced whole. On any failure the temporary file is removed and the target is
    // left as it was.
    const char *target = res && res->r_Path ? res->r_Path : path;
    if (!target)
        return KX_RC_WRITE_FAIL;
    std::string tmp = std::string(target) + ".urvoXXXXXX";
    int fd = mkstemp(&tmp[0]);
    if (fd < 0)
        return KX_RC_WRITE_FAIL;
    bool ok = write(fd, data.data(), data.size()) == (ssize_t)data.size() && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    if (!ok || rename(tmp.c_str(), target) != 0) {
        unlink(tmp.c_str());
        return KX_RC_WRITE_FAIL;
    }
    return 0;
}

// Setup runs under the lock and the scan runs outside it. With no resource given, the path is
// opened here and closed before the report. Archive members are scanned and reported before the
// container, which is reported last at layer 0.
extern "C" int KXScanResource(KXHANDLE h, KXRESOURCE_DESC *desc, void *user_data)
{
    EngineRef e = engine_get(h);
    if (!e)
        return KX_RC_BAD_HANDLE;
    if (!desc || (!desc->rd_Resource && !desc->rd_Path))
        return KX_RC_INVALID_PARAM;
    ScanJob job;
    {
        std::lock_guard<std::mutex> lk(e->mu);
        scan_job_setup(job, h, *e);
    }
    job.user = user_data;
    job.path = desc->rd_Path;
    RESOURCE *res = desc->rd_Resource;
    RESOURCE *own = nullptr;
    ScanOutcome out;
    if (!res) {
        out.rc = KXOpenResource(desc->rd_Path, KX_RES_PATH, 0, 0, 0, &own);
        res = own;
    }
    if (res)
        scan_resource(*job.set, job.opt, resource_of(res), out, job.extract ? URVO_ARCHIVE_MAX : 0);
    const char *name = desc->rd_Name ? desc->rd_Name : desc->rd_Path ? desc->rd_Path : "";
    const char *slash = strrchr(name, '/');
    job.names[0] = name;
    job.types[0] = out.type;
    job.subtypes[0] = out.subtype;
    // Archive scanning needs a clean read, a zip kept within URVO_ARCHIVE_MAX (so extraction must
    // be on) and at least one layer.
    if (out.rc == 0 && out.content_kept && job.layers > 0) {
        std::string rebuilt;
        int arc_rc = 0;
        if (scan_archive(job, out.content, 0, &rebuilt, arc_rc)) {
            /* Members were reported on their own: the container's raw bytes
             * no longer count for byte patterns. */
            std::vector<Detection> kept;
            // A container detection is dropped if its signature had a byte hit. Hash and list
            // detections stay.
            for (const auto &d : out.found)
                if (!d.sig || std::none_of(out.hits.begin(), out.hits.end(), [&](const PatternHit &ph) { return ph.sig == d.sig; }))
                    kept.push_back(d);
            out.found.swap(kept);
            if (!rebuilt.empty())
                out.rc = write_back(res, desc->rd_Path, rebuilt);
        }
        // An archive error is reported only if nothing failed before it.
        if (arc_rc != 0 && out.rc == 0)
            out.rc = arc_rc;
    }
    if (own)
        KXCloseResource(own);
    // A break asked for during the member scans skips the container's own report.
    if (job.stop)
        return KX_RC_USER_BREAK;
    int rc = report_object(job, 0, out, slash ? slash + 1 : name, nullptr);
    // A break from the callback is returned only when the scan itself succeeded; otherwise the
    // scan error wins.
    if (rc == KX_RC_USER_BREAK && out.rc == 0)
        return KX_RC_USER_BREAK;
    return out.rc;
}
