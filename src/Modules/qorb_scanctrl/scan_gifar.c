/* The GIFAR and JAR-start handlers, roots of their own scans: a ZIP local
 * file header anywhere in a GIF file (a GIF and JAR polyglot), and a JAR
 * that starts with a GIF signature.  Their patterns are 8-bit only. */
#include "scan_handlers_int.h"

int scan_gifar(SCAN_HANDLER_ARGS)
{
    scan_input in = scan_input_of(ctx, hist, pos, len, cursor, enc);
    const uint8_t *p = scan_find_char(&in, in.pos, 'P');
    int k;

    SCAN_TRACE(ctx, p, "bt_char_find('P',%d) = %s", in.enc, p < in.end ? "found" : "not found");
    if (p == in.end)
        return scan_move(&in, in.end, 0);
    k = scan_keyword_at(&in, p, &bt_str_pkzip, "bt_str_pkzip");
    if (k > 0)
        return 1;
    if (k == 0)
        return scan_move(&in, p, 0);
    return scan_move(&in, p + in.unit, SCAN_AGAIN);
}

int scan_gifar_jar(SCAN_HANDLER_ARGS)
{
    scan_input in = scan_input_of(ctx, hist, pos, len, cursor, enc);
    int k87, k89;

    if (!scan_has_unit(&in, in.pos))
        return 0;
    k87 = scan_keyword_at(&in, in.pos, &bt_str_gif_87, "bt_str_gif_87");
    if (k87 > 0)
        return 1;
    k89 = scan_keyword_at(&in, in.pos, &bt_str_gif_89, "bt_str_gif_89");
    if (k89 > 0)
        return 1;
    if (k89 == 0)
        return 0;
    return scan_move(&in, in.pos + in.unit, SCAN_AGAIN);
}
