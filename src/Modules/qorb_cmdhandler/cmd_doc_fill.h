/* Filling the numbers of a document: a number is assigned to its member
 * and its attribute made present, so that ToXML writes it. */
#ifndef CMD_DOC_FILL_H
#define CMD_DOC_FILL_H

#include "zva_core/xml_object.h"

template <class T, class V>
inline void zvam_set_number(ZvaCore::XMLObject &doc, T &member, V value)
{
    member = static_cast<T>(value);
    doc.SetAttributeNull(&member, false);
}

/* A text member set as it is and made present, empty or not. */
inline void zvam_set_text(ZvaCore::XMLObject &doc, wxString &member, const wxString &value)
{
    member = value;
    doc.SetAttributeNull(&member, false);
}

#endif /* CMD_DOC_FILL_H */
