/* Bit-parallel expressions: an extended Shift-And automaton of at most 32
 * positions, compiled for the decoder's regex element and run by the
 * driver.  Optional positions are closed over with one subtraction per
 * byte: for every run of optional positions, word 1 holds the bit before
 * the run and word 2 its last bit. */
#include <string.h>

#include "zvc.h"
#include "zvc_search.h"

namespace {

enum { PREV_NONE, PREV_POS, PREV_QUANT, PREV_ALT };

/* Escapes give a byte (0-255) or a class letter (CLASS + letter). */
const int CLASS = 256;

struct reader {
    const unsigned char *s;
    int n;
    int i;
};

uint32_t word_of(const uint8_t *record, unsigned word) { return zvx_get32(record + 4 * word); }

void or_word(uint8_t *record, unsigned word, uint32_t bits)
{
    zvx_put32(record + 4 * word, zvx_get32(record + 4 * word) | bits);
}

int in_class(int lower, int b)
{
    int alpha = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z');
    int digit = b >= '0' && b <= '9';
    switch (lower) {
    case 'a': return alpha;
    case 'd': return digit;
    case 'w': return alpha || digit;
    case 's': return b == 9 || b == 10 || b == 13 || b == 32;
    case 'p': return (b >= 33 && b <= 47) || (b >= 58 && b <= 64) || (b >= 91 && b <= 96) || (b >= 123 && b <= 126);
    case 'c': return 0;
    default: return 1; /* '.' */
    }
}

int is_class_letter(int c)
{
    return c != 0 && strchr("adwspcADWSPC.", c) != nullptr;
}

/* The escape after the backslash at r->i. */
int escape(reader *r)
{
    r->i++;
    if (r->i >= r->n)
        return -1;
    int c = r->s[r->i++];
    switch (c) {
    case '"': case '\\': case '|': case '?': case '*': case '+': case '[': case '^': case '-': case ']':
        return c;
    case 'n':
        return 10;
    case 'r':
        return 13;
    case 'x': {
        if (r->i + 2 > r->n)
            return -1;
        int hi = zvc_hexval(r->s[r->i]), lo = zvc_hexval(r->s[r->i + 1]);
        if (hi < 0 || lo < 0)
            return -1;
        r->i += 2;
        return hi * 16 + lo;
    }
    default:
        return is_class_letter(c) ? CLASS + c : -1;
    }
}

int is_quantifier(int c) { return c == '|' || c == '?' || c == '*' || c == '+'; }

/* One member of a bracket class: a byte, a range or a class escape, marked
 * in listed (a complemented class) or set on the position directly. */
int class_member(reader *r, uint8_t *record, int pos, uint8_t *listed, int complement)
{
    int c = r->s[r->i], lo;
    if (is_quantifier(c))
        return -1;
    if (c == '\\') {
        lo = escape(r);
        if (lo < 0)
            return -1;
        if (lo >= CLASS)
            return fillspecial(record, pos, lo - CLASS, complement ? listed : nullptr);
    } else {
        lo = c;
        r->i++;
    }
    int hi = lo;
    if (r->i + 1 < r->n && r->s[r->i] == '-' && r->s[r->i + 1] != ']') {
        r->i++;
        c = r->s[r->i];
        if (is_quantifier(c))
            return -1;
        if (c == '\\') {
            hi = escape(r);
            if (hi < 0 || hi >= CLASS)
                return -1;
        } else {
            hi = c;
            r->i++;
        }
    }
    for (int b = lo; b <= hi; b++) {
        if (complement)
            listed[b] = 1;
        else
            or_word(record, BP_BYTES + (unsigned)b, 1u << pos);
    }
    return 0;
}

/* A bracket class as position pos: 0, -1 on a syntax error, -2 left open. */
int bracket_class(reader *r, uint8_t *record, int pos)
{
    uint8_t listed[256] = {};
    int complement = 0;
    r->i++;
    if (r->i < r->n && r->s[r->i] == '^') {
        complement = 1;
        r->i++;
    }
    while (r->i < r->n) {
        if (r->s[r->i] == ']') {
            r->i++;
            if (complement)
                for (int b = 0; b < 256; b++)
                    if (!listed[b])
                        or_word(record, BP_BYTES + (unsigned)b, 1u << pos);
            return 0;
        }
        if (class_member(r, record, pos, listed, complement) != 0)
            return -1;
    }
    return -2;
}

/* Runs of optional positions: each extends the run before it or starts one.
 * A run inside an alternative gets the bit before it, whose activity opens
 * the run.  A run that starts an alternative has no such bit: the bit
 * below it is the previous alternative's end (or there is none), whose
 * match says nothing about this alternative.  Without a bit before it, the
 * scan step keeps such a run open after every byte, which is what an empty
 * prefix of the alternative means; the first byte of a match may then also
 * fall on any position of the run or on the position after it, so those
 * positions are initial too.  An alternative never ends optional, so that
 * position exists. */
void mark_runs(uint8_t *record, int last)
{
    uint32_t opt = word_of(record, BP_OPTIONAL), starts = word_of(record, BP_INITIAL) | 1u;
    uint32_t before = 0, runs = 0, initial = 0;
    int run_start = -1;
    for (int j = 0; j <= last; j++) {
        uint32_t bit = 1u << j;
        if (!(opt & bit)) {
            if (run_start >= 0 && (starts & (1u << run_start)))
                initial |= bit;
            run_start = -1;
            continue;
        }
        if (j > 0 && (runs & (bit >> 1))) {
            runs = (runs & ~(bit >> 1)) | bit;
        } else {
            run_start = j;
            if (!(starts & bit))
                before |= bit >> 1;
            runs |= bit;
        }
        if (starts & (1u << run_start))
            initial |= bit;
    }
    or_word(record, BP_RUN_BEFORE, before);
    or_word(record, BP_RUN_LAST, runs);
    or_word(record, BP_INITIAL, initial);
}

} // namespace

