/* XML text measured as the object framework's parser reads it, without
 * parsing it: one scanner for every bound put on a document before its
 * parse (the framework's elements and attributes, a caller's longest
 * value), so that no bound reads markup otherwise than the parser does.
 *
 * Processing instructions, comments, sections of character data and the
 * DOCTYPE are passed over to their ends, whatever they quote; tags inside
 * them are no elements.  An element is a "<" that opens a tag with a name,
 * an attribute an "=" inside such a tag (or an end tag, whose attributes
 * the parser reads too) outside a quoted value; quotes mean nothing
 * outside a tag.  Each markup passed over is a node of the parser's as
 * well and counts as an element.  A value is a quoted attribute value, a
 * text between two nodes or the content of a section of character data,
 * in bytes as written.  Where the parser would stop at an error it has
 * read no further markup, so no count is below its own. */
#ifndef ZVA_CORE_XML_MARKUP_H
#define ZVA_CORE_XML_MARKUP_H

#include <cstddef>

namespace ZvaCore {

/* The most a text may hold of each; SIZE_MAX where no bound holds. */
struct XMLMarkupLimits {
    size_t elements;       /* element tags, and markup read as one node */
    size_t attributes;     /* in the whole text */
    size_t tagAttributes;  /* in one tag */
    size_t valueBytes;     /* in one value */
};

/* The bound a text passed first. */
enum XMLMarkupBound {
    XML_MARKUP_WITHIN = 0,
    XML_MARKUP_ELEMENTS,
    XML_MARKUP_ATTRIBUTES,
    XML_MARKUP_TAG_ATTRIBUTES,
    XML_MARKUP_VALUE
};

/* Scans text up to the first bound it passes: that bound, with *at (when
 * not null) the offset of the byte that passed it; XML_MARKUP_WITHIN when
 * the text stays within all of them. */
XMLMarkupBound XMLMarkupCheck(const char *text, size_t len, const XMLMarkupLimits &limits, size_t *at);

} // namespace ZvaCore

#endif
