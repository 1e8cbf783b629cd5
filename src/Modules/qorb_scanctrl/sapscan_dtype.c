/* File-type re-classification: magic strings at the start, a look at the
 * text (binary units, file tags, the first element closed at the end, CSV
 * columns), keyword and SWIFT classifiers over the first 4096 bytes, then
 * the extension. */
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "bt_unit.h"
#include "qorb_log.h"
#include "sapscan.h"
#include "sapscan_dtype.h"
#include "sapscan_handlers.h"
#include "scan_handlers_int.h"

#define DTYPE_HEAD_BYTES   128    /* what the magic strings and the encoding guess see */
#define TEXT_CHECK_BYTES   4096   /* the text check walks the file up to here */
#define TEXT_READ_REQUEST  4096
#define TEXT_BUF_BYTES     (TEXT_CHECK_BYTES + TEXT_READ_REQUEST)
#define ROOT_TAG_TAIL      128    /* bytes at the end that must close the first element */
#define FIRST_ELEM_MAX     64     /* bytes of the first element's text kept */

/* Engine types the re-classification reads and writes. */
enum {
    DT_OWN = -1,      /* the system's own subtypes */
    DT_ENGINE_OTHER = -2,
    DT_COM = 5,
    DT_PLAIN_TEXT = 18,
    DT_HTML_TEXT = 28,   /* plain text, or HTML with subtype 1 */
    DT_UNTYPED = 117,
    DT_ZIP = 4003
};

/* Subtypes under DT_OWN. */
enum {
    DS_JAVASCRIPT = 1,
    DS_ECMASCRIPT = 2,
    DS_SAP_ARCHIVE = 4,
    DS_ALF = 5,
    DS_OTF = 6,
    DS_KEP = 7,
    DS_SIM = 8,
    DS_SAP_SHORTCUT = 9,
    DS_XML = 10,
    DS_BINARY = 11,
    DS_SVG = 12,
    DS_XSL = 13,
    DS_VBSCRIPT = 14,
    DS_XHTML = 15,
    DS_CSV = 16,
    DS_HTA = 17
};

#define DT_HTML_SUBTYPE 1
#define DT_ZIP_XAP_SUBTYPE 3

/* Ids of the file-type tags. */
enum { FT_SAP_ARCHIVE = 1, FT_KEP = 2, FT_SIM = 3, FT_BOM_UTF8 = 4, FT_BOM_UTF16LE = 5, FT_BOM_UTF16BE = 6 };

static int form_of(bt_encoding enc)
{
    return scan_form(enc);
}

/* ---- file tags ---- */

int match_tags(int leading, const uint8_t *buf, const uint8_t *pos, const uint8_t *end, bt_encoding enc)
{
    int form = form_of(enc);
    uint32_t unit = bt_unit_size(form);
    const bt_gstrs *group = leading ? &bt_gstrs_html_file_leading_tags[form] : &bt_gstrs_html_file_tags[form];
    uint32_t left = bt_whole_units((uint32_t)(end - pos), form);
    const bt_str *item = NULL;
    const uint8_t *after;
    uint32_t next;
    int rc;

    if (pos >= end)
        return 0;
    rc = bt_gstrs_match(group, pos, left, 1, &item);
    if (leading)
        QORB_LOG(QORB_LOG_NOTICE, "bt_gstrs_match(bt_gstrs_html_file_leading_tags[%d],1) = %d,%d@%ld/%ld", form,
                 scan_item_id(item), rc, (long)(pos - buf), (long)(end - buf));
    else
        QORB_LOG(QORB_LOG_NOTICE, "bt_gstrs_match(bt_gstrs_html_file_tags[%d],1) = %d,%d@%ld/%ld", form,
                 scan_item_id(item), rc, (long)(pos - buf), (long)(end - buf));
    if (rc != 0 || item == NULL)
        return 0;
    /* The tag must end there: a unit follows in the buffer and is no part of a name. */
    after = pos + item->size;
    if (after + unit > pos + left)
        return 0;
    next = bt_read_unit(after, form);
    if (scan_is_ascii_letter(next) || scan_is_ascii_digit(next))
        return 0;
    if (item->id == TF_HTML && next == ':')
        return 0;
    return item->id;
}

