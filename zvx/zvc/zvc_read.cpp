/* The rule document through expat: read from the input chain in large
 * blocks, plain and deciphered input alike, each block wiped once parsed.
 *
 * expat scans an unfinished token again from its start on every call, so
 * feeding a long attribute value a fixed block at a time costs time
 * quadratic in its length.  When a call leaves such a token behind, the
 * next call is held back until at least as many new bytes have arrived as
 * the token holds (up to a bound); each byte is then scanned a bounded
 * number of times.
 *
 * expat keeps an unfinished token whole in its own buffer, so one token is
 * bounded: no more of it than the bound is ever handed over, and a token
 * that reaches the bound is refused and ends the reading. */
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <stdlib.h>
#include <string.h>

#include "zvc.h"

/* One read from the input chain. */
#define ZVC_READ_BLOCK ((size_t)64 * 1024)
/* What is held back for an unfinished token at most: with the token in
 * expat's buffer, memory stays a small multiple of the token bound. */
#define ZVC_READ_HOLD_MAX ((size_t)8 * 1024 * 1024)
/* What is read after a syntax error, for the cipher's verdict at the end:
 * the run fails either way. */
#define ZVC_READ_AFTER_ERROR_MAX ((int64_t)64 * 1024 * 1024)

/* Plain text held between reads and the parser; wiped before it is freed
 * or moved. */
struct zvc_plain {
    char *data = nullptr;
    size_t len = 0;
    size_t cap = 0;
};

static void plain_reserve(zvc_plain *p, size_t need)
{
    if (need <= p->cap)
        return;
    size_t cap = p->cap ? p->cap : ZVC_READ_BLOCK;
    while (cap < need) {
        if (cap > SIZE_MAX / 2)
            zvc_out_of_memory();
        cap *= 2;
    }
    char *data = (char *)malloc(cap);
    if (!data)
        zvc_out_of_memory();
    if (p->len)
        memcpy(data, p->data, p->len);
    /* Plain text stands only in the first len bytes: the parse wipes what
     * it takes. */
    if (p->data) {
        OPENSSL_cleanse(p->data, p->len);
        free(p->data);
    }
    p->data = data;
    p->cap = cap;
}

static void plain_free(zvc_plain *p)
{
    if (p->data) {
        OPENSSL_cleanse(p->data, p->len);
        free(p->data);
    }
    *p = zvc_plain();
}

static void print_ssl_errors(void)
{
    fprintf(stderr, "Error reading input data:\n");
    const char *file, *func, *data;
    int line, flags;
    unsigned long e;
    while ((e = ERR_get_error_all(&file, &line, &func, &data, &flags)) != 0) {
        char buf[256];
        ERR_error_string_n(e, buf, sizeof buf);
        fprintf(stderr, "%s ", buf);
        if ((flags & ERR_TXT_STRING) && data && *data)
            fprintf(stderr, " [%s]\n", data);
        else
            fputc('\n', stderr);
    }
}

/* A cipher that could not finish (wrong key, cut or corrupted cipher
 * text) reports it only through its status at the end of the input. */
static int cipher_failed(BIO *in)
{
    BIO *c = BIO_find_type(in, BIO_TYPE_CIPHER);
    return c && BIO_get_cipher_status(c) == 0;
}

static void syntax_error(zvc_pinfo *ps)
{
    ps->syntax_failed = 1;
    errf(ps, "XML syntax error: %s", XML_ErrorString(XML_GetErrorCode(ps->parser)));
}

/* Hands the first n bytes of the held text to expat, wipes them and moves
 * the rest to the front.  Returns how many of the bytes given so far expat
 * still holds in an unfinished token: 0 after a syntax error. */
static size_t parse_held(zvc_pinfo *ps, zvc_plain *p, size_t n, int64_t *given)
{
    size_t unfinished = 0;
    /* After a syntax error the rest is read (a cipher's failure shows only
     * at the end) but no longer parsed: every call would fail again. */
    int status = ps->syntax_failed ? XML_STATUS_OK : XML_Parse(ps->parser, p->data, (int)n, 0);
    *given += (int64_t)n;
    if (status == XML_STATUS_ERROR) {
        if (!ps->syntax_failed) /* a handler that refused the text reported it */
            syntax_error(ps);
    } else if (!ps->syntax_failed) {
        /* After a call, the position is the start of the token expat could
         * not finish; the end of the input when it finished them all. */
        XML_Index at = XML_GetCurrentByteIndex(ps->parser);
        if (at >= 0 && at <= *given)
            unfinished = (size_t)(*given - at);
    }
    OPENSSL_cleanse(p->data, n);
    memmove(p->data, p->data + n, p->len - n);
    OPENSSL_cleanse(p->data + (p->len - n), n);
    p->len -= n;
    return unfinished;
}

/* Hands expat as much of the held text as keeps the unfinished token within
 * its bound; *unfinished is what expat holds of it before and after.  True
 * when the bound was reached: the document is refused. */
static bool parse_within_bound(zvc_pinfo *ps, zvc_plain *held, size_t *unfinished, int64_t *given)
{
    size_t room = (size_t)ZVC_TOKEN_MAX - *unfinished;
    *unfinished = parse_held(ps, held, held->len < room ? held->len : room, given);
    return *unfinished >= (size_t)ZVC_TOKEN_MAX || ps->token_refused;
}

static void refuse_token(zvc_pinfo *ps)
{
    errf(ps, "an XML token (tag, attribute value, comment) is longer than %d bytes", ZVC_TOKEN_MAX);
    ps->syntax_failed = 1;
}

void zvc_stop_document(zvc_pinfo *ps)
{
    ps->syntax_failed = 1;
    XML_StopParser(ps->parser, XML_FALSE);
}

