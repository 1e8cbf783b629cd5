/* urvo-pattern OUT VERSION: makes a pattern file of the engine stand-in from
 * a signature list on standard input, one signature a line:
 *
 *   NAME<TAB>HEX                      a byte pattern
 *   NAME<TAB>sha1:<40 hex digits>     the SHA-1 of a whole file
 *
 * optionally followed by tab-separated options type= (Virus), level= (0),
 * action=F,S (25,25) and long= (NAME).  Lines starting "#" and empty lines
 * are skipped.  Every line is checked before anything is written; a bad
 * line is reported as "line N: ..." and nothing is written, and so is a
 * list the engine's loader would refuse whole (more signatures or bytes
 * than its bounds).  OUT is replaced as a whole (temporary file, sync,
 * rename); a temporary that a killed run left beside it is removed first. */
#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <iostream>
#include <string>
#include <vector>

#include "qorb_file.h"
#include "qorb_number.h"
#include "qorb_std_streams.h"
#include "urvo.h"

namespace {

const size_t SIG_BYTES_MAX = 4096;
const size_t LONG_NAME_MAX = 255;
/* Longer than any line a signature can take: name, bytes and options. */
const size_t LINE_MAX_BYTES = 16384;

struct Signature {
    std::string name;
    bool is_hash = false;
    std::string digits;          /* hex of the bytes, or the SHA-1 */
    std::string type = "Virus";
    long level = 0;
    long action1 = 25, action2 = 25;
    std::string long_name;       /* empty: the name */
};

/* A word the pattern format can carry: printable, no blanks. */
bool printable_word(const std::string &text, size_t max)
{
    if (text.empty() || text.size() > max)
        return false;
    for (unsigned char c : text)
        if (c < 0x21 || c > 0x7e)
            return false;
    return true;
}

bool hex_digits(const std::string &text)
{
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    return !text.empty();
}

/* A decimal integer within [lo, hi], the whole text. */
bool parse_long(const std::string &text, long lo, long hi, long &out)
{
    if (text.empty() || text.size() > 12)
        return false;
    char *end = nullptr;
    errno = 0;
    long v = strtol(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < lo || v > hi || !(isdigit((unsigned char)text[0]) || text[0] == '-'))
        return false;
    out = v;
    return true;
}

std::vector<std::string> split_tabs(const std::string &line)
{
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos)
            return fields;
        start = tab + 1;
    }
}

bool parse_body(const std::string &field, Signature &sig, std::string &why)
{
    static const char SHA1_PREFIX[] = "sha1:";
    if (field.compare(0, sizeof SHA1_PREFIX - 1, SHA1_PREFIX) == 0) {
        sig.is_hash = true;
        sig.digits = field.substr(sizeof SHA1_PREFIX - 1);
        if (sig.digits.size() != 40 || !hex_digits(sig.digits)) {
            why = "a SHA-1 is 40 hexadecimal digits";
            return false;
        }
        return true;
    }
    sig.digits = field;
    if (!hex_digits(field) || field.size() % 2 != 0 || field.size() / 2 > SIG_BYTES_MAX) {
        why = "the bytes are 1 to 4096 bytes of hexadecimal digits";
        return false;
    }
    return true;
}

bool parse_option(const std::string &field, Signature &sig, std::vector<std::string> &seen, std::string &why)
{
    size_t eq = field.find('=');
    std::string key = eq == std::string::npos ? field : field.substr(0, eq);
    std::string value = eq == std::string::npos ? std::string() : field.substr(eq + 1);
    if (eq == std::string::npos || key.empty()) {
        why = "option \"" + field + "\" is not KEY=VALUE";
        return false;
    }
    for (const std::string &k : seen)
        if (k == key) {
            why = "option " + key + " given twice";
            return false;
        }
    seen.push_back(key);
    if (key == "type") {
        if (!printable_word(value, KX_TYPE_NAME_MAX - 1)) {
            why = "type is 1 to 17 printable characters without blanks";
            return false;
        }
        sig.type = value;
    } else if (key == "level") {
        if (!parse_long(value, -1, 16, sig.level)) {
            why = "level is a number from -1 to 16";
            return false;
        }
    } else if (key == "action") {
        size_t comma = value.find(',');
        if (comma == std::string::npos || !parse_long(value.substr(0, comma), 0, 255, sig.action1) ||
            !parse_long(value.substr(comma + 1), 0, 255, sig.action2)) {
            why = "action is F,S with two numbers from 0 to 255";
            return false;
        }
    } else if (key == "long") {
        if (!printable_word(value, LONG_NAME_MAX)) {
            why = "long is 1 to 255 printable characters without blanks";
            return false;
        }
        sig.long_name = value;
    } else {
        why = "unknown option " + key;
        return false;
    }
    return true;
}

