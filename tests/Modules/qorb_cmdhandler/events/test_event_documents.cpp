/* The event documents as the command handler fills and writes them: setters
 * and the attributes they make present, hostile values as any XML parser
 * reads them, full records read and written again unchanged, the ADC event
 * with its items, lists and unknown elements. */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "event_tables.h"
#include "event_test_util.h"
#include "text_match.h"

using namespace ZvaPluginAm;
using namespace event_tables;

namespace {

/* A text setter of an event and the attribute it fills. */
template <class Event> struct SetterRow {
    // Pointer to a member setter taking UTF-8 text, so one loop can drive every text setter of an
    // event class.
    void (Event::*set)(const char *);
    const char *attr;
};

// Setters in the order the tests call them; the expected output order comes from the class table
// through InTableOrder, so this list need not follow the table.
const std::vector<SetterRow<CSqlAmEvent>> kAmSetters = {
    {&CSqlAmEvent::SetMalwareName, "malwareName"},
    {&CSqlAmEvent::SetContainerId, "containerId"},
    {&CSqlAmEvent::SetQuarantineFileId, "quarantineFileId"},
    {&CSqlAmEvent::SetEngineVersion, "engineVersion"},
    {&CSqlAmEvent::SetPatternVersion, "patternVersion"},
    {&CSqlAmEvent::SetFileSHA1, "fileSHA1"},
    {&CSqlAmEvent::SetFileMD5, "fileMD5"},
    {&CSqlAmEvent::SetFileSHA256, "fileSHA256"},
    {&CSqlAmEvent::SetDetectionAggressivenessLevel, "detectionAggressivenessLevel"},
    {&CSqlAmEvent::SetInfectedFileBaseName, "infectedFileBaseName"},
    {&CSqlAmEvent::SetProcessImagePath, "processImagePath"},
    {&CSqlAmEvent::SetProcessChainInfo, "processChainInfo"},
};

// Same for CSqlBrivonEvent; each name here must match the table's attribute name, since the
// written names are compared against the table.
const std::vector<SetterRow<CSqlBrivonEvent>> kBrivonSetters = {
    {&CSqlBrivonEvent::SetMalwareName, "malwareName"},
    {&CSqlBrivonEvent::SetInfectedFilePath, "infectedFilePath"},
    {&CSqlBrivonEvent::SetEngineVersion, "engineVersion"},
    {&CSqlBrivonEvent::SetPatternVersion, "patternVersion"},
    {&CSqlBrivonEvent::SetTarget, "target"},
    {&CSqlBrivonEvent::SetSectionId, "sectionId"},
    {&CSqlBrivonEvent::SetPolicyId, "policyId"},
    {&CSqlBrivonEvent::SetUserSid, "userSid"},
    {&CSqlBrivonEvent::SetFileSHA1, "fileSHA1"},
    {&CSqlBrivonEvent::SetFileMD5, "fileMD5"},
    {&CSqlBrivonEvent::SetFileSHA256, "fileSHA256"},
    {&CSqlBrivonEvent::SetProcessName, "processName"},
    {&CSqlBrivonEvent::SetCommandLine, "commandLine"},
    {&CSqlBrivonEvent::SetUserName, "userName"},
    {&CSqlBrivonEvent::SetGroupName, "groupName"},
    {&CSqlBrivonEvent::SetGroupID, "groupId"},
    {&CSqlBrivonEvent::SetCVE, "cve"},
    {&CSqlBrivonEvent::SetMITRE, "mitre"},
    {&CSqlBrivonEvent::SetProcessChainInfo, "processChainInfo"},
    {&CSqlBrivonEvent::SetTargetFileBaseName, "targetFileBaseName"},
    {&CSqlBrivonEvent::SetObjCommandLine, "objCommandLine"},
    {&CSqlBrivonEvent::SetObjProcessUserName, "objProcessUserName"},
    {&CSqlBrivonEvent::SetTargetSHA1, "targetSHA1"},
    {&CSqlBrivonEvent::SetTargetMD5, "targetMD5"},
    {&CSqlBrivonEvent::SetTargetSHA256, "targetSHA256"},
    {&CSqlBrivonEvent::SetDetectionAggressivenessLevel, "detectionAggressivenessLevel"},
};

/* The attributes among `names`, in the order of `rows`. */
std::vector<std::string> InTableOrder(const std::vector<AttrRow> &rows, const std::vector<std::string> &names)
{
    // Outer loop over the table, inner over the names, so the result follows table order whatever
    // order `names` had; a name missing from the table is dropped, and a name given twice appears
    // twice.
    std::vector<std::string> ordered;
    for (const AttrRow &row : rows)
        for (const std::string &n : names)
            if (n == row.name)
                ordered.push_back(n);
    return ordered;
}

/* Calls every setter with a hostile value in turn and checks that the
 * written event carries exactly those attributes, in table order, each read
 * back by a conforming parser as the case says. */
template <class Event>
void ExpectSettersFillTheirAttributes(const std::vector<SetterRow<Event>> &setters, const char *element)
{
    const std::vector<ValueCase> &values = HostileValues();
    Event event;
    std::vector<std::string> filled;
    // Setter i gets value i modulo the number of hostile values, so with more setters than values
    // the values repeat from the first; the same index picks the expected read-back below.
    for (size_t i = 0; i < setters.size(); i++) {
        (event.*setters[i].set)(values[i % values.size()].value.c_str());
        filled.push_back(setters[i].attr);
    }

    // Exactly one element back means the event writes no child elements of its own.
    std::vector<ConformingElement> elements = ReadWritten(event);
    ASSERT_EQ(1u, elements.size());
    // Setters ran in list order but the attributes must come out in table order, and attributes
    // never set must not appear at all.
    EXPECT_EQ(InTableOrder(EventClass(element).attrs, filled), AttrNames(elements[0]));
    for (size_t i = 0; i < setters.size(); i++) {
        const ValueCase &c = values[i % values.size()];
        SCOPED_TRACE(std::string(setters[i].attr) + ": " + c.what);
        // Attr returns null for a missing attribute, hence the assert before dereferencing.
        const std::string *got = elements[0].Attr(setters[i].attr);
        ASSERT_NE(nullptr, got);
        EXPECT_EQ(c.readBack, *got);
    }

    /* One setter alone makes its attribute present and no other. */
    for (const SetterRow<Event> &row : setters) {
        // A fresh event for each setter, so nothing left from an earlier call can show up.
        Event one;
        (one.*row.set)("v");
        std::vector<ConformingElement> e = ReadWritten(one);
        ASSERT_EQ(1u, e.size());
        EXPECT_EQ(std::vector<std::string>{row.attr}, AttrNames(e[0]));
    }
}

TEST(EventSetters, AmEventSettersFillTheirAttributesInTableOrder)
{
    ExpectSettersFillTheirAttributes<CSqlAmEvent>(kAmSetters, "AntiMalwareEvent");
}

TEST(EventSetters, BrivonEventSettersFillTheirAttributesInTableOrder)
{
    ExpectSettersFillTheirAttributes<CSqlBrivonEvent>(kBrivonSetters, "AntiMalwareBrivonEvent");
}

TEST(EventSetters, BrivonTargetGroupCveAndMitreComeOutInTableOrder)
{
    // Set in the reverse of table order; the written order must still be target, groupId, cve,
    // mitre.
    CSqlBrivonEvent event;
    event.SetMITRE("T1059");
    event.SetCVE("CVE-2024-0001");
    event.SetGroupID("1000");
    event.SetTarget("/etc/shadow");
    std::vector<ConformingElement> e = ReadWritten(event);
    ASSERT_EQ(1u, e.size());
    EXPECT_EQ((std::vector<std::pair<std::string, std::string>>{
                  {"target", "/etc/shadow"}, {"groupId", "1000"}, {"cve", "CVE-2024-0001"}, {"mitre", "T1059"}}),
              e[0].attrs);
}

/* No text: the attribute is present and empty.  Text that is no UTF-8:
 * each ill-formed part becomes U+FFFD ("~" below), the rest stays. */
TEST(EventSetters, NullOrInvalidTextGivesAPresentMendedAttribute)
{
    // "~" stands for U+FFFD and is turned into it by WithReplacementChars. The counts show one
    // U+FFFD per ill-formed byte: the two bytes of the overlong slash give two, the encoded
    // surrogate three, the code point above U+10FFFF four.
    const struct {
        const char *what;
        const char *text;
        const char *mended;
    } cases[] = {
        {"null", nullptr, ""},
        {"stray continuation byte", "ab\x80" "c", "ab~c"},
        {"cut sequence", "ab\xc3", "ab~"},
        {"overlong slash", "\xc0\xaf", "~~"},
        {"encoded surrogate", "\xed\xa0\x80", "~~~"},
        {"above U+10FFFF", "\xf4\x90\x80\x80", "~~~~"},
        {"0xFF", "\xff", "~"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string want = qorbtest::WithReplacementChars(c.mended);
        CSqlAmEvent am;
        // A prior value first, so the check shows that null text leaves a present empty value
        // rather than keeping "before".
        am.SetMalwareName("before");
        am.SetMalwareName(c.text);
        EXPECT_EQ(want, std::string(am.m_malwareName.utf8_str()));
        EXPECT_FALSE(am.IsAttributeNull(&am.m_malwareName));
        std::vector<ConformingElement> e = ReadWritten(am);
        ASSERT_EQ(1u, e.size());
        EXPECT_EQ((std::vector<std::pair<std::string, std::string>>{{"malwareName", want}}), e[0].attrs);

        // The Brivon event fills a different member through its own setter, so it is checked on
        // its own.
        CSqlBrivonEvent brivon;
        brivon.SetUserSid(c.text);
        EXPECT_EQ(want, std::string(brivon.m_userSid.utf8_str()));
        e = ReadWritten(brivon);
        ASSERT_EQ(1u, e.size());
        EXPECT_EQ((std::vector<std::pair<std::string, std::string>>{{"userSid", want}}), e[0].attrs);
    }
}

TEST(EventSetters, StringSettersCopyAndAcceptTheirOwnMember)
{
    CSqlAmEvent event;
    // The wxString overload keeps its own copy: reassigning `path` afterwards leaves the member
    // unchanged.
    wxString path = wxString::FromUTF8("/srv/d\xc3\xa4ta/eicar.com");
    event.SetInfectedFilePath(path);
    path = "changed later";
    EXPECT_EQ("/srv/d\xc3\xa4ta/eicar.com", U8(event.m_infectedFilePath));

    /* The member itself: the value stays, the attribute becomes present. */
    event.m_detectedSHA1 = "3395856ce81f2b7382dee72602f798b642f14140";
    EXPECT_TRUE(event.IsAttributeNull(&event.m_detectedSHA1));
    // Passing the member to its own setter must keep the value, so the setter may not clear its
    // target before reading the argument.
    event.SetDetectedSHA1(event.m_detectedSHA1);
    EXPECT_EQ("3395856ce81f2b7382dee72602f798b642f14140", U8(event.m_detectedSHA1));
    EXPECT_FALSE(event.IsAttributeNull(&event.m_detectedSHA1));
    event.SetInfectedFilePath(event.m_infectedFilePath);
    EXPECT_EQ("/srv/d\xc3\xa4ta/eicar.com", U8(event.m_infectedFilePath));

    /* A file name holding a control character keeps the event readable. */
    wxString odd = "/tmp/x";
    // BEL and U+FFFF cannot appear in XML 1.0; each becomes one U+FFFD in the written text, and
    // the rest of the path stays.
    odd += wxUniChar(0x7);
    odd += wxUniChar(0xFFFF);
    event.SetInfectedFilePath(odd);
    std::vector<ConformingElement> e = ReadWritten(event);
    ASSERT_EQ(1u, e.size());
    // Only the two attributes set so far are written, in table order, not in the order they were
    // set.
    EXPECT_EQ((std::vector<std::string>{"infectedFilePath", "detectedSHA1"}), AttrNames(e[0]));
    EXPECT_EQ("/tmp/x" + kReplacement + kReplacement, *e[0].Attr("infectedFilePath"));
}

TEST(EventSetters, FillingOneEventLeavesAnotherUnchanged)
{
    CSqlAmEvent filled, other;
    // With the second argument true, every attribute is written with its default. It is taken
    // before `filled` is touched, so any state shared between instances would show as a
    // difference.
    std::string fresh = WriteText(other, true);
    for (const SetterRow<CSqlAmEvent> &row : kAmSetters)
        (filled.*row.set)("value");
    filled.SetInfectedFilePath("/a");
    // Direct assignment plus SetAttributeNull(…, false) is how a numeric attribute without a
    // setter is made present.
    filled.m_virusMajorType = 3;
    filled.SetAttributeNull(&filled.m_virusMajorType, false);
    EXPECT_EQ(fresh, WriteText(other, true));
    // Without the flag, a fresh event writes only the self-closing element and a newline.
    EXPECT_EQ("<AntiMalwareEvent/>\n", WriteText(other));

    CSqlBrivonEvent b1, b2;
    for (const SetterRow<CSqlBrivonEvent> &row : kBrivonSetters)
        (b1.*row.set)("value");
    EXPECT_EQ("<AntiMalwareBrivonEvent/>\n", WriteText(b2));
}

/* Text of one attribute value as it stands in a document. */
std::string Escaped(const std::string &v)
{
    // Escapes what would break a double-quoted attribute: '&', '<' and '"', while '>' and '\''
    // pass through. Tab, LF and CR go as character references because an XML parser turns literal
    // ones in attribute values into spaces.
    std::string out;
    for (char c : v) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '"': out += "&quot;"; break;
        case '\t': out += "&#9;"; break;
        case '\n': out += "&#10;"; break;
        case '\r': out += "&#13;"; break;
        default: out += c;
        }
    }
    return out;
}

