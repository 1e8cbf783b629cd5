/* Edit strings: the byte strings of editing and string instructions and of
 * the decoder's string elements, written with escapes and hex pipes and
 * stored in the payload pool behind a length byte. */
#include <string.h>

#include "zvc.h"

#define EDIT_STRING_MAX 255

int zvc_hexval(int c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

int hexpipe(const char *text, int length, uint8_t *out, int *count)
{
    int n = 0, i = 0;
    while (i < length && text[i] != '|') {
        char c = text[i];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '-') {
            i++;
            continue;
        }
        if (zvc_hexval(c) < 0 || i + 1 >= length || zvc_hexval(text[i + 1]) < 0)
            return -1;
        if (n >= *count)
            return -2;
        out[n++] = (uint8_t)(zvc_hexval(c) * 16 + zvc_hexval(text[i + 1]));
        i += 2;
    }
    *count = n;
    return length - i;
}

/* The byte of the escape after a backslash at *p, which it advances; -1
 * after reporting a bad escape. */
static int edit_escape(zvc_pinfo *ps, const char **p)
{
    const char *s = *p + 1;
    int c = (unsigned char)*s;
    switch (c) {
    case '\0':
        errf(ps, "missing escape char");
        return -1;
    case '"': case '\\': case '|':
        *p = s + 1;
        return c;
    case 'n':
        *p = s + 1;
        return '\n';
    case 'r':
        *p = s + 1;
        return '\r';
    case 'x':
        if (!s[1] || !s[2]) {
            errf(ps, "missing hex byte");
            return -1;
        }
        if (zvc_hexval(s[1]) < 0 || zvc_hexval(s[2]) < 0) {
            errf(ps, "invalid hex byte");
            return -1;
        }
        *p = s + 3;
        return zvc_hexval(s[1]) * 16 + zvc_hexval(s[2]);
    default:
        errf(ps, "unrecognised escape char");
        return -1;
    }
}

int zvc_hexpipe_reported(zvc_pinfo *ps, const char *text, int length, uint8_t *out, int *count,
                         const char *too_long)
{
    int left = hexpipe(text, length, out, count);
    if (left == -2)
        errf(ps, "%s", too_long);
    else if (left < 0)
        errf(ps, "parse error in hexpipe");
    else if (left == 0)
        errf(ps, "unterminated hexpipe");
    return left > 0 ? left : -1;
}

/* A hex pipe after the '|' at *p into buf from *n on; 0, or -1 reported. */
static int edit_hexpipe(zvc_pinfo *ps, const char **p, uint8_t *buf, int *n)
{
    const char *s = *p + 1;
    int len = (int)strlen(s), room = EDIT_STRING_MAX - *n;
    int left = zvc_hexpipe_reported(ps, s, len, buf + *n, &room, "edit string too long");
    if (left < 0)
        return -1;
    *n += room;
    *p = s + (len - left) + 1;
    return 0;
}

int addprocstr(zvc_pinfo *ps, const char *text)
{
    uint8_t buf[EDIT_STRING_MAX + 1];
    int n = 0;
    const char *p = text;
    while (*p) {
        int byte;
        if (*p == '|') {
            if (edit_hexpipe(ps, &p, buf, &n) != 0)
                return -1;
            continue;
        }
        if (*p == '\\') {
            byte = edit_escape(ps, &p);
            if (byte < 0)
                return -1;
        } else {
            byte = (unsigned char)*p++;
        }
        if (n >= EDIT_STRING_MAX) {
            errf(ps, "edit string too long");
            return -1;
        }
        buf[n++] = (uint8_t)byte;
    }
    uint8_t len = (uint8_t)n;
    int at = addstrn(&ps->pl_pool, &ps->pl_pool_len, &len, 1);
    addstrn(&ps->pl_pool, &ps->pl_pool_len, buf, n);
    return at;
}
