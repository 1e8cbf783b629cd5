/* The XSLT step of the HTML state machine: at a tag after an xsl:attribute
 * that generates srcdoc or a URI, the document is transformed with the
 * stylesheet it references, and the output is scanned as HTML in a child
 * context through the hook of sapscan_xslt.h. */
#include <stdlib.h>
#include <string.h>

#include "qorb_shown.h"
#include "sapscan_xslt.h"
#include "scan_handlers_int.h"

/* The recorded stylesheet reference as a NUL-terminated 8-bit string, or
 * NULL when it cannot be made. */
static char *recorded_reference(const scan_ctx *ctx, int enc)
{
    uint32_t len = ctx->value_buf != NULL ? ctx->value_len : 0;
    char *s = malloc((size_t)len + 1);
    uint32_t out = len;

    if (s == NULL)
        return NULL;
    if (enc == BT_ENC_UTF8) {
        if (len > 0)
            memcpy(s, ctx->value_buf, len);
    } else if (bt_convert(ctx->value_buf, len, enc, s, &out, BT_ENC_UTF8) != bt_whole_units(len, enc)) {
        free(s);
        return NULL;
    } else {
        len = out;
    }
    s[len] = 0;
    return s;
}

int scan_html_xslt(scan_ctx *ctx, int enc)
{
    const char *path = ctx->root->path;
    char *sheet = recorded_reference(ctx, enc);
    scan_xslt_hook hook;
    int found = 0, rc;

    if (sheet == NULL)
        return 0;
    if (strcmp(sheet, "#") == 0 && path != NULL) {
        /* The document names itself as its stylesheet. */
        char *self = strdup(path);
        free(sheet);
        sheet = self;
        if (sheet == NULL)
            return 0;
    }
    hook.ctx = path != NULL ? scan_new_ctx(ctx, SCAN_CHILD_SIZE, 0) : NULL;
    hook.enc = enc;
    if (hook.ctx != NULL) {
        /* Both names are the document's or its owner's to choose. */
        char shown_path[2 * 4096 + 1], shown_sheet[2 * 4096 + 1];
        qorb_shown_into(path, shown_path, sizeof shown_path);
        qorb_shown_into(sheet, shown_sheet, sizeof shown_sheet);
        QORB_LOG(QORB_LOG_NOTICE, "[%d:%d]:scan_html_xslt(%s,%s) doing", ctx->type, ctx->depth, shown_path,
                 shown_sheet);
        rc = xslt_transform(path, sheet, &hook, scan_html_xslt_result, scan_html_xslt_result_final);
        QORB_LOG(QORB_LOG_NOTICE, "[%d:%d]:scan_html_xslt(%s,%s) done = %d", ctx->type, ctx->depth, shown_path,
                 shown_sheet, rc);
        if (rc == 0)
            found = (hook.ctx->mask & SCAN_XSLT_FOUND) ? 1 : 0;
        scan_free_ctx(hook.ctx);
    }
    free(sheet);
    return found;
}
