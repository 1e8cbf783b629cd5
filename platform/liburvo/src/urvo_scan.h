/* One pass over a resource: byte patterns, file hashes and the custom lists. */
#ifndef URVO_SCAN_H
#define URVO_SCAN_H

#include "urvo_internal.h"
#include "urvo_resource.h"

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
};

void classify_data(const uint8_t *p, size_t n, int16_t &type, int16_t &subtype);
ScanOptions scan_options(const Engine &e);
void scan_resource(const PatternSet &set, const ScanOptions &opt, Resource *r, ScanOutcome &out);

}  // namespace urvo

#endif
