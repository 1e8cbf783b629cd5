/* Pattern files: "<base>NNN" text files of signatures, found by base name
 * plus three digits, parsed through one bounds-checked line reader. */
#include <ctype.h>
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "urvo_internal.h"

namespace urvo {

// Turns pattern-file text into a Family. parse_pattern_text cuts the text into lines, checks the
// header on the first one, skips blank lines and '#' lines, and passes every other line's words to
// parse_line, which appends one Signature together with either a BytePattern or a HashSig that
// carries the same index. load_pattern_file reads a regular file up to the size cap and then
// parses it, while find_newest_pattern picks the highest three-digit suffix present for a base.
// builtin_family supplies one fixed signature that needs no file. Parsing stops at the first bad
// line and keeps whatever it had already appended to the family.
static const size_t PATTERN_FILE_MAX = KX_PATTERN_FILE_MAX;
// Most decoded bytes one hex= value may give; parse_line refuses a longer one as bad hex.
static const size_t PATTERN_BYTES_MAX = 4096;
static const size_t PATTERN_SIGS_MAX = KX_PATTERN_SIGS_MAX;
static const size_t LONG_NAME_MAX = 255;

static const char EICAR[] =
    "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";
static_assert(sizeof(EICAR) - 1 == 68, "the test file is 68 bytes");

std::shared_ptr<const Family> builtin_family()
{
    // The lambda runs once, since a function-local static is initialised once even under threads,
    // so every caller gets the same shared Family.
    static std::shared_ptr<const Family> fam = [] {
        auto f = std::make_shared<Family>();
        f->base = "builtin.";
        f->file = "builtin.000";
        Signature s;
        s.name = "Eicar_test_file";
        s.type_name = "Test_Virus";
        f->sigs.push_back(s);
        // In order: signature index 0, the 68 bytes, and required start 0, so the matcher treats
        // it as anchored at offset 0 and not as a pattern that may start anywhere.
        f->patterns.push_back({0, std::string(EICAR, 68), 0});
        return std::shared_ptr<const Family>(f);
    }();
    return fam;
}

static int hex_value(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Needs a non-empty, even length: "4d5A" gives bytes 0x4d 0x5a, and "abc" fails. On failure out
// may hold a partial decode, which the caller drops along with the error.
static bool parse_hex(const std::string &text, std::string &out)
{
    if (text.empty() || text.size() % 2 != 0)
        return false;
    out.clear();
    for (size_t i = 0; i < text.size(); i += 2) {
        int hi = hex_value(text[i]), lo = hex_value(text[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        out.push_back((char)(hi * 16 + lo));
    }
    return true;
}

// Takes an optional leading '-' followed by decimal digits only, with no '+' or spaces. The
// 19-character cap counts the sign. The check before each multiply refuses anything above
// INT64_MAX, such as "9999999999999999999". The bounds lo and hi are inclusive.
static bool parse_i64(const std::string &text, int64_t lo, int64_t hi, int64_t &out)
{
    if (text.empty() || text.size() > 19)
        return false;
    size_t i = 0;
    bool neg = false;
    if (text[0] == '-') { neg = true; i = 1; }
    if (i == text.size())
        return false;
    int64_t v = 0;
    for (; i < text.size(); i++) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        int digit = text[i] - '0';
        if (v > (INT64_MAX - digit) / 10)     /* 19 digits can exceed int64 */
            return false;
        v = v * 10 + digit;
    }
    if (neg) v = -v;
    if (v < lo || v > hi)
        return false;
    out = v;
    return true;
}

// Only spaces and tabs separate words, so a run of them never produces an empty word; callers rely
// on that.
static std::vector<std::string> split_words(const std::string &line)
{
    std::vector<std::string> w;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) i++;
        size_t b = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') i++;
        if (i > b) w.push_back(line.substr(b, i - b));
    }
    return w;
}

// Allows only bytes 0x21 to 0x7e, which rules out spaces and control bytes, and a length from 1 to
// max.
static bool printable_word(const std::string &text, size_t max)
{
    if (text.empty() || text.size() > max)
        return false;
    for (unsigned char c : text)
        if (c < 0x21 || c > 0x7e)
            return false;
    return true;
}

/* Options common to both signature kinds: type=, action=a,b, level=, clean=,
 * long=. */
static bool parse_option(const std::string &word, Signature &sig, std::string &key, std::string &val)
{
    // The key before the first '=' must be non-empty. The value may be empty or hold further '='
    // signs.
    size_t eq = word.find('=');
    if (eq == std::string::npos || eq == 0)
        return false;
    key = word.substr(0, eq);
    val = word.substr(eq + 1);
    int64_t v;
    if (key == "type") {
        if (val.empty() || val.size() >= KX_TYPE_NAME_MAX)
            return false;
        sig.type_name = val;
    } else if (key == "action") {
        size_t c = val.find(',');
        int64_t a2;
        // Wants exactly one comma with a number from 0 to 255 on each side: "3,2" sets action1 3
        // and action2 2, while "3,2,1" fails.
        if (c == std::string::npos || !parse_i64(val.substr(0, c), 0, 255, v) || !parse_i64(val.substr(c + 1), 0, 255, a2))
            return false;
        sig.action1 = (int16_t)v;
        sig.action2 = (int16_t)a2;
    } else if (key == "level") {
        if (!parse_i64(val, -1, 16, v))
            return false;
        sig.level = (int32_t)v;
    } else if (key == "long") {
        if (!printable_word(val, LONG_NAME_MAX))
            return false;
        sig.long_name = val;
    } else if (key == "clean") {
        if (val == "fill") sig.clean = CleanMode::Fill;
        else if (val == "cut") sig.clean = CleanMode::Cut;
        else if (val == "none") sig.clean = CleanMode::None;
        else return false;
    } else {
        // Known options are written into sig and key is cleared. Any other key comes back with its
        // value so that parse_line can handle hex=, at=, digests and size=, or reject the word.
        return true;   /* left for the caller */
    }
    key.clear();
    return true;
}

static bool valid_name(const std::string &name)
{
    return printable_word(name, KX_VIRUS_NAME_MAX - 1);
}

// w is non-empty, because parse_pattern_text skips empty lines. A repeated option keeps its last
// value; with two hex= words, the second wins.
static int parse_line(const std::vector<std::string> &w, Family &fam, std::string &why)
{
    int64_t v;
    if (w[0] == "version") {
        if (w.size() != 2 || !parse_i64(w[1], 0, 4294967295LL, v)) { why = "bad version"; return -1; }
        fam.version = (uint32_t)v;
        return 0;
    }
    bool is_sig = w[0] == "sig", is_hash = w[0] == "hash";
    if (!is_sig && !is_hash) { why = "unknown keyword " + w[0]; return -1; }
    if (w.size() < 3 || !valid_name(w[1])) { why = "bad signature name"; return -1; }
    if (fam.sigs.size() >= PATTERN_SIGS_MAX) { why = "too many signatures"; return -1; }
    Signature sig;
    sig.name = w[1];
    // The index is the position that sig takes at the push below. at stays -1, meaning anywhere,
    // unless at= is given.
    BytePattern pat{(uint32_t)fam.sigs.size(), std::string(), -1};
    HashSig hs{(uint32_t)fam.sigs.size(), -1, std::string(), -1};
    for (size_t i = 2; i < w.size(); i++) {
        std::string key, val;
        if (!parse_option(w[i], sig, key, val)) { why = "bad option " + w[i]; return -1; }
        if (key.empty())
            continue;
        // An option of the other line kind, such as hex= on a hash line, falls through to the
        // unknown-option error.
        if (is_sig && key == "hex") {
            if (!parse_hex(val, pat.bytes) || pat.bytes.size() > PATTERN_BYTES_MAX) { why = "bad hex"; return -1; }
        } else if (is_sig && key == "at") {
            if (!parse_i64(val, 0, INT64_MAX / 2, pat.at)) { why = "bad offset"; return -1; }
        } else if (is_hash && (key == "md5" || key == "sha1" || key == "sha256")) {
            // Raw digest lengths are 16, 20 and 32 bytes, so the hex text must be 32, 40 or 64
            // characters.
            size_t want = key == "md5" ? 16 : key == "sha1" ? 20 : 32;
            hs.algo = key == "md5" ? HASH_MD5 : key == "sha1" ? HASH_SHA1 : HASH_SHA256;
            if (!parse_hex(val, hs.digest) || hs.digest.size() != want) { why = "bad digest"; return -1; }
        } else if (is_hash && key == "size") {
            if (!parse_i64(val, 0, INT64_MAX / 2, hs.size)) { why = "bad size"; return -1; }
        } else {
            why = "unknown option " + key;
            return -1;
        }
    }
    if (is_sig && pat.bytes.empty()) { why = "sig without hex="; return -1; }
    if (is_hash && hs.algo < 0) { why = "hash without digest"; return -1; }
    fam.sigs.push_back(sig);
    if (is_sig)
        fam.patterns.push_back(pat);
    else
        fam.hashes.push_back(hs);
    return 0;
}

int parse_pattern_text(const char *text, size_t len, Family &fam, std::string &why)
{
    static const char MAGIC[] = "URVO-PATTERN 1";
    size_t pos = 0, lineno = 0;
    while (pos < len) {
        size_t end = pos;
        while (end < len && text[end] != '\n') end++;
        std::string line(text + pos, end - pos);
        // Skips the newline. A last line without one is still read, and a trailing newline adds no
        // empty line because the loop stops at pos == len.
        pos = end + 1;
        lineno++;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // Checked after the CR is stripped, so an embedded NUL anywhere, the header included,
        // refuses the file.
        if (line.find('\0') != std::string::npos) { why = "NUL in line " + std::to_string(lineno); return KX_RC_BAD_PATTERN; }
        if (lineno == 1) {
            // The header must match exactly once a trailing CR is gone; a trailing space makes it
            // fail.
            if (line != MAGIC) { why = "missing header"; return KX_RC_BAD_PATTERN; }
            continue;
        }
        std::vector<std::string> w = split_words(line);
        // w[0][0] exists because split_words never yields an empty word.
        if (w.empty() || w[0][0] == '#')
            continue;
        if (parse_line(w, fam, why) != 0) {
            why = "line " + std::to_string(lineno) + ": " + why;
            return KX_RC_BAD_PATTERN;
        }
    }
    // Happens only when len is 0. A file holding just the header passes, with no signatures.
    if (lineno == 0) { why = "empty file"; return KX_RC_BAD_PATTERN; }
    if (fam.version == 0)
        fam.version = (uint32_t)fam.number * 100u;
    return 0;
}

/* Only a regular file is read, and its open never waits: a FIFO put in
 * the pattern's place would hold the engine's load for good. */
static FILE *open_pattern_file(const std::string &path)
{
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat st;
    // fstat checks the descriptor that was actually opened, so the type tested belongs to the file
    // that will be read.
    FILE *f = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? fdopen(fd, "rb") : nullptr;
    if (!f)
        close(fd);
    return f;
}

int load_pattern_file(const std::string &path, Family &fam)
{
    FILE *f = open_pattern_file(path);
    if (!f)
        return KX_RC_OPEN_FAIL;
    std::string data;
    char buf[65536];
    size_t n;
    int rc = 0;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) {
        // Checked before appending, so a file over the cap is refused as a bad pattern rather than
        // cut short.
        if (data.size() + n > PATTERN_FILE_MAX) { rc = KX_RC_BAD_PATTERN; break; }
        data.append(buf, n);
    }
    if (ferror(f))
        rc = KX_RC_OPEN_FAIL;
    fclose(f);
    if (rc != 0)
        return rc;
    std::string why;
    // The reason text goes no further; the caller gets only the code.
    return parse_pattern_text(data.data(), data.size(), fam, why);
}