/* A rule document says every value itself: a declaration would add text
 * (an entity, an attribute's default) to elements that do not show it, or
 * grow one short element into a huge value, so each kind is refused where
 * it stands, named. */
static void refuse_declaration(zvc_pinfo *ps, const char *what, const char *name)
{
    if (ps->syntax_failed)
        return;
    errf(ps, "%s are not allowed in a rule document: %.64s", what, name ? name : "");
    zvc_stop_document(ps);
}

static void XMLCALL entity_declared(void *ud, const XML_Char *name, int parameter, const XML_Char *, int,
                                    const XML_Char *, const XML_Char *, const XML_Char *, const XML_Char *)
{
    std::string shown = std::string(parameter ? "%" : "") + name;
    refuse_declaration((zvc_pinfo *)ud, "entity declarations", shown.c_str());
}

static void XMLCALL element_declared(void *ud, const XML_Char *name, XML_Content *model)
{
    zvc_pinfo *ps = (zvc_pinfo *)ud;
    XML_FreeContentModel(ps->parser, model);
    refuse_declaration(ps, "element declarations", name);
}

static void XMLCALL attlist_declared(void *ud, const XML_Char *element, const XML_Char *attr, const XML_Char *,
                                     const XML_Char *, int)
{
    std::string shown = std::string(element) + " " + attr;
    refuse_declaration((zvc_pinfo *)ud, "attribute-list declarations", shown.c_str());
}

static void XMLCALL notation_declared(void *ud, const XML_Char *name, const XML_Char *, const XML_Char *,
                                      const XML_Char *)
{
    refuse_declaration((zvc_pinfo *)ud, "notation declarations", name);
}

/* An external subset or entity is never read, so an entity it might
 * declare would be skipped: its text would vanish from the value that
 * names it.  expat asks for the external subset once it has parsed the
 * internal one, so that one's declarations are refused first. */
static int XMLCALL external_entity(XML_Parser parser, const XML_Char *, const XML_Char *, const XML_Char *sysid,
                                   const XML_Char *)
{
    refuse_declaration((zvc_pinfo *)XML_GetUserData(parser), "external DTD subsets", sysid);
    return XML_STATUS_ERROR;
}

static void XMLCALL entity_skipped(void *ud, const XML_Char *name, int parameter)
{
    std::string shown = std::string(parameter ? "%" : "&") + name + ";";
    refuse_declaration((zvc_pinfo *)ud, "undeclared entities", shown.c_str());
}

/* Whatever else makes expat skip declarations or entities. */
static int XMLCALL not_standalone(void *ud)
{
    refuse_declaration((zvc_pinfo *)ud, "parameter entity references", "in the DOCTYPE");
    return XML_STATUS_ERROR;
}

void zvc_refuse_declarations(zvc_pinfo *ps)
{
    XML_SetEntityDeclHandler(ps->parser, entity_declared);
    XML_SetElementDeclHandler(ps->parser, element_declared);
    XML_SetAttlistDeclHandler(ps->parser, attlist_declared);
    XML_SetNotationDeclHandler(ps->parser, notation_declared);
    /* Parameter entities are looked up (none is ever declared) so that
     * each reference and the external subset reach a handler by name. */
    XML_SetParamEntityParsing(ps->parser, XML_PARAM_ENTITY_PARSING_ALWAYS);
    XML_SetExternalEntityRefHandler(ps->parser, external_entity);
    XML_SetSkippedEntityHandler(ps->parser, entity_skipped);
    XML_SetNotStandaloneHandler(ps->parser, not_standalone);
}

void zvc_parse_document(zvc_pinfo *ps, BIO *in)
{
    zvc_plain held;
    int64_t given = 0, after_error = 0;
    size_t hold_until = ZVC_READ_BLOCK, unfinished = 0;
    int refused = 0;
    for (;;) {
        /* A read fills the room there is, a block once it runs short, so a
         * small document is held in one block. */
        if (held.cap - held.len < ZVC_READ_BLOCK / 16)
            plain_reserve(&held, held.len + ZVC_READ_BLOCK);
        size_t room = held.cap - held.len;
        int n = BIO_read(in, held.data + held.len, (int)(room < ZVC_READ_BLOCK ? room : ZVC_READ_BLOCK));
        if (n < 0) {
            plain_free(&held);
            print_ssl_errors();
            exit(1);
        }
        if (n == 0)
            break;
        held.len += (size_t)n;
        /* After a syntax error the rest is read only for a cipher's verdict:
         * without one, or past a bound, an endless input (/dev/zero, a
         * producer that never stops) ends the read. */
        if (ps->syntax_failed && (!BIO_find_type(in, BIO_TYPE_CIPHER) || (after_error += n) > ZVC_READ_AFTER_ERROR_MAX)) {
            plain_free(&held);
            return;
        }
        if (held.len < hold_until)
            continue;
        if (parse_within_bound(ps, &held, &unfinished, &given)) {
            refused = 1;
            break;
        }
        hold_until = unfinished < ZVC_READ_BLOCK ? ZVC_READ_BLOCK
                     : unfinished < ZVC_READ_HOLD_MAX ? unfinished
                                                      : ZVC_READ_HOLD_MAX;
    }
    while (!refused && held.len > 0)
        refused = parse_within_bound(ps, &held, &unfinished, &given);
    plain_free(&held);
    /* A refused document is not read to its end: it fails already. */
    if (refused) {
        if (!ps->token_refused)
            refuse_token(ps);
        return;
    }
    if (cipher_failed(in)) {
        print_ssl_errors();
        exit(1);
    }
    /* A document cut short fails only here. */
    if (!ps->syntax_failed && XML_Parse(ps->parser, "", 0, 1) == XML_STATUS_ERROR)
        syntax_error(ps);
}
