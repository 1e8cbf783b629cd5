/* The one reader of "k1=v1,k2=v2" lists. */
#include "qorb_kvlist.h"

#include <stdlib.h>
#include <string.h>

extern "C" int qorb_kvlist_split(const char *list, qorb_kvlist_fn fn, void *arg)
{
    if (list == NULL || fn == NULL)
        return 0;
    /* Read whole: a list cut short would apply a value cut short (an exit
     * time-out of 3 for 36) and drop the pairs after it, without a word.
     * Its length is bounded by where it comes from (a settings file of at
     * most 64 KB, the feature map). */
    char *buf = strdup(list);
    if (buf == NULL)
        return -1;
    int pairs = 0;
    char *outer = NULL;
    for (char *token = strtok_r(buf, ",", &outer); token != NULL;
         token = strtok_r(NULL, ",", &outer)) {
        char *inner = NULL;
        char *key = strtok_r(token, "=", &inner);
        char *value = key != NULL ? strtok_r(NULL, "=", &inner) : NULL;
        if (key == NULL || value == NULL)
            break;
        pairs++;
        if (fn(key, value, arg) != 0)
            break;
    }
    free(buf);
    return pairs;
}
