/* Wildcard matcher stand-in (libmatchwildcard).
 * '*' matches any run of characters (separators included), '?' exactly one
 * UTF-8 character; every other character matches itself, ASCII letters
 * without regard to case.  Both texts are UTF-8. */
#ifndef MATCH_WILDCARD_H
#define MATCH_WILDCARD_H

#ifdef __cplusplus
extern "C" {
#endif

/* Non-zero when text matches pattern as a whole; 0 otherwise or for NULL. */
int match_wildcard_utf8(const char *pattern, const char *text);

#ifdef __cplusplus
}
#endif

#endif