/* A value for every attribute of a table: numbers at their extremes and at
 * -1, and strings that a careless writer would break. */
std::vector<std::string> FullValues(const std::vector<AttrRow> &rows)
{
    // Each type cycles through its own list with its own counter. In a table, the first INT64
    // attribute gets the minimum, the second the maximum, the third -1, and the sixth the minimum
    // again.
    const std::vector<std::string> int64s = {
        std::to_string(std::numeric_limits<int64_t>::min()),
        std::to_string(std::numeric_limits<int64_t>::max()), "-1", "0", "1700000000123"};
    const std::vector<std::string> int32s = {
        std::to_string(std::numeric_limits<int32_t>::min()),
        std::to_string(std::numeric_limits<int32_t>::max()), "-1", "0"};
    // Markup characters, UTF-8 of two to four bytes, embedded tab and line ends, CDATA/comment/PI
    // look-alikes, whitespace only, empty, entity text that must stay literal, and a path.
    const std::vector<std::string> strings = {
        "a & b < c > d \" e ' f",
        "v\xc3\xa4rde \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80",
        "bash -c 'x'\n\tsecond line\r\n",
        "]]> <!-- --> <?pi?>",
        "  ",
        "",
        "&amp; &#10; taken as text",
        "/var/opt/zv_agent/quarantine/0123456789abcdef",
    };
    std::vector<std::string> values;
    size_t n64 = 0, n32 = 0, ns = 0;
    for (const AttrRow &row : rows) {
        switch (row.type) {
        case XML_ATTR_INT64: values.push_back(int64s[n64++ % int64s.size()]); break;
        case XML_ATTR_INT32: values.push_back(int32s[n32++ % int32s.size()]); break;
        // Every boolean attribute gets "true".
        case XML_ATTR_BOOL: values.push_back("true"); break;
        case XML_ATTR_STRING: values.push_back(strings[ns++ % strings.size()]); break;
        }
    }
    return values;
}