/* The tag at p in the file's encoding, else in the alternative one where
 * its '<' can stand: a little-endian unit at an even offset, a big-endian
 * one ending at an odd offset. */
static int match_tags_either(int leading, const uint8_t *buf, const uint8_t *p, const uint8_t *end,
                             bt_encoding enc, bt_encoding alt_enc)
{
    int id = match_tags(leading, buf, p, end, enc);
    long off = (long)(p - buf);

    if (id != 0 || alt_enc == enc)
        return id;
    if (alt_enc == BT_ENC_UTF16LE && off % 2 == 0)
        return match_tags(leading, buf, p, end, alt_enc);
    if (alt_enc == BT_ENC_UTF16BE && off % 2 == 1)
        return match_tags(leading, buf, p - 1, end, alt_enc);
    return 0;
}

/* ---- the text walk ---- */

/* What the walk over the first bytes learned. */
typedef struct text_walk {
    int flags;
    int leading;                     /* only blanks and an unmatched '<' so far */
    int high_pending;                /* a surrogate was read: the next unit must be one too */
    uint8_t first_elem[FIRST_ELEM_MAX];
    uint32_t first_elem_len;
    /* CSV columns: counts of ',', ';' and TAB of the current line and of the first */
    int csv_possible;
    int quoted;
    uint32_t count[3];
    uint32_t ref[3];
    int line_has_units;
    int lines;
} text_walk;

static int csv_column(uint32_t u)
{
    return u == ',' ? 0 : u == ';' ? 1 : u == '\t' ? 2 : -1;
}

/* A line has ended outside quotes: the first sets the references, every
 * later one keeps only the counts it shares with them. */
static void csv_line_end(text_walk *w)
{
    for (int i = 0; i < 3; i++) {
        if (w->lines == 0)
            w->ref[i] = w->count[i];
        else if (w->count[i] != w->ref[i])
            w->ref[i] = 0;
        w->count[i] = 0;
    }
    w->lines++;
    w->line_has_units = 0;
    if (w->ref[0] == 0 && w->ref[1] == 0 && w->ref[2] == 0)
        w->csv_possible = 0;
}

static int csv_refs_left(const text_walk *w)
{
    return w->ref[0] != 0 || w->ref[1] != 0 || w->ref[2] != 0;
}

static int is_binary_unit(uint32_t u)
{
    return (u >= 0x01 && u <= 0x08) || (u >= 0x0E && u <= 0x1F);
}

static int is_surrogate(uint32_t u)
{
    return u >= 0xD800 && u <= 0xDFFF;
}

/* Walks the units of buf (read from file offset skip); 0 when a binary
 * unit shows the file is no text, else 1. */
static int walk_text(text_walk *w, const uint8_t *buf, uint32_t n, uint32_t skip, bt_encoding enc,
                     bt_encoding alt_enc)
{
    int form = form_of(enc);
    uint32_t unit = bt_unit_size(form);
    const uint8_t *end = buf + bt_whole_units(n, form);

    for (const uint8_t *p = buf; p < end; p += unit) {
        uint32_t u = bt_read_unit(p, form);
        long at = (long)skip + (long)(p - buf);

        if (w->high_pending) {
            if (!is_surrogate(u)) {
                QORB_LOG(QORB_LOG_NOTICE, "check_text_file(%d,%d) found: 0x%02X@%ld/%d", enc, alt_enc, u, at,
                         (int)n);
                return 0;
            }
            w->high_pending = 0;   /* a complete pair: the unit after it is free */
        } else if (unit == 2 && is_surrogate(u)) {
            w->high_pending = 1;
        }
        if (is_binary_unit(u)) {
            QORB_LOG(QORB_LOG_NOTICE, "check_text_file(%d,%d) found: 0x%02x@%ld/%d", enc, alt_enc, u, at, (int)n);
            return 0;
        }
        if (u == '<') {
            /* The first '<' ends the leading part once it has been matched. */
            int id = match_tags_either(w->leading, buf, p, end, enc, alt_enc);
            w->leading = 0;
            w->flags |= id;
            if (w->flags == 0 && w->first_elem_len == 0 && p + 2 * unit <= end) {
                uint32_t next = bt_read_unit(p + unit, form);
                if (scan_is_ascii_letter(next) || scan_is_ascii_digit(next)) {
                    uint32_t keep = (uint32_t)(end - (p + unit));
                    if (keep > FIRST_ELEM_MAX)
                        keep = FIRST_ELEM_MAX;
                    memcpy(w->first_elem, p + unit, keep);
                    w->first_elem_len = keep;
                }
            }
        } else if (w->leading && !(u == '\t' || u == ' ' || u == '\n' || u == '\r' || u == '\f')) {
            w->leading = 0;
        }

        if (!w->csv_possible)
            continue;
        if (u == '"') {
            w->quoted = !w->quoted;
        } else if (!w->quoted && csv_column(u) >= 0) {
            w->count[csv_column(u)]++;
        }
        if (u == '\n' || u == '\r') {
            if (u == '\r' && p + 2 * unit <= end && bt_read_unit(p + unit, form) == '\n')
                p += unit;   /* CR LF is one line end */
            if (!w->quoted)
                csv_line_end(w);
        } else {
            w->line_has_units = 1;
        }
    }
    return 1;
}

