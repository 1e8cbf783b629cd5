/* XML object framework of the agent core: an object registers its data
 * members as attributes and its embedded objects as children, in the order
 * they are written; parsing and printing the XML text, the null state of every
 * attribute and the traversal of children are done here, once for all
 * document classes. */
#ifndef ZVA_CORE_XML_OBJECT_H
#define ZVA_CORE_XML_OBJECT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <wx/stream.h>
#include <wx/string.h>

namespace tinyxml2 {
class XMLElement;
}

namespace ZvaCore {

enum XMLAttributeType {
    XML_ATTR_BOOL,
    XML_ATTR_INT32,
    XML_ATTR_INT64,
    XML_ATTR_STRING
};

/* Results of FromXML; 0 means parsed.  On any other result the object is
 * exactly as it was before the call. */
enum XMLParseResult {
    XML_PARSE_OK = 0,
    XML_PARSE_READ_FAILED = 1,  /* the stream reported an error */
    XML_PARSE_TOO_LARGE = 2,    /* more than XML_PARSE_MAX_BYTES */
    XML_PARSE_MALFORMED = 3,    /* not well-formed XML */
    XML_PARSE_WRONG_ROOT = 4,   /* root element of another name */
    XML_PARSE_BAD_VALUE = 5,    /* an attribute value that does not fit its type */
    XML_PARSE_NO_MEMORY = 6
};

/* Documents larger than this are refused before they are parsed. */
enum { XML_PARSE_MAX_BYTES = 64 * 1024 * 1024 };

/* One registered attribute.  `member` points into the owning object. */
struct XMLAttribute {
    const char *name;          /* static text, the XML attribute name */
    XMLAttributeType type;
    void *member;
    int64_t defaultValue;      /* bool and integer kinds with a default */
    bool hasDefault;
    bool key;
    bool null;                 /* true: left out of the output (unless "all") */
    bool parsed;               /* held by the text of the last successful FromXML */
};

class XMLObject {
public:
    /* writeWhenEmpty: the element is written even when it has no attribute
     * to write and no child written (a document root is always written).
     * nullByDefault: attributes start null, so only those set in code or
     * parsed are written; false: they start present. */
    XMLObject(bool writeWhenEmpty, bool nullByDefault);
    virtual ~XMLObject();

    XMLObject(const XMLObject &) = delete;
    XMLObject &operator=(const XMLObject &) = delete;

    virtual wxString GetElementName() const = 0;
    /* The element's name when it is one literal for the whole class (as
     * ZVA_XML_ELEMENT gives it), so that writing needs no copy of it; null:
     * GetElementName() says it. */
    virtual const wchar_t *ElementNameLiteral() const { return nullptr; }

    /* Parses one document whose root element is rootName (null: this
     * object's element name).  Unknown attributes and elements are ignored.
     * Returns an XMLParseResult; on failure GetParseError() says why and the
     * object is untouched.  Lists named by the text are replaced. */
    int FromXML(wxInputStream &in, const wchar_t *rootName = nullptr);
    const wxString &GetParseError() const { return m_parseError; }

    /* Writes the element at nesting level `indent` (two spaces a level) as
     * UTF-8; all: also the null attributes.  0 on success, -1 when the stream
     * failed or when an element of the tree has no name that XML allows (an
     * instance-named element never named): then nothing is written. */
    int ToXML(wxOutputStream &out, int indent, bool all) const;
    /* The text ToXML writes; empty when ToXML would refuse the tree. */
    wxString toString(bool all) const;

    /* Copies values, null and parsed states and list items from an object of
     * the same class; false (nothing copied) for any other class. */
    bool CopyFrom(const XMLObject &other);

    /* Null state of the attribute registered for `member`; false when the
     * member is not registered. */
    bool SetAttributeNull(const void *member, bool isNull);
    bool IsAttributeNull(const void *member) const;
    bool AttributeWasParsed(const void *member) const;

    size_t AttributeCount() const { return m_attributes.size(); }
    const XMLAttribute &AttributeAt(size_t i) const { return m_attributes.at(i); }
    /* The member's value as the text written for it. */
    wxString AttributeValueText(size_t i) const;

    /* Registered (embedded) children, in output order. */
    size_t ChildCount() const { return m_children.size(); }
    XMLObject *ChildAt(size_t i) const { return m_children.at(i); }

    bool WritesWhenEmpty() const { return m_writeWhenEmpty; }

protected:
    /* Registration; each stores its default into the member first.  A bool
     * without default starts false and null until it is set or parsed. */
    void AddAttribute(const char *name, bool *member);
    void AddAttribute(const char *name, bool *member, bool defaultValue);
    void AddAttribute(const char *name, int32_t *member, int32_t defaultValue, bool key);
    void AddAttribute(const char *name, int64_t *member, int64_t defaultValue, bool key);
    void AddAttribute(const char *name, wxString *member, bool key);
    /* The child stays owned by the caller (normally a member of this object). */
    void AddChild(XMLObject *child);

