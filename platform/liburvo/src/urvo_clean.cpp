/* Cleaning a local file: matched bytes of "fill" signatures are blanked, a
 * "cut" signature truncates the file where it starts.  The work is done on
 * a copy in the same folder, which replaces the file only when a rescan
 * finds it clean. */
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "urvo_scan.h"

using namespace urvo;

/* Copies in to out, at most limit bytes: a file that reads on past the size
 * it was measured at (and its margin) is not cleaned. */
static int copy_fd(int in, int out, uint64_t limit)
{
    // The running total is checked before the chunk is written, so a file that grows past limit
    // fails with -1 and no byte beyond limit reaches out. A file of exactly limit bytes reads once
    // more, gets 0 and returns 0.
    char buf[65536];
    uint64_t copied = 0;
    for (;;) {
        ssize_t n = read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            return 0;
        copied += (uint64_t)n;
        if (copied > limit)
            return -1;
        // A short write only advances off, and the rest of the chunk is written again until all n
        // bytes are out. A write of zero bytes counts as failure, so the loop cannot spin.
        for (ssize_t off = 0; off < n;) {
            ssize_t w = write(out, buf + off, (size_t)(n - off));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                return -1;
            off += w;
        }
    }
}

namespace urvo {

// Two passes over the detections. Each must carry a signature whose clean mode is not None, and
// each must have at least one pattern hit with that same signature. An outcome with no detections
// passes both and returns true.
bool outcome_cleanable(const ScanOutcome &out)
{
    for (const auto &d : out.found)
        if (!d.sig || d.sig->clean == CleanMode::None)
            return false;
    /* A hash detection has no hit to repair. */
    for (const auto &d : out.found) {
        bool hit = false;
        for (const auto &h : out.hits)
            hit = hit || h.sig == d.sig;
        if (!hit)
            return false;
    }
    return true;
}

void repair_buffer(std::string &data, const ScanOutcome &out)
{
    // Cut hits only bring the cut down to the smallest start, and that cut is applied after all
    // fills are blanked. Example: a fill of 8 bytes at 10 in 14-byte data blanks bytes 10..13
    // (min(8, 4) = 4), and a cut at 12 then leaves 12 bytes.
    uint64_t cut = UINT64_MAX;
    for (const auto &h : out.hits) {
        if (h.sig->clean == CleanMode::Cut) {
            if (h.start < cut) cut = h.start;
            continue;
        }
        size_t len = h.pattern->bytes.size();
        // A hit starting at or past the end is skipped. A fill running past the end is clipped to
        // the bytes that remain, so the size stays the same.
        if (h.start < data.size())
            data.replace((size_t)h.start, std::min<size_t>(len, data.size() - (size_t)h.start),
                         std::min<size_t>(len, data.size() - (size_t)h.start), '\0');
    }
    if (cut < data.size())
        data.resize((size_t)cut);
}

}  // namespace urvo

// Works on the open copy by the same rule as repair_buffer. Each fill hit is overwritten with
// zeros at its offset in pwrites of at most 4096 bytes, so a 10000-byte pattern takes 4096, 4096
// and 1808. The file is then truncated at the smallest cut start.
static int apply_repairs(int fd, const ScanOutcome &out)
{
    static const char zeros[4096] = {0};
    uint64_t cut = UINT64_MAX;
    for (const auto &h : out.hits) {
        if (h.sig->clean == CleanMode::Cut) {
            if (h.start < cut) cut = h.start;
            continue;
        }
        size_t left = h.pattern->bytes.size();
        off_t pos = (off_t)h.start;
        while (left > 0) {
            size_t n = left < sizeof zeros ? left : sizeof zeros;
            if (pwrite(fd, zeros, n, pos) != (ssize_t)n)
                return -1;
            left -= n;
            pos += (off_t)n;
        }
    }
    // UINT64_MAX means no cut hit was seen, so the file is truncated only when a cut signature
    // matched.
    if (cut != UINT64_MAX && ftruncate(fd, (off_t)cut) != 0)
        return -1;
    return 0;
}

// Returns the open error or the outcome's rc. keep_max is passed on to scan_resource: KXCleanVirus
// gives URVO_ARCHIVE_MAX on its first scan and the default 0 on its rescan.
static int scan_path(const PatternSet &set, const ScanOptions &opt, const char *path, ScanOutcome &out,
                     size_t keep_max = 0)
{
    RESOURCE *res = nullptr;
    int rc = KXOpenResource(path, KX_RES_PATH, 0, 0, 0, &res);
    if (rc != 0)
        return rc;
    scan_resource(set, opt, resource_of(res), out, keep_max);
    KXCloseResource(res);
    return out.rc;
}

/* Cleaning asks the engine's own member action of every infected member. */
struct ArchiveClean {
    // Set by clean_member_cb when a member ends with a nonzero status; clean_archive then fails
    // the whole clean.
    bool failed = false;
};

// At time 1, a nested member (compress layer above 0) found infected is given action 3. At time 2,
// any nonzero status marks the archive clean as failed.
static int clean_member_cb(void *, KXPFCB *pfcb, int time, int *action)
{
    ArchiveClean *st = static_cast<ArchiveClean *>(pfcb->pfcb_UserData);
    if (time == 1 && pfcb->pfcb_CompressLayer > 0 && pfcb->pfcb_Status == KX_RC_VIRUS_FOUND)
        *action = 3;
    else if (time == 2 && pfcb->pfcb_Status != 0)
        st->failed = true;
    return 0;
}

