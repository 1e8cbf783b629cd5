/* The rule instruction assembler's reading half: the pending text split
 * into commands and operands, the tag pragmas between elements, and the
 * register and pattern tag readers. */
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "zvc_asm.h"

#define TAG_NAME_MAX 32

static int is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

int isreg(zvc_pinfo *ps, const char *text, int *number)
{
    char letter = text[0];
    if ((letter != 'r' && letter != 'b' && letter != 'c' && letter != 't') || text[1] < '0' || text[1] > '9')
        return 0;
    if (text[2] != '\0') {
        errf(ps, "invalid register %s", text);
        return 0;
    }
    int n = text[1] - '0';
    if (n > 7)
        errf(ps, "invalid register");
    *number = letter == 'c' ? n + 8 : n;
    return 1;
}

static int tag_in_range(zvc_pinfo *ps, const char *text, int64_t n)
{
    if (n < 0 || n >= ZVX_PATTERN_TAGS) {
        errf(ps, "tag \"%.64s\": tag out of range", text);
        return 0;
    }
    return (int)n;
}

int get_tag(zvc_pinfo *ps, const char *text)
{
    /* A number (alone or after '#') is the tag itself, written whole; any
     * other text names a declared tag. */
    const char *number = text + (text[0] == '#');
    int64_t n = 0;
    if (text[0] == '#' || asm_numeric(number)) {
        int negative = *number == '-';
        uint64_t v;
        const char *end;
        if (zvc_read_digits(number + negative, 0, UINT64_MAX, &v, &end) != 0 || *end != '\0') {
            errf(ps, "tag=\"%.64s\": not a tag number", text);
            return 0;
        }
        n = v > (uint64_t)ZVX_PATTERN_TAGS ? ZVX_PATTERN_TAGS : (int64_t)v; /* out of range either way */
        n = negative ? -n : n;
    }
    if (n != 0 || text[0] == '#')
        return tag_in_range(ps, text, n);
    /* Undeclared tags have no name: an empty text names none of them. */
    for (int t = 1; t < ZVX_PATTERN_TAGS; t++)
        if (!ps->tag_names[t].empty() && strcasecmp(ps->tag_names[t].c_str(), text) == 0)
            return t;
    errf(ps, "invalid tag name");
    return 0;
}

/* ---- pragmas ---- */

/* The per-tag tables hold tags 0 to 15 only. */
static int valid_tag(int n) { return n >= 0 && n < ZVX_PATTERN_TAGS; }

/* A pragma's tag number, blanks around it: the number, or -1 for text
 * that is no tag (a number never wraps into one). */
static int pragma_tag(const char *text)
{
    while (zvc_is_blank(*text))
        text++;
    uint64_t v;
    const char *end;
    if (zvc_read_digits(text, 10, ZVX_PATTERN_TAGS - 1, &v, &end) != 0)
        return -1;
    while (zvc_is_blank(*end))
        end++;
    return *end == '\0' ? (int)v : -1;
}

static void pragma(zvc_pinfo *ps, const char *p, const std::string &whole)
{
    char name[TAG_NAME_MAX + 1], number[24], close = 0;
    int n;
    if (sscanf(p, "#pragma declare_tag(%23[^,)], \"%32[^)\"]\")", number, name) == 2) {
        n = pragma_tag(number);
        if (!valid_tag(n)) {
            errf(ps, "invalid tag value %s", number);
            n = 1;
        }
        std::string &slot = ps->tag_names[n];
        if (!slot.empty() && slot != name)
            errf(ps, "tag name already defined");
        slot = name;
    } else if (sscanf(p, " #pragma declare_tag%32s", name) == 1) {
        errf(ps, "syntax error in declare_tag pragma");
    } else if (sscanf(p, "#pragma use_tag(\"%32[^)]\")", name) == 1) {
        size_t len = strlen(name);
        if (len > 0 && name[len - 1] == '"')
            name[len - 1] = '\0';
        ps->current_tag = get_tag(ps, name);
    } else if (sscanf(p, "#pragma use_tag%32s", name) == 1) {
        errf(ps, "syntax error in use_tag pragma");
    } else if (sscanf(p, "#pragma tag(%23[^)]%c", number, &close) == 2 && close == ')') {
        n = pragma_tag(number);
        if (valid_tag(n))
            ps->current_tag = n;
        else
            errf(ps, "invalid tag value %s", number);
    } else if (sscanf(p, "#pragma tag%32s", name) == 1) {
        errf(ps, "syntax error in tag pragma");
    } else if (zvc_stdout) {
        fprintf(stderr, "note: unrecognised pragma %s\n", whole.c_str());
    }
}

