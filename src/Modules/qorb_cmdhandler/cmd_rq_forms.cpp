/* Body forms and reply shapes of the command table. */
#include "cmd_rq_forms.h"

#include <stdlib.h>
#include <string.h>

#include <wx/mstream.h>

#include "qorb_log.h"
#include "zva_core/xml_object.h"
#include "zva_core/xml_utf8.h"

int cmd_rq_body_xml(const cmd_rq_call &c, ZvaCore::XMLObject &doc)
{
    // The static byte gives the stream a valid address when body is NULL, which happens only at
    // data_len 0, so the parser is handed a zero-length input rather than a null pointer.
    static const char empty = '\0';
    wxMemoryInputStream in(c.body != NULL ? (const void *)c.body : &empty, (size_t)c.data_len);
    return doc.FromXML(in);
}

wxString cmd_rq_body_utf8(const cmd_rq_call &c)
{
    // Zero or a negative length gives the empty text without reading body, which is NULL at 0.
    if (c.data_len <= 0)
        return wxString();
    return wxString::FromUTF8((const char *)c.body, (size_t)c.data_len);
}

char *cmd_rq_body_cstr(const cmd_rq_call &c)
{
    // calloc zeroes every byte, so the last one is always the ending NUL; at data_len 0 only that
    // byte is allocated and body is not read.
    char *copy = (char *)calloc((size_t)c.data_len + 1, 1);
    if (copy != NULL && c.data_len > 0)
        memcpy(copy, c.body, (size_t)c.data_len);
    return copy;
}

int cmd_rq_body_int32(const cmd_rq_call &c, int32_t *out)
{
    cmd_reader rd;
    // The reader is bounded to data_len bytes, so a body of 0 to 3 bytes fails instead of reading
    // past it.
    cmd_reader_init(&rd, c.body, (size_t)c.data_len);
    return cmd_reader_get_i32le(&rd, out);
}

void cmd_rq_put_bytes(const cmd_rq_call &c, const std::string &bytes)
{
    cmd_reply_text_append(c.text, bytes.data(), bytes.size());
}

void cmd_rq_put_text(const cmd_rq_call &c, const wxString &text)
{
    cmd_rq_put_bytes(c, ZvaCore::ToUTF8(text));
}

void cmd_rq_put_block(const cmd_rq_call &c, void *block, int32_t size)
{
    // An empty or NULL block is freed here (free of NULL does nothing) and *c.bin is left as it
    // was, so no binary reply is set.
    if (block == NULL || size <= 0) {
        free(block);
        return;
    }
    *c.bin = block;
    *c.bin_len = size;
}

void cmd_rq_put_record(const cmd_rq_call &c, void *record, int32_t size, size_t len_off)
{
    if (record == NULL)
        return;
    // The four length bytes must lie inside the record: with len_off 56 the record needs at least
    // 60 bytes; a negative size is refused before it is cast.
    if (size < 0 || (size_t)size < len_off + 4) {
        QORB_LOG(QORB_LOG_ERR, "[AMCMDIPC] %s record of %d bytes has no length", c.name, size);
        free(record);
        return;
    }
    cmd_reader rd;
    cmd_reader_init(&rd, (const uint8_t *)record + len_off, 4);
    int32_t claimed = 0;
    cmd_reader_get_i32le(&rd, &claimed);
    // The claimed length is cut to the bytes held: size 100 with a claim of 200 sends 100. A claim
    // of 0 or less reaches cmd_rq_put_block, which frees the record.
    if (claimed > size) {
        /* The partner's field would have us send what lies past its block. */
        QORB_LOG(QORB_LOG_ERR, "[AMCMDIPC] %s record claims %d bytes, holds %d", c.name, claimed,
                 size);
        claimed = size;
    }
    cmd_rq_put_block(c, record, claimed);
}

int cmd_rq_put_text_block(const cmd_rq_call &c, char *text, int32_t size)
{
    if (text == NULL || size <= 0) {
        free(text);
        return 0;
    }
    size_t n = strnlen(text, (size_t)size);
    // strnlen stops at size, so n equal to size means no NUL inside the block. The INT32_MAX test
    // keeps n + 1 within the int32 bin_len.
    if (n == (size_t)size) {
        /* No NUL inside the block: one more byte for it. */
        char *grown = n < (size_t)INT32_MAX ? (char *)realloc(text, n + 1) : NULL;
        if (grown == NULL) {
            QORB_LOG(QORB_LOG_ERR, "[AMCMDIPC] %s answer of %zu bytes cannot be ended", c.name, n);
            free(text);
            return -1;
        }
        text = grown;
        text[n] = '\0';
    }
    *c.bin = text;
    *c.bin_len = (int32_t)(n + 1);
    return 0;
}