std::string FullDocument(const char *element, const std::vector<AttrRow> &rows, const std::vector<std::string> &values)
{
    /* Written in reverse: the reader must not depend on the order. */
    std::string text = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<") + element;
    // `i-- > 0` runs from size-1 down to 0 without unsigned wrap; the reversed order makes the
    // reader match attributes by name.
    for (size_t i = rows.size(); i-- > 0;)
        text += std::string(" ") + rows[i].name + "=\"" + Escaped(values[i]) + "\"";
    return text + "/>\n";
}

TEST(EventRoundTrip, FullRecordsKeepEveryValueAndWriteTheSameTwice)
{
    for (const char *element : {"AntiMalwareEvent", "AntiMalwareBrivonEvent", "AntiMalwareAdcEvent",
                                "ApplicationControlEvent", "IntegrityMonitoringEvent", "AmObject"}) {
        SCOPED_TRACE(element);
        const ClassRow &row = EventClass(element);
        std::vector<std::string> values = FullValues(row.attrs);
        std::unique_ptr<ZvaCore::XMLObject> doc = row.make();
        // ParseText returns 0 on success; the parse error text is streamed only when the assert
        // fails.
        ASSERT_EQ(0, ParseText(*doc, FullDocument(element, row.attrs, values))) << U8(doc->GetParseError());
        for (size_t i = 0; i < row.attrs.size(); i++) {
            // AttributeValueText takes the table index, so values[i] lines up with row.attrs[i].
            EXPECT_EQ(values[i], U8(doc->AttributeValueText(i))) << row.attrs[i].name;
            EXPECT_TRUE(doc->AttributeAt(i).parsed) << row.attrs[i].name;
        }

        /* Every attribute, in table order, as it was given. */
        std::string once = WriteText(*doc);
        std::vector<ConformingElement> e = ReadWritten(*doc);
        ASSERT_EQ(1u, e.size());
        // Every attribute must be present after parsing, including the empty and whitespace-only
        // strings.
        ASSERT_EQ(row.attrs.size(), e[0].attrs.size());
        for (size_t i = 0; i < row.attrs.size(); i++) {
            EXPECT_EQ(row.attrs[i].name, e[0].attrs[i].first);
            EXPECT_EQ(values[i], e[0].attrs[i].second) << row.attrs[i].name;
        }

        // Parsing the written text and writing again must give the same bytes. CopyFrom must carry
        // both values and presence flags for its output to match.
        std::unique_ptr<ZvaCore::XMLObject> again = row.make();
        ASSERT_EQ(0, ParseText(*again, once)) << U8(again->GetParseError());
        EXPECT_EQ(once, WriteText(*again));
        std::unique_ptr<ZvaCore::XMLObject> copy = row.make();
        ASSERT_TRUE(copy->CopyFrom(*doc));
        EXPECT_EQ(once, WriteText(*copy));
    }
}

