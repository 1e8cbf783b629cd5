/* CSS comment removal for the CSS pre-scan: expression( split by a comment
 * must reach the CSS scanner whole.  Works unit by unit in the text's
 * encoding and keeps its state in the context mask, so a comment, a string
 * or a "/" "*" pair may be cut anywhere by a buffer boundary. */
#include <string.h>

#include "bt_unit.h"
#include "scan_internal.h"

struct css_walk {
    uint8_t *out;
    uint32_t n;      /* bytes of output to walk */
    uint32_t r;      /* read position */
    uint32_t w;      /* write position, never past r */
    uint32_t unit;
    int enc;
};

static uint32_t unit_at(const struct css_walk *c, uint32_t pos)
{
    return bt_read_unit(c->out + pos, c->enc);
}

static void keep(struct css_walk *c, uint32_t bytes)
{
    if (c->w != c->r)
        memmove(c->out + c->w, c->out + c->r, bytes);
    c->w += bytes;
    c->r += bytes;
}

/* Inside a comment: drop up to and including the closing star-slash.  A star
 * as the last unit may be the start of it. */
static void skip_comment(struct css_walk *c, uint64_t *mask)
{
    while (c->r < c->n) {
        if (unit_at(c, c->r) != '*') {
            c->r += c->unit;
            continue;
        }
        if (c->r + c->unit >= c->n) {
            *mask |= SCAN_CSS_STAR;
            c->r = c->n;
            return;
        }
        if (unit_at(c, c->r + c->unit) == '/') {
            c->r += 2 * c->unit;
            *mask &= ~SCAN_CSS_COMMENT;
            return;
        }
        c->r += c->unit;
    }
}

static int is_css_stop(uint32_t u, uint64_t mask)
{
    if (mask & SCAN_CSS_DQUOTE)
        return u == '"';
    if (mask & SCAN_CSS_SQUOTE)
        return u == '\'';
    return u == '"' || u == '\'' || u == '/';
}

/* Outside a comment: copy up to the next quote or slash and deal with it. */
static void copy_text(struct css_walk *c, uint64_t *mask, int final)
{
    uint32_t s = c->r;
    uint32_t u;

    while (s < c->n && !is_css_stop(unit_at(c, s), *mask))
        s += c->unit;
    keep(c, s - c->r);
    if (c->r >= c->n)
        return;
    u = unit_at(c, c->r);
    if (u == '"' || u == '\'') {
        *mask ^= u == '"' ? SCAN_CSS_DQUOTE : SCAN_CSS_SQUOTE;
        keep(c, c->unit);
        return;
    }
    if (c->r + c->unit < c->n) {
        if (unit_at(c, c->r + c->unit) == '*') {
            c->r += 2 * c->unit;
            *mask |= SCAN_CSS_COMMENT;
        } else {
            keep(c, c->unit);
        }
        return;
    }
    if (final) {
        keep(c, c->unit);
        return;
    }
    *mask |= SCAN_CSS_SLASH;   /* may start a comment in the next buffer */
    c->r += c->unit;
}

/* A slash held from the last buffer starts a comment with a leading star,
 * otherwise it is put back in front of the output. */
static void resolve_held_slash(struct css_walk *c, uint64_t *mask, uint32_t room)
{
    *mask &= ~SCAN_CSS_SLASH;
    if (unit_at(c, 0) == '*') {
        *mask |= SCAN_CSS_COMMENT;
        c->r = c->unit;   /* the star is part of the comment */
        return;
    }
    if (room < c->unit)
        return;
    memmove(c->out + c->unit, c->out, c->n);
    bt_write_unit(c->out, '/', c->enc);
    c->n += c->unit;
    c->r = c->w = c->unit;
}

uint32_t scan_css_strip_comments(uint64_t *mask, uint8_t *out, uint32_t n, uint32_t room, int enc,
                                 int final)
{
    struct css_walk c = { out, bt_whole_units(n, enc), 0, 0, bt_unit_size(enc), enc };

    if (c.n == 0) {
        /* The end of the input completes a held slash: it starts nothing. */
        if (final && (*mask & SCAN_CSS_SLASH) && room >= c.unit) {
            *mask &= ~SCAN_CSS_SLASH;
            bt_write_unit(out, '/', enc);
            return c.unit;
        }
        return 0;
    }
    if (*mask & SCAN_CSS_SLASH)
        resolve_held_slash(&c, mask, room);
    if ((*mask & SCAN_CSS_STAR) && c.r < c.n) {
        /* The star that ended the last buffer closes the comment with a
         * leading slash; any other unit is left to the comment walk, which
         * also sees a further star followed by a slash. */
        *mask &= ~SCAN_CSS_STAR;
        if (unit_at(&c, c.r) == '/') {
            *mask &= ~SCAN_CSS_COMMENT;
            c.r += c.unit;
        }
    }
    while (c.r < c.n) {
        if (*mask & SCAN_CSS_COMMENT)
            skip_comment(&c, mask);
        else
            copy_text(&c, mask, final);
    }
    return c.w;
}
