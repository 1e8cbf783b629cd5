/* XML text measured as the object framework's parser reads it. */
#include "zva_core/xml_markup.h"

#include <cstring>

namespace ZvaCore {

/* A markup the parser reads as a whole from its opening to the first
 * closing text after it, a DOCTYPE (any "<!" but a comment or character
 * data) to its first '>', whatever each quotes. */
struct whole_markup {
    size_t end;    /* just past its closing text; the text's size when it never closes */
    size_t data;   /* bytes of character data it holds as text (sections of character data only) */
};

/* The markup opened at "<" (offset i) that the parser reads as a whole, or
 * end 0 when it is none (an element's tag or an end tag). */
static whole_markup markup_at(const char *text, size_t len, size_t i)
{
    static const struct {
        const char *open, *close;
        bool data;
    } kinds[] = {
        {"<?", "?>", false}, {"<!--", "-->", false}, {"<![CDATA[", "]]>", true}, {"<!", ">", false},
    };
    for (const auto &k : kinds) {
        size_t open_len = strlen(k.open), close_len = strlen(k.close);
        if (len - i < open_len || memcmp(text + i, k.open, open_len) != 0)
            continue;
        size_t from = i + open_len;
        const char *close = (const char *)memmem(text + from, len - from, k.close, close_len);
        size_t content_end = close != nullptr ? (size_t)(close - text) : len;
        return {close != nullptr ? content_end + close_len : len, k.data ? content_end - from : 0};
    }
    return {0, 0};
}

static XMLMarkupBound passed(XMLMarkupBound bound, size_t offset, size_t *at)
{
    if (at != nullptr)
        *at = offset;
    return bound;
}

XMLMarkupBound XMLMarkupCheck(const char *text, size_t len, const XMLMarkupLimits &limits, size_t *at)
{
    size_t elements = 0, attributes = 0, tag_attributes = 0, run = 0;
    bool in_tag = false;
    char quote = 0;
    for (size_t i = 0; i < len; i++) {
        char c = text[i];
        if (quote != 0) {
            if (c == quote)
                quote = 0;
            else if (++run > limits.valueBytes)
                return passed(XML_MARKUP_VALUE, i, at);
        } else if (in_tag) {
            if (c == '"' || c == '\'') {
                quote = c;
                run = 0;
            } else if (c == '>') {
                in_tag = false;
                run = 0;
            } else if (c == '=' && ++tag_attributes > limits.tagAttributes) {
                return passed(XML_MARKUP_TAG_ATTRIBUTES, i, at);
            } else if (c == '=' && ++attributes > limits.attributes) {
                return passed(XML_MARKUP_ATTRIBUTES, i, at);
            }
        } else if (c == '<') {
            /* a text ends at every node */
            run = 0;
            tag_attributes = 0;
            whole_markup m = markup_at(text, len, i);
            if (m.end != 0) {
                if (m.data > limits.valueBytes)
                    return passed(XML_MARKUP_VALUE, i, at);
                i = m.end - 1;
            } else if (i + 1 < len && text[i + 1] == '/') {
                in_tag = true;
                continue;   /* an end tag closes an element counted at its start */
            } else if (i + 1 < len) {
                in_tag = true;
            } else {
                continue;
            }
            if (++elements > limits.elements)
                return passed(XML_MARKUP_ELEMENTS, i, at);
        } else if (++run > limits.valueBytes) {
            return passed(XML_MARKUP_VALUE, i, at);
        }
    }
    return XML_MARKUP_WITHIN;
}

} // namespace ZvaCore
