/* Walking metrics documents in tests: elements of a written document by
 * their path, every object of a document, and filling every attribute with
 * a value of its own. */
#ifndef METRICS_TEST_UTIL_H
#define METRICS_TEST_UTIL_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "event_test_util.h"
#include "xml_conforming_reader.h"
#include "zva_core/xml_object.h"

/* The element at `path` ("MetricsEvent/Platform/AM/OdsScan"), or null. */
inline const ConformingElement *FindByPath(const std::vector<ConformingElement> &elements, const std::string &path)
{
    std::vector<std::string> parts;
    size_t from = 0;
    for (size_t slash; (slash = path.find('/', from)) != std::string::npos; from = slash + 1)
        parts.push_back(path.substr(from, slash - from));
    parts.push_back(path.substr(from));

    std::vector<std::string> open;   /* names of the elements enclosing the current one */
    for (const ConformingElement &e : elements) {
        open.resize(static_cast<size_t>(e.depth));
        open.push_back(e.name);
        if (open == parts)
            return &e;
    }
    return nullptr;
}
/* The result points into `elements`, which must outlive it. */
const ConformingElement *FindByPath(std::vector<ConformingElement> &&elements, const std::string &path) = delete;

/* Calls `visit` for the object and every registered child below it, in
 * document order. */
inline void ForEachObject(const ZvaCore::XMLObject &obj, const std::function<void(const ZvaCore::XMLObject &)> &visit)
{
    visit(obj);
    for (size_t i = 0; i < obj.ChildCount(); i++)
        ForEachObject(*obj.ChildAt(i), visit);
}

/* Gives every attribute below `obj` a value of its own, derived from its
 * position and `seed`, and makes it present.  Strings carry markup, line
 * breaks and non-ASCII text. */
inline void FillEveryAttribute(ZvaCore::XMLObject &obj, int64_t seed)
{
    int64_t n = seed;
    ForEachObject(obj, [&n](const ZvaCore::XMLObject &o) {
        auto &target = const_cast<ZvaCore::XMLObject &>(o);
        for (size_t i = 0; i < o.AttributeCount(); i++, n++) {
            const ZvaCore::XMLAttribute &a = o.AttributeAt(i);
            switch (a.type) {
            case ZvaCore::XML_ATTR_BOOL:
                *static_cast<bool *>(a.member) = (n % 2) == 0;
                break;
            case ZvaCore::XML_ATTR_INT32:
                *static_cast<int32_t *>(a.member) = static_cast<int32_t>(n * 7919 - 1000000);
                break;
            case ZvaCore::XML_ATTR_INT64:
                *static_cast<int64_t *>(a.member) = n * 1000000007LL - 5000000000LL;
                break;
            case ZvaCore::XML_ATTR_STRING:
                *static_cast<wxString *>(a.member) =
                    wxString::FromUTF8(("v" + std::to_string(n) + " <&\"> \n\t \xc3\xa4\xe6\x97\xa5").c_str());
                break;
            }
            target.SetAttributeNull(a.member, false);
        }
    });
}

/* Every attribute of the tree as "element attribute=value" lines, from the
 * objects themselves rather than from any written text. */
inline std::string DumpValues(const ZvaCore::XMLObject &obj)
{
    std::string out;
    ForEachObject(obj, [&out](const ZvaCore::XMLObject &o) {
        out += U8(o.GetElementName()) + "\n";
        for (size_t i = 0; i < o.AttributeCount(); i++)
            out += std::string(" ") + o.AttributeAt(i).name + (o.AttributeAt(i).null ? "(null)=" : "=") +
                   U8(o.AttributeValueText(i)) + "\n";
    });
    return out;
}

#endif