CSqlAdcEventItem *NewItem(int64_t eventId, const char *program, const char *target)
{
    // Fields are assigned directly, so the loop below marks each one present; otherwise the item
    // would write no attributes.
    CSqlAdcEventItem *item = new CSqlAdcEventItem;
    item->m_eventId = eventId;
    item->m_attackingProgram = wxString::FromUTF8(program);
    item->m_target = wxString::FromUTF8(target);
    item->m_restoreResult = 1;
    item->m_needRebootRestore = 0;
    for (const void *m : {(const void *)&item->m_eventId, (const void *)&item->m_attackingProgram,
                          (const void *)&item->m_target, (const void *)&item->m_restoreResult,
                          (const void *)&item->m_needRebootRestore})
        item->SetAttributeNull(m, false);
    return item;
}

/* An ADC event filled the way the command handler fills one. */
void FillAdcEvent(CSqlAdcEvent &event, int64_t now)
{
    // eventId and recordTime both take `now`, and every item gets the same id through NewItem.
    event.m_eventId = now;
    event.m_recordTime = now;
    event.m_targetType = 3;
    event.SetAttributeNull(&event.m_eventId, false);
    event.SetAttributeNull(&event.m_recordTime, false);
    event.SetAttributeNull(&event.m_targetType, false);
    event.SetMalwareName("Ransom.Linux.Test");
    event.SetInfectedFilePath("/usr/local/bin/enc\xc3\xb6");
    event.SetTarget("Multiple");
    event.SetCommandLine("enc -r /home\t--all");
    event.m_items.AddChild(NewItem(now, "/usr/local/bin/enc", "/home/a/report.odt"));
    // Quote, ampersand and angle brackets in an item's target exercise escaping inside nested
    // elements.
    event.m_items.AddChild(NewItem(now, "/usr/local/bin/enc", "/home/a/\"quoted\" & <odd>"));
    event.m_items.AddChild(NewItem(now, "/usr/bin/python3", "/home/b/photo.jpg"));
}