/* Whether the file's last bytes close the element whose text was saved:
 * "</" then that name, then '>' and nothing but blanks. */
static int check_root_tag(KXIOPlugIn *io, int32_t size, const text_walk *w, bt_encoding enc)
{
    int form = form_of(enc);
    uint32_t unit = bt_unit_size(form);
    uint8_t tail[ROOT_TAG_TAIL];
    uint32_t n = size < ROOT_TAG_TAIL ? (uint32_t)size : ROOT_TAG_TAIL;
    int64_t start = (int64_t)size - n, pos = -1;
    uint32_t have = 0, back, gt, lt, name, cmp;
    int rc;

    if (unit == 2 && start % 2 != 0) {
        start++;   /* units start at even offsets */
        n--;
    }
    rc = io->cf_Seek(io->handle, -(int64_t)n, &pos, 2);
    if (rc != 0 || pos != start) {
        QORB_LOG(QORB_LOG_ERR, "ioplugin->cf_Seek() = %d failed: %d", (int)pos, rc);
        return 0;
    }
    while (have < n) {
        uint32_t got = 0;
        rc = io->cf_Read(io->handle, tail + have, n - have, &got);
        if (rc != 0) {
            QORB_LOG(QORB_LOG_ERR, "ioplugin->cf_Read() failed: %d", rc);
            return 0;
        }
        if (got == 0 || got > n - have)
            break;
        have += got;
    }
    have = bt_whole_units(have, form);
    back = bt_chars_rskip(bt_chars_html_chars, HC_SPACE, tail, have, form);
    if (back > have || back == 0)
        return 0;
    gt = have - back;
    if (gt == 0 || bt_read_unit(tail + gt, form) != '>')
        return 0;
    back = bt_chars_rfind(bt_chars_html_chars, HC_LT, tail, gt, form);
    if (back > gt)
        return 0;
    lt = gt - back;
    if (lt + 2 * unit > gt || bt_read_unit(tail + lt + unit, form) != '/')
        return 0;
    name = lt + 2 * unit;
    cmp = gt - name < w->first_elem_len ? gt - name : w->first_elem_len;
    /* An empty name closes nothing. */
    return cmp > 0 && memcmp(tail + name, w->first_elem, cmp) == 0;
}

/* Reads from skip until TEXT_CHECK_BYTES of the file are passed; the bytes
 * read, or -1 after a failed read. */
static int read_text_head(KXIOPlugIn *io, uint8_t *buf, uint32_t skip, uint32_t unit)
{
    uint32_t have = 0;

    while (skip + have < TEXT_CHECK_BYTES) {
        uint32_t got = 0, want = TEXT_BUF_BYTES - have;
        int rc;
        if (want > TEXT_READ_REQUEST)
            want = TEXT_READ_REQUEST;
        rc = io->cf_Read(io->handle, buf + have, want, &got);
        if (rc != 0) {
            QORB_LOG(QORB_LOG_NOTICE, "ioplugin->cf_Read() failed: %d", rc);
            return -1;
        }
        if (got > want)
            got = want;
        have += got;
        if (got < unit)
            break;
    }
    return (int)have;
}

