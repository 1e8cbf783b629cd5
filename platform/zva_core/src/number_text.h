/* The one reader of decimal numbers written as text (attribute values,
 * settings, the pid file) inside the agent core. */
#ifndef ZVA_CORE_NUMBER_TEXT_H
#define ZVA_CORE_NUMBER_TEXT_H

#include <cstdint>

namespace ZvaCore {

/* text as a decimal number from min to max: blanks around it, an optional
 * sign, digits, nothing else.  true with *out set; false, *out untouched,
 * for anything else (a number that does not fit is never cut). */
bool ParseDecimal(const char *text, int64_t min, int64_t max, int64_t *out);

} // namespace ZvaCore

#endif
