/* What an application type holds besides its ports: init code, subs,
 * decoder types, events and variables, and the variables of subs,
 * contexts and filters. */
#include <gtest/gtest.h>

#include <string>

#include "zvc_compile_fixture.h"

namespace {

// The application type tests run on the compile fixture unchanged.
class ZvcAppType : public ZvcCompile {};

TEST_F(ZvcAppType, InitCodeRunsNewestFirst)
{
    // Two fwd blocks and one bwd block: the record's fwd entry names the newest fwd block at 7 and
    // its bwd entry the bwd block at 4, and the instruction at 8 is opcode 64 with A = 1, where
    // the first fwd block starts.
    ASSERT_EQ(compile_apptype("<fwd>\neq r1 1\n</fwd>\n<bwd>\neq r1 2\n</bwd>\n<fwd>\neq r1 3\n</fwd>\n"), 0) << err;
    const uint8_t *rec = ps->port_records.data;
    EXPECT_EQ(zvx_get32(rec + CT_FWD), 7u);
    EXPECT_EQ(zvx_get32(rec + CT_BWD), 4u);
    EXPECT_EQ(insn(8), (zvc_insn{64, 0, 1, 0})); /* then the earlier fwd code */
    EXPECT_EQ(insn(9).opcode, 1);
    EXPECT_EQ(op_count(), 11);
}

/* A type merged into an earlier one with the same ports has no record of
 * its own: its init code must not land on the earlier type's. */
TEST_F(ZvcAppType, MergedTypeKeepsItsInitCodeOffOthers)
{
    // Both types are TCP on port 80, so the second merges into the first: there is one record
    // only, and its fwd entry stays 0 although the second type has fwd code.
    ASSERT_EQ(compile("<fset><SystemSetting name=\"agentPort\" value=\"1\"/>"
                      "<conType ctype=\"1\" tcp=\"1\" port=\"80\"/>"
                      "<conType ctype=\"2\" tcp=\"1\" port=\"80\"><fwd>\neq r1 1\n</fwd></conType></fset>"),
              0)
        << err;
    ASSERT_EQ(ps->port_records.count, 1);
    EXPECT_EQ(zvx_get32(ps->port_records.data + CT_FWD), 0u);
}

/* Nothing before the first element is code of the document's own. */
TEST_F(ZvcAppType, DocumentOpeningWithATypeAddsNoCode)
{
    ASSERT_EQ(compile("<fset><conType ctype=\"1\" tcp=\"1\" port=\"80\"><type name=\"p:t\"><byte/></type>"
                      "</conType><SystemSetting name=\"agentPort\" value=\"1\"/></fset>"),
              0)
        << err;
    // The type opening the document, before the setting, leaves the instruction array with just
    // the one instruction it opens with; its entries go to the decoder.
    EXPECT_EQ(op_count(), 1);
    ASSERT_EQ(ps->decoder.count, 3);
    EXPECT_EQ(decoder()[1], (zvc_entry{0, 1}));
}

TEST_F(ZvcAppType, SubsAndTheirNames)
{
    // The nameless sub and the second "a" are errors, and the first "a" keeps index 1; each call
    // encodes opcode 63 with A set to the called sub's first instruction, 1 for a and 4 for b.
    compile_apptype("<sub name=\"a\">\neq r1 1\n</sub><sub name=\"b\"/><sub/><sub name=\"a\"/>\n"
                    "<sub name=\"c\">\ncall a\ncall b\n</sub>\n");
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(smap_find(&ps->subs, "a"), 1);
    EXPECT_EQ(smap_find(&ps->subs, "b"), 4);
    EXPECT_TRUE(has("error: apptype=\"app\": missing <name> for sub\n")) << err;
    EXPECT_TRUE(has("error: apptype=\"app\": duplicate sub definition\n")) << err;
    int c = smap_find(&ps->subs, "c");
    EXPECT_EQ(insn(c), (zvc_insn{63, 0, 1, 0}));
    EXPECT_EQ(insn(c + 1), (zvc_insn{63, 0, 4, 0}));
    EXPECT_EQ(ps->ctx_flags & ZVC_CTX_NEST_MASK, 0u); /* every nesting undone */
    EXPECT_EQ(ps->state, ZVC_ST_TOP);
}

TEST_F(ZvcAppType, TypeHeaderAndNameCopy)
{
    ASSERT_EQ(compile_apptype("<sub name=\"s\">\neq r1 1\n</sub>\n<type name=\"p:t\"><byte/></type>\n"), 0) << err;
    EXPECT_EQ(smap_find(&ps->types, "p:t"), 1);
    // The decoder opens with a type header of kind 55 whose argument is the pool offset of the
    // type's name.
    zvc_entry header = decoder()[0];
    EXPECT_EQ(header.kind, 55u);
    EXPECT_EQ(pool_string(header.arg), "p:t");
    // The name is stored twice in the pool, once for the header and once at the offset the sub's
    // closing instruction carries.
    uint32_t copy = insn(3).a; /* the sub's closing BREAK */
    EXPECT_NE(copy, header.arg);
    EXPECT_EQ(pool_string(copy), "p:t");
    EXPECT_EQ(ps->ctx_flags & (ZVC_CTX_TYPEDEF | ZVC_CTX_NEST_MASK), 0u);

    // Each body is compiled alone inside the application type and must give its message.
    const struct {
        const char *body;
        const char *message;
    } errors[] = {
        {"<type name=\"pt\"/>", "type name pt is not of form prefix:name"},
        {"<type name=\"p:t\"/><type name=\"p:t\"/>", "duplicate type definition p:t"},
        {"<type/>", "missing <name> for type"},
        {"<type name=\"p:t\" size=\"1\"/>", "unrecognised attribute"},
        {"<fwd x=\"1\">\neq r1 1\n</fwd>", "unrecognised attribute"},
        {"<rule/>", "unrecognised element"},
    };
    for (const auto &e : errors) {
        compile_apptype(e.body);
        expect_apptype_error(e.body, e.message);
    }
}

/* The numbers of application types, contexts, interface settings and
 * decoder elements fit their fields or are errors naming the attribute
 * and its value. */
TEST_F(ZvcAppType, NumbersFitTheirFields)
{
    // Unsigned 32-bit fields take 0 to 4294967295, icmp_type 0 to 65535, ids and interface numbers
    // 0 to 2147483647, a decoder byte 0 to 255 and a decoder min -2147483648 to 4294967295;
    // trailing letters, a sign where none fits and words such as "true" all fail.
    const struct {
        const char *doc, *message;
    } cases[] = {
        {"<conType ctype=\"1\" name=\"a\" tcp=\"true\" port=\"80\"/>",
         "apptype=\"a\": tcp=\"true\": not a number from 0 to 4294967295"},
        {"<conType ctype=\"1\" name=\"a\" icmp_type=\"70000\"/>",
         "apptype=\"a\": icmp_type=\"70000\": not a number from 0 to 65535"},
        {"<conType ctype=\"abc\" name=\"a\" tcp=\"1\" port=\"80\"/>",
         "ctype=\"abc\": not a number from 0 to 2147483647"}, /* read before the name */
        {"<InterfaceConfig interface=\"0\" IncomingConnectionLimit=\"-1\"/>",
         "IncomingConnectionLimit=\"-1\": not a number from 0 to 4294967295"},
        {"<InterfaceConfig interface=\"x\"/>", "interface=\"x\": not a number from 0 to 2147483647"},
        {"<context name=\"c\" id=\"7x\"/>", "id=\"7x\": not a number from 0 to 2147483647"},
        {"<conType ctype=\"1\" name=\"a\" tcp=\"1\" port=\"80\"><type name=\"p:t\"><bytescan byte=\"x\"/></type>"
         "</conType>",
         "apptype=\"a\": byte=\"x\": not a number from 0 to 255"},
        {"<conType ctype=\"1\" name=\"a\" tcp=\"1\" port=\"80\"><type name=\"p:t\"><byte min=\"0x100000000\"/></type>"
         "</conType>",
         "apptype=\"a\": min=\"0x100000000\": not a number from -2147483648 to 4294967295"},
        {"<conType ctype=\"1\" name=\"a\" tcp=\"1\" port=\"80\"><type name=\"p:t\"><str pat=\"x\" nocase=\"true\"/>"
         "</type></conType>",
         "apptype=\"a\": nocase=\"true\": not a number from 0 to 4294967295"},
        {"<conType ctype=\"1\" name=\"a\" tcp=\"1\" port=\"80\"><type name=\"p:t\"><blob len=\"4294967296\"/>"
         "</type></conType>",
         "apptype=\"a\": len=\"4294967296\": not a number from 0 to 4294967295"},
    };
    for (const auto &c : cases) {
        // Each case follows the setting, which fills the first line of the text, so every message
        // is expected on the second.
        EXPECT_EQ(compile(std::string("<fset><SystemSetting name=\"agentPort\" value=\"1\"/>\n") + c.doc + "</fset>\n"),
                  -1)
            << c.doc;
        EXPECT_TRUE(has(std::string("2: error: ") + c.message + "\n")) << c.doc << "\n" << err;
    }
}

TEST_F(ZvcAppType, EventsAreNumberedInOrder)
{
    // Events are numbered from 0 in the order they are first defined; the duplicate "a" keeps 0,
    // the nameless event is entered as "<missing>" with 2, and signal b encodes A = 1.
    compile_apptype("<event name=\"a\"/><event name=\"b\"/><event name=\"a\"/><event/>\n"
                    "<sub name=\"s\">\nsignal b\n</sub>\n");
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(smap_find(&ps->events, "a"), 0);
    EXPECT_EQ(smap_find(&ps->events, "b"), 1);
    EXPECT_EQ(smap_find(&ps->events, "<missing>"), 2);
    ASSERT_EQ(ps->event_names.size(), 3u);
    EXPECT_TRUE(has("error: apptype=\"app\": duplicate event definition a\n")) << err;
    EXPECT_TRUE(has("error: apptype=\"app\": missing <name> for event\n")) << err;
    int s = smap_find(&ps->subs, "s");
    EXPECT_EQ(insn(s).a, 1u);
}

TEST_F(ZvcAppType, VariablesOfAnApplicationType)
{
    // The local variable is counted with the connection variable, so type 1 has 2 connection
    // variables; loadvar of p:l puts type 1 in the upper 16 bits of A and index 1 in the lower,
    // and gstorevar of p:g encodes global index 0.
    ASSERT_EQ(compile_apptype("<var name=\"p:g\" scope=\"global\"/><var name=\"p:c\" scope=\"connection\"/>"
                              "<var name=\"p:l\" scope=\"local\"/>\n<sub name=\"s\">\nloadvar r1 p:l\n"
                              "gstorevar r2 p:g\n</sub>\n"),
              0)
        << err;
    EXPECT_EQ(ps->global_var_count, 1);
    EXPECT_EQ(ps->ctype_conn_vars[1], 2u);
    EXPECT_EQ(zvx_get32(cfg.payload + ZVX_PL_GLOBAL_VAR_COUNT), 1u);
    int s = smap_find(&ps->subs, "s");
    EXPECT_EQ(insn(s), (zvc_insn{28, 1, (1u << 16) | 1, 0}));
    EXPECT_EQ(insn(s + 1), (zvc_insn{31, 2, 0, 0}));

    // Inside a sub a var must be global and named prefix:name; in the type itself connection or
    // global scope must be given, and a name may be used once across all scopes.
    const struct {
        const char *body;
        const char *message;
    } errors[] = {
        {"<var scope=\"global\"/>", "missing <name> for var"},
        {"<var name=\"g\" scope=\"global\"/>", "variable name g is not of form prefix:name"},
        {"<var name=\"p:x\"/>", "scope=connection|global must be specified for variable p:x"},
        {"<var name=\"p:x\" scope=\"filter\"/>", "scope=connection|global must be specified for variable p:x"},
        {"<var name=\"p:g\" scope=\"global\"/><var name=\"p:g\" scope=\"global\"/>", "duplicate var definition p:g"},
        {"<var name=\"p:g\" scope=\"global\"/><var name=\"p:g\" scope=\"local\"/>",
         "variable p:g is not globally unique"},
        {"<var name=\"p:x\" scope=\"global\" size=\"4\"/>", "unrecognised attribute"},
        {"<sub name=\"s\"><var name=\"q\" scope=\"global\"/></sub>", "variable name q is not of form prefix:name"},
        {"<sub name=\"s\"><var name=\"q:c\" scope=\"connection\"/></sub>",
         "variable name q:c only global scope allowed in sub/context"},
        {"<sub name=\"s\"><var name=\"q:n\"/></sub>", "scope=global must be specified for variable q:n"},
    };
    for (const auto &e : errors) {
        compile_apptype(e.body);
        expect_apptype_error(e.body, e.message);
    }
}

TEST_F(ZvcAppType, SubsAndContextsDefineGlobals)
{
    // Globals of a context and of a sub share one numbering, 0 then 1, and the sub's gloadvar
    // encodes the context's global as index 0.
    ASSERT_EQ(compile("<fset><SystemSetting name=\"agentPort\" value=\"1\"/>"
                      "<context id=\"1\" name=\"c\"><var name=\"k:g\" scope=\"global\"/></context>"
                      "<conType ctype=\"1\" tcp=\"1\" port=\"80\"><sub name=\"s\">"
                      "<var name=\"q:g\" scope=\"global\"/>\ngloadvar r1 k:g\n</sub></conType></fset>"),
              0)
        << err;
    EXPECT_EQ(smap_find(&ps->global_var_index, "k:g"), 0);
    EXPECT_EQ(smap_find(&ps->global_var_index, "q:g"), 1);
    EXPECT_EQ(insn(smap_find(&ps->subs, "s")), (zvc_insn{30, 1, 0, 0}));
    // A context's variable also needs a prefixed name, and the error names the context.
    compile("<fset><context id=\"1\" name=\"c\"><var name=\"k\" scope=\"global\"/></context></fset>");
    EXPECT_TRUE(has("error: context=\"c\": variable name k is not of form prefix:name\n")) << err;
}

/* Filter-scoped variables live among the filter type's connection
 * variables under the filter's id, and code in the filter finds them. */
class ZvcFilterVars : public ZvcParseState {
protected:
    // Puts an open filter of type 3 with id 42 in the slot grow makes at filters.count, and sets
    // the parser to the filter state.
    void SetUp() override
    {
        ZvcParseState::SetUp();
        grow(&ps->filters.data, &ps->filters.capacity, &ps->filters.count, ZVX_FLTDEF_SIZE);
        uint8_t *fd = zvc_at(&ps->filters, ps->filters.count, ZVX_FLTDEF_SIZE);
        zvx_put16(fd + FD_TYPE, 3);
        zvx_put32(fd + FD_ID, 42);
        ps->filter_open = 1;
        ps->state = ZVC_ST_FILTER;
    }
    void var(const char *name, const char *scope)
    {
        const char *attrs[] = {"name", name, "scope", scope, nullptr};
        // With no scope the list ends after the name, so no scope attribute is passed at all.
        if (!scope)
            attrs[2] = nullptr;
        zvc_parse_var(ps, attrs, ZVC_VAR_FILTER);
    }
};

TEST_F(ZvcFilterVars, ScopedToTheFilter)
{
    var("v", "filter");
    var("w", "local");
    EXPECT_EQ(ps->errors, 0);
    // Filter and local variables are keyed by the filter id and a colon, "42:v" and "42:w", and
    // counted under the filter's type 3.
    EXPECT_EQ(smap_find(&ps->conn_var_index, "42:v"), 0);
    EXPECT_EQ(smap_find(&ps->conn_var_type, "42:w"), 3);
    EXPECT_EQ(ps->ctype_conn_vars[3], 2u);
    // A prefixed name, global scope, no scope and connection scope are each refused here: four
    // errors, and the count stays 2.
    var("a:b", "filter");
    var("v2", "global");
    var("v3", nullptr);
    var("v3", "connection");
    EXPECT_EQ(ps->errors, 4);
    EXPECT_EQ(ps->ctype_conn_vars[3], 2u);

    // With a rule open, loadvar of w encodes type 3 above bit 16 and index 1 below: (3 << 16) | 1.
    ps->ctx_flags |= ZVC_CTX_RULE;
    ps->pending = "loadvar r1 w\n";
    processTextData(ps);
    const uint8_t *op = zvc_at(&ps->ops, ps->ops.count - 1, ZVX_OP_SIZE);
    EXPECT_EQ(zvx_get16(op), 28);
    EXPECT_EQ(zvx_get32(op + 4), (3u << 16) | 1);
}

} // namespace
