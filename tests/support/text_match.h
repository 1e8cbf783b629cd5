/* Looking for texts in a program's output or log. */
#ifndef QORB_TEST_TEXT_MATCH_H
#define QORB_TEST_TEXT_MATCH_H

#include <string>
#include <vector>

namespace qorbtest {

/* Non-overlapping occurrences of needle in text. */
size_t CountOf(const std::string &text, const std::string &needle);
/* True when the needles occur in text in this order; otherwise the first
 * one not found after its predecessors goes to missing. */
bool InOrder(const std::string &text, const std::vector<std::string> &needles,
             std::string *missing = nullptr);
/* The lines of a program's output, each split into its fields at sep. */
std::vector<std::vector<std::string>> FieldsOfLines(const std::string &text, char sep = '\t');
/* marked with each "~" as U+FFFD in UTF-8: how tables of expected texts
 * write the replacement character. */
std::string WithReplacementChars(const char *marked);

} // namespace qorbtest

#endif
