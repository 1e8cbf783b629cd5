/* What the rows of the command table share: one request as a row sees it,
 * the forms in which a body is handed to an operation, and the shapes of
 * the replies. */
#ifndef CMD_RQ_FORMS_H
#define CMD_RQ_FORMS_H

#include <stddef.h>
#include <stdint.h>

#include <string>

#include <wx/string.h>

#include "cmd_reply.h"
#include "cmd_wire.h"

namespace ZvaCore {
class XMLObject;
}

struct cmd_rq_call {
    const char *name;        /* the row's command name */
    const ZvAmRqHdr *hdr;
    const uint8_t *body;     /* NULL when data_len is 0 */
    int32_t data_len;
    cmd_reply_text *text;
    void **bin;              /* binary reply: malloc'ed, sent and freed by the channel */
    int32_t *bin_len;
};

/* The body parsed into doc; the framework's result (0 parsed). */
int cmd_rq_body_xml(const cmd_rq_call &c, ZvaCore::XMLObject &doc);
/* The body as UTF-8 text; invalid UTF-8 gives the empty text. */
wxString cmd_rq_body_utf8(const cmd_rq_call &c);
/* A malloc'ed copy of the body with a NUL after it (the text ends at the
 * first NUL); NULL when memory is short. */
char *cmd_rq_body_cstr(const cmd_rq_call &c);
/* The first four bytes; -1 when the body has fewer. */
int cmd_rq_body_int32(const cmd_rq_call &c, int32_t *out);

/* Text replies, as UTF-8. */
void cmd_rq_put_text(const cmd_rq_call &c, const wxString &text);
void cmd_rq_put_bytes(const cmd_rq_call &c, const std::string &bytes);

/* Binary replies take over block (size: the bytes it really holds) or
 * free it.  A record is sent as long as the int32 at len_off inside it
 * says, but never more than size; nothing when that is 0 or less. */
void cmd_rq_put_record(const cmd_rq_call &c, void *record, int32_t size, size_t len_off);
/* A text is sent up to its first NUL within size, with one NUL after it;
 * -1 (nothing sent) when the NUL could not be added. */
int cmd_rq_put_text_block(const cmd_rq_call &c, char *text, int32_t size);
/* A block of size bytes; nothing when size is 0 or less. */
void cmd_rq_put_block(const cmd_rq_call &c, void *block, int32_t size);

#endif /* CMD_RQ_FORMS_H */