TEST(AdcEvent, ItemsFollowTheEventsAttributesInTheOrderAdded)
{
    CSqlAdcEvent event;
    // A new event starts with an empty item list.
    EXPECT_EQ(0u, event.m_items.Count());
    FillAdcEvent(event, 1700000000123LL);

    std::vector<ConformingElement> e = ReadWritten(event);
    // The event, the items container and the three items, in document order: five elements.
    ASSERT_EQ(5u, e.size());
    EXPECT_EQ("AntiMalwareAdcEvent", e[0].name);
    // targetType is assigned before the setters run but is written by table position, after
    // target.
    EXPECT_EQ((std::vector<std::string>{"eventId", "recordTime", "malwareName", "infectedFilePath", "target",
                                        "targetType", "commandLine"}),
              AttrNames(e[0]));
    EXPECT_EQ("Multiple", *e[0].Attr("target"));
    EXPECT_EQ("enc -r /home\t--all", *e[0].Attr("commandLine"));
    EXPECT_EQ("AntiMalwareAdcEventItems", e[1].name);
    // Depth counts from the root element at 0.
    EXPECT_EQ(1, e[1].depth);
    EXPECT_TRUE(e[1].attrs.empty());

    // The expected targets follow AddChild order.
    const char *targets[] = {"/home/a/report.odt", "/home/a/\"quoted\" & <odd>", "/home/b/photo.jpg"};
    for (size_t i = 0; i < 3; i++) {
        const ConformingElement &item = e[2 + i];
        SCOPED_TRACE(i);
        EXPECT_EQ("AntiMalwareAdcEventItem", item.name);
        EXPECT_EQ(2, item.depth);
        EXPECT_EQ((std::vector<std::string>{"eventId", "attackingProgram", "target", "restoreResult",
                                            "needRebootRestore"}),
                  AttrNames(item));
        EXPECT_EQ("1700000000123", *item.Attr("eventId"));
        EXPECT_EQ(targets[i], *item.Attr("target"));
        EXPECT_EQ("1", *item.Attr("restoreResult"));
    }

    /* Read and written again: the same bytes, the items in their order. */
    std::string once = WriteText(event);
    CSqlAdcEvent again;
    // Reparsing rebuilds the items from child elements; item 2 keeps its position.
    ASSERT_EQ(0, ParseText(again, once)) << U8(again.GetParseError());
    EXPECT_EQ(once, WriteText(again));
    ASSERT_EQ(3u, again.m_items.Count());
    EXPECT_EQ("/home/b/photo.jpg", U8(again.m_items.ItemAt(2)->m_target));
    CSqlAdcEvent copy;
    ASSERT_TRUE(copy.CopyFrom(event));
    EXPECT_EQ(once, WriteText(copy));
}

