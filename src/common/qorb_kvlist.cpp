/* The one reader of "k1=v1,k2=v2" lists. */
#include "qorb_kvlist.h"

#include <stdio.h>
#include <string.h>

extern "C" int qorb_kvlist_split(const char *list, qorb_kvlist_fn fn, void *arg)
{
    if (list == NULL || fn == NULL)
        return 0;
    char buf[QORB_KVLIST_MAX];
    snprintf(buf, sizeof(buf), "%s", list);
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
    return pairs;
}
