/* XML object framework: registration, null state and copying. */
#include "zva_core/xml_object.h"

#include <typeinfo>

namespace ZvaCore {

// nullByDefault is read by the AddAttribute overloads during registration. The base is built
// before any subclass constructor registers, so the flag is always set in time.
XMLObject::XMLObject(bool writeWhenEmpty, bool nullByDefault)
    : m_writeWhenEmpty(writeWhenEmpty), m_nullByDefault(nullByDefault)
{
}

XMLObject::~XMLObject()
{
}

void XMLObject::addAttribute(const char *name, XMLAttributeType type, void *member,
                             int64_t defaultValue, bool hasDefault, bool key, bool null)
{
    // One registration record. The member address is what findAttribute matches, and parsed starts
    // false until an apply pass stores a value from a document.
    XMLAttribute a;
    a.name = name;
    a.type = type;
    a.member = member;
    a.defaultValue = defaultValue;
    a.hasDefault = hasDefault;
    a.key = key;
    a.null = null;
    a.parsed = false;
    /* most elements have a handful of attributes: one allocation for them */
    if (m_attributes.capacity() == 0)
        m_attributes.reserve(4);
    m_attributes.push_back(a);
}

void XMLObject::AddAttribute(const char *name, bool *member)
{
    /* No default: the member is still given a defined value, and the
     * attribute stays out of the output until someone sets it. */
    *member = false;
    // This overload ignores nullByDefault and records no default: the attribute always starts
    // null.
    addAttribute(name, XML_ATTR_BOOL, member, 0, false, false, true);
}

void XMLObject::AddAttribute(const char *name, bool *member, bool defaultValue)
{
    *member = defaultValue;
    addAttribute(name, XML_ATTR_BOOL, member, defaultValue, true, false, m_nullByDefault);
}

void XMLObject::AddAttribute(const char *name, int32_t *member, int32_t defaultValue, bool key)
{
    *member = defaultValue;
    addAttribute(name, XML_ATTR_INT32, member, defaultValue, true, key, m_nullByDefault);
}

void XMLObject::AddAttribute(const char *name, int64_t *member, int64_t defaultValue, bool key)
{
    *member = defaultValue;
    addAttribute(name, XML_ATTR_INT64, member, defaultValue, true, key, m_nullByDefault);
}

void XMLObject::AddAttribute(const char *name, wxString *member, bool key)
{
    member->clear();
    // Strings record no default, so hasDefault is false; the member starts empty.
    addAttribute(name, XML_ATTR_STRING, member, 0, false, key, m_nullByDefault);
}

// A null pointer is ignored. The base keeps only the pointer, and its destructor deletes nothing.
void XMLObject::AddChild(XMLObject *child)
{
    if (child != nullptr)
        m_children.push_back(child);
}

// A linear search by address that returns the first registration of that member, or nullptr when
// it was never registered.
XMLAttribute *XMLObject::findAttribute(const void *member)
{
    for (XMLAttribute &a : m_attributes)
        if (a.member == member)
            return &a;
    return nullptr;
}

const XMLAttribute *XMLObject::findAttribute(const void *member) const
{
    for (const XMLAttribute &a : m_attributes)
        if (a.member == member)
            return &a;
    return nullptr;
}

bool XMLObject::SetAttributeNull(const void *member, bool isNull)
{
    XMLAttribute *a = findAttribute(member);
    // An unregistered member returns false and leaves every flag as it was.
    if (a == nullptr)
        return false;
    a->null = isNull;
    return true;
}

bool XMLObject::IsAttributeNull(const void *member) const
{
    const XMLAttribute *a = findAttribute(member);
    // A member that was never registered counts as null.
    return a == nullptr || a->null;
}

bool XMLObject::AttributeWasParsed(const void *member) const
{
    const XMLAttribute *a = findAttribute(member);
    // True only after an apply pass stored this attribute's value from a document; an attribute
    // missing from the last document reads false.
    return a != nullptr && a->parsed;
}

wxString XMLObject::AttributeValueText(size_t i) const
{
    // at() throws std::out_of_range for an index past the registered count.
    const XMLAttribute &a = m_attributes.at(i);
    switch (a.type) {
    case XML_ATTR_BOOL:
        return *static_cast<const bool *>(a.member) ? wxString("true") : wxString("false");
    case XML_ATTR_INT32:
        return wxString::Format("%d", *static_cast<const int32_t *>(a.member));
    case XML_ATTR_INT64:
        return wxString::Format("%lld", static_cast<long long>(*static_cast<const int64_t *>(a.member)));
    case XML_ATTR_STRING:
        return *static_cast<const wxString *>(a.member);
    }
    // Reached only for a type outside the four handled above; yields an empty string.
    return wxString();
}

static void copy_member(const XMLAttribute &from, XMLAttribute &to)
{
    switch (from.type) {
    case XML_ATTR_BOOL:
        *static_cast<bool *>(to.member) = *static_cast<const bool *>(from.member);
        break;
    case XML_ATTR_INT32:
        *static_cast<int32_t *>(to.member) = *static_cast<const int32_t *>(from.member);
        break;
    case XML_ATTR_INT64:
        *static_cast<int64_t *>(to.member) = *static_cast<const int64_t *>(from.member);
        break;
    case XML_ATTR_STRING:
        *static_cast<wxString *>(to.member) = *static_cast<const wxString *>(from.member);
        break;
    }
}

bool XMLObject::CopyFrom(const XMLObject &other)
{
    /* One class registers the same attributes and children in the same
     * order, so copying by position is exact. */
    if (typeid(*this) != typeid(other))
        return false;
    // Self-copy succeeds without touching anything. A class mismatch above returns false before
    // any member is written.
    if (&other == this)
        return true;
    for (size_t i = 0; i < m_attributes.size(); i++) {
        copy_member(other.m_attributes[i], m_attributes[i]);
        // Besides the value, the null and parsed flags are copied too. A copied attribute is
        // therefore written, and reports itself parsed, exactly as in the source.
        m_attributes[i].null = other.m_attributes[i].null;
        m_attributes[i].parsed = other.m_attributes[i].parsed;
    }
    // Virtual, so a list replaces this step with copying its owned items.
    copyChildrenFrom(other);
    return true;
}

void XMLObject::copyChildrenFrom(const XMLObject &other)
{
    // Children are paired by index, and each child's CopyFrom result is not checked.
    for (size_t i = 0; i < m_children.size(); i++)
        m_children[i]->CopyFrom(*other.m_children[i]);
}

} // namespace ZvaCore