TEST(AdcEvent, UpdateItemsEventIdSetsEveryItemAndLeavesTheEvent)
{
    CSqlAdcEvent event;
    FillAdcEvent(event, 1700000000123LL);
    /* An item whose "eventId" was never set becomes present too. */
    CSqlAdcEventItem *bare = new CSqlAdcEventItem;
    event.m_items.AddChild(bare);

    // Sets every item's eventId to 42 and marks it present; the event's own eventId is not
    // touched.
    event.UpdateItemsEventId(42);
    EXPECT_EQ(1700000000123LL, event.m_eventId);
    ASSERT_EQ(4u, event.m_items.Count());
    for (size_t i = 0; i < event.m_items.Count(); i++) {
        const CSqlAdcEventItem *item = event.m_items.ItemAt(i);
        ASSERT_NE(nullptr, item);
        EXPECT_EQ(42, item->m_eventId);
        EXPECT_FALSE(item->IsAttributeNull(&item->m_eventId));
        // itemId is left alone: still 0 and still null.
        EXPECT_EQ(0, item->m_itemId);
        EXPECT_TRUE(item->IsAttributeNull(&item->m_itemId));
    }
    std::vector<ConformingElement> e = ReadWritten(event);
    // The event, the container and four items make six; e[2] to e[5] are the items.
    ASSERT_EQ(6u, e.size());
    EXPECT_EQ("1700000000123", *e[0].Attr("eventId"));
    for (size_t i = 2; i < 6; i++)
        EXPECT_EQ("42", *e[i].Attr("eventId"));
    // The bare item writes only eventId, since nothing else of it was set.
    EXPECT_EQ((std::vector<std::pair<std::string, std::string>>{{"eventId", "42"}}), e[5].attrs);

    /* The extremes pass unchanged. */
    event.UpdateItemsEventId(std::numeric_limits<long long>::min());
    EXPECT_EQ(std::numeric_limits<int64_t>::min(), bare->m_eventId);
}