int check_text_file(KXIOPlugIn *io, uint32_t skip, bt_encoding enc, bt_encoding alt_enc, int *lines)
{
    int form = form_of(enc);
    text_walk w;
    int32_t size = 0;
    int64_t pos = -1;
    int rc, have = 0;

    memset(&w, 0, sizeof(w));
    w.leading = 1;
    w.csv_possible = 1;
    if (lines != NULL)
        *lines = 0;
    QORB_LOG(QORB_LOG_NOTICE, "check_text_file(%d,%d) doing: ...", enc, alt_enc);
    if (io == NULL)
        return 0;
    rc = io->cf_GetSize(io->handle, &size);
    if (rc != 0) {
        QORB_LOG(QORB_LOG_NOTICE, "ioplugin->cf_GetSize() failed: %d", rc);
        return 0;
    }
    if (size <= 0)
        return 0;
    rc = io->cf_Seek(io->handle, (int64_t)skip, &pos, 0);
    if (rc != 0 || pos != (int64_t)skip) {
        QORB_LOG(QORB_LOG_ERR, "ioplugin->cf_Seek() = %d failed: %d", (int)pos, rc);
        return 0;
    }
    if (skip < TEXT_CHECK_BYTES) {
        uint8_t *buf = malloc(TEXT_BUF_BYTES);
        int text;
        if (buf == NULL)
            return 0;
        have = read_text_head(io, buf, skip, bt_unit_size(form));
        text = have >= 0 && walk_text(&w, buf, (uint32_t)have, skip, enc, alt_enc);
        free(buf);
        if (!text)
            return 0;
    }

    if (w.flags == 0 && w.first_elem_len > 0 && check_root_tag(io, size, &w, enc))
        w.flags = TF_XML;
    if (w.flags == 0 && w.lines > 0 && w.csv_possible) {
        /* A last line without its line end counts too, but an empty one has nothing to compare. */
        int whole_file = (int64_t)skip + have >= (int64_t)size;
        if (whole_file && w.line_has_units && !w.quoted) {
            int counted = w.lines;
            csv_line_end(&w);
            w.lines = counted;
        }
        if (csv_refs_left(&w))
            w.flags = TF_CSV;
    }
    if (lines != NULL)
        *lines = w.lines;
    QORB_LOG(QORB_LOG_NOTICE, "check_text_file(%d,%d) done: %d", enc, alt_enc, w.flags);
    return w.flags | TF_TEXT;
}

/* ---- the classification steps ---- */

/* The extension without its dot, compared without case. */
static int ext_is(const char *ext, const char *want)
{
    if (ext == NULL)
        return 0;
    if (ext[0] == '.')
        ext++;
    return strcasecmp(ext, want) == 0;
}

static int ext_is_script(const char *ext)
{
    return ext_is(ext, "js") || ext_is(ext, "es");
}

static void set_pair(int *type, int *subtype, int t, int s)
{
    *type = t;
    *subtype = s;
}

/* A text type whose text the keyword check and the extension rules read. */
static int is_plain_text_pair(int type, int subtype)
{
    return type == DT_PLAIN_TEXT || (type == DT_HTML_TEXT && subtype != DT_HTML_SUBTYPE) ||
           (type == DT_OWN && subtype == DS_CSV);
}

/* Reads the first bytes; their count, or -1 after a logged failure. */
static int read_dtype_head(KXIOPlugIn *io, uint8_t *head)
{
    int64_t pos = -1;
    uint32_t have = 0;
    int rc = io->cf_Seek(io->handle, 0, &pos, 0);

    if (rc != 0 || pos != 0) {
        QORB_LOG(QORB_LOG_ERR, "ioplugin->cf_Seek() = %d failed: %d", (int)pos, rc);
        return -1;
    }
    while (have < DTYPE_HEAD_BYTES) {
        uint32_t got = 0;
        rc = io->cf_Read(io->handle, head + have, DTYPE_HEAD_BYTES - have, &got);
        if (rc != 0) {
            QORB_LOG(QORB_LOG_ERR, "ioplugin->cf_Read() failed: %d", rc);
            return -1;
        }
        if (got == 0 || got > DTYPE_HEAD_BYTES - have)
            break;
        have += got;
    }
    return (int)have;
}

