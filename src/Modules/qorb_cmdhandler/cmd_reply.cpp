/* Reply text of a command, and the edge where a data object's XML enters
 * it. */
#include "cmd_reply.h"

#include <stdlib.h>
#include <string.h>

#include <wx/stream.h>

#include "zva_core/xml_object.h"

/* First block size: a status document fits, in a block small enough for
 * the allocator's per-thread cache; a large report grows by doubling. */
#define CMD_REPLY_TEXT_FIRST 512

void cmd_reply_text_init(cmd_reply_text *text)
{
    text->data = NULL;
    text->len = 0;
    text->cap = 0;
    text->max = CMD_REPLY_TEXT_MAX;
    text->failed = false;
}

void cmd_reply_text_free(cmd_reply_text *text)
{
    free(text->data);
    text->data = NULL;
    text->len = 0;
    text->cap = 0;
}

/* Makes room for need (at most max) bytes in all; 0 or -1 (nothing
 * changed). */
static int cmd_reply_text_reserve(cmd_reply_text *text, size_t need)
{
    if (need <= text->cap)
        return 0;
    size_t ncap = text->cap == 0 ? CMD_REPLY_TEXT_FIRST : text->cap;
    while (ncap < need)
        ncap = ncap > text->max / 2 ? text->max : ncap * 2;
    if (ncap > text->max)
        ncap = text->max;
    uint8_t *ndata = (uint8_t *)realloc(text->data, ncap);
    if (ndata == NULL)
        return -1;
    text->data = ndata;
    text->cap = ncap;
    return 0;
}

int cmd_reply_text_append(cmd_reply_text *text, const void *bytes, size_t n)
{
    if (n == 0)
        return 0;
    if (text->len > text->max || n > text->max - text->len ||
        cmd_reply_text_reserve(text, text->len + n) != 0) {
        text->failed = true;
        return -1;
    }
    memcpy(text->data + text->len, bytes, n);
    text->len += n;
    return 0;
}

/* A stream over the reply text, so that ToXML writes straight into it. */
class CmdReplyTextStream : public wxOutputStream {
public:
    explicit CmdReplyTextStream(cmd_reply_text *text) : text_(text) {}

protected:
    size_t OnSysWrite(const void *buffer, size_t size) override
    {
        if (cmd_reply_text_append(text_, buffer, size) != 0) {
            m_lasterror = wxSTREAM_WRITE_ERROR;
            return 0;
        }
        return size;
    }

private:
    cmd_reply_text *text_;
};

void cmd_reply_put_xml(cmd_reply_text *text, const ZvaCore::XMLObject &obj, bool all)
{
    CmdReplyTextStream out(text);
    if (obj.ToXML(out, 0, all) != 0)
        text->failed = true;
}
