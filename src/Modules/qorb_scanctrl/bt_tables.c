/* Shared tables of the decoders and encoders, built once by bt_decode_init. */
#include <string.h>

#include "bt_codec.h"

/* len is sizeof of the literal minus its terminator, which works only for string literals, not
   pointers. */
#define ROW(text, id) { 0, text, (uint8_t)(sizeof(text) - 1), id }

uint8_t bt_html_special_chars[BT_HTML_SPECIAL_COUNT];
/* Holds 1 plus the position in special_chars for each special byte, and 0 for every other byte.
   bt_html_encode subtracts 1 to pick a row of bt_html_encode_rows, so the two tables must keep the
   same order. */
uint8_t bt_html_special_index[256];
/* One group per encoding, in the order of entity_flags: UTF-8, UTF-16LE, UTF-16BE. */
bt_gstrs bt_html_entities[3];
uint8_t bt_base64_values[256];
uint8_t bt_utf7_classes[256];

/* Case-sensitive: the upper-case forms browsers accept are rows of their own.
 * A browser takes "&#X" as a hexadecimal reference as it takes "&#x"; read
 * as "&#" it would hide "&#X6a;avascript:" from the URI scanner. */
const bt_row bt_html_entity_rows[BT_HTML_ENTITY_ROWS + 1] = {
    ROW("&amp", 0),     ROW("&AMP", 0),  ROW("&lt", 1),      ROW("&LT", 1),
    ROW("&gt", 2),      ROW("&GT", 2),   ROW("&quot", 3),    ROW("&QUOT", 3),
    ROW("&apos", 4),    ROW("&equals", 5), ROW("&lpar", 6),  ROW("&rpar", 7),
    ROW("&excl", 8),    ROW("&quest", 9), ROW("&percnt", 10), ROW("&Tab", 11),
    ROW("&NewLine", 12), ROW("&colon", 13), ROW("&sol", 14), ROW("&semi", 15),
    ROW("&comma", 16),  ROW("&plus", 17), ROW("&ast", 18),   ROW("&midast", 18),
    ROW("&num", 19),    ROW("&#x", BT_HTML_ENTITY_HEX), ROW("&#X", BT_HTML_ENTITY_HEX),
    ROW("&#", BT_HTML_ENTITY_DEC),
    { 0, NULL, 0, 0 }
};

/* In the order of bt_html_special_chars. */
const bt_row bt_html_encode_rows[BT_HTML_SPECIAL_COUNT] = {
    ROW("&amp;", 0),    ROW("&lt;", 1),     ROW("&gt;", 2),     ROW("&quot;", 3),
    ROW("&apos;", 4),   ROW("&equals;", 5), ROW("&lpar;", 6),   ROW("&rpar;", 7),
    ROW("&excl;", 8),   ROW("&quest;", 9),  ROW("&percnt;", 10), ROW("&Tab;", 11),
    ROW("&NewLine;", 12), ROW("&colon;", 13), ROW("&sol;", 14), ROW("&semi;", 15),
    ROW("&comma;", 16), ROW("&plus;", 17),  ROW("&ast;", 18),   ROW("&num;", 19)
};

static const char special_chars[BT_HTML_SPECIAL_COUNT] = {
    '&', '<', '>', '"', '\'', '=', '(', ')', '!', '?',
    '%', '\t', '\n', ':', '/', ';', ',', '+', '*', '#'
};

/* No BT_NOCASE is set, so the groups compare exactly, and each upper-case form needs a row of its
   own. */
static const uint32_t entity_flags[3] = { 0, BT_BUILD_UTF16LE, BT_BUILD_UTF16BE };

static int tables_built;

static void build_special(void)
{
    memcpy(bt_html_special_chars, special_chars, sizeof(special_chars));
    memset(bt_html_special_index, 0, sizeof(bt_html_special_index));
    for (int i = 0; i < BT_HTML_SPECIAL_COUNT; i++)
        bt_html_special_index[(uint8_t)special_chars[i]] = (uint8_t)(i + 1);
}

static void build_base64(void)
{
    /* Bytes outside the alphabet read 0, the same as 'A', so this table alone cannot tell them
       apart; '=' also reads 0. */
    memset(bt_base64_values, 0, sizeof(bt_base64_values));
    for (int i = 0; i < 26; i++) {
        bt_base64_values['A' + i] = (uint8_t)i;
        bt_base64_values['a' + i] = (uint8_t)(26 + i);
    }
    for (int i = 0; i < 10; i++)
        bt_base64_values['0' + i] = (uint8_t)(52 + i);
    bt_base64_values['+'] = 62;
    bt_base64_values['/'] = 63;
}

/* Character classes of UTF-7 (RFC 2152). */
static void build_utf7(void)
{
    static const char direct[] = "'(),-./:?";
    static const char optional[] = "!#$%&*;<=>@[]^_{|}\"`";

    /* Every byte not listed below stays OTHER, including space, control bytes and 128..255, and
       bt_utf7_encode always encodes OTHER. */
    memset(bt_utf7_classes, BT_UTF7_OTHER, sizeof(bt_utf7_classes));
    for (int c = 0; c < 128; c++)
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
            bt_utf7_classes[c] = BT_UTF7_DIRECT;
    /* Adds these punctuation bytes to DIRECT beside the letters and digits. */
    for (const char *p = direct; *p; p++)
        bt_utf7_classes[(uint8_t)*p] = BT_UTF7_DIRECT;
    for (const char *p = optional; *p; p++)
        bt_utf7_classes[(uint8_t)*p] = BT_UTF7_OPTIONAL;
}

int bt_decode_init(void)
{
    /* A second call returns at once. bt_decode_fini clears the flag, so the next call rebuilds
       every table. */
    if (tables_built)
        return 0;
    build_special();
    build_base64();
    build_utf7();
    for (int e = 0; e < 3; e++) {
        /* Passes BT_HTML_ENTITY_ROWS as the count, so the NULL row at the end of the table is
           never read. */
        if (bt_gstrs_init(&bt_html_entities[e], bt_html_entity_rows, BT_HTML_ENTITY_ROWS,
                          entity_flags[e]) != 0) {
            /* Releases whatever groups were built before the failure. Every failure reports -12,
               whatever its cause. */
            for (int k = 0; k < 3; k++)
                bt_gstrs_fini(&bt_html_entities[k]);
            return -12;
        }
    }
    tables_built = 1;
    return 0;
}

void bt_decode_fini(void)
{
    /* The byte tables stay filled; only the groups own memory. */
    for (int e = 0; e < 3; e++)
        bt_gstrs_fini(&bt_html_entities[e]);
    tables_built = 0;
}