bool parse_line(const std::string &line, Signature &sig, std::string &why)
{
    std::vector<std::string> fields = split_tabs(line);
    if (fields.size() < 2) {
        why = "expected NAME<TAB>HEX or NAME<TAB>sha1:<40 hex>";
        return false;
    }
    sig.name = fields[0];
    if (!printable_word(sig.name, KX_VIRUS_NAME_MAX - 1)) {
        why = "a name is 1 to 63 printable characters without blanks";
        return false;
    }
    if (!parse_body(fields[1], sig, why))
        return false;
    std::vector<std::string> seen;
    for (size_t i = 2; i < fields.size(); i++)
        if (!parse_option(fields[i], sig, seen, why))
            return false;
    return true;
}

std::string pattern_line(const Signature &s)
{
    std::string line = s.is_hash ? "hash " + s.name + " sha1=" : "sig " + s.name + " hex=";
    line += s.digits;
    line += " type=" + s.type;
    line += " level=" + std::to_string(s.level);
    line += " action=" + std::to_string(s.action1) + "," + std::to_string(s.action2);
    line += " long=" + (s.long_name.empty() ? s.name : s.long_name);
    return line + "\n";
}

/* The next line of in without its "\n" (or "\r\n"); false at the end.  A
 * line longer than max is cut there, *too_long then set, so that no line
 * makes the memory grow without bound. */
bool read_line(FILE *in, std::string &line, size_t max, bool *too_long)
{
    line.clear();
    *too_long = false;
    int c;
    while ((c = getc_unlocked(in)) != EOF && c != '\n') {
        if (line.size() < max)
            line += (char)c;
        else
            *too_long = true;
    }
    if (c == EOF && line.empty() && !*too_long)
        return false;
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return true;
}

int usage(std::ostream &to = std::cerr, int status = 2)
{
    to << "usage: urvo-pattern OUT VERSION < signatures\n"
          "  one signature a line: NAME<TAB>HEX or NAME<TAB>sha1:<40 hex>,\n"
          "  then optional type=, level=, action=F,S, long= (tab-separated)\n";
    return status;
}

int run(int argc, char **argv)
{
    /* Asked for, the usage is the answer and no failure. */
    if (argc == 2 && (std::string(argv[1]) == "-h" || std::string(argv[1]) == "--help"))
        return usage(std::cout, 0);
    if (argc != 3)
        return usage();
    /* The whole text, no blank or sign; 0 is refused, for the loader reads
     * a version 0 as the file's number times 100. */
    unsigned long version = 0;
    if (!qorb_parse_ulong(argv[2], 4294967295UL, &version) || version == 0) {
        std::cerr << "urvo-pattern: VERSION must be a number from 1 to 4294967295\n";
        return usage();
    }
    std::string text = "URVO-PATTERN 1\nversion " + std::to_string(version) + "\n";
    std::string line;
    unsigned long lineno = 0, count = 0;
    bool too_long;
    while (read_line(stdin, line, LINE_MAX_BYTES, &too_long)) {
        lineno++;
        if (!too_long && (line.empty() || line[0] == '#'))
            continue;
        Signature sig;
        std::string why;
        if (too_long)
            why = "longer than " + std::to_string(LINE_MAX_BYTES) + " bytes";
        else if (line.find('\0') != std::string::npos)
            why = "a NUL byte in the line";
        if (!why.empty() || !parse_line(line, sig, why)) {
            std::cerr << "line " << lineno << ": " << why << "\n";
            return 1;
        }
        /* The loader takes the newest file or nothing: one it would refuse
         * is not written. */
        if (++count > KX_PATTERN_SIGS_MAX) {
            std::cerr << "line " << lineno << ": more than " << KX_PATTERN_SIGS_MAX
                      << " signatures, which the engine refuses\n";
            return 1;
        }
        std::string out = pattern_line(sig);
        if (text.size() + out.size() > KX_PATTERN_FILE_MAX) {
            std::cerr << "line " << lineno << ": the pattern file would be larger than " << KX_PATTERN_FILE_MAX
                      << " bytes, which the engine refuses\n";
            return 1;
        }
        text += out;
    }
    if (ferror(stdin)) {
        std::cerr << "urvo-pattern: reading standard input failed: " << strerror(errno) << "\n";
        return 1;
    }
    qorb_file_remove_stale_temps_of(argv[1], nullptr);
    int rc = qorb_file_replace(argv[1], text.data(), text.size());
    if (rc != 0) {
        std::cerr << "urvo-pattern: cannot write " << argv[1] << ": " << strerror(rc) << "\n";
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    if (!qorb_fill_std_streams())
        return 1; /* no stream to tell it on */
    try {
        return run(argc, argv);
    } catch (const std::exception &e) {
        std::cerr << "urvo-pattern: " << e.what() << "\n";
        return 1;
    }
}
