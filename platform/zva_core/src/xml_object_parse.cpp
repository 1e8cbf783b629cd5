/* XML object framework: reading a document.  The text is parsed by tinyxml2
 * into a tree; the tree is walked twice, first to check every value against
 * its registration, then to fill the objects, so that a refused document
 * leaves the object as it was. */
#include "zva_core/xml_object.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include <tinyxml2.h>

#include "zva_core/xml_markup.h"
#include "zva_core/xml_utf8.h"
#include "number_text.h"

namespace ZvaCore {

static const char *type_name(XMLAttributeType type)
{
    switch (type) {
    case XML_ATTR_BOOL: return "bool";
    case XML_ATTR_INT32: return "int32";
    case XML_ATTR_INT64: return "int64";
    case XML_ATTR_STRING: return "UTF-8 text";
    }
    return "value";
}

static std::string trim_ascii(const char *v)
{
    const char *b = v;
    const char *e = v + strlen(v);
    while (b < e && (*b == ' ' || *b == '\t' || *b == '\n' || *b == '\r'))
        b++;
    while (e > b && (e[-1] == ' ' || e[-1] == '\t' || e[-1] == '\n' || e[-1] == '\r'))
        e--;
    return std::string(b, e);
}

static bool parse_bool(const char *v, bool *out)
{
    std::string t = trim_ascii(v);
    if (t == "1" || strcasecmp(t.c_str(), "true") == 0) {
        *out = true;
        return true;
    }
    if (t == "0" || strcasecmp(t.c_str(), "false") == 0) {
        *out = false;
        return true;
    }
    return false;
}

/* An XML 1.0 character: never NUL, a control other than tab, line feed and
 * carriage return, a surrogate, U+FFFE or U+FFFF. */
static bool is_xml_char(uint32_t c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
           (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

/* The code point of a character reference's digits ("#65", "#x41"), or -1
 * when they are none or name no XML character. */
static long reference_code_point(const std::string &ref)
{
    bool hex = ref.size() > 1 && ref[1] == 'x';
    const char *digits = ref.c_str() + (hex ? 2 : 1);
    size_t n = strspn(digits, hex ? "0123456789abcdefABCDEF" : "0123456789");
    if (n == 0 || digits[n] != '\0')
        return -1;
    errno = 0;
    unsigned long c = strtoul(digits, nullptr, hex ? 16 : 10);
    if (errno != 0 || c > 0x10FFFF || !is_xml_char((uint32_t)c))
        return -1;
    return (long)c;
}

/* The value `raw` as the document means it: its references replaced (the
 * five predefined entities and character references, nothing else, as no
 * DTD is read), every character an XML character.  tinyxml2 would store
 * "&#0;" as a NUL that ends the text, keep an undefined entity as text and
 * cut a malformed reference; here each is refused, `why` saying which. */
static bool decode_value(const char *raw, std::string &out, std::string &why)
{
    static const struct {
        const char *name;
        char c;
    } entities[] = {{"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
    size_t len = strlen(raw);

    if (!IsValidUTF8(raw, len)) {
        why = "is not UTF-8";
        return false;
    }
    out.clear();
    out.reserve(len);
    for (size_t i = 0; i < len;) {
        unsigned char c = (unsigned char)raw[i];
        if (c != '&') {
            /* U+FFFE and U+FFFF are EF BF BE and EF BF BF */
            bool noncharacter = c == 0xEF && i + 2 < len && (unsigned char)raw[i + 1] == 0xBF &&
                                ((unsigned char)raw[i + 2] & 0xFE) == 0xBE;
            if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || noncharacter) {
                why = "holds a character that is not an XML character";
                return false;
            }
            out += char(c);
            i++;
            continue;
        }
        const char *semi = (const char *)memchr(raw + i, ';', len - i);
        if (semi == nullptr) {
            why = "holds an \"&\" that starts no reference";
            return false;
        }
        std::string ref(raw + i + 1, semi);
        size_t cut = ref.size() > 32 ? 32 : ref.size();
        while (cut < ref.size() && cut > 0 && ((unsigned char)ref[cut] & 0xC0) == 0x80)
            cut--;   /* shown whole characters only */
        std::string shown = "&" + ref.substr(0, cut) + (cut < ref.size() ? "...;" : ";");
        i = (size_t)(semi - raw) + 1;
        if (!ref.empty() && ref[0] == '#') {
            long cp = reference_code_point(ref);
            if (cp < 0) {
                why = "holds \"" + shown + "\", which names no XML character";
                return false;
            }
            AppendUTF8(out, (uint32_t)cp);
            continue;
        }
        size_t e = 0;
        while (e < sizeof entities / sizeof entities[0] && ref != entities[e].name)
            e++;
        if (e == sizeof entities / sizeof entities[0]) {
            why = "holds \"" + shown + "\", an undefined entity";
            return false;
        }
        out += entities[e].c;
    }
    return true;
}

/* Checks `v` against the attribute's type and, when `apply`, stores it. */
static bool take_value(XMLAttribute &a, const char *v, bool apply)
{
    switch (a.type) {
    case XML_ATTR_BOOL: {
        bool b;
        if (!parse_bool(v, &b))
            return false;
        if (apply)
            *static_cast<bool *>(a.member) = b;
        return true;
    }
    case XML_ATTR_INT32: {
        int64_t n;
        if (!ParseDecimal(v, INT32_MIN, INT32_MAX, &n))
            return false;
        if (apply)
            *static_cast<int32_t *>(a.member) = static_cast<int32_t>(n);
        return true;
    }
    case XML_ATTR_INT64: {
        int64_t n;
        if (!ParseDecimal(v, INT64_MIN, INT64_MAX, &n))
            return false;
        if (apply)
            *static_cast<int64_t *>(a.member) = n;
        return true;
    }
    case XML_ATTR_STRING: {
        size_t len = strlen(v);
        if (!IsValidUTF8(v, len))
            return false;
        if (apply)
            *static_cast<wxString *>(a.member) = wxString::FromUTF8Unchecked(v, len);
        return true;
    }
    }
    return false;
}

static wxString shown_value(const char *v)
{
    std::string t(v, strnlen(v, 64));
    if (!IsValidUTF8(t.data(), t.size()))
        return wxString("(not UTF-8)");
    return wxString::FromUTF8Unchecked(t.data(), t.size());
}

int XMLObject::parseElement(const tinyxml2::XMLElement &element, bool apply, wxString &error)
{
    for (XMLAttribute &a : m_attributes) {
        const char *raw = element.Attribute(a.name);
        if (raw == nullptr) {
            if (apply)
                a.parsed = false;
            continue;
        }
        std::string value, why;
        if (!decode_value(raw, value, why)) {
            error = wxString::Format("attribute \"%s\" of element \"%s\": the value %s", a.name,
                                     wxString::FromUTF8(element.Name()), wxString::FromUTF8(why.c_str()));
            return XML_PARSE_BAD_VALUE;
        }
        const char *v = value.c_str();
        if (!take_value(a, v, apply)) {
            error = wxString::Format("attribute \"%s\" of element \"%s\": \"%s\" is not %s",
                                     a.name, wxString::FromUTF8(element.Name()),
                                     shown_value(v), type_name(a.type));
            return XML_PARSE_BAD_VALUE;
        }
        if (apply) {
            a.null = false;
            a.parsed = true;
        }
    }
    return parseChildren(element, apply, error);
}

int XMLObject::parseChildren(const tinyxml2::XMLElement &element, bool apply, wxString &error)
{
    for (XMLObject *child : m_children) {
        std::string name = ToUTF8(child->GetElementName());
        const tinyxml2::XMLElement *e = element.FirstChildElement(name.c_str());
        /* A child holds one object: a second copy would be dropped unread,
         * so the document is refused, as a repeated attribute is. */
        if (e != nullptr && !apply && e->NextSiblingElement(name.c_str()) != nullptr) {
            error = wxString::Format("element \"%s\" appears more than once in element \"%s\"",
                                     wxString::FromUTF8(name.c_str()), wxString::FromUTF8(element.Name()));
            return XML_PARSE_MALFORMED;
        }
        if (e != nullptr) {
            int rc = child->parseElement(*e, apply, error);
            if (rc != XML_PARSE_OK)
                return rc;
        } else if (apply) {
            child->clearParsed();
        }
    }
    return XML_PARSE_OK;
}

void XMLObject::clearParsed()
{
    for (XMLAttribute &a : m_attributes)
        a.parsed = false;
    for (XMLObject *child : m_children)
        child->clearParsed();
}

/* Reads the whole stream, refusing more than XML_PARSE_MAX_BYTES. */
static int read_stream(wxInputStream &in, std::string &text)
{
    char buf[16384];

    for (;;) {
        in.Read(buf, sizeof buf);
        size_t n = in.LastRead();
        if (n > 0) {
            if (text.size() + n > XML_PARSE_MAX_BYTES)
                return XML_PARSE_TOO_LARGE;
            text.append(buf, n);
        }
        wxStreamError err = in.GetLastError();
        if (err == wxSTREAM_EOF)
            return XML_PARSE_OK;
        if (err != wxSTREAM_NO_ERROR)
            return XML_PARSE_READ_FAILED;
        if (n == 0)
            return XML_PARSE_OK;
    }
}

/* Documents of more elements or attributes than these are refused before
 * their parse (as too large): the models have a few hundred settings and
 * lists of a few thousand items, and a parsed element costs many times the
 * bytes of "<x/>". */
enum { XML_PARSE_MAX_ELEMENTS = 100000, XML_PARSE_MAX_ATTRIBUTES = 400000 };

/* The parser compares each attribute of a tag with every one before it, so
 * one tag's cost grows with the square of its attributes: the largest
 * model element has a few hundred settings. */
enum { XML_PARSE_MAX_TAG_ATTRIBUTES = 1024 };

/* The bound a text passed, as "document holds more than %d %s" says it;
 * nullptr within all of them. */
static const char *markup_over_bounds(const std::string &text, int *limit)
{
    static const XMLMarkupLimits limits = {XML_PARSE_MAX_ELEMENTS, XML_PARSE_MAX_ATTRIBUTES,
                                           XML_PARSE_MAX_TAG_ATTRIBUTES, SIZE_MAX};
    switch (XMLMarkupCheck(text.data(), text.size(), limits, nullptr)) {
    case XML_MARKUP_ELEMENTS:
        *limit = XML_PARSE_MAX_ELEMENTS;
        return "elements";
    case XML_MARKUP_ATTRIBUTES:
        *limit = XML_PARSE_MAX_ATTRIBUTES;
        return "attributes";
    case XML_MARKUP_TAG_ATTRIBUTES:
        *limit = XML_PARSE_MAX_TAG_ATTRIBUTES;
        return "attributes in one element";
    default:
        return nullptr;
    }
}

/* Whether a DOCTYPE's text opens an internal subset: a '[' outside its
 * quoted literals (a system id may hold one: "a[1].dtd"). */
static bool doctype_has_subset(const char *text)
{
    char quote = 0;
    for (const char *p = text; *p != '\0'; p++) {
        if (quote != 0) {
            if (*p == quote)
                quote = 0;
        } else if (*p == '"' || *p == '\'') {
            quote = *p;
        } else if (*p == '[') {
            return true;
        }
    }
    return false;
}

/* tinyxml2 takes several top-level elements or text beside the root; XML
 * does not.  Its DOCTYPE ends at the first '>', so the declarations of an
 * internal subset would come out as nodes and text beside the root: such a
 * DOCTYPE is named instead.  Null, or why the document is refused. */
static const char *single_root(const tinyxml2::XMLDocument &doc, const tinyxml2::XMLElement **root)
{
    static const char one_root[] = "the document must hold exactly one root element and no text beside it";
    *root = nullptr;
    for (const tinyxml2::XMLNode *n = doc.FirstChild(); n != nullptr; n = n->NextSibling()) {
        const tinyxml2::XMLUnknown *u = n->ToUnknown();
        if (u != nullptr && strncmp(u->Value(), "DOCTYPE", 7) == 0 && doctype_has_subset(u->Value()))
            return "the DOCTYPE holds declarations (an internal subset), which this reader does not take";
        if (n->ToElement() != nullptr) {
            if (*root != nullptr)
                return one_root;
            *root = n->ToElement();
        } else if (n->ToText() != nullptr) {
            return one_root;
        }
    }
    return *root != nullptr ? nullptr : one_root;
}

int XMLObject::FromXML(wxInputStream &in, const wchar_t *rootName)
{
    std::string text;
    int rc;

    m_parseError.clear();
    try {
        rc = read_stream(in, text);
        if (rc == XML_PARSE_TOO_LARGE) {
            m_parseError = wxString::Format("document larger than %d bytes", (int)XML_PARSE_MAX_BYTES);
            return rc;
        }
        if (rc != XML_PARSE_OK) {
            m_parseError = "the input stream could not be read";
            return rc;
        }
        if (memchr(text.data(), '\0', text.size()) != nullptr) {
            m_parseError = "the document holds a NUL byte";
            return XML_PARSE_MALFORMED;
        }

        int limit = 0;
        if (const char *what = markup_over_bounds(text, &limit)) {
            m_parseError = wxString::Format("document holds more than %d %s", limit, what);
            return XML_PARSE_TOO_LARGE;
        }

        /* references are replaced by decode_value, which refuses those
         * tinyxml2 would change in silence */
        tinyxml2::XMLDocument doc(false, tinyxml2::PRESERVE_WHITESPACE);
        if (doc.Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS) {
            m_parseError = wxString::Format("malformed XML: %s", wxString::FromUTF8(doc.ErrorStr()));
            return XML_PARSE_MALFORMED;
        }
        const tinyxml2::XMLElement *root = nullptr;
        const char *why = single_root(doc, &root);
        if (why != nullptr) {
            m_parseError = why;
            return XML_PARSE_MALFORMED;
        }
        std::string want = ToUTF8(rootName != nullptr ? wxString(rootName) : GetElementName());
        if (want != root->Name()) {
            m_parseError = wxString::Format("root element is \"%s\", expected \"%s\"",
                                            shown_value(root->Name()), wxString::FromUTF8(want.c_str()));
            return XML_PARSE_WRONG_ROOT;
        }

        wxString error;
        rc = parseElement(*root, false, error);
        if (rc != XML_PARSE_OK) {
            m_parseError = error;
            return rc;
        }
        parseElement(*root, true, error);
    } catch (const std::bad_alloc &) {
        m_parseError = "out of memory";
        return XML_PARSE_NO_MEMORY;
    }
    return XML_PARSE_OK;
}

} // namespace ZvaCore
