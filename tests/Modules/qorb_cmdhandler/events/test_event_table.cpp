/* Every event class against its table: element name, item element and item
 * making of the lists, attributes in registration order with type, default
 * and key flag, children; a fresh object writes no attribute, and with
 * `all` every one, in table order, with its default. */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "event_tables.h"
#include "event_test_util.h"

using namespace event_tables;

namespace {

// A freshly made object must match its row: same attributes in order, each null and unparsed yet
// giving the table default as its text. Every non-string type must have a default; strings are not
// required to.
void ExpectFreshObjectMatches(const ZvaCore::XMLObject &obj, const ClassRow &row)
{
    EXPECT_EQ(row.element, U8(obj.GetElementName()));
    ASSERT_EQ(row.attrs.size(), obj.AttributeCount());
    for (size_t i = 0; i < row.attrs.size(); i++) {
        const AttrRow &want = row.attrs[i];
        const ZvaCore::XMLAttribute &got = obj.AttributeAt(i);
        SCOPED_TRACE(want.name);
        EXPECT_STREQ(want.name, got.name);
        EXPECT_EQ(want.type, got.type);
        EXPECT_EQ(want.defaultText, U8(obj.AttributeValueText(i)));
        EXPECT_EQ(want.key, got.key);
        EXPECT_TRUE(got.null);
        EXPECT_FALSE(got.parsed);
        if (got.type != XML_ATTR_STRING) {
            EXPECT_TRUE(got.hasDefault);
        }
    }

    // Children are matched by element name, in registration order.
    ASSERT_EQ(row.children.size(), obj.ChildCount());
    for (size_t i = 0; i < row.children.size(); i++)
        EXPECT_EQ(row.children[i], U8(obj.ChildAt(i)->GetElementName())) << "child " << i;
}

TEST(EventTable, ElementAttributesDefaultsKeysAndChildren)
{
    for (const ClassRow &row : EventClasses()) {
        SCOPED_TRACE(row.element);
        std::unique_ptr<ZvaCore::XMLObject> obj = row.make();
        ExpectFreshObjectMatches(*obj, row);

        auto *list = dynamic_cast<ZvaCore::XMLObjectList *>(obj.get());
        // A class is a list exactly when its row names an item element.
        EXPECT_EQ(row.itemElement != nullptr, list != nullptr);

        /* Nothing set: the element alone, at every depth. */
        std::vector<ConformingElement> elements = ReadWritten(*obj);
        ASSERT_EQ(1u, elements.size());
        EXPECT_EQ(row.element, elements[0].name);
        EXPECT_TRUE(elements[0].attrs.empty());
    }
}

TEST(EventTable, AllWritesEveryAttributeWithItsDefaultInTableOrder)
{
    for (const ClassRow &row : EventClasses()) {
        if (row.attrs.empty())
            continue;
        SCOPED_TRACE(row.element);
        std::unique_ptr<ZvaCore::XMLObject> obj = row.make();
        // With `true`, null attributes are written too, each with its default text; only the first
        // element is checked.
        std::vector<ConformingElement> elements = ReadWritten(*obj, true);
        ASSERT_FALSE(elements.empty());
        const ConformingElement &e = elements[0];
        ASSERT_EQ(row.attrs.size(), e.attrs.size());
        for (size_t i = 0; i < row.attrs.size(); i++) {
            EXPECT_EQ(row.attrs[i].name, e.attrs[i].first);
            EXPECT_EQ(row.attrs[i].defaultText, e.attrs[i].second) << row.attrs[i].name;
        }
    }
}

TEST(EventTable, ListsMakeANewDefaultItemEachCall)
{
    for (const ClassRow &row : EventClasses()) {
        if (row.itemElement == nullptr)
            continue;
        SCOPED_TRACE(row.element);
        std::unique_ptr<ZvaCore::XMLObject> obj = row.make();
        auto *list = dynamic_cast<ZvaCore::XMLObjectList *>(obj.get());
        ASSERT_NE(nullptr, list);
        EXPECT_EQ(row.itemElement, U8(list->ChildElementName()));
        EXPECT_EQ(0u, list->Count());

        // Each call yields a distinct object, held here in unique_ptr.
        std::unique_ptr<ZvaCore::XMLObject> first(list->CreateListElement());
        std::unique_ptr<ZvaCore::XMLObject> second(list->CreateListElement());
        ASSERT_NE(nullptr, first);
        ASSERT_NE(nullptr, second);
        EXPECT_NE(first.get(), second.get());
        EXPECT_EQ(0u, list->Count());   /* made for the caller, not kept */

        /* Changing one item leaves the next one made at its defaults. */
        if (first->AttributeCount() > 0)
            first->SetAttributeNull(first->AttributeAt(0).member, false);
        std::unique_ptr<ZvaCore::XMLObject> third(list->CreateListElement());
        const ClassRow &item = EventClass(row.itemElement);
        ExpectFreshObjectMatches(*second, item);
        ExpectFreshObjectMatches(*third, item);
        std::unique_ptr<ZvaCore::XMLObject> model = item.make();
        // typeid on dereferenced polymorphic objects compares dynamic types, so the made item is
        // exactly the table's class.
        EXPECT_EQ(typeid(*model), typeid(*third));
    }
}

} // namespace
