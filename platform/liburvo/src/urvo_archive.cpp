/* Zip archives: members are extracted in memory within the handle's limits,
 * announced to the extraction callbacks, scanned and reported with their
 * layer.  Members of the outermost archive can be cleaned or deleted by the
 * engine; the archive is then rebuilt and written back by the caller. */
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <algorithm>

#include <zip.h>

#include "urvo_scan.h"

namespace urvo {

// Members whose uncompressed size is over 256 MiB are refused even when the handle sets no size
// limit.
static const uint64_t MEMBER_MAX = 256ull << 20;

/* Statuses of members that cannot be scanned. */
static const int ST_TOO_LARGE = -73;
static const int ST_LIMIT = -74;
static const int ST_CORRUPT = -91;
static const int ST_ENCRYPTED = -92;

// The extension is the text after the last dot only if no slash follows it, so "dir.v2/readme" has
// none and "a/b.ZIP" has "ZIP"; the exclusion list is checked first and outranks all_in_arc.
static bool wanted_member(const ScanJob &job, const char *name)
{
    const char *dot = strrchr(name, '.');
    const char *ext = dot && !strchr(dot, '/') ? dot + 1 : "";
    for (const auto &x : job.arc_exclude)
        if (strcasecmp(x.c_str(), ext) == 0)
            return false;
    if (job.all_in_arc)
        return true;
    for (const auto &x : job.arc_ext)
        if (strcasecmp(x.c_str(), ext) == 0)
            return true;
    return false;
}

// The part after the last slash, e.g. "a/b/c.txt" gives "c.txt".
static const char *base_name(const char *name)
{
    const char *s = strrchr(name, '/');
    return s ? s + 1 : name;
}

/* A member that is not scanned is still reported with why. */
static void report_status(ScanJob &job, int layer, const char *name, int status)
{
    ScanOutcome out;
    out.rc = status;
    report_object(job, layer, out, base_name(name), nullptr);
}

// The buffer is sized from the declared size before reading; a short read is ST_CORRUPT unless
// libzip reports a checksum error, which becomes KX_RC_ZIP_CRC.
static int read_member(zip_t *za, zip_uint64_t index, uint64_t size, std::string &data)
{
    zip_file_t *zf = zip_fopen_index(za, index, 0);
    if (!zf)
        return ST_CORRUPT;
    data.resize((size_t)size);
    zip_int64_t n = zip_fread(zf, &data[0], size);
    int rc = 0;
    if (n < 0 || (uint64_t)n != size) {
        zip_error_t *err = zip_file_get_error(zf);
        rc = zip_error_code_zip(err) == ZIP_ER_CRC ? KX_RC_ZIP_CRC : ST_CORRUPT;
    } else {
        /* The checksum is checked when the end of the data is read. */
        char probe;
        if (zip_fread(zf, &probe, 1) < 0)
            rc = zip_error_code_zip(zip_file_get_error(zf)) == ZIP_ER_CRC ? KX_RC_ZIP_CRC : ST_CORRUPT;
    }
    zip_fclose(zf);
    return rc;
}

/* Applies the members' edits and serialises the archive; consumes za. */
static bool rebuild(zip_t *za, zip_source_t *src, std::vector<std::pair<zip_uint64_t, MemberEdit>> &edits, std::string &out)
{
    // Edits are applied in order; the first one that fails discards za with every edit and returns
    // false.
    for (auto &e : edits) {
        bool ok = true;
        if (e.second.deleted) {
            ok = zip_delete(za, e.first) == 0;
        } else if (e.second.modified) {
            // zip_source_buffer is given ownership of the malloc'd copy (freep 1); the extra byte
            // keeps the request non-zero for an empty member.
            void *copy = malloc(e.second.data->size() + 1);
            zip_source_t *s = copy ? zip_source_buffer(za, copy, e.second.data->size(), 1) : nullptr;
            if (copy)
                memcpy(copy, e.second.data->data(), e.second.data->size());
            // If no source was made the copy is still ours to free, and if the replace fails the
            // source is.
            if (!s)
                free(copy);
            ok = s && zip_file_replace(za, e.first, s, 0) == 0;
            if (s && !ok)
                zip_source_free(s);
        }
        if (!ok) {
            zip_discard(za);
            return false;
        }
    }
    // An extra reference keeps src alive through zip_close, so the rewritten archive can be read
    // back from it; the free below drops that reference.
    zip_source_keep(src);
    bool ok = zip_close(za) == 0;
    if (!ok)
        zip_discard(za);
    zip_stat_t st;
    zip_stat_init(&st);
    ok = ok && zip_source_stat(src, &st) == 0 && (st.valid & ZIP_STAT_SIZE) && zip_source_open(src) == 0;
    if (ok) {
        out.resize((size_t)st.size);
        ok = zip_source_read(src, &out[0], st.size) == (zip_int64_t)st.size;
        zip_source_close(src);
    }
    zip_source_free(src);
    return ok;
}

// False means the data did not open as a zip; true means the members were handled, with rc set to
// KX_RC_WRITE_FAIL only when the rebuild failed.
bool scan_archive(ScanJob &job, const std::string &data, int depth, std::string *rebuilt, int &rc)
{
    rc = 0;
    zip_error_t ze;
    zip_error_init(&ze);
    zip_source_t *src = zip_source_buffer_create(data.data(), data.size(), 0, &ze);
    if (!src) {
        zip_error_fini(&ze);
        return false;
    }
    zip_t *za = zip_open_from_source(src, 0, &ze);
    zip_error_fini(&ze);
    if (!za) {
        zip_source_free(src);
        return false;
    }
    // job.names, types and subtypes are indexed by layer and describe the chain of containers for
    // each report.
    int layer = depth + 1;
    // Reserving one slot per entry keeps emplace_back from reallocating, so the &body pointers
    // held by edits and the memory resource stay valid.
    std::vector<std::string> bodies;      /* kept alive for the edits */
    std::vector<std::pair<zip_uint64_t, MemberEdit>> edits;
    zip_int64_t n = zip_get_num_entries(za, 0);
    bodies.reserve(n > 0 ? (size_t)n : 0);
    for (zip_int64_t i = 0; i < n && !job.stop; i++) {
        zip_stat_t st;
        if (zip_stat_index(za, (zip_uint64_t)i, 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME))
            continue;
        const char *name = st.name;
        size_t len = strlen(name);
        // Empty names and directory entries are skipped.
        if (len == 0 || name[len - 1] == '/' || !wanted_member(job, name))
            continue;
        job.names[layer] = name;
        job.types[layer] = -1;
        job.subtypes[layer] = -1;
        // The count includes members whose read failed; with a limit of 2, the third wanted member
        // is reported ST_LIMIT.
        if (job.count_limit > 0 && job.extracted >= job.count_limit) {
            report_status(job, layer, name, ST_LIMIT);
            continue;
        }
        // An unknown size counts as 0.
        uint64_t size = st.valid & ZIP_STAT_SIZE ? st.size : 0;
        if (size > MEMBER_MAX || (job.size_limit > 0 && size > (uint64_t)job.size_limit)) {
            report_status(job, layer, name, ST_TOO_LARGE);
            continue;
        }
        // Integer ratio: 10 MiB packed into 10 KiB gives 1024, refused when ratio_limit is 100;
        // the comp_size check avoids dividing by zero.
        if (job.ratio_limit > 0 && (st.valid & ZIP_STAT_COMP_SIZE) && st.comp_size > 0 &&
            size / st.comp_size > (uint64_t)job.ratio_limit) {
            report_status(job, layer, name, ST_LIMIT);
            continue;
        }
        if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE) {
            report_status(job, layer, name, ST_ENCRYPTED);
            continue;
        }
        // The callback gets the member's name and the name at layer 0.
        if (job.cb.pre_extract)
            job.cb.pre_extract((void *)(uintptr_t)job.handle, (char *)name, (char *)job.names[0], job.user);
        bodies.emplace_back();
        std::string &body = bodies.back();
        int st_rc = read_member(za, (zip_uint64_t)i, size, body);
        job.extracted++;
        if (st_rc != 0) {
            report_status(job, layer, name, st_rc);
            continue;
        }
        Resource mem;
        resource_init_memory(&mem, name, body.data(), body.size());
        // Classification looks at no more than the first 4096 bytes.
        classify_data((const uint8_t *)body.data(), body.size() < 4096 ? body.size() : 4096, mem.pub.r_Type, mem.pub.r_SubType);
        job.types[layer] = mem.pub.r_Type;
        job.subtypes[layer] = mem.pub.r_SubType;
        if (job.cb.post_extract)
            job.cb.post_extract((void *)(uintptr_t)job.handle, &mem.pub, job.user, nullptr);
        ScanOutcome out;
        scan_resource(*job.set, job.opt, &mem, out);
        // Only clean zip members are opened further, and only while layer < job.layers; with
        // layers 3, members at layer 3 are not opened.
        if (out.rc == 0 && is_zip_type(out.type) && layer < job.layers) {
            int inner_rc = 0;
            // Nested calls pass no rebuilt buffer, so inner members are never marked for editing.
            if (scan_archive(job, body, layer, nullptr, inner_rc)) {
                /* The inner members were reported; restore this layer's names. */
                job.names[layer] = name;
                // The nested members were reported on their own, so the container's signature
                // detections and hits are dropped; detections without a signature stay.
                out.found.erase(std::remove_if(out.found.begin(), out.found.end(),
                                               [](const Detection &d) { return d.sig != nullptr; }),
                                out.found.end());
                out.hits.clear();
            }
        }
        // An edit is offered only for the outermost archive; report_object may mark it modified or
        // deleted.
        MemberEdit edit;
        edit.data = &body;
        report_object(job, layer, out, base_name(name), rebuilt ? &edit : nullptr);
        if (edit.modified || edit.deleted)
            edits.push_back({(zip_uint64_t)i, edit});
    }
    // Clearing this layer's name keeps later reports at shallower layers from showing it.
    job.names[layer] = nullptr;
    // rebuild consumes za; otherwise it is discarded here.
    if (rebuilt && !edits.empty()) {
        if (!rebuild(za, src, edits, *rebuilt)) {
            rebuilt->clear();
            rc = KX_RC_WRITE_FAIL;
        }
        return true;
    }
    zip_discard(za);
    return true;
}

}  // namespace urvo
