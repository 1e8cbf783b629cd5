/* Valid UTF-8 in a cJSON tree, through GLib's repair of ill-formed text. */
#include "qorb_json_text.h"

#include <cjson/cJSON.h>
#include <glib.h>
#include <string.h>

/* *text valid: 0 when it was, 1 when it was replaced by a repaired copy
 * from cJSON's allocator (the old one freed when owned), -1 when memory
 * ran out. */
static int qorb_json_mend_string(char **text, bool owned)
{
    if (*text == NULL || g_utf8_validate(*text, -1, NULL))
        return 0;
    gchar *valid = g_utf8_make_valid(*text, -1);
    size_t len = strlen(valid);
    char *copy = (char *)cJSON_malloc(len + 1);
    if (copy == NULL) {
        g_free(valid);
        return -1;
    }
    memcpy(copy, valid, len + 1);
    g_free(valid);
    if (owned)
        cJSON_free(*text);
    *text = copy;
    return 1;
}

/* Nesting is bounded by what cJSON parses (CJSON_NESTING_LIMIT) or what
 * the caller built. */
extern "C" int qorb_json_mend_utf8(cJSON *item)
{
    if (item == NULL)
        return 0;
    int rc = 0;
    int key = qorb_json_mend_string(&item->string, (item->type & cJSON_StringIsConst) == 0);
    if (key > 0)
        item->type &= ~cJSON_StringIsConst;   /* the new key is the item's own */
    if (key < 0)
        rc = -1;
    /* a reference's strings belong to another tree */
    if (item->type & cJSON_IsReference)
        return rc;
    if ((item->type & 0xFF) == cJSON_String && qorb_json_mend_string(&item->valuestring, true) < 0)
        rc = -1;
    for (cJSON *child = item->child; child != NULL; child = child->next)
        if (qorb_json_mend_utf8(child) != 0)
            rc = -1;
    return rc;
}
