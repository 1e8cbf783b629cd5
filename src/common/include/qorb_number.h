/* Whole-text numbers of module options and command-line arguments. */
#ifndef QORB_NUMBER_H
#define QORB_NUMBER_H

#ifdef __cplusplus
extern "C" {
#endif

/* Reads text as a number from 0 to max: decimal, or hexadecimal after "0x"
 * or "0X".  The whole text is the number: no sign, no blank, nothing after
 * it.  1 with the number in *out; 0, *out untouched, for anything else. */
int qorb_parse_ulong(const char *text, unsigned long max, unsigned long *out);

#ifdef __cplusplus
}
#endif

#endif /* QORB_NUMBER_H */