/* The pair the text flags give; the pair itself where they give none. */
static void apply_text_flags(int flags, int lines, const char *ext, int *type, int *subtype)
{
    static const struct {
        int flag, subtype;
    } kinds[] = { { TF_XHTML, DS_XHTML }, { TF_XSL, DS_XSL }, { TF_SVG, DS_SVG }, { TF_XML, DS_XML },
                  { TF_HTA, DS_HTA } };

    if (flags == 0) {
        if ((*type == DT_PLAIN_TEXT || *type == DT_HTML_TEXT || (*type == DT_OWN && *subtype == DS_CSV)) &&
            !ext_is_script(ext))
            set_pair(type, subtype, DT_OWN, DS_BINARY);
        return;
    }
    for (size_t i = 0; i < sizeof(kinds) / sizeof(kinds[0]); i++) {
        if (flags & kinds[i].flag) {
            set_pair(type, subtype, DT_OWN, kinds[i].subtype);
            return;
        }
    }
    if (flags & TF_HTML)
        set_pair(type, subtype, DT_HTML_TEXT, DT_HTML_SUBTYPE);
    else if (*type == DT_HTML_TEXT && *subtype == DT_HTML_SUBTYPE)
        return;
    else if ((flags & TF_CSV) && (lines >= 2 || ext_is(ext, "csv")))
        set_pair(type, subtype, DT_OWN, DS_CSV);
    else
        set_pair(type, subtype, DT_HTML_TEXT, -1);
}

/* A classifier's scan_file result: a negative one means nothing, so only a
 * positive one has bits to test. */
static int classify(KXIOPlugIn *io, int bom_enc, scan_handler handler)
{
    int r = scan_file(io, NULL, SAPSCAN_CLASSIFY_MAX_LEN, bom_enc, handler);
    return r > 0 ? r : 0;
}

static void keyword_check(KXIOPlugIn *io, int bom_enc, int *type, int *subtype)
{
    int r;

    QORB_LOG(QORB_LOG_NOTICE, "[SCAN] re-classify text file (encoding=%d) doing: kxd_type(%d.%d)", bom_enc, *type,
             *subtype);
    r = classify(io, bom_enc, scan_js_keyword);
    if (r & SAPSCAN_CLASS_JAVASCRIPT)
        set_pair(type, subtype, DT_OWN, DS_JAVASCRIPT);
    else if (r & SAPSCAN_CLASS_VBSCRIPT)
        set_pair(type, subtype, DT_OWN, DS_VBSCRIPT);
    QORB_LOG(QORB_LOG_NOTICE, "[SCAN] re-classify text file done: kxd_type(%d.%d)", *type, *subtype);
}

static void swift_check(KXIOPlugIn *io, int bom_enc, int *type, int *subtype)
{
    QORB_LOG(QORB_LOG_NOTICE, "[SCAN] re-classify file (encoding=%d) doing: kxd_type(%d.%d)", bom_enc, *type,
             *subtype);
    if (classify(io, bom_enc, scan_swift_heading) & SAPSCAN_CLASS_SWIFT) {
        set_pair(type, subtype, DT_HTML_TEXT, -1);
    } else {
        QORB_LOG(QORB_LOG_NOTICE,
                 "[SCAN] re-classify file for SWIFT MT940 (encoding=%d) doing: kxd_type(%d.%d)", bom_enc, *type,
                 *subtype);
        if (classify(io, bom_enc, scan_text_buf_for_swift_mt940) & SAPSCAN_CLASS_SWIFT)
            set_pair(type, subtype, DT_HTML_TEXT, -1);
        QORB_LOG(QORB_LOG_NOTICE, "[SCAN] re-classify file for SWIFT MT940 (encoding=%d) done: kxd_type(%d.%d)",
                 bom_enc, *type, *subtype);
    }
    QORB_LOG(QORB_LOG_NOTICE, "[SCAN] re-classify file done: kxd_type(%d.%d)", *type, *subtype);
}

/* The content steps after the magic strings: text, COM program, keywords,
 * SWIFT. */
