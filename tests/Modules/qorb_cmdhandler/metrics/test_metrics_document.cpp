/* The metrics document as constructed: its whole outline in order with
 * every attribute at its default, the null states a fresh document starts
 * with, the orders the plugin relies on, independence of two documents and
 * the vocabulary lists. */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "am_metrics_event.h"
#include "metrics_outline.h"
#include "metrics_test_util.h"

using namespace ZvaPluginAm;

namespace {

// Counts for a fresh document written with `all`: 562 elements, 530 of them below the event
// provider, and 2367 attributes in all.
const size_t kElements = 562;
const size_t kElementsInEventProvider = 530;
const size_t kAttributes = 2367;

// Visits every object through ForEachObject, counts them and sums their attributes into
// *attributes, which is reset to zero first.
size_t CountObjects(const ZvaCore::XMLObject &obj, size_t *attributes)
{
    size_t objects = 0;
    *attributes = 0;
    ForEachObject(obj, [&](const ZvaCore::XMLObject &o) {
        objects++;
        *attributes += o.AttributeCount();
    });
    return objects;
}

TEST(MetricsDocument, FreshDocumentWrittenWithAllIsTheWholeOutlineAtDefaults)
{
    std::vector<OutlineElement> want = metrics_outline::FreshDocument();
    size_t want_attrs = 0;
    for (const OutlineElement &e : want)
        want_attrs += e.attrs.size();
    ASSERT_EQ(kElements, want.size());
    ASSERT_EQ(kAttributes, want_attrs);

    CMetricsEvent doc;
    std::vector<ConformingElement> got = ReadWritten(doc, true);
    ASSERT_EQ(want.size(), got.size());
    // Compared one element at a time, so a failure names the first index and element that differ.
    for (size_t i = 0; i < want.size(); i++) {
        SCOPED_TRACE("element " + std::to_string(i) + " " + want[i].name);
        EXPECT_EQ(want[i].name, got[i].name);
        EXPECT_EQ(want[i].depth, got[i].depth);
        EXPECT_EQ(want[i].attrs, got[i].attrs);
    }
}

TEST(MetricsDocument, EveryElementIsAnEmbeddedObject)
{
    CMetricsEvent doc;
    size_t attributes = 0;
    EXPECT_EQ(kElements, CountObjects(doc, &attributes));
    EXPECT_EQ(kAttributes, attributes);
    // The +1 counts the event provider object itself along with the elements below it.
    EXPECT_EQ(kElementsInEventProvider + 1, CountObjects(doc.m_platform.m_eventProvider, &attributes));

    /* every child lies inside the document object itself */
    const char *begin = reinterpret_cast<const char *>(&doc);
    // Each visited object's address must fall within the document's own sizeof bytes, so every
    // child is an embedded member and not a separate allocation.
    const char *end = begin + sizeof doc;
    ForEachObject(doc, [&](const ZvaCore::XMLObject &o) {
        const char *at = reinterpret_cast<const char *>(&o);
        EXPECT_TRUE(at >= begin && at < end) << U8(o.GetElementName());
    });
}

TEST(MetricsDocument, FreshDocumentIsNullButForThePlatformName)
{
    CMetricsEvent doc;
    ForEachObject(doc, [&](const ZvaCore::XMLObject &o) {
        for (size_t i = 0; i < o.AttributeCount(); i++) {
            const ZvaCore::XMLAttribute &a = o.AttributeAt(i);
            // Only the platform's name attribute starts non-null, and only AC's eventId is a key.
            bool platform_name = &o == &doc.m_platform && std::string(a.name) == "name";
            EXPECT_EQ(!platform_name, a.null) << U8(o.GetElementName()) << " " << a.name;
            EXPECT_EQ(&o == &doc.m_ac && std::string(a.name) == "eventId", a.key)
                << U8(o.GetElementName()) << " " << a.name;
        }
    });
    EXPECT_EQ("Solaris", U8(doc.m_platform.m_name));

    /* Written as the other documents are, only the platform name is there. */
    EXPECT_EQ("<MetricsEvent>\n  <Platform name=\"Solaris\"/>\n</MetricsEvent>\n", WriteText(doc));
}

TEST(MetricsDocument, ApplicationControlStartsWithTheBaseRecord)
{
    CMetricsEvent doc;
    std::vector<ConformingElement> written = ReadWritten(doc, true);
    const ConformingElement *ac = FindByPath(written, "MetricsEvent/AC");
    ASSERT_NE(nullptr, ac);
    std::vector<std::string> names = AttrNames(*ac);
    // AC has 100 attributes: the three base-record ones first, then the counters, with the
    // process-creation trio kept adjacent.
    ASSERT_EQ(100u, names.size());
    EXPECT_EQ((std::vector<std::string>{"eventId", "recordTime", "inventoryBuildStatus"}),
              std::vector<std::string>(names.begin(), names.begin() + 3));
    auto at = [&names](const char *n) { return std::find(names.begin(), names.end(), n) - names.begin(); };
    EXPECT_EQ(at("evtPreCreateProcess") + 1, at("evtPreCreateProcessEx"));
    EXPECT_EQ(at("evtPreCreateProcessEx") + 1, at("evtPreCreateProcessHandled"));
    // acengine and acScanSuccess must sit at zero-based positions 76 and 97 of the list.
    EXPECT_EQ(2 + 75 - 1, at("acengine"));
    EXPECT_EQ(2 + 96 - 1, at("acScanSuccess"));

    /* AC is an AmObject record under its own name */
    EXPECT_NE(nullptr, dynamic_cast<const CAmObject *>(&doc.m_ac));
    // ElementName is called on the class itself, with no object, and gives AC.
    EXPECT_EQ("AC", U8(CAcMetricsEvent::ElementName()));
}

/* The group totals are only a base: no element of that name exists. */
static_assert(std::is_abstract<CProviderCommonMetrics>::value, "CProviderCommonMetrics has no element name");
// CProviderCommonMetrics stays abstract, so it can't be built as an element; a concrete group
// class such as CProviderLinuxFileMetricsEvent can.
static_assert(!std::is_abstract<CProviderLinuxFileMetricsEvent>::value, "a group has its element name");

TEST(MetricsDocument, PatternVersionIsBuiltFirstButWrittenAfterRealtimeScan)
{
    CScanConfigurationMetrics config;
    const char *pattern = reinterpret_cast<const char *>(&config.m_patternVersion);
    const char *realtime = reinterpret_cast<const char *>(&config.m_realtimeScan);
    // Built first, the pattern version lies at the lower address, yet ChildAt puts realtime scan
    // at index 0, so the written order follows the child list and not the layout.
    EXPECT_LT(pattern, realtime);   /* members are built in declaration order */
    ASSERT_EQ(2u, config.ChildCount());
    EXPECT_EQ(&config.m_realtimeScan, config.ChildAt(0));
    EXPECT_EQ(&config.m_patternVersion, config.ChildAt(1));
}

TEST(MetricsDocument, OnDemandScanOnlyUnderThePlatformsAM)
{
    CMetricsEvent doc;
    doc.m_platform.m_am.m_odsScan.m_numOfQueuedTask = 12;
    // One value is set and made non-null so that its path can be found in the output.
    doc.m_platform.m_am.m_odsScan.SetAttributeNull(&doc.m_platform.m_am.m_odsScan.m_numOfQueuedTask, false);

    std::vector<ConformingElement> e = ReadWritten(doc, true);
    // OdsScan exists only under Platform/AM, while the top-level AM holds scanConfiguration, which
    // the platform's AM lacks.
    EXPECT_EQ(nullptr, FindByPath(e, "MetricsEvent/AM/OdsScan"));
    EXPECT_NE(nullptr, FindByPath(e, "MetricsEvent/AM/scanConfiguration"));
    EXPECT_EQ(nullptr, FindByPath(e, "MetricsEvent/Platform/AM/scanConfiguration"));
    const ConformingElement *ods = FindByPath(e, "MetricsEvent/Platform/AM/OdsScan");
    ASSERT_NE(nullptr, ods);
    EXPECT_EQ("12", *ods->Attr("numOfQueuedTask"));

    /* without `all`, the path to the one value is all there is */
    std::vector<ConformingElement> only = ReadWritten(doc);
    // Without `all`, only the non-null value and its ancestors are written, four elements in all.
    std::vector<std::string> names;
    for (const ConformingElement &x : only)
        names.push_back(x.name);
    EXPECT_EQ((std::vector<std::string>{"MetricsEvent", "Platform", "AM", "OdsScan"}), names);
}

TEST(MetricsDocument, TwoDocumentsShareNothing)
{
    // The first document is on the heap so it can be destroyed partway through the test.
    std::unique_ptr<CMetricsEvent> first(new CMetricsEvent);
    CMetricsEvent second;
    std::string fresh = WriteText(second, true);

    // Filling every attribute of the first document and renaming one of its pools must leave the
    // second document's text unchanged.
    FillEveryAttribute(*first, 1);
    first->m_platform.m_threadPoolEvent.m_syncThreadPool.initElementName("renamed");
    EXPECT_EQ(fresh, WriteText(second, true));
    EXPECT_NE(fresh, WriteText(*first, true));

    /* one destroyed, the other is whole */
    first.reset();
    EXPECT_EQ(fresh, WriteText(second, true));
    // A third document built after the first is destroyed also writes the fresh text.
    CMetricsEvent third;
    EXPECT_EQ(fresh, WriteText(third, true));
}

TEST(MetricsDocument, SyncAndAsyncHoldTheSameTree)
{
    CMetricsEvent doc;
    std::vector<ConformingElement> e = ReadWritten(doc, true);
    // Lists the elements after the one at `path` in written order while their depth stays greater,
    // each as depth, name and attribute count; empty when the path is absent.
    auto subtree = [&e](const char *path) {
        const ConformingElement *root = FindByPath(e, path);
        std::vector<std::string> out;
        if (root == nullptr)
            return out;
        for (const ConformingElement *x = root + 1; x < e.data() + e.size() && x->depth > root->depth; x++)
            out.push_back(std::to_string(x->depth) + x->name + std::to_string(x->attrs.size()));
        return out;
    };
    std::vector<std::string> sync = subtree("MetricsEvent/Platform/EventProvider/Sync");
    // Sync must hold 3 + 29 + 29 * 8 = 264 descendants, and Async must give the identical list.
    EXPECT_EQ(3u + 29u + 29u * 8u, sync.size());
    EXPECT_EQ(sync, subtree("MetricsEvent/Platform/EventProvider/Async"));
}

TEST(MetricsDocument, ListsOfTheVocabulary)
{
    CMetricsEvents events;
    // The two list classes each have a fixed element name and a fixed name for their items.
    EXPECT_EQ("MetricsEvents", U8(events.GetElementName()));
    EXPECT_EQ("MetricsEvent", U8(events.ChildElementName()));
    CAcMetricsEvents ac;
    EXPECT_EQ("AcMetricsEvents", U8(ac.GetElementName()));
    EXPECT_EQ("AC", U8(ac.ChildElementName()));

    // Each CreateListElement call returns a distinct new item of the list's item type, owned by
    // the caller, and does not add to Count.
    std::unique_ptr<ZvaCore::XMLObject> a(events.CreateListElement()), b(events.CreateListElement());
    ASSERT_NE(nullptr, a);
    EXPECT_NE(a.get(), b.get());
    EXPECT_EQ(typeid(CMetricsEvent), typeid(*a));
    std::unique_ptr<ZvaCore::XMLObject> item(ac.CreateListElement());
    EXPECT_EQ(typeid(CAcMetricsEvent), typeid(*item));
    EXPECT_EQ(0u, events.Count());

    /* A list read from text owns one new item per item element. */
    CMetricsEvent one;
    one.m_im.m_scanSuccess = 5;
    one.m_im.SetAttributeNull(&one.m_im.m_scanSuccess, false);
    std::string item_text = WriteText(one);
    // Parsing two copies of one item gives two items; the second holds the 5 it was written with
    // and the platform name it started with.
    ASSERT_EQ(0, ParseText(events, "<MetricsEvents>" + item_text + item_text + "</MetricsEvents>"))
        << U8(events.GetParseError());
    ASSERT_EQ(2u, events.Count());
    ASSERT_NE(nullptr, events.ItemAt(1));
    EXPECT_EQ(5, events.ItemAt(1)->m_im.m_scanSuccess);
    EXPECT_EQ("Solaris", U8(events.ItemAt(1)->m_platform.m_name));
}

} // namespace