TEST(AdcEvent, AnEmptyListSurvivesUpdateItemsEventId)
{
    CSqlAdcEvent event;
    event.SetTarget("Multiple");
    // An empty item list writes nothing for the container, as the expected text below shows.
    std::string before = WriteText(event);
    event.UpdateItemsEventId(42);
    EXPECT_EQ(0u, event.m_items.Count());
    EXPECT_EQ(before, WriteText(event));
    EXPECT_EQ("<AntiMalwareAdcEvent target=\"Multiple\"/>\n", before);

    CSqlAdcEvent back;
    // An explicit empty container parses to zero items, and the update adds none.
    ASSERT_EQ(0, ParseText(back, "<AntiMalwareAdcEvent><AntiMalwareAdcEventItems/></AntiMalwareAdcEvent>"));
    back.UpdateItemsEventId(42);
    EXPECT_EQ(0u, back.m_items.Count());
}

TEST(AdcEvent, ObjectsOtherThanItemsAreLeftAlone)
{
    CSqlAdcEvent event;
    // A CSqlAmEvent in the items list is skipped by UpdateItemsEventId; only the CSqlAdcEventItem
    // at index 1 changes.
    CSqlAmEvent *stranger = new CSqlAmEvent;
    event.m_items.AddChild(stranger);
    event.m_items.AddChild(NewItem(1, "p", "t"));
    event.UpdateItemsEventId(42);
    EXPECT_EQ(0, stranger->m_eventId);
    EXPECT_TRUE(stranger->IsAttributeNull(&stranger->m_eventId));
    EXPECT_EQ(42, event.m_items.ItemAt(1)->m_eventId);
}

const ZvaCore::XMLObjectList *TheList(const ZvaCore::XMLObject &doc)
{
    // Gives nullptr when the object is not a list, caught by the assert in the loop below.
    return dynamic_cast<const ZvaCore::XMLObjectList *>(&doc);
}

const ZvaCore::XMLObjectList *AdcItems(const ZvaCore::XMLObject &doc)
{
    // The reference cast throws std::bad_cast for anything but a CSqlAdcEvent; it is paired only
    // with Make<CSqlAdcEvent>.
    return &dynamic_cast<const CSqlAdcEvent &>(doc).m_items;
}

// One parse case: the factory, how to reach the list inside, the input text and the item count
// expected.
struct ListCase {
    const char *what;
    std::unique_ptr<ZvaCore::XMLObject> (*make)();
    const ZvaCore::XMLObjectList *(*list)(const ZvaCore::XMLObject &);
    std::string text;
    size_t items;
    const char *absent;   /* a name the written text must not hold */
};