    /* Content hooks, overridden by lists. */
    virtual int parseChildren(const tinyxml2::XMLElement &element, bool apply, wxString &error);
    /* False when a child cannot be written (see writeElement). */
    virtual bool writeChildren(std::string &out, int depth, bool all) const;
    virtual void copyChildrenFrom(const XMLObject &other);
    /* The element was absent from a parsed text: nothing of it was parsed. */
    virtual void clearParsed();

    /* Parses `element` into this object: apply false only checks it, apply
     * true fills the object and cannot fail on a checked element. */
    int parseElement(const tinyxml2::XMLElement &element, bool apply, wxString &error);
    /* Appends the element to `out`; force: write it even when empty.  False
     * when the element or one below it has no usable name; `out` then holds
     * a part of the element, which the caller drops. */
    bool writeElement(std::string &out, int depth, bool all, bool force) const;

private:
    friend class XMLObjectList;

    XMLAttribute *findAttribute(const void *member);
    const XMLAttribute *findAttribute(const void *member) const;
    void addAttribute(const char *name, XMLAttributeType type, void *member,
                      int64_t defaultValue, bool hasDefault, bool key, bool null);

    std::vector<XMLAttribute> m_attributes;
    std::vector<XMLObject *> m_children;
    bool m_writeWhenEmpty;
    bool m_nullByDefault;
    wxString m_parseError;
};

/* An element whose children are a run of like items owned by the list. */
class XMLObjectList : public XMLObject {
public:
    XMLObjectList(bool writeWhenEmpty, bool nullByDefault);
    ~XMLObjectList() override;

    virtual wxString ChildElementName() const = 0;
    /* A new default item on the heap. */
    virtual XMLObject *CreateListElement() const = 0;

    const std::vector<XMLObject *> &Children() const { return m_items; }
    size_t Count() const { return m_items.size(); }
    /* Hands `item` over to the list (null is ignored). */
    void AddChild(XMLObject *item);
    void Clear();

protected:
    int parseChildren(const tinyxml2::XMLElement &element, bool apply, wxString &error) override;
    bool writeChildren(std::string &out, int depth, bool all) const override;
    void copyChildrenFrom(const XMLObject &other) override;
    void clearParsed() override;
    /* The most items a parsed text may hold, where those who read the list
     * take no more: a text of more is refused (as too large) before any
     * item is made, so that its items never cost memory.  No bound until
     * it is set. */
    void SetMaxItems(size_t n) { m_maxItems = n; }

private:
    std::vector<XMLObject *> m_items;
    size_t m_maxItems = SIZE_MAX;
};

/* A list whose items are all of one document class Item (default
 * constructible, named by ZVA_XML_ELEMENT): items are the child elements
 * named Item::ElementName() and are created as new Item.  By default the
 * list element is written even when it is empty, and attributes it
 * registers start present; a list may pass other flags, as the event
 * documents' lists do (false, false: left out when empty).  A named list
 * class derives from it and gives its own element:
 *
 *     class CFeatures : public XMLObjectListOf<CFeature> {
 *     public:
 *         ZVA_XML_ELEMENT(L"Features")
 *     };
 */
template <class Item>
class XMLObjectListOf : public XMLObjectList {
public:
    XMLObjectListOf() : XMLObjectList(true, false) {}
    XMLObjectListOf(bool writeWhenEmpty, bool nullByDefault) : XMLObjectList(writeWhenEmpty, nullByDefault) {}

    wxString ChildElementName() const override { return Item::ElementName(); }
    XMLObject *CreateListElement() const override { return new Item; }

    /* The i-th item; null past the end or for an item of another class
     * that code added. */
    Item *ItemAt(size_t i)
    {
        return i < Count() ? dynamic_cast<Item *>(Children()[i]) : nullptr;
    }
    const Item *ItemAt(size_t i) const
    {
        return i < Count() ? dynamic_cast<const Item *>(Children()[i]) : nullptr;
    }
};

} // namespace ZvaCore

/* Element name of a document class: the class-level ElementName(), the
 * virtual GetElementName() and ElementNameLiteral() answer the same
 * literal.  A class below one that uses it names itself with it too, not
 * with a GetElementName() of its own (a debug build checks that when it
 * writes). */
#define ZVA_XML_ELEMENT(literal)                                               \
    static const wchar_t *ElementName() { return literal; }                    \
    wxString GetElementName() const override { return ElementName(); }         \
    const wchar_t *ElementNameLiteral() const override { return ElementName(); }

#endif