static void classify_content(KXIOPlugIn *io, const char *ext, uint32_t skip, bt_encoding enc,
                             bt_encoding alt_enc, int *type, int *subtype)
{
    int flags = 0, lines = 0;
    int t = *type;

    QORB_LOG(QORB_LOG_NOTICE, "[SCAN] re-classify(%d,%d) doing: kxd_type(%d.%d)", enc, alt_enc, *type, *subtype);
    if (t == DT_ENGINE_OTHER || t == DT_OWN || t == DT_UNTYPED || t == DT_COM ||
        ((t == DT_PLAIN_TEXT || t == DT_HTML_TEXT) && !ext_is_script(ext)))
        flags = check_text_file(io, skip, enc, alt_enc, &lines);
    apply_text_flags(flags, lines, ext, type, subtype);
    if (*type == DT_COM && !ext_is(ext, "com"))
        set_pair(type, subtype, DT_OWN, DS_BINARY);
    QORB_LOG(QORB_LOG_NOTICE, "[SCAN] re-classify(%d) done: kxd_type(%d.%d) matched =%d", enc, *type, *subtype,
             flags);

    /* The classifiers read in the encoding a byte-order mark declares (0 without one). */
    if (is_plain_text_pair(*type, *subtype) && !ext_is_script(ext))
        keyword_check(io, enc, type, subtype);
    t = *type;
    if ((t == DT_ENGINE_OTHER || t == DT_UNTYPED || t == DT_COM || (t == DT_OWN && *subtype != DS_CSV)) &&
        ext_is(ext, "txt"))
        swift_check(io, enc, type, subtype);
}

/* The rules of the extension alone. */
static void apply_extension(const char *ext, int *type, int *subtype)
{
    int text = *type == DT_PLAIN_TEXT || *type == DT_HTML_TEXT || (*type == DT_OWN && *subtype == DS_CSV);

    if (ext == NULL)
        return;
    if (text && ext_is(ext, "js"))
        set_pair(type, subtype, DT_OWN, DS_JAVASCRIPT);
    else if (text && ext_is(ext, "es"))
        set_pair(type, subtype, DT_OWN, DS_ECMASCRIPT);
    if (is_plain_text_pair(*type, *subtype)) {
        if (ext_is(ext, "alf"))
            set_pair(type, subtype, DT_OWN, DS_ALF);
        else if (ext_is(ext, "otf"))
            set_pair(type, subtype, DT_OWN, DS_OTF);
        else if (ext_is(ext, "sap") || ext_is(ext, "sapc"))
            set_pair(type, subtype, DT_OWN, DS_SAP_SHORTCUT);
    }
    if (*type == DT_ZIP && ext_is(ext, "xap"))
        *subtype = DT_ZIP_XAP_SUBTYPE;
}

int sapscan_check_dtype(KXIOPlugIn *io, const char *ext, int *type, int *subtype)
{
    uint8_t head[DTYPE_HEAD_BYTES];
    int n = io != NULL ? read_dtype_head(io, head) : -1;

    if (type == NULL || subtype == NULL)
        return 0;
    if (n >= 0) {
        const bt_str *item = NULL;
        int rc = bt_gstrs_match(&bt_gstrs_file_type_tags, head, (uint32_t)n, 1, &item);
        int id = rc == 0 ? scan_item_id(item) : 0;
        uint32_t skip = 0;
        int enc = BT_ENC_UTF8, alt_enc;

        QORB_LOG(QORB_LOG_NOTICE, "bt_gstrs_match(bt_gstrs_file_type_tags,1,%d) = %d,%d@0", n, id, rc);
        switch (id) {
        case FT_SAP_ARCHIVE:
            set_pair(type, subtype, DT_OWN, DS_SAP_ARCHIVE);
            break;
        case FT_KEP:
            set_pair(type, subtype, DT_OWN, DS_KEP);
            break;
        case FT_SIM:
            set_pair(type, subtype, DT_OWN, DS_SIM);
            break;
        default:
            if (id == FT_BOM_UTF8 || id == FT_BOM_UTF16LE || id == FT_BOM_UTF16BE) {
                enc = id - FT_BOM_UTF8;
                skip = item->size;
                alt_enc = enc;
            } else {
                alt_enc = sniff_encoding(head, n, 1);
                if (alt_enc < 0)
                    alt_enc = BT_ENC_UTF8;
            }
            classify_content(io, ext, skip, enc, alt_enc, type, subtype);
            break;
        }
    }
    QORB_LOG(QORB_LOG_NOTICE, "check_dtype() done: dt_type(%d,%d)", *type, *subtype);
    apply_extension(ext, type, subtype);
    return 0;
}
