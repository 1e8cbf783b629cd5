/* Inner records of the engine stand-in: pattern sets, the matcher and the
 * handle registry.  Nothing here crosses the library's C interface. */
#ifndef URVO_INTERNAL_H
#define URVO_INTERNAL_H

#include <stdint.h>

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "urvo.h"

namespace urvo {

enum class CleanMode { None, Fill, Cut };
enum HashAlgo { HASH_MD5 = 0, HASH_SHA1 = 1, HASH_SHA256 = 2, HASH_ALGOS = 3 };

struct Signature {
    std::string name;
    std::string type_name = "Virus";
    std::string long_name;    /* the detection entry's long name; empty: name */
    int16_t action1 = 3;      /* clean */
    int16_t action2 = 2;      /* quarantine */
    int32_t level = 0;        /* advanced-engine level; 0 plain pattern */
    CleanMode clean = CleanMode::None;
};

struct BytePattern {
    uint32_t sig;             /* index into the family's signatures */
    std::string bytes;
    int64_t at;               /* required start offset, -1 anywhere */
};

struct HashSig {
    uint32_t sig;
    int algo;
    std::string digest;       /* raw bytes */
    int64_t size;             /* required file size, -1 any */
};

struct Family {
    std::string base;         /* "mox$gar." */
    std::string file;         /* "mox$gar.123" */
    int32_t number = 0;
    uint32_t version = 0;
    std::vector<Signature> sigs;
    std::vector<BytePattern> patterns;
    std::vector<HashSig> hashes;
};

/* Parses a pattern file's text; 0 or KX_RC_BAD_PATTERN with a reason. */
int parse_pattern_text(const char *text, size_t len, Family &out, std::string &why);
/* Reads and parses a pattern file. */
int load_pattern_file(const std::string &path, Family &out);
/* Newest file "<base>NNN" in dir: its number, or -1. */
int find_newest_pattern(const std::string &dir, const std::string &base, std::string &name);
std::shared_ptr<const Family> builtin_family();

/* All byte patterns of a set searched in one pass.  A filter built once per
 * set names the positions where a pattern may begin (for patterns of 4 bytes
 * or more: one hashed 4-byte block per stride of the shortest pattern, so the
 * scan skips ahead and its cost per byte hardly depends on the number of
 * patterns); from such a position a compact Aho-Corasick automaton reads the
 * bytes until no partial match that began at a named position is left.
 * Hits come out as a full automaton gives them: by end offset, then longest
 * first, then in pattern order. */
class Matcher {
public:
    struct Hit { uint32_t pattern; uint64_t start; };
    /* Where a scan stands between chunks. */
    struct Cursor {
        uint32_t node = 0;
        int64_t candidate = -1;    /* offset of the last position the filter named */
    };
    int build(const std::vector<const BytePattern *> &patterns);
    /* Runs over one chunk at offset; appends hits (first occurrence per
     * pattern is enough for detection, every occurrence is kept for
     * cleaning). */
    void run(Cursor &cur, const uint8_t *p, size_t n, uint64_t offset, std::vector<Hit> &hits) const;
    bool empty() const { return depth_.empty(); }
private:
    enum class Filter { None, Byte, Bigram, Blocks };
    void build_filter(const std::vector<const BytePattern *> &patterns);
    uint32_t step(uint32_t s, uint8_t c) const;
    bool candidate(const uint8_t *p, size_t n, size_t i, uint64_t offset) const;
    size_t next_candidate(const uint8_t *p, size_t n, size_t i, uint64_t offset) const;

