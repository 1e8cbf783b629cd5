/* One pass over a resource: byte patterns, file hashes and the custom lists. */
#ifndef URVO_SCAN_H
#define URVO_SCAN_H

#include "urvo_internal.h"
#include "urvo_resource.h"

#include <string>

namespace urvo {

struct ScanOptions {
    bool tavrin = false;
    bool multi = false;
    int aggressive = 0;
    std::set<std::string> excluded;    /* rule exclusions and spyware exclusions */
};

struct Detection {
    const Signature *sig = nullptr;    /* pattern or hash detection */
    const ListEntry *entry = nullptr;  /* list detection */
    int source = KX_SRC_PATTERN;
};

struct PatternHit {
    const Signature *sig;
    const BytePattern *pattern;
    uint64_t start;
};

struct ScanOutcome {
    int rc = 0;
    uint64_t bytes = 0;
    int16_t type = -1, subtype = -1;
    uint8_t sha1[20] = {};
    std::vector<Detection> found;
    std::vector<PatternHit> hits;      /* every occurrence kept by the matcher */
    std::string content;               /* the bytes, when asked to keep an archive */
    bool content_kept = false;
};

void classify_data(const uint8_t *p, size_t n, int16_t &type, int16_t &subtype);
/* Data types held in a ZIP container: plain ZIP and JAR. */
inline bool is_zip_type(int16_t type)
{
    return type == 4003 || type == 4049;
}
ScanOptions scan_options(const Engine &e);
/* keep_max > 0: a zip resource of at most keep_max bytes is kept in
 * out.content for extraction. */
void scan_resource(const PatternSet &set, const ScanOptions &opt, Resource *r, ScanOutcome &out, size_t keep_max = 0);

/* Whether every detection can be repaired, and the repair of a buffer. */
bool outcome_cleanable(const ScanOutcome &out);
void repair_buffer(std::string &data, const ScanOutcome &out);

/* One scan with its callbacks: the file, and the members of zip archives. */
struct ScanJob {
    KXHANDLE handle = 0;
    Callbacks cb;
    ScanOptions opt;
    std::shared_ptr<const PatternSet> set;
    void *user = nullptr;
    bool extract = true;
    int layers = 4;
    int64_t count_limit = 0, ratio_limit = 0, size_limit = 0;
    bool all_in_arc = true;
    std::vector<std::string> arc_ext, arc_exclude;
    const char *names[KX_MAX_LAYER] = {};
    int16_t types[KX_MAX_LAYER] = {};
    int16_t subtypes[KX_MAX_LAYER] = {};
    const char *path = nullptr;
    int extracted = 0;
    bool stop = false;
};

void scan_job_setup(ScanJob &job, KXHANDLE h, const Engine &e);
/* Reports one object through the process-file callback; for a member that
 * can be changed (edit non-NULL) takes the engine action asked for.
 * Returns the callback's answer. */
struct MemberEdit {
    std::string *data;
    bool modified = false;
    bool deleted = false;
};
int report_object(ScanJob &job, int layer, const ScanOutcome &out, const char *file_name, MemberEdit *edit);
/* Scans the members of a zip held in data at layer depth; returns true
 * with the rebuilt archive in rebuilt when members were cleaned or
 * deleted (only for the outermost archive). */
bool scan_archive(ScanJob &job, const std::string &data, int depth, std::string *rebuilt, int &rc);

#define URVO_ARCHIVE_MAX ((size_t)64 << 20)

}  // namespace urvo

#endif
