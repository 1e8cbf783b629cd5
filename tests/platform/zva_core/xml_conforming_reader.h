/* Reads a document with expat, a conforming XML 1.0 parser, which refuses
 * what the lenient tinyxml2 of the framework lets through (references to
 * control characters, U+FFFE, U+FFFF).  Tests of written documents check
 * with it that any parser reads them, and read back the values it sees. */
#ifndef XML_CONFORMING_READER_H
#define XML_CONFORMING_READER_H

#include <expat.h>

#include <string>
#include <utility>
#include <vector>

/* One element as the parser reports it, in document order. */
struct ConformingElement {
    std::string name;
    int depth;   /* 0 for the root */
    std::vector<std::pair<std::string, std::string>> attrs;   /* in document order */

    /* The value of attribute `attr`, or null when it is absent. */
    const std::string *Attr(const std::string &attr) const
    {
        for (const auto &a : attrs)
            if (a.first == attr)
                return &a.second;
        return nullptr;
    }
};

namespace conforming_detail {

struct State {
    std::vector<ConformingElement> *out;
    int depth;
};

inline void XMLCALL on_start(void *user, const XML_Char *name, const XML_Char **atts)
{
    State *st = static_cast<State *>(user);
    ConformingElement e;
    e.name = name;
    e.depth = st->depth++;
    for (int i = 0; atts[i] != nullptr; i += 2)
        e.attrs.emplace_back(atts[i], atts[i + 1]);
    st->out->push_back(std::move(e));
}

inline void XMLCALL on_end(void *user, const XML_Char *)
{
    static_cast<State *>(user)->depth--;
}

} // namespace conforming_detail

/* "" when `text` is a well-formed UTF-8 document, with its elements in
 * `elements`; otherwise the parser's complaint and where. */
inline std::string ReadConforming(const std::string &text, std::vector<ConformingElement> *elements)
{
    std::vector<ConformingElement> found;
    conforming_detail::State st{&found, 0};
    XML_Parser p = XML_ParserCreate("UTF-8");
    if (p == nullptr)
        return "expat: no parser";
    XML_SetUserData(p, &st);
    XML_SetElementHandler(p, conforming_detail::on_start, conforming_detail::on_end);
    std::string error;
    if (XML_Parse(p, text.data(), static_cast<int>(text.size()), 1) == XML_STATUS_ERROR) {
        error = std::string(XML_ErrorString(XML_GetErrorCode(p))) + " at line " +
                std::to_string(XML_GetCurrentLineNumber(p)) + " column " +
                std::to_string(XML_GetCurrentColumnNumber(p));
    }
    XML_ParserFree(p);
    if (error.empty() && elements != nullptr)
        *elements = std::move(found);
    return error;
}

#endif
