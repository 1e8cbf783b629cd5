/* Lists of the form "k1=v1,k2=v2": a module's argument string, the daemon
 * program's "main" settings line, the command handler's arguments. */
#ifndef QORB_KVLIST_H
#define QORB_KVLIST_H

#ifdef __cplusplus
extern "C" {
#endif

/* Gets each pair in order; a non-zero return ends the walk.  It must not
 * throw. */
typedef int (*qorb_kvlist_fn)(const char *key, const char *value, void *arg);

/* Splits list as strtok splits it: tokens at ",", runs of "," counting as
 * one; in a token the key and the value are the first two runs of
 * characters other than "=", and anything after them is ignored.  The
 * first token without both a key and a value ends the list.  The list is
 * read whole, however long; a NULL list has no pairs.  Returns the number
 * of pairs handed to fn, or -1 (nothing handed) when memory is short. */
int qorb_kvlist_split(const char *list, qorb_kvlist_fn fn, void *arg);

#ifdef __cplusplus
}
#endif

#endif /* QORB_KVLIST_H */
