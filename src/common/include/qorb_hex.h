/* Byte strings to and from hexadecimal text. */
#ifndef QORB_HEX_H
#define QORB_HEX_H

#ifdef __cplusplus
extern "C" {
#endif

/* Writes len bytes as 2 * len digits and a NUL (text holds 2 * len + 1);
 * a len of 0 or less gives the empty string. */
void hash_binary_to_string(const unsigned char *data, char *text, int len, int lower);
/* Reads len digit pairs, either case, into len bytes.  0 when all were read;
 * -1 when the text ends early or a pair is not hexadecimal: reading stops
 * there and the bytes from that one on are left as they were. */
int hash_string_to_binary(const char *text, unsigned char *data, int len);

#ifdef __cplusplus
}
#endif

#endif /* QORB_HEX_H */
