/* printf-style formatting into a text of exactly the length it needs. */
#ifndef CMD_FORMAT_TEXT_H
#define CMD_FORMAT_TEXT_H

#include <string>

/* The formatted bytes; empty when the format cannot be applied.  Throws
 * std::bad_alloc when memory is short. */
std::string format_text(const char *format, ...) __attribute__((format(printf, 1, 2)));

/* A text argument that may be NULL, for "%s": NULL is printed empty. */
inline const char *cmd_text_or_empty(const char *text)
{
    return text != nullptr ? text : "";
}

#endif /* CMD_FORMAT_TEXT_H */
