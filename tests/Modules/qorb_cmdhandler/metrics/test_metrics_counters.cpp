/* Counters named per instance: what their setters fill, their names, and
 * that one never named is refused rather than written as broken XML. */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <wx/mstream.h>

#include "am_metrics_event.h"
#include "metrics_test_util.h"

using namespace ZvaPluginAm;

namespace {

using Attrs = std::vector<std::pair<std::string, std::string>>;

// kMax and kMin are the int64_t extremes, so the written text must carry all 19 digits and the
// sign; kMin, for example, writes as -9223372036854775808.
const int64_t kMax = std::numeric_limits<int64_t>::max();
const int64_t kMin = std::numeric_limits<int64_t>::min();

// The element name comes only from initElementName. SetMetrics fills count and totalTimeInUs,
// SetOtherNsMetrics fills the otherNs pair, and the four attributes are written in that table
// order.
TEST(MetricsCounters, LinuxItemPerfWritesExtremesInOrder)
{
    CMetricsLinuxItemPerf c;
    c.initElementName("fileTryChown");
    c.SetMetrics(kMax, kMin);
    c.SetOtherNsMetrics(3, 40);
    EXPECT_EQ("<fileTryChown count=\"9223372036854775807\" totalTimeInUs=\"-9223372036854775808\" "
              "otherNsCount=\"3\" otherNsTotalTimeInUs=\"40\"/>\n",
              WriteText(c));
    // All four attributes are already non-null here, so writing with `all` true adds nothing and
    // both texts match.
    EXPECT_EQ(WriteText(c), WriteText(c, true));

    // The reader gets the same name before parsing, since this class has no fixed element name; a
    // nonzero ParseText result prints the parse error.
    CMetricsLinuxItemPerf back;
    back.initElementName("fileTryChown");
    ASSERT_EQ(0, ParseText(back, WriteText(c))) << U8(back.GetParseError());
    EXPECT_EQ(kMax, back.m_count);
    EXPECT_EQ(kMin, back.m_totalTimeInUs);
    EXPECT_EQ(3, back.m_otherNsCount);
    EXPECT_EQ(40, back.m_otherNsTotalTimeInUs);
}

TEST(MetricsCounters, EachSetterMakesOnlyItsPairPresent)
{
    CMetricsLinuxItemPerf other;
    other.initElementName("Am");
    other.SetOtherNsMetrics(3, 40);
    // Without `all`, only the pair that was set is written; count and totalTimeInUs stay null
    // although their fields hold zero.
    EXPECT_EQ((Attrs{{"otherNsCount", "3"}, {"otherNsTotalTimeInUs", "40"}}), ReadWritten(other)[0].attrs);
    EXPECT_TRUE(other.IsAttributeNull(&other.m_count));
    EXPECT_TRUE(other.IsAttributeNull(&other.m_totalTimeInUs));
    /* with every attribute, the unset pair is there at its default */
    EXPECT_EQ((Attrs{{"count", "0"}, {"totalTimeInUs", "0"}, {"otherNsCount", "3"}, {"otherNsTotalTimeInUs", "40"}}),
              ReadWritten(other, true)[0].attrs);

    // CMetricsItemPerf has only the count and time pair, and SetMetrics clears the null flag of
    // both.
    CMetricsItemPerf plain;
    plain.initElementName("Item");
    plain.SetMetrics(5, 1200);
    EXPECT_FALSE(plain.IsAttributeNull(&plain.m_count));
    EXPECT_FALSE(plain.IsAttributeNull(&plain.m_totalTimeInUs));
    EXPECT_EQ((Attrs{{"count", "5"}, {"totalTimeInUs", "1200"}}), ReadWritten(plain)[0].attrs);

    /* Setting the pair again leaves the other pair as it was. */
    other.SetMetrics(7, 8);
    // SetMetrics(7, 8) makes the first pair present, and SetOtherNsMetrics(9, 10) overwrites the 3
    // and 40 set before, so all four attributes are written.
    other.SetOtherNsMetrics(9, 10);
    EXPECT_EQ((Attrs{{"count", "7"}, {"totalTimeInUs", "8"}, {"otherNsCount", "9"}, {"otherNsTotalTimeInUs", "10"}}),
              ReadWritten(other)[0].attrs);
}

// The name is held per instance: two objects of one class write different element names over the
// same attribute list in the same order.
TEST(MetricsCounters, TwoNamesGiveTwoElementsWithOneAttributeList)
{
    CMetricsLinuxItemPerf a, b;
    a.initElementName("BmEngine");
    b.initElementName("Dalmet");
    // ElementName and GetElementName give the same text for a named counter.
    EXPECT_EQ("BmEngine", U8(a.ElementName()));
    EXPECT_EQ("BmEngine", U8(a.GetElementName()));
    EXPECT_EQ("Dalmet", U8(b.ElementName()));

    std::vector<ConformingElement> ea = ReadWritten(a, true), eb = ReadWritten(b, true);
    ASSERT_EQ(1u, ea.size());
    ASSERT_EQ(1u, eb.size());
    EXPECT_EQ("BmEngine", ea[0].name);
    EXPECT_EQ("Dalmet", eb[0].name);
    EXPECT_EQ(AttrNames(ea[0]), AttrNames(eb[0]));

    /* A second name replaces the first. */
    a.initElementName("Pellam");
    // A second initElementName call replaces the first, so the written element is now Pellam.
    EXPECT_EQ("Pellam", ReadWritten(a, true)[0].name);
}

/* The classes named per instance; `named` false: initElementName is never
 * called. */
struct InstanceNamedClass {
    // Class label shown by SCOPED_TRACE when a check fails.
    const char *what;
    // Builds one fresh counter behind the XMLObject base, so a single loop can cover every class
    // in the table.
    std::unique_ptr<ZvaCore::XMLObject> (*make)(bool named, const char *name);
};

// Builds a Counter on the heap and hands ownership to the caller; initElementName is skipped when
// `named` is false, which makes the never-named case possible.
template <class Counter> std::unique_ptr<ZvaCore::XMLObject> MakeCounter(bool named, const char *name)
{
    std::unique_ptr<Counter> c(new Counter);
    if (named)
        c->initElementName(name);
    // Returning converts unique_ptr<Counter> to unique_ptr<XMLObject>, which compiles only when
    // Counter derives from XMLObject.
    return c;
}

// The six classes whose element name is set per instance, each paired with its factory.
const std::vector<InstanceNamedClass> kInstanceNamed = {
    {"CMetricsItemPerf", MakeCounter<CMetricsItemPerf>},
    {"CMetricsLinuxItemPerf", MakeCounter<CMetricsLinuxItemPerf>},
    {"CMetricsCacheItemPerf", MakeCounter<CMetricsCacheItemPerf>},
    {"CMetricsFilteringItemPerf", MakeCounter<CMetricsFilteringItemPerf>},
    {"CScanCommonMetrics", MakeCounter<CScanCommonMetrics>},
    {"CPlatformSpecifiedThreadPoolObject", MakeCounter<CPlatformSpecifiedThreadPoolObject>},
};

// Each class is tried with four bad names: never named, null, invalid UTF-8 and empty. After each
// one the element name must read as empty.
TEST(MetricsCounters, UnnamedCounterIsRefusedAndNothingIsWritten)
{
    const struct {
        const char *what;
        bool named;
        const char *name;
    } names[] = {
        {"never named", false, nullptr},
        {"named with null", true, nullptr},
        {"named with invalid UTF-8", true, "Am\xff"},
        {"named empty", true, ""},
    };
    for (const InstanceNamedClass &c : kInstanceNamed) {
        for (const auto &n : names) {
            SCOPED_TRACE(std::string(c.what) + ": " + n.what);
            std::unique_ptr<ZvaCore::XMLObject> obj = c.make(n.named, n.name);
            // The first attribute is made non-null so the element has something to write; a
            // refusal must then come from the missing name, not from an empty element.
            obj->SetAttributeNull(obj->AttributeAt(0).member, false);
            EXPECT_EQ("", U8(obj->GetElementName()));
            for (bool all : {false, true}) {
                wxMemoryOutputStream out;
                // For both values of `all`, ToXML returns -1 and puts zero bytes in the stream,
                // and toString gives an empty string.
                EXPECT_EQ(-1, obj->ToXML(out, 0, all));
                EXPECT_EQ(0u, out.GetLength());
                EXPECT_EQ("", U8(obj->toString(all)));
            }
        }
    }
}

/* A counter left unnamed deep inside a document: the whole reply is refused
 * rather than sent with "< count=...>" in it. */
TEST(MetricsCounters, UnnamedCounterInsideADocumentRefusesTheDocument)
{
    CMetricsEvent doc;
    // A counter several levels deep is given a null name, and the whole document is then written.
    doc.m_platform.m_eventProvider.m_async.m_networkEvents.m_netAcceptPost.m_brask.initElementName(nullptr);
    for (bool all : {false, true}) {
        wxMemoryOutputStream out;
        // The refusal reaches the top: the document returns -1 and the stream stays empty, with
        // not even the outer opening tags.
        EXPECT_EQ(-1, doc.ToXML(out, 0, all));
        EXPECT_EQ(0u, out.GetLength());
    }

    CMetricsEvent pools;
    // An empty name on a thread pool object is refused in the same way as a null one.
    pools.m_platform.m_threadPoolEvent.m_asyncCommonThreadPool.initElementName("");
    wxMemoryOutputStream out;
    EXPECT_EQ(-1, pools.ToXML(out, 0, true));
    EXPECT_EQ(0u, out.GetLength());

    /* Named again, the document is written. */
    pools.m_platform.m_threadPoolEvent.m_asyncCommonThreadPool.initElementName("asyncCommonThreadPool");
    // The stream is reused while it is still empty from the refused write; once the pool is named
    // again, ToXML returns 0 and writes the document.
    EXPECT_EQ(0, pools.ToXML(out, 0, true));
    EXPECT_GT(out.GetLength(), 0u);
}

TEST(MetricsCounters, CacheAndFilteringSettersFillInTableOrder)
{
    CMetricsCacheItemPerf cache;
    cache.initElementName("scanCache");
    // SetMetrics takes its six values in written order; kMin in last place checks that
    // cacheHitRate keeps the full signed range.
    cache.SetMetrics(1, 2, 3, 4, 5, kMin);
    EXPECT_EQ((Attrs{{"count", "1"},
                     {"totalSizeInBytes", "2"},
                     {"numOfCacheHit", "3"},
                     {"numOfCacheCheck", "4"},
                     {"numOfCacheDroppedItem", "5"},
                     {"cacheHitRate", "-9223372036854775808"}}),
              ReadWritten(cache)[0].attrs);

    CMetricsFilteringItemPerf filter;
    filter.initElementName("filter");
    // Nine values in written order, with kMax in the last place so the upper extreme is written as
    // well.
    filter.SetMetrics(11, 12, 13, 14, 15, 16, 17, 18, kMax);
    EXPECT_EQ((Attrs{{"activeFilteringCount", "11"},
                     {"totalFilteredCount", "12"},
                     {"processActTotalFilteredCount", "13"},
                     {"fileActTotalFilteredCount", "14"},
                     {"registryActTotalFilteredCount", "15"},
                     {"connectionActTotalFilteredCount", "16"},
                     {"dnsQueryActTotalFilteredCount", "17"},
                     {"portlistenActTotalFilteredCount", "18"},
                     {"userAccountActTotalFilteredCount", "9223372036854775807"}}),
              ReadWritten(filter)[0].attrs);

    CScanCommonMetrics scan;
    scan.initElementName("odsScan");
    scan.SetMetrics(42, 4200);
    // CScanCommonMetrics writes its pair as totalFileScanCount and totalFileScanTimeInUs.
    EXPECT_EQ("<odsScan totalFileScanCount=\"42\" totalFileScanTimeInUs=\"4200\"/>\n", WriteText(scan));
}

TEST(MetricsCounters, FreshCountersHoldZeroAndNull)
{
    for (const InstanceNamedClass &c : kInstanceNamed) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<ZvaCore::XMLObject> obj = c.make(true, "n");
        // A fresh counter has at least one attribute and no children. Each attribute is null, is
        // not a key and reads as the text "0".
        ASSERT_GT(obj->AttributeCount(), 0u);
        EXPECT_EQ(0u, obj->ChildCount());
        for (size_t i = 0; i < obj->AttributeCount(); i++) {
            EXPECT_TRUE(obj->AttributeAt(i).null) << obj->AttributeAt(i).name;
            EXPECT_FALSE(obj->AttributeAt(i).key) << obj->AttributeAt(i).name;
            EXPECT_EQ("0", U8(obj->AttributeValueText(i))) << obj->AttributeAt(i).name;
        }
        /* nothing set: the element alone, and whole with all */
        EXPECT_EQ("<n/>\n", WriteText(*obj));
        // With `all` true even the null attributes are written, so the written list is as long as
        // AttributeCount.
        EXPECT_EQ(obj->AttributeCount(), ReadWritten(*obj, true)[0].attrs.size());
    }
}

/* An event element's own counters and its consumers' are independent. */
TEST(MetricsCounters, EventElementAndConsumersAreIndependent)
{
    CProviderLinuxPluginMetricsEvent event;
    event.initElementName("fileOpened");
    event.m_am.SetMetrics(100, 200);
    // Setting the m_am child leaves the event's own count null and at zero; setting the event
    // leaves the child's 100 untouched.
    EXPECT_TRUE(event.IsAttributeNull(&event.m_count));
    EXPECT_EQ(0, event.m_count);
    event.SetMetrics(1, 2);
    EXPECT_EQ(100, event.m_am.m_count);

    std::vector<ConformingElement> e = ReadWritten(event);
    // Without `all`, two elements are written: the event with its own pair first, then its Am
    // child with the child's pair.
    ASSERT_EQ(2u, e.size());
    EXPECT_EQ((Attrs{{"count", "1"}, {"totalTimeInUs", "2"}}), e[0].attrs);
    EXPECT_EQ("Am", e[1].name);
    EXPECT_EQ((Attrs{{"count", "100"}, {"totalTimeInUs", "200"}}), e[1].attrs);
}

} // namespace
