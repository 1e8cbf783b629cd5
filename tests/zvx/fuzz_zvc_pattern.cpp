/* Pattern texts through the pattern parser and the automaton builder.  Each
 * line of the input is one rule of a payload filter: its first byte picks
 * the rule element and whether the rule's code starts a counter, the rest
 * is the pattern text.  The element handlers take the rules as a document
 * would give them, and every tag with rules is compiled. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "zvc.h"
#include "zvc_acbuild.h"
#include "zvc_fuzz_state.h"

static zvx_config cfg;

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    zvc_fuzz_setup(&cfg);
    return 0;
}

static const char *const elements[] = {"rule", "bwd", "uri", "uriquery", "init", "counter", "rev", "fwd"};

static void one_rule(zvc_pinfo *ps, uint8_t pick, const std::string &pat)
{
    const char *name = elements[pick % 8];
    const char *attrs[] = {"pat", pat.c_str(), nullptr};
    if (pick & 0x10)
        attrs[0] = nullptr; /* a rule without a pattern */
    start(ps, name, attrs);
    ps->pending = pick & 0x08 ? "startcount r1\n" : "break\n";
    end(ps, name);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 1 << 14)
        return 0;
    zvc_pinfo *ps = zvc_current_pinfo();
    zvc_fuzz_fresh_state(ps, &cfg);
    /* the automata of the last input went with its state */
    memset(&cfg, 0, sizeof cfg);
    const char *filter[] = {"name", "f", "id", "3", nullptr};
    start(ps, "filter", filter);
    std::string text((const char *)data, size);
    for (size_t at = 0; at < text.size();) {
        size_t nl = text.find('\n', at);
        if (nl == std::string::npos)
            nl = text.size();
        if (nl > at)
            one_rule(ps, (uint8_t)text[at], text.substr(at + 1, nl - at - 1));
        at = nl + 1;
    }
    end(ps, "filter");
    ac_reset_rule_ids();
    for (int t = 0; t < ZVX_PATTERN_TAGS; t++) {
        if (ps->tag_rule_count[t] < 0 || ps->tag_rule_count[t] > ps->tag_rules[t].capacity)
            __builtin_trap();
        if (ps->tag_rule_count[t] > 0)
            zvc_compile_tag(ps, t);
    }
    if (ps->pl_pool_len < 1 || ps->highest_tag < 0 || ps->highest_tag >= ZVX_PATTERN_TAGS)
        __builtin_trap();
    zvc_pinfo_release(ps);
    return 0;
}