static int write_file_beside(const char *path, const std::string &data, mode_t mode)
{
    std::string tmp = std::string(path) + ".urvoXXXXXX";
    int fd = mkstemp(&tmp[0]);
    if (fd < 0)
        return -1;
    bool ok = write(fd, data.data(), data.size()) == (ssize_t)data.size() && fchmod(fd, mode & 07777) == 0 &&
              fsync(fd) == 0;
    // close runs even when an earlier step failed, and its failure also counts.
    ok = close(fd) == 0 && ok;
    if (!ok || rename(tmp.c_str(), path) != 0) {
        unlink(tmp.c_str());
        return -1;
    }
    return 0;
}

/* A zip whose members carry detections: the members are repaired and the
 * archive rebuilt.  Returns 1 when it was not an archive to handle here. */
static int clean_archive(const EngineRef &e, KXHANDLE h, const char *path, ScanOutcome &out)
{
    if (!out.content_kept)
        return 1;
    ScanJob job;
    {
        // Job setup reads engine state, so it runs under the engine lock, which is released before
        // the archive is walked.
        std::lock_guard<std::mutex> lk(e->mu);
        scan_job_setup(job, h, *e);
    }
    ArchiveClean st;
    // The engine's callbacks are replaced by the member cleaner alone, with st passed as job.user.
    job.cb = Callbacks();
    job.cb.process_file = clean_member_cb;
    job.user = &st;
    job.path = path;
    job.names[0] = path;
    std::string rebuilt;
    int rc = 0;
    // false sends the caller back to cleaning the file as plain bytes.
    if (!scan_archive(job, out.content, 0, &rebuilt, rc))
        return 1;
    /* Pattern hits of the raw bytes belong to the members. */
    for (const auto &d : out.found)
        if (!d.sig || std::none_of(out.hits.begin(), out.hits.end(), [&](const PatternHit &ph) { return ph.sig == d.sig; }))
            return KX_RC_ERROR;
    if (st.failed || rc != 0)
        return KX_RC_ERROR;
    // An empty rebuild leaves the file untouched and counts as success.
    if (rebuilt.empty())
        return 0;
    struct stat sb;
    // The rebuilt archive keeps the source's mode bits.
    if (stat(path, &sb) != 0 || write_file_beside(path, rebuilt, sb.st_mode) != 0)
        return KX_RC_ERROR;
    return 0;
}

// Scans first, then tries the archive route. Otherwise it copies the file beside itself, repairs
// the copy, rescans it and renames it over the original only when the rescan finds nothing. The
// reserved arguments are not read.
extern "C" int KXCleanVirus(KXHANDLE h, const char *path, int reserved1, int reserved2, int reserved3)
{
    EngineRef e = engine_get(h);
    if (!e || !path)
        return KX_RC_ERROR;
    std::shared_ptr<const PatternSet> set;
    ScanOptions opt;
    {
        std::lock_guard<std::mutex> lk(e->mu);
        set = e->patterns;
        opt = scan_options(*e);
    }
    // opt is a local copy, so setting multi here leaves the engine's settings unchanged.
    opt.multi = true;
    ScanOutcome out;
    if (scan_path(*set, opt, path, out, URVO_ARCHIVE_MAX) != 0)
        return KX_RC_ERROR;
    // A result of 1 means the file was not handled as an archive; 0 or an error code is final.
    int arc = clean_archive(e, h, path, out);
    if (arc != 1)
        return arc;
    if (out.found.empty())
        return 0;
    if (!outcome_cleanable(out))
        return KX_RC_ERROR;

    std::string tmp = std::string(path) + ".urvoXXXXXX";
    int fd = mkstemp(&tmp[0]);
    if (fd < 0)
        return KX_RC_ERROR;
    int in = open(path, O_RDONLY | O_CLOEXEC);
    struct stat st;
    int rc = KX_RC_ERROR;
    if (in >= 0 && fstat(in, &st) == 0 && copy_fd(in, fd, (uint64_t)st.st_size + KX_READ_GROWTH_MARGIN) == 0 &&
        apply_repairs(fd, out) == 0 &&
        fchmod(fd, st.st_mode & 07777) == 0 && fsync(fd) == 0)
        rc = 0;
    if (in >= 0)
        close(in);
    if (close(fd) != 0)
        rc = KX_RC_ERROR;
    if (rc == 0) {
        ScanOutcome again;
        // The rescan must find no detection at all. Otherwise rc fails, the original stays as it
        // was and the copy is removed below.
        if (scan_path(*set, opt, tmp.c_str(), again) != 0 || !again.found.empty())
            rc = KX_RC_ERROR;
    }
    if (rc == 0 && rename(tmp.c_str(), path) != 0)
        rc = KX_RC_ERROR;
    // Every path after mkstemp reaches here, so a failed clean never leaves the copy behind.
    if (rc != 0)
        unlink(tmp.c_str());
    return rc;
}
