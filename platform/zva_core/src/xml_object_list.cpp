/* Lists of like items owned by their list element. */
#include "zva_core/xml_object.h"

#include <memory>

#include <tinyxml2.h>

#include "zva_core/xml_utf8.h"

namespace ZvaCore {

// Items of a list live in m_items, apart from the children of the base, and are owned by the list.
XMLObjectList::XMLObjectList(bool writeWhenEmpty, bool nullByDefault)
    : XMLObject(writeWhenEmpty, nullByDefault)
{
}

XMLObjectList::~XMLObjectList()
{
    // Deletes every item the list still holds.
    Clear();
}

// Replaces the base AddChild, so an item goes into m_items and is deleted by Clear, not kept as a
// fixed child.
void XMLObjectList::AddChild(XMLObject *item)
{
    if (item != nullptr)
        m_items.push_back(item);
}

void XMLObjectList::Clear()
{
    for (XMLObject *item : m_items)
        delete item;
    m_items.clear();
}

int XMLObjectList::parseChildren(const tinyxml2::XMLElement &element, bool apply, wxString &error)
{
    // Only child elements with this name become items; child elements of any other name are
    // skipped.
    std::string name = ToUTF8(ChildElementName());
    std::vector<XMLObject *> fresh;
    int rc = XML_PARSE_OK;

    // Counting happens on the check pass only and stops at m_maxItems + 1. For example, with
    // m_maxItems 2 and three items, n reaches 3, the loop ends and the document is refused.
    if (!apply && m_maxItems != SIZE_MAX) {
        size_t n = 0;
        for (const tinyxml2::XMLElement *e = element.FirstChildElement(name.c_str());
             e != nullptr && n <= m_maxItems; e = e->NextSiblingElement(name.c_str()))
            n++;
        if (n > m_maxItems) {
            error = wxString::Format("element \"%s\" holds more than %lu elements \"%s\"",
                                     wxString::FromUTF8(element.Name()), (unsigned long)m_maxItems,
                                     wxString::FromUTF8(name.c_str()));
            return XML_PARSE_TOO_LARGE;
        }
    }

    /* Items are built aside and swapped in at the end, so the list is
     * either the parsed one or the old one. */
    for (const tinyxml2::XMLElement *e = element.FirstChildElement(name.c_str());
         e != nullptr; e = e->NextSiblingElement(name.c_str())) {
        // The unique_ptr deletes a new item if parseElement throws; FromXML catches
        // std::bad_alloc.
        std::unique_ptr<XMLObject> item(CreateListElement());
        rc = item->parseElement(*e, apply, error);
        if (rc != XML_PARSE_OK)
            break;
        // On the check pass nothing is kept, and each item is deleted when the unique_ptr leaves
        // scope.
        if (apply) {
            fresh.push_back(item.get());
            item.release();
        }
    }
    if (rc != XML_PARSE_OK || !apply) {
        for (XMLObject *item : fresh)
            delete item;
        return rc;
    }
    // The old items are deleted only after every new one parsed.
    Clear();
    m_items.swap(fresh);
    return XML_PARSE_OK;
}

void XMLObjectList::clearParsed()
{
    // Called when the list element is missing from a document, so an apply pass leaves the list
    // empty.
    Clear();
    XMLObject::clearParsed();
}

bool XMLObjectList::writeChildren(std::string &out, int depth, bool all) const
{
    // Passing force true writes even an item with nothing to show as an empty element, so reading
    // the output back yields the same number of items.
    for (const XMLObject *item : m_items)
        if (!item->writeElement(out, depth, all, true))
            return false;
    return true;
}

void XMLObjectList::copyChildrenFrom(const XMLObject &other)
{
    // CopyFrom calls this only after its typeid check, so other is the same list class.
    const XMLObjectList &list = static_cast<const XMLObjectList &>(other);
    std::vector<XMLObject *> fresh;

    for (const XMLObject *item : list.m_items) {
        std::unique_ptr<XMLObject> copy(CreateListElement());
        copy->CopyFrom(*item);
        fresh.push_back(copy.get());
        copy.release();
    }
    // The copies are complete before Clear, so an allocation failure while copying leaves the old
    // items in place.
    Clear();
    m_items.swap(fresh);
}

} // namespace ZvaCore