    /* The automaton: node 0 is the root, whose transitions are dense; the
     * others keep their children sorted by byte in edge_byte_/edge_to_. */
    uint32_t root_[256] = {};
    std::vector<uint32_t> fail_;
    std::vector<uint32_t> edge_lo_;    /* per node, edges [edge_lo_[s], edge_lo_[s + 1]) */
    std::vector<uint8_t> edge_byte_;
    std::vector<uint32_t> edge_to_;
    std::vector<uint16_t> depth_;
    std::vector<uint32_t> own_lo_;     /* per node, patterns [own_lo_[s], own_lo_[s + 1]) of own_ */
    std::vector<uint32_t> own_;
    std::vector<uint32_t> out_link_;   /* nearest node on the failure chain with patterns, 0 none */
    std::vector<uint8_t> final_;       /* the node or its output link ends patterns */
    std::vector<uint32_t> len_;        /* per pattern */
    std::vector<int64_t> at_;
    /* The filter over patterns that may start anywhere; patterns with a
     * fixed start are looked at only there (anchors_, sorted). */
    Filter filter_ = Filter::None;
    uint32_t window_ = 0;              /* the shortest such pattern, at most 32 */
    uint32_t stride_ = 0;              /* window_ - 3: every start has one sampled block */
    unsigned word_bits_ = 0;           /* bits_ has 1 << word_bits_ words */
    /* First bytes, bigrams, or the blocks of the patterns' first window_
     * bytes (two bits each): small enough to stay in the cache. */
    std::vector<uint64_t> bits_;
    std::vector<uint32_t> rank_;       /* per word of bits_, the set bits before it */
    std::vector<uint32_t> masks_;      /* per set bit, the offsets in the window of the blocks it names first */
    std::vector<uint64_t> anchors_;
};

struct ListEntry {
    uint32_t crc;
    uint8_t sha1[20];
    uint32_t action;
    std::string name;
};

/* An immutable set of loaded families; handles share it by pointer. */
struct PatternSet {
    std::vector<std::shared_ptr<const Family>> families;
    std::vector<const BytePattern *> patterns;     /* matcher index -> pattern */
    std::vector<const Family *> pattern_family;
    std::vector<std::pair<const Family *, const HashSig *>> hashes;
    std::vector<ListEntry> lists[3];               /* by list type 1 CDF, 2 UDF */
    Matcher matcher;
    size_t signature_count = 0;
};

std::shared_ptr<const PatternSet> make_pattern_set(std::vector<std::shared_ptr<const Family>> families,
                                                   const std::vector<ListEntry> *lists, int &rc);
std::shared_ptr<const PatternSet> initial_pattern_set();

/* Engine settings: every setter writes one key, so that a handle sharing a
 * source's patterns can take the keys it has not set itself. */
enum SettingKey : uint32_t {
    KEY_FLAG_BASE = 0x4000000,      /* + flag index */
    KEY_DECOMPRESS_LAYER = 0x5000001,
    KEY_OLE_LAYER, KEY_MSG_LAYER, KEY_RTF_LAYER,
    KEY_EXTRACT_COUNT, KEY_EXTRACT_RATIO, KEY_EXTRACT_SIZE,
    KEY_HEURISTIC, KEY_MEMORY_DECOMPRESS, KEY_VERBOSE, KEY_VIRUS_ACTION,
};

enum ExtTable { EXT_PROCESS_EXCLUDE = 0, EXT_ARCH_PROCESS, EXT_ARCH_PROCESS_EXCLUDE, EXT_SPYWARE_EXCLUDE, EXT_TABLES };

struct Callbacks {
    KXProcessFileFunc process_file = nullptr;
    KXPreExtractArchFunc pre_extract = nullptr;
    KXPostExtractArchFunc post_extract = nullptr;
    KXOleEmbedFunc ole_embed = nullptr;
};

struct Engine {
    std::mutex mu;
    std::map<uint32_t, int64_t> ints;
    std::map<uint32_t, std::string> texts;      /* paths */
    std::vector<std::string> ext[EXT_TABLES];
    bool ext_set[EXT_TABLES] = {};
    std::set<std::string> rule_exclusions;
    std::vector<uint8_t> platform_info;
    const void *nebu = nullptr;
    Callbacks cb;
    std::shared_ptr<const PatternSet> patterns;
    std::string pattern_path = ".";
};

using EngineRef = std::shared_ptr<Engine>;
EngineRef engine_get(KXHANDLE h);
int64_t setting_int(const Engine &e, uint32_t key, int64_t dflt);

/* Telemetry counters, process-wide. */
void telemetry_count_scan(uint64_t bytes, bool detected, const char *name);

}  // namespace urvo

/* Test seam: when set, a restore calls it with its temporary file at each
 * step ("created", "owned", "moded"), so that a test can see the file's
 * owner and mode at every moment before it takes the target's name. */
extern "C" void (*urvo_restore_observer)(int fd, const char *step);

#endif /* URVO_INTERNAL_H */
