/* Values in the metrics document: the text setters with hostile and broken
 * text, values at chosen places read back at the same places, and a
 * document with every attribute filled read and written again unchanged. */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "am_metrics_event.h"
#include "metrics_test_util.h"
#include "text_match.h"

using namespace ZvaPluginAm;

namespace {

/* One text setter of the document and where its attribute is written. */
struct TextSetter {
    // Each entry ties one setter to where its text must appear after writing: set calls the setter
    // on the sub-object, member returns the stored wxString, and owner returns the XMLObject that
    // holds that member's null flag, so IsAttributeNull can be asked with the member's address.
    const char *path;
    const char *attr;
    void (*set)(CMetricsEvent &doc, const char *text);
    const wxString &(*member)(const CMetricsEvent &doc);
    const ZvaCore::XMLObject &(*owner)(const CMetricsEvent &doc);
};

// The three lambdas capture nothing, so they convert to the plain function pointers of TextSetter;
// object is one member path on CMetricsEvent, used alike for setting, reading and the null check,
// so the three can never point at different sub-objects.
#define TEXT_SETTER(path, attr, object, setter, field)                                                \
    {                                                                                                 \
        path, attr, [](CMetricsEvent &d, const char *t) { d.object.setter(t); },                      \
            [](const CMetricsEvent &d) -> const wxString & { return d.object.field; },                \
            [](const CMetricsEvent &d) -> const ZvaCore::XMLObject & { return d.object; }             \
    }

// Thirteen setters, and every test below runs over all of them; an element with two text
// attributes gets two entries with the same path and different attr.
const std::vector<TextSetter> kTextSetters = {
    TEXT_SETTER("MetricsEvent/AM/scanConfiguration/realtimeScan", "scanSchedule",
                m_am.m_scanConfiguration.m_realtimeScan, SetScanSchedule, m_scanSchedule),
    TEXT_SETTER("MetricsEvent/AM/scanConfiguration/patternVersion", "xqcprVer",
                m_am.m_scanConfiguration.m_patternVersion, SetXqcprVer, m_xqcprVer),
    TEXT_SETTER("MetricsEvent/AM/scanConfiguration/patternVersion", "xqbmfLocalVer",
                m_am.m_scanConfiguration.m_patternVersion, SetXqbmfLocalVer, m_xqbmfLocalVer),
    TEXT_SETTER("MetricsEvent/AM/kxapi/kxapiEngine", "metrics", m_am.m_kxapi.m_kxapiEngine, SetMetrics, m_metrics),
    TEXT_SETTER("MetricsEvent/AM/kxapi/kxapiEngine", "telemetry", m_am.m_kxapi.m_kxapiEngine, SetTelemetry,
                m_telemetry),
    TEXT_SETTER("MetricsEvent/AC", "acengine", m_ac, SetACEngine, m_acengine),
    TEXT_SETTER("MetricsEvent/Dalmet", "engineVersion", m_dalmet, SetEngineVersion, m_engineVersion),
    TEXT_SETTER("MetricsEvent/Dalmet", "processTableVersion", m_dalmet, SetProcessTableVersion,
                m_processTableVersion),
    TEXT_SETTER("MetricsEvent/IM", "imengine", m_im, SetIMEngine, m_imengine),
    TEXT_SETTER("MetricsEvent/Sensor", "metricsReport", m_sensor, SetMetricsReport, m_metricsReport),
    TEXT_SETTER("MetricsEvent/Platform/Telemetry", "topNScannedFiles", m_platform.m_telemetry, SetTopNScannedFiles,
                m_topNScannedFiles),
    TEXT_SETTER("MetricsEvent/Platform/Telemetry", "topNBusyProcess", m_platform.m_telemetry, SetTopNBusyProcess,
                m_topNBusyProcess),
    TEXT_SETTER("MetricsEvent/Platform/Telemetry", "topNDirPath", m_platform.m_telemetry, SetTopNDirPath,
                m_topNDirPath),
};

/* No text gives a present empty attribute; in text that is no UTF-8 each
 * ill-formed part becomes U+FFFD ("~" below) and the rest stays. */
TEST(MetricsValues, NullOrInvalidTextGivesAPresentMendedAttribute)
{
    // what names the case for the trace, text goes to the setter, and mended is the expected value
    // with "~" marking each place where a replacement character must stand; WithReplacementChars
    // turns it into the expected UTF-8. For example, "abc\x80" keeps "abc" and gives one
    // replacement for the lone byte.
    const struct {
        const char *what;
        const char *text;
        const char *mended;
    } broken[] = {
        {"null", nullptr, ""},
        {"lone continuation byte", "abc\x80", "abc~"},
        {"overlong slash", "\xc0\xaf", "~~"},
        {"surrogate", "\xed\xa0\x80", "~~~"},
        {"cut sequence", "top \xe6\x97", "top ~"},
    };
    // Each setter meets each broken text; setting "earlier text" first shows that null or broken
    // input replaces an earlier value rather than leaving it in place.
    for (const TextSetter &s : kTextSetters) {
        for (const auto &b : broken) {
            SCOPED_TRACE(std::string(s.path) + " " + s.attr + ": " + b.what);
            const std::string want = qorbtest::WithReplacementChars(b.mended);
            CMetricsEvent doc;
            s.set(doc, "earlier text");
            s.set(doc, b.text);
            // The stored value and the null flag are checked before any writing, and then the
            // written document must carry the same mended text, so setter and writer agree.
            EXPECT_EQ(want, U8(s.member(doc)));
            // Even a null text leaves the attribute present, so it is written as an empty
            // attribute instead of being left out.
            EXPECT_FALSE(s.owner(doc).IsAttributeNull(&s.member(doc)));

            // The path and attribute lookups assert, because without the element the attribute
            // check that follows would dereference null.
            std::vector<ConformingElement> written = ReadWritten(doc);
            const ConformingElement *e = FindByPath(written, s.path);
            ASSERT_NE(nullptr, e);
            ASSERT_NE(nullptr, e->Attr(s.attr));
            EXPECT_EQ(want, *e->Attr(s.attr));
        }
    }
}

// Each ValueCase has a name, the value to set, and readBack, the text a conforming parser gives
// back for it; readBack can differ from value for texts that XML cannot carry as they are.
TEST(MetricsValues, TextsComeBackAsAnyParserReadsThem)
{
    const std::vector<ValueCase> &values = HostileValues();
    /* a sensor report and top-N lists as their producers write them */
    const std::string report = "{\"cpu\": \"<5%\", \"files\": \"a&b\"}\nline2\t\xe6\x97\xa5\xe6\x9c\xac\r\n";
    for (const TextSetter &s : kTextSetters) {
        std::vector<ValueCase> cases = values;
        // The report mixes quotes, "<", "&", a newline, a tab, CR-LF and multibyte UTF-8, and it
        // is expected back byte for byte.
        cases.push_back({"report", report, report});
        for (const ValueCase &c : cases) {
            SCOPED_TRACE(std::string(s.attr) + ": " + c.what);
            CMetricsEvent doc;
            s.set(doc, c.value.c_str());
            // The setter stores the bytes unchanged; any escaping happens only when the document
            // is written.
            EXPECT_EQ(c.value, std::string(s.member(doc).utf8_str()));   /* stored unchanged */
            std::vector<ConformingElement> written = ReadWritten(doc, true);
            const ConformingElement *e = FindByPath(written, s.path);
            ASSERT_NE(nullptr, e);
            ASSERT_NE(nullptr, e->Attr(s.attr));
            EXPECT_EQ(c.readBack, *e->Attr(s.attr));

            /* and the framework's own reader takes back what XML can carry */
            if (c.readBack == c.value) {
                CMetricsEvent back;
                // The parse error is streamed only when the assertion fails, so a failing case
                // shows why the text was refused.
                ASSERT_EQ(0, ParseText(back, WriteText(doc))) << U8(back.GetParseError());
                EXPECT_EQ(c.value, U8(s.member(back)));
            }
        }
    }
}

TEST(MetricsValues, NoSensorTextLeavesMetricsReportOut)
{
    CMetricsEvent doc;
    // Setting an IM value and clearing its null flag gives the document some content, while the
    // sensor's metricsReport has never been set.
    doc.m_im.m_evtPostClose = 1;
    doc.m_im.SetAttributeNull(&doc.m_im.m_evtPostClose, false);
    // In the default write an element whose only attribute is null is left out entirely, so no
    // Sensor element appears.
    std::vector<ConformingElement> e = ReadWritten(doc);
    EXPECT_EQ(nullptr, FindByPath(e, "MetricsEvent/Sensor"));
    EXPECT_TRUE(doc.m_sensor.IsAttributeNull(&doc.m_sensor.m_metricsReport));

    // With true, null attributes are written too: Sensor appears with metricsReport as its single
    // attribute, empty.
    std::vector<ConformingElement> all = ReadWritten(doc, true);
    const ConformingElement *sensor = FindByPath(all, "MetricsEvent/Sensor");
    ASSERT_NE(nullptr, sensor);
    EXPECT_EQ((std::vector<std::pair<std::string, std::string>>{{"metricsReport", ""}}), sensor->attrs);

    // Once the report is set, the default write includes the element with the text.
    doc.m_sensor.SetMetricsReport("ok");
    std::vector<ConformingElement> filled = ReadWritten(doc);
    sensor = FindByPath(filled, "MetricsEvent/Sensor");
    ASSERT_NE(nullptr, sensor);
    EXPECT_EQ("ok", *sensor->Attr("metricsReport"));
}

/* A value at each chosen place, read back at the same place only. */
TEST(MetricsValues, ChosenValuesStayAtTheirPlaces)
{
    CMetricsEvent doc;
    auto &sync_files = doc.m_platform.m_eventProvider.m_sync.m_fileEvents;
    // SetMetrics(77, 7700) fills m_count and m_totalTimeInUs and SetOtherNsMetrics(7, 700) fills
    // the other-namespace pair, as the reads below show.
    sync_files.m_fileTryChown.m_pellam.SetMetrics(77, 7700);
    sync_files.m_fileTryChown.m_pellam.SetOtherNsMetrics(7, 700);
    // A sibling event under the same parent gets a different value, so a value read back at the
    // wrong sibling would show.
    sync_files.m_fileTryChmod.m_pellam.SetMetrics(66, 6600);
    auto &ods = doc.m_platform.m_am.m_odsScan;
    SetMetricsValue(ods, ods.m_mtOdsEnabled, true);
    SetMetricsValue(ods, ods.m_numOfBypassScan, 3);
    // The int64_t cast passes a value above the int32 range; the 5000000000 read back here and
    // seen as text below shows that nothing is truncated.
    SetMetricsValue(doc.m_im, doc.m_im.m_scanSuccess, int64_t(5000000000));
    SetMetricsValue(doc.m_ac, doc.m_ac.m_acScanSuccess, true);
    SetMetricsValue(doc.m_platform.m_threadPoolEvent.m_singleThreadPool,
                    doc.m_platform.m_threadPoolEvent.m_singleThreadPool.m_maxAllowedThreads, 1);

    // Writing with true puts every attribute into the text, including those left at their
    // defaults, so the read covers them all.
    std::string text = WriteText(doc, true);
    CMetricsEvent back;
    ASSERT_EQ(0, ParseText(back, text)) << U8(back.GetParseError());

    auto &back_files = back.m_platform.m_eventProvider.m_sync.m_fileEvents;
    EXPECT_EQ(77, back_files.m_fileTryChown.m_pellam.m_count);
    EXPECT_EQ(7700, back_files.m_fileTryChown.m_pellam.m_totalTimeInUs);
    EXPECT_EQ(7, back_files.m_fileTryChown.m_pellam.m_otherNsCount);
    EXPECT_EQ(700, back_files.m_fileTryChown.m_pellam.m_otherNsTotalTimeInUs);
    EXPECT_EQ(66, back_files.m_fileTryChmod.m_pellam.m_count);
    // The neighbours with the same names stay zero: the brask sibling, fileTryChown's own count,
    // and the async branch of the same shape. This catches a value that lands at a place with
    // identical names.
    EXPECT_EQ(0, back_files.m_fileTryChown.m_brask.m_count);
    EXPECT_EQ(0, back_files.m_fileTryChown.m_count);
    EXPECT_EQ(0, back.m_platform.m_eventProvider.m_async.m_fileEvents.m_fileTryChown.m_pellam.m_count);
    EXPECT_TRUE(back.m_platform.m_am.m_odsScan.m_mtOdsEnabled);
    EXPECT_EQ(3, back.m_platform.m_am.m_odsScan.m_numOfBypassScan);
    EXPECT_EQ(5000000000LL, back.m_im.m_scanSuccess);
    EXPECT_TRUE(back.m_ac.m_acScanSuccess);
    EXPECT_EQ(1, back.m_platform.m_threadPoolEvent.m_singleThreadPool.m_maxAllowedThreads);
    // The sync pool next to the single-thread pool keeps its default, so the 1 was not spread to
    // other pools.
    EXPECT_EQ(0, back.m_platform.m_threadPoolEvent.m_syncThreadPool.m_maxAllowedThreads);

    /* the second pass writes the very same bytes: every other value is at
     * its default in both */
    EXPECT_EQ(text, WriteText(back, true));

    /* the same values as the plugin's parser finds them */
    std::vector<ConformingElement> e = ReadWritten(doc);
    const ConformingElement *chown =
        FindByPath(e, "MetricsEvent/Platform/EventProvider/Sync/FileEvents/fileTryChown/Pellam");
    ASSERT_NE(nullptr, chown);
    // A conforming parser sees the count as its decimal text.
    EXPECT_EQ("77", *chown->Attr("count"));
    const ConformingElement *im = FindByPath(e, "MetricsEvent/IM");
    ASSERT_NE(nullptr, im);
    EXPECT_EQ("5000000000", *im->Attr("scanSuccess"));
}

TEST(MetricsValues, EveryAttributeFilledSurvivesReadAndWrite)
{
    CMetricsEvent doc;
    // Every attribute is given a value, so no attribute is null.
    FillEveryAttribute(doc, 1);
    std::string text = WriteText(doc, true);
    // With nothing null, writing with or without the flag gives the same text.
    EXPECT_EQ(text, WriteText(doc, false));   /* everything is present */

    CMetricsEvent back;
    ASSERT_EQ(0, ParseText(back, text)) << U8(back.GetParseError());
    // DumpValues compares every value, not only the text, so a value that the reader drops shows
    // here even if the writer would restore it.
    EXPECT_EQ(DumpValues(doc), DumpValues(back));
    EXPECT_EQ(text, WriteText(back, true));

    /* a conforming parser reads the same number of attributes */
    size_t attributes = 0;
    for (const ConformingElement &e : ReadWritten(back))
        attributes += e.attrs.size();
    // A fixed count of the document's attributes; any attribute added to or removed from the
    // document changes it and must be reflected here.
    EXPECT_EQ(2367u, attributes);
}

} // namespace
