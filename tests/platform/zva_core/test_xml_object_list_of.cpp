/* The list template: a list class made with it reads, writes and copies
 * exactly as a hand-written list of the same items does, and hands out its
 * items in their own class. */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "xml_test_objects.h"

using namespace ZvaCore;

namespace {

// A list class made from the template, giving only its element name: the test below shows that the
// child element name "Item" and the creation of TItem items come from the template argument.
class TItemsOf : public XMLObjectListOf<TItem> {
public:
    ZVA_XML_ELEMENT(L"Items")
};

/* Same items, another list class. */
class TOtherItemsOf : public XMLObjectListOf<TItem> {
public:
    // It has the same element name as TItemsOf, so when CopyFrom refuses it below, the refusal
    // cannot come from the name alone.
    ZVA_XML_ELEMENT(L"Items")
};

TEST(XMLObjectListOf, NamesAndCreatesItsItems)
{
    TItemsOf list;
    EXPECT_EQ("Items", ToUTF8(list.GetElementName()));
    EXPECT_EQ("Item", ToUTF8(list.ChildElementName()));
    std::unique_ptr<XMLObject> item(list.CreateListElement());
    ASSERT_NE(nullptr, dynamic_cast<TItem *>(item.get()));
    // The new item holds 7, the default that TItem gives n, so the template builds items through
    // TItem's constructor.
    EXPECT_EQ(7, static_cast<TItem *>(item.get())->m_n);
    EXPECT_EQ(0u, list.Count());
    EXPECT_TRUE(list.WritesWhenEmpty());
}

TEST(XMLObjectListOf, ReadsAndWritesAsAHandWrittenList)
{
    // Each case has a document, the result both lists must return for it, and how many items the
    // made list then holds. In the second case, the Other element is skipped, giving three items.
    // The third reaches the largest int32, "x" fails as a bad value, and a foreign root fails
    // before any item is read.
    struct {
        const char *text;
        int rc;
        size_t items;
    } docs[] = {
        {"<Items/>", XML_PARSE_OK, 0},
        {"<Items><Item n=\"1\" s=\"a&amp;b\"/><Item/><Other n=\"9\"/><Item s=\"\"/></Items>",
         XML_PARSE_OK, 3},
        {"<Items><Item n=\"2147483647\"/></Items>", XML_PARSE_OK, 1},
        {"<Items><Item n=\"x\"/></Items>", XML_PARSE_BAD_VALUE, 0},
        {"<Other/>", XML_PARSE_WRONG_ROOT, 0},
    };
    for (const auto &doc : docs) {
        SCOPED_TRACE(doc.text);
        TItems hand;
        TItemsOf made;
        EXPECT_EQ(doc.rc, parse_text(hand, doc.text));
        EXPECT_EQ(doc.rc, parse_text(made, doc.text));
        EXPECT_EQ(doc.items, made.Count());
        EXPECT_EQ(hand.Count(), made.Count());
        // Both write modes, with no indent and with an indent of 3, must give byte-identical text
        // from the hand-written list and the made one.
        for (bool all : {false, true}) {
            EXPECT_EQ(write_text(hand, all), write_text(made, all));
            EXPECT_EQ(write_text(hand, all, 3), write_text(made, all, 3));
        }
    }
}

TEST(XMLObjectListOf, ItemAtGivesTheItemsInTheirClass)
{
    TItemsOf list;
    ASSERT_EQ(XML_PARSE_OK, parse_text(list, "<Items><Item n=\"4\"/><Item s=\"z\"/></Items>"));
    ASSERT_EQ(2u, list.Count());
    ASSERT_NE(nullptr, list.ItemAt(0));
    EXPECT_EQ(4, list.ItemAt(0)->m_n);
    const TItemsOf &view = list;
    ASSERT_NE(nullptr, view.ItemAt(1));
    EXPECT_EQ("z", ToUTF8(view.ItemAt(1)->m_s));
    // An index past the end gives null rather than failing.
    EXPECT_EQ(nullptr, list.ItemAt(2));

    /* An item of another class that code handed over is not a TItem. */
    list.AddChild(new TChild);
    EXPECT_EQ(3u, list.Count());
    // The TChild counts as a third item, but ItemAt gives null because it is not a TItem.
    EXPECT_EQ(nullptr, list.ItemAt(2));
}

TEST(XMLObjectListOf, CopiesOnlyFromItsOwnClass)
{
    TItemsOf src;
    ASSERT_EQ(XML_PARSE_OK, parse_text(src, "<Items><Item n=\"5\"/><Item n=\"6\"/></Items>"));
    TItemsOf dst;
    // This item must be replaced by the copy, not kept: dst ends with two items, not three.
    dst.AddChild(new TItem);
    ASSERT_TRUE(dst.CopyFrom(src));
    ASSERT_EQ(2u, dst.Count());
    // The copy holds new item objects, not the source's pointers.
    EXPECT_NE(src.ItemAt(0), dst.ItemAt(0));
    EXPECT_EQ(6, dst.ItemAt(1)->m_n);
    EXPECT_EQ(write_text(src), write_text(dst));

    TOtherItemsOf other;
    // Same element name and item class, but another list class: the copy is refused and leaves the
    // target empty.
    EXPECT_FALSE(other.CopyFrom(src));
    EXPECT_EQ(0u, other.Count());
}

} // namespace