int find_newest_pattern(const std::string &dir, const std::string &base, std::string &name)
{
    // An empty dir means the current directory, here and in the full path below.
    DIR *d = opendir(dir.empty() ? "." : dir.c_str());
    if (!d)
        return -1;
    int best = -1;
    struct dirent *e;
    while ((e = readdir(d)) != nullptr) {
        size_t l = strlen(e->d_name);
        // The name must be exactly base plus three characters: with base "mox$gar.", "mox$gar.123"
        // passes and "mox$gar.1234" does not.
        if (l != base.size() + 3 || strncmp(e->d_name, base.c_str(), base.size()) != 0)
            continue;
        const char *digits = e->d_name + base.size();
        if (!isdigit((unsigned char)digits[0]) || !isdigit((unsigned char)digits[1]) || !isdigit((unsigned char)digits[2]))
            continue;
        std::string full = (dir.empty() ? std::string(".") : dir) + "/" + e->d_name;
        struct stat st;
        // stat follows symbolic links, so a link to a regular file counts, while directories and
        // other types are skipped.
        if (stat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        int num = (digits[0] - '0') * 100 + (digits[1] - '0') * 10 + (digits[2] - '0');
        // With no match, -1 comes back and name is left untouched.
        if (num > best) {
            best = num;
            name = e->d_name;
        }
    }
    closedir(d);
    return best;
}

}  // namespace urvo