TEST(EventLists, ItemsAreReadInOrderAndUnknownElementsIgnored)
{
    // Unknown elements and attributes are skipped on read. An item nested inside <Unknown> is not
    // counted, <Other/> and <Deeper/> are ignored, and other event types inside a list are not
    // taken as items.
    const std::vector<ListCase> cases = {
        {"ADC event, unknown children and items",
         Make<CSqlAdcEvent>, AdcItems,
         "<AntiMalwareAdcEvent eventId=\"7\" future=\"1\"><Unknown><AntiMalwareAdcEventItem itemId=\"9\"/></Unknown>"
         "<AntiMalwareAdcEventItems><AntiMalwareAdcEventItem target=\"a\"/><Other/>"
         "<AntiMalwareAdcEventItem target=\"b\"><Deeper/></AntiMalwareAdcEventItem></AntiMalwareAdcEventItems>"
         "</AntiMalwareAdcEvent>",
         2, "Other"},
        {"ADC events with their items",
         Make<CSqlAdcEvents>, TheList,
         "<AntiMalwareAdcEvents><AntiMalwareAdcEvent eventId=\"1\"><AntiMalwareAdcEventItems>"
         "<AntiMalwareAdcEventItem eventId=\"1\"/><AntiMalwareAdcEventItem eventId=\"1\"/>"
         "</AntiMalwareAdcEventItems></AntiMalwareAdcEvent><AntiMalwareEvent/>"
         "<AntiMalwareAdcEvent eventId=\"2\"/></AntiMalwareAdcEvents>",
         2, "<AntiMalwareEvent"},
        {"application-control events",
         Make<CSqlAcEvents>, TheList,
         "<ApplicationControlEvents><ApplicationControlEvent isAuthorized=\"1\" filePath=\"/bin/sh\"/>"
         "<IntegrityMonitoringEvent/><ApplicationControlEvent source=\"2\"><Unknown/></ApplicationControlEvent>"
         "</ApplicationControlEvents>",
         2, "IntegrityMonitoringEvent"},
        {"integrity-monitoring events",
         Make<CSqlImEvents>, TheList,
         "<IntegrityMonitoringEvents><IntegrityMonitoringEvent operationType=\"rename\" oldFilePath=\"/a\"/>"
         "</IntegrityMonitoringEvents>",
         1, "Unknown"},
        {"anti-malware events",
         Make<CSqlAmEvents>, TheList,
         "<AntiMalwareEvents><AntiMalwareEvent remoteAccess=\"true\"/><AntiMalwareEvent/>"
         "<AntiMalwareEvent virusMajorType=\"-1\"/></AntiMalwareEvents>",
         3, "Unknown"},
        {"behaviour-monitoring events",
         Make<CSqlBrivonEvents>, TheList,
         "<AntiMalwareBrivonEvents><AntiMalwareBrivonEvent cve=\"x\"/><Unknown/></AntiMalwareBrivonEvents>",
         1, "Unknown"},
    };
    for (const ListCase &c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<ZvaCore::XMLObject> doc = c.make();
        ASSERT_EQ(0, ParseText(*doc, c.text)) << U8(doc->GetParseError());
        const ZvaCore::XMLObjectList *list = c.list(*doc);
        ASSERT_NE(nullptr, list);
        EXPECT_EQ(c.items, list->Count());

        std::string once = WriteText(*doc);
        // Ignored elements are not written back, and the unknown "future" attribute is dropped in
        // every case.
        EXPECT_EQ(std::string::npos, once.find(c.absent)) << once;
        EXPECT_EQ(std::string::npos, once.find("future")) << once;
        EXPECT_EQ("", ReadConforming(once, nullptr));
        std::unique_ptr<ZvaCore::XMLObject> again = c.make();
        ASSERT_EQ(0, ParseText(*again, once)) << U8(again->GetParseError());
        EXPECT_EQ(once, WriteText(*again));
    }
}

} // namespace
