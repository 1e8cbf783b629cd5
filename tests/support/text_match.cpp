/*
 * Substring helpers over captured output: counting, ordered search, splitting into fields and
 * spelling U+FFFD. Each works with find or stream reads and keeps no state between calls.
 */
#include "text_match.h"

#include <sstream>

namespace qorbtest {

size_t CountOf(const std::string &text, const std::string &needle)
{
    // An empty needle is found at every offset and would never move pos forward, so it counts as
    // zero.
    if (needle.empty())
        return 0;
    size_t n = 0;
    // Resuming past the whole match keeps counts non-overlapping: "aa" in "aaa" matches at 0,
    // resumes at 2, finds nothing, giving 1.
    for (size_t pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + needle.size()))
        n++;
    return n;
}

bool InOrder(const std::string &text, const std::vector<std::string> &needles, std::string *missing)
{
    size_t pos = 0;
    for (const std::string &n : needles) {
        size_t at = text.find(n, pos);
        if (at == std::string::npos) {
            if (missing != nullptr)
                *missing = n;
            return false;
        }
        pos = at + n.size();
    }
    return true;
}

std::vector<std::vector<std::string>> FieldsOfLines(const std::string &text, char sep)
{
    std::vector<std::vector<std::string>> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        std::istringstream split(line);
        std::string field;
        // A trailing separator adds no empty field: "a\t" gives just "a", and an empty line gives
        // no fields.
        while (std::getline(split, field, sep))
            fields.push_back(field);
        lines.push_back(std::move(fields));
    }
    return lines;
}

std::string WithReplacementChars(const char *marked)
{
    std::string out;
    for (const char *p = marked; *p; p++)
        out += *p == '~' ? std::string("\xef\xbf\xbd") : std::string(1, *p);
    return out;
}

} // namespace qorbtest
