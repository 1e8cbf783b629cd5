/* Text of the JSON documents the system sends.  cJSON copies a string byte
 * for byte: a file name, command line or process name that is not UTF-8
 * would make the whole document invalid JSON, which a strict reader
 * refuses with every other value in it. */
#ifndef QORB_JSON_TEXT_H
#define QORB_JSON_TEXT_H

#ifdef __cplusplus
extern "C" {
#endif

struct cJSON;

/* Replaces, in every string value and key of the tree under item (its
 * siblings are not touched), each ill-formed
 * UTF-8 sequence by U+FFFD, leaving valid text as it is.  0, or -1 when
 * memory ran out (the strings not yet mended stay as they were). */
int qorb_json_mend_utf8(struct cJSON *item);

#ifdef __cplusplus
}
#endif

#endif /* QORB_JSON_TEXT_H */
