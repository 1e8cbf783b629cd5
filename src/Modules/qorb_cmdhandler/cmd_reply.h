/* The text of one command reply: collected while the command runs, then
 * sent by the channel after the reply header.  A plain growable block with
 * a hard cap, so that its length always fits the header's int32. */
#ifndef CMD_REPLY_H
#define CMD_REPLY_H

#include <stddef.h>
#include <stdint.h>

#define CMD_REPLY_TEXT_MAX ((size_t)INT32_MAX)

struct cmd_reply_text {
    uint8_t *data;   /* malloc'ed; NULL while nothing was written */
    size_t len;
    size_t cap;
    size_t max;      /* an append that would pass this many bytes fails */
    bool failed;     /* an append failed: the text is incomplete */
};

/* Empty, with the cap CMD_REPLY_TEXT_MAX. */
void cmd_reply_text_init(cmd_reply_text *text);
/* Frees the block; the text is empty again (cap and failure kept). */
void cmd_reply_text_free(cmd_reply_text *text);
/* 0; or -1 with nothing appended and failed set, when memory is short or
 * the cap would be passed. */
int cmd_reply_text_append(cmd_reply_text *text, const void *bytes, size_t n);

namespace ZvaCore {
class XMLObject;
}

/* Appends the document of obj as its ToXML writes it at nesting level 0
 * (all: the null attributes too).  A failure shows in text->failed. */
void cmd_reply_put_xml(cmd_reply_text *text, const ZvaCore::XMLObject &obj, bool all);

#endif /* CMD_REPLY_H */