/* Text outside code is a pragma, a comment or spurious. */
static void text_between_elements(zvc_pinfo *ps, const std::string &t)
{
    size_t first = t.find_first_not_of(" \t\r\n\v\f");
    if (first == std::string::npos)
        return;
    size_t at = t.find("#pragma");
    if (at != std::string::npos)
        pragma(ps, t.c_str() + at, t);
    else if (t[first] != '#')
        notef(ps, "spurious non comment text between elements");
}

/* ---- commands ---- */

static size_t skip_space(const std::string &s, size_t i)
{
    while (i < s.size() && is_space(s[i]))
        i++;
    return i;
}

/* A quoted operand from the quote at i: its text, to the next unescaped
 * quote or the end of the command. */
static size_t quoted_operand(zvc_pinfo *ps, const std::string &cmd, size_t i, asm_operand *o)
{
    size_t j = i + 1;
    while (j < cmd.size() && cmd[j] != '"')
        j += cmd[j] == '\\' && j + 1 < cmd.size() ? 2 : 1;
    o->text = cmd.substr(i + 1, j - i - 1);
    o->type = ASM_STR;
    o->value = (uint32_t)addstr_nt(ps, o->text.c_str());
    return j < cmd.size() ? j + 1 : j;
}

static size_t plain_operand(zvc_pinfo *ps, const std::string &cmd, size_t i, asm_operand *o)
{
    size_t j = i;
    while (j < cmd.size() && !is_space(cmd[j]))
        j++;
    o->text = cmd.substr(i, j - i);
    int reg, errors = ps->errors;
    if (isreg(ps, o->text.c_str(), &reg)) {
        o->type = o->text[0] == 't' ? ASM_TREG : ASM_REG;
        o->value = (uint32_t)reg;
    } else if (asm_numeric(o->text.c_str()) || ps->errors != errors) {
        /* a bad register is reported already */
        o->type = ASM_NUM;
        o->value = intattr(ps, o->text.c_str());
    } else {
        o->type = ASM_NAME;
    }
    return j;
}

static void assemble(zvc_pinfo *ps, const std::string &cmd)
{
    size_t i = skip_space(cmd, 0);
    if (i == cmd.size() || cmd[i] == '#')
        return;
    asm_cmd c;
    size_t end = i;
    while (end < cmd.size() && !is_space(cmd[end]))
        end++;
    c.mnemonic = cmd.substr(i, end - i);
    for (i = skip_space(cmd, end); i < cmd.size(); i = skip_space(cmd, i)) {
        if (c.count == ASM_MAX_OPERANDS) {
            errf(ps, "cmd too long in one line");
            break;
        }
        asm_operand *o = &c.op[c.count++];
        i = cmd[i] == '"' ? quoted_operand(ps, cmd, i, o) : plain_operand(ps, cmd, i, o);
    }
    zvc_encode(ps, &c);
}

/* One command from i: it ends at a newline, or at a ';' outside quotes; a
 * '#' outside quotes starts a comment that runs to either.  Returns where
 * the next command starts. */
static size_t next_command(zvc_pinfo *ps, const std::string &t, size_t i)
{
    std::string cmd;
    int quoted = 0, comment = 0;
    for (; i < t.size(); i++) {
        char c = t[i];
        if (c == '\n' || (c == ';' && !quoted)) {
            i++;
            break;
        }
        if (comment)
            continue;
        if (quoted && c == '\\' && i + 1 < t.size() && t[i + 1] != '\n') {
            cmd += c;
            cmd += t[++i];
            continue;
        }
        if (c == '"')
            quoted = !quoted;
        else if (c == '#' && !quoted) {
            comment = 1;
            continue;
        }
        cmd += c;
    }
    if (quoted)
        notef(ps, "missing end quote on cmd %s", cmd.c_str());
    assemble(ps, cmd);
    return i;
}

void processTextData(zvc_pinfo *ps)
{
    std::string t;
    t.swap(ps->pending);
    if (t.empty())
        return;
    if ((ps->ctx_flags & (ZVC_CTX_NEST_MASK | ZVC_CTX_RULE)) == 0) {
        text_between_elements(ps, t);
        return;
    }
    for (size_t i = 0; i < t.size();)
        i = next_command(ps, t, i);
}