int fillspecial(uint8_t *record, int position, int letter, uint8_t *exclude)
{
    if (!is_class_letter(letter) || position < 0 || position >= BP_MAX_POSITIONS)
        return -1;
    int lower = letter >= 'A' && letter <= 'Z' ? letter + ('a' - 'A') : letter;
    for (int b = 0; b < 256; b++) {
        int member = in_class(lower, b);
        if (lower != letter)
            member = !member;
        if (!member)
            continue;
        if (exclude)
            exclude[b] = 1;
        else
            or_word(record, BP_BYTES + (unsigned)b, 1u << position);
    }
    return 0;
}

int bpreg_compile(const char *text, int length, uint8_t *record)
{
    reader r = {(const unsigned char *)text, length, 0};
    int pos = -1, prev = PREV_NONE, anchored = 0, new_alternative = 0;
    if (r.n > 0 && r.s[0] == '^') {
        anchored = 1;
        r.i = 1;
    }
    while (r.i < r.n) {
        int c = r.s[r.i];
        if (c == '?' || c == '*' || c == '+') {
            if (prev != PREV_POS)
                return -1;
            if (c != '+')
                or_word(record, BP_OPTIONAL, 1u << pos);
            if (c != '?')
                or_word(record, BP_REPEAT, 1u << pos);
            prev = PREV_QUANT;
            r.i++;
            continue;
        }
        if (c == '|') {
            /* An empty alternative would match everywhere. */
            if (prev == PREV_NONE || prev == PREV_ALT || prev == PREV_QUANT || anchored)
                return -1;
            or_word(record, BP_FINAL, 1u << pos);
            new_alternative = 1;
            prev = PREV_ALT;
            r.i++;
            continue;
        }
        /* Every other token is a position; bit 31 is the last there is. */
        if (pos + 1 >= BP_MAX_POSITIONS)
            return -1;
        int next = pos + 1;
        if (c == '[') {
            int rc = bracket_class(&r, record, next);
            if (rc == -2)
                return pos >= 0 ? ~pos : -1;
            if (rc != 0)
                return -1;
        } else if (c == '\\') {
            int e = escape(&r);
            if (e < 0)
                return -1;
            if (e >= CLASS)
                fillspecial(record, next, e - CLASS, nullptr);
            else
                or_word(record, BP_BYTES + (unsigned)e, 1u << next);
        } else {
            or_word(record, BP_BYTES + (unsigned)c, 1u << next);
            r.i++;
        }
        pos = next;
        if (new_alternative)
            or_word(record, BP_INITIAL, 1u << pos);
        new_alternative = 0;
        prev = PREV_POS;
    }
    if (prev == PREV_QUANT || prev == PREV_ALT)
        return -1;
    /* An anchored expression must die out at the first byte that cannot
     * start it, but a run that opens the expression stays open after
     * every byte (see mark_runs): it cannot be built. */
    if (anchored && (word_of(record, BP_OPTIONAL) & 1u))
        return -1;
    or_word(record, BP_INITIAL, 1);
    if (pos >= 0)
        or_word(record, BP_FINAL, 1u << pos);
    mark_runs(record, pos);
    if (anchored)
        record[4 * BP_FLAGS] |= 1;
    return 0;
}

long bpreg_scan(const uint8_t *record, uint32_t *state, const uint8_t *data, long length)
{
    uint32_t mask[256];
    for (unsigned b = 0; b < 256; b++)
        mask[b] = word_of(record, BP_BYTES + b);
    const uint32_t opt = word_of(record, BP_OPTIONAL), before = word_of(record, BP_RUN_BEFORE),
                   last = word_of(record, BP_RUN_LAST), rep = word_of(record, BP_REPEAT),
                   init = word_of(record, BP_INITIAL), fin = word_of(record, BP_FINAL);
    const int anchored = record[4 * BP_FLAGS] & 1;
    /* With no partial match, bytes that start none stay without one: skip
     * them, unless optional positions wake up on their own. */
    uint8_t starts[256];
    int start_count = 0, only = 0;
    for (int b = 0; b < 256; b++) {
        starts[b] = (mask[b] & init) != 0;
        if (starts[b]) {
            start_count++;
            only = b;
        }
    }
    const int skip = !anchored && !(opt & (~last ^ (last - before)));
    /* An anchored expression starts at the first byte only: its state,
     * never empty after that until it dies (the scan ends there), is empty
     * only at the start.  Others start at every byte. */
    uint32_t d = *state;
    for (long i = 0; i < length; i++) {
        const uint32_t start = anchored && d != 0 ? 0 : init;
        if (d == 0 && skip) {
            if (start_count == 1) {
                const void *p = memchr(data + i, only, (size_t)(length - i));
                if (!p)
                    break;
                i = (const uint8_t *)p - data;
            } else {
                while (i < length && !starts[data[i]])
                    i++;
                if (i == length)
                    break;
            }
        }
        d = ((d << 1) | (d & rep) | start) & mask[data[i]];
        if (opt) {
            uint32_t x = last | d;
            d |= opt & (~x ^ (x - before));
        }
        if ((d & fin) || (anchored && d == 0)) {
            *state = d;
            return i;
        }
    }
    *state = d;
    return -1;
}
