/* The documents as the command handler uses them: full samples read and
 * written again unchanged, the order of children, secrets, setters, the
 * doubly registered "items", the status replies and refused documents. */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <tinyxml2.h>
#include <wx/mstream.h>

#include "am_global_config.h"
#include "am_status.h"
#include "am_vm_config.h"
#include "zva_core/xml.h"

using namespace ZvaPluginAm;

namespace {

// Converts through ZvaCore::ToUTF8 so that wxString values can be compared with std::string
// literals and streamed into gtest failure messages.
std::string u8(const wxString &s)
{
    return ZvaCore::ToUTF8(s);
}

int parse(ZvaCore::XMLObject &obj, const std::string &text)
{
    // The stream reads straight from the string's bytes. The return is FromXML's code: 0 on
    // success, or one of the XML_PARSE_* codes that the refusal test expects.
    wxMemoryInputStream in(text.data(), text.size());
    return obj.FromXML(in);
}

// With all set to true, ToXML also writes attributes that were never set. The AmStatus test shows
// this as moduleStatus="0" appearing only in that form.
std::string write(const ZvaCore::XMLObject &obj, bool all = false)
{
    wxMemoryOutputStream out;
    // A failed write only records a test failure. The partial text is still returned, so the
    // caller's comparison can show what came out.
    EXPECT_EQ(0, obj.ToXML(out, 0, all));
    // The string is sized from GetLength first so that CopyTo can fill it in place.
    std::string text(out.GetLength(), '\0');
    out.CopyTo(&text[0], text.size());
    return text;
}

std::string sample(const char *name)
{
    // Falls back to the working directory when QORB_SOURCE_DIR is unset, so a run from the source
    // root finds the samples without it.
    const char *src = getenv("QORB_SOURCE_DIR");
    std::string path = std::string(src ? src : ".") + "/tests/Modules/qorb_cmdhandler/samples/" + name;
    // Read in binary so the bytes reach the parser unchanged. The round-trip diff then compares
    // against the file exactly as stored.
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    // A missing or unreadable file gives empty text. Flagging it here names the path, rather than
    // leaving only a parse failure later.
    EXPECT_FALSE(ss.str().empty()) << path;
    return ss.str();
}

/* Same elements in the same order, same attributes in the same order with
 * the same values; "" when equal, else where they differ. */
std::string tree_diff(const tinyxml2::XMLElement *a, const tinyxml2::XMLElement *b, const std::string &path)
{
    // The path gains one element name per level, for example /AmGlobalConfig/NebuSetting, so a
    // report says where in the tree the two documents part.
    std::string here = path + "/" + a->Name();
    if (strcmp(a->Name(), b->Name()) != 0)
        return here + " vs " + b->Name();
    // Attributes are paired by position, so the same attributes in another order count as a
    // difference even when every value matches.
    const tinyxml2::XMLAttribute *x = a->FirstAttribute(), *y = b->FirstAttribute();
    for (; x && y; x = x->Next(), y = y->Next()) {
        if (strcmp(x->Name(), y->Name()) != 0 || strcmp(x->Value(), y->Value()) != 0)
            return here + " @" + x->Name() + "=" + x->Value() + " vs @" + y->Name() + "=" + y->Value();
    }
    // After the paired walk, whichever side still has an attribute is the longer one, and that
    // attribute's name is reported.
    if (x || y)
        return here + ": attribute count differs at " + (x ? x->Name() : y->Name());
    // Only element children are compared. Text, comments and whitespace between elements are not,
    // so indentation never causes a difference.
    const tinyxml2::XMLElement *c = a->FirstChildElement(), *d = b->FirstChildElement();
    for (; c && d; c = c->NextSiblingElement(), d = d->NextSiblingElement()) {
        // The walk is depth first and stops at the first difference found below this element.
        std::string diff = tree_diff(c, d, here);
        if (!diff.empty())
            return diff;
    }
    if (c || d)
        return here + ": child count differs at " + (c ? c->Name() : d->Name());
    return "";
}

std::string doc_diff(const std::string &a, const std::string &b)
{
    tinyxml2::XMLDocument da, db;
    // Parse failures come back as text, so the EXPECT_EQ against "" prints them like any other
    // difference.
    if (da.Parse(a.data(), a.size()) != tinyxml2::XML_SUCCESS)
        return "first does not parse";
    if (db.Parse(b.data(), b.size()) != tinyxml2::XML_SUCCESS)
        return "second does not parse";
    return tree_diff(da.RootElement(), db.RootElement(), "");
}

std::vector<std::string> child_names(const std::string &text)
{
    tinyxml2::XMLDocument doc;
    doc.Parse(text.data(), text.size());
    std::vector<std::string> names;
    // Only the root's direct children are listed, in document order; grandchildren are not
    // included.
    for (const tinyxml2::XMLElement *e = doc.RootElement()->FirstChildElement(); e; e = e->NextSiblingElement())
        names.push_back(e->Name());
    return names;
}

// Pairs each sample file with a factory, so one loop gives every document type a fresh instance
// for each of its three passes.
struct SampleCase {
    const char *file;
    std::unique_ptr<ZvaCore::XMLObject> (*make)();
};

template <class T> std::unique_ptr<ZvaCore::XMLObject> make()
{
    // Returns a default-constructed T through the XMLObject base, so the loop can treat every
    // document type the same way.
    return std::unique_ptr<ZvaCore::XMLObject>(new T);
}

TEST(Documents, FullSamplesRoundTrip)
{
    // AmSecurityConfig.xml is read by CAmVmConfig. The file name and the class name differ, but
    // this is the class the sample belongs to.
    const SampleCase cases[] = {
        {"AmGlobalConfig.xml", make<CAmGlobalConfig>},
        {"AmSecurityConfig.xml", make<CAmVmConfig>},
        {"AmStatus.xml", make<CAmStatus>},
        {"ZvvaStatus.xml", make<CZvvaStatus>},
        {"Request.xml", make<CAmRequest>},
    };
    for (const SampleCase &c : cases) {
        SCOPED_TRACE(c.file);
        std::string text = sample(c.file);
        std::unique_ptr<ZvaCore::XMLObject> doc = c.make();
        ASSERT_EQ(0, parse(*doc, text)) << u8(doc->GetParseError());
        std::string out = write(*doc);
        // Equal here means the same elements and attributes in the same order with the same
        // values. Layout may differ from the sample.
        EXPECT_EQ("", doc_diff(text, out)) << out;

        /* What was written reads back to the same text. */
        std::unique_ptr<ZvaCore::XMLObject> again = c.make();
        ASSERT_EQ(0, parse(*again, out)) << u8(again->GetParseError());
        // The second pass compares exact text, so writing what was parsed must be stable byte for
        // byte once the layout is the writer's own.
        EXPECT_EQ(out, write(*again));

        /* A copy writes the same. */
        std::unique_ptr<ZvaCore::XMLObject> copy = c.make();
        // The copy must carry which attributes are present as well as their values, since its
        // written text has to match exactly.
        ASSERT_TRUE(copy->CopyFrom(*doc));
        EXPECT_EQ(out, write(*copy));
    }
}

TEST(Documents, GlobalConfigChildrenInOrderBaseFirst)
{
    CAmGlobalConfig doc;
    ASSERT_EQ(0, parse(doc, sample("AmGlobalConfig.xml")));
    // The expected order is fixed by the class, not by the sample. Checking with all=true as well
    // shows that writing null attributes adds no element and moves none.
    const std::vector<std::string> want = {
        "NebuSetting", "QuarantineSetting", "AntiSpywareSetting", "ScanLimitationSetting",
        "ScanOptionSetting", "KxapiXSetting", "NotificationConfiguration", "RVNFeedbackSetting",
        "ProxyConfigurations", "ScanCacheSettings", "SuspiciousObjects", "VelmorexSetting", "Features",
        "FastTrackSetting", "HyperSensitiveModeSetting", "DynamicIntelligenceModeSetting",
        "BSODLoopPreventionSetting",
    };
    EXPECT_EQ(want, child_names(write(doc)));
    EXPECT_EQ(want, child_names(write(doc, true)));
    // These counts show the sample's lists really were read. The element names above are therefore
    // not just empty placeholders.
    ASSERT_EQ(2u, doc.m_suspiciousObjects.Count());
    ASSERT_EQ(2u, doc.m_blpSetting.m_drivers.Count());
    ASSERT_EQ(2u, doc.m_proxyConfigurations.Count());
}

TEST(Documents, SecurityConfigChildrenInOrder)
{
    CAmVmConfig doc;
    ASSERT_EQ(0, parse(doc, sample("AmSecurityConfig.xml")));
    const std::vector<std::string> want = {
        "Schedules", "AntiMalwareAssignments", "AntiMalwares", "ScanFileLists", "ScanFileExtLists",
        "ScanDirectoryLists", "ScanCachePolicyAssignment", "ScanCachePolicys", "UrvoRuleSetting",
        "HarvelSetting", "BehaviorMonitoringSetting", "FileHashSetting", "VelmorexScanSetting",
        "KernelExclusionHiddenSetting", "SensorDataSetting", "AppControl", "ProtectionLoss",
        "AMCertExclusion", "AmsiExclusion", "ProcessMemoryScanSetting", "UMHSetting",
        "HyperSensitiveModeSetting",
    };
    EXPECT_EQ(want, child_names(write(doc)));
}

TEST(Documents, ListsKeepDocumentOrderAndOmittedListsAreEmpty)
{
    CAmGlobalConfig doc;
    // A document with none of the lists leaves them empty. Settings it omits keep their defaults,
    // such as an autoResetSecond of 1200.
    ASSERT_EQ(0, parse(doc, "<AmGlobalConfig hostName=\"h\"/>"));
    EXPECT_EQ(0u, doc.m_suspiciousObjects.Count());
    EXPECT_EQ(1200, doc.m_blpSetting.m_autoResetSecond);

    // A second parse into the same object. The counts below show that the lists hold only this
    // text's entries.
    ASSERT_EQ(0, parse(doc, "<AmGlobalConfig><SuspiciousObjects>"
                            "<SuspiciousObject id=\"3\" sha1=\"c\" expireTime=\"9000000000\"/>"
                            "<SuspiciousObject id=\"1\" sourceType=\"1\"/>"
                            "</SuspiciousObjects>"
                            "<BSODLoopPreventionSetting enabled=\"true\"><Drivers>"
                            "<Driver name=\"d1\"/><Driver name=\"d2\" threshold=\"5\" enabled=\"1\"/>"
                            "</Drivers></BSODLoopPreventionSetting></AmGlobalConfig>"));
    ASSERT_EQ(2u, doc.m_suspiciousObjects.Count());
    // Children() keeps document order: id 3 comes first although id 1 is lower, so entries are not
    // sorted by id.
    auto *first = dynamic_cast<CAmSuspiciousObject *>(doc.m_suspiciousObjects.Children()[0]);
    auto *second = dynamic_cast<CAmSuspiciousObject *>(doc.m_suspiciousObjects.Children()[1]);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(3, first->m_id);
    // 9000000000 does not fit in 32 bits, so expireTime has to be read as a 64-bit value.
    EXPECT_EQ(9000000000LL, first->m_expireTime);
    EXPECT_EQ(1, second->m_sourceType);

    /* Three "enabled" of three elements are independent. */
    EXPECT_TRUE(doc.m_blpSetting.m_enabled);
    // The setting's enabled="true" must not carry over to another setting's enabled, nor to its
    // drivers' enabled.
    EXPECT_FALSE(doc.m_dynamicIntelligenceModeSetting.m_enabled);
    auto *d1 = dynamic_cast<CAmBlpDriver *>(doc.m_blpSetting.m_drivers.Children()[0]);
    auto *d2 = dynamic_cast<CAmBlpDriver *>(doc.m_blpSetting.m_drivers.Children()[1]);
    ASSERT_TRUE(d1 && d2);
    EXPECT_FALSE(d1->m_enabled);
    // d1 gives only a name, so it gets the defaults of 100 and 1200. d2 shows that enabled="1" is
    // read as true.
    EXPECT_EQ(100, d1->m_threshold);
    EXPECT_EQ(1200, d1->m_autoResetSecond);
    EXPECT_TRUE(d2->m_enabled);
    EXPECT_EQ(5, d2->m_threshold);
}

TEST(Documents, UnknownPartsAreIgnored)
{
    CAmGlobalConfig doc;
    // An unknown attribute on the root, an unknown element and an unknown attribute on a known
    // element must all be accepted without error.
    ASSERT_EQ(0, parse(doc, "<AmGlobalConfig hostName=\"h\" futureFlag=\"x\">"
                            "<FutureSetting a=\"1\"/>"
                            "<NebuSetting pravixEnabled=\"true\" futureServer=\"s\"/>"
                            "</AmGlobalConfig>"))
        << u8(doc.GetParseError());
    EXPECT_EQ("h", u8(doc.m_hostName));
    EXPECT_TRUE(doc.m_nebuSetting.m_pravixEnabled);
    // Unknown parts are dropped rather than kept. Each level is indented by two spaces, and unset
    // settings are left out. The list containers and BSODLoopPreventionSetting with its empty
    // Drivers are written even though the input lacked them.
    EXPECT_EQ("<AmGlobalConfig hostName=\"h\">\n"
              "  <NebuSetting pravixEnabled=\"true\"/>\n"
              "  <ProxyConfigurations/>\n"
              "  <SuspiciousObjects/>\n"
              "  <Features/>\n"
              "  <BSODLoopPreventionSetting>\n"
              "    <Drivers/>\n"
              "  </BSODLoopPreventionSetting>\n"
              "</AmGlobalConfig>\n",
              write(doc));
}

TEST(Documents, RefusedDocumentsLeaveTheDocumentAlone)
{
    struct {
        const char *what;
        const char *text;
        int result;
    } cases[] = {
        {"other document", "<AmSecurityConfig tenantId=\"1\"/>", ZvaCore::XML_PARSE_WRONG_ROOT},
        {"setting as root", "<NebuSetting/>", ZvaCore::XML_PARSE_WRONG_ROOT},
        {"cut", "<AmGlobalConfig hostId=\"1\"><NebuSetting", ZvaCore::XML_PARSE_MALFORMED},
        {"bad root value", "<AmGlobalConfig hostId=\"one\"/>", ZvaCore::XML_PARSE_BAD_VALUE},
        {"bad deep value",
         "<AmGlobalConfig hostId=\"5\"><BSODLoopPreventionSetting><Drivers><Driver threshold=\"x\"/>"
         "</Drivers></BSODLoopPreventionSetting></AmGlobalConfig>",
         ZvaCore::XML_PARSE_BAD_VALUE},
        {"bad int64", "<AmGlobalConfig><FastTrackSetting startTime=\"1e3\"/></AmGlobalConfig>",
         ZvaCore::XML_PARSE_BAD_VALUE},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        CAmGlobalConfig doc;
        // Each case starts from a freshly read sample, so every refusal is checked against a full
        // document.
        ASSERT_EQ(0, parse(doc, sample("AmGlobalConfig.xml")));
        // The snapshot uses all=true, so even attributes left null have to come through the
        // refused parse unchanged.
        std::string before = write(doc, true);
        // Besides the code, a refused parse must leave an error text behind.
        EXPECT_EQ(c.result, parse(doc, c.text));
        EXPECT_FALSE(doc.GetParseError().empty());
        // Even a bad value three levels down, after a valid hostId, must not leave the object
        // partly updated. The whole earlier state has to remain.
        EXPECT_EQ(before, write(doc, true));
        // The sample's two drivers stay, even though the refused text held one driver of its own.
        EXPECT_EQ(2u, doc.m_blpSetting.m_drivers.Count());
    }
}

/* Secrets as the command handler stores them: "$crypto$" and the hex text
 * of the enciphered UTF-8 bytes, read back and deciphered. */
wxString seal(const wxString &plain)
{
    // The UTF-8 bytes are enciphered, not the wxString's internal form, so non-ASCII secrets come
    // back the same.
    std::string bytes = u8(plain);
    wxMemoryOutputStream out;
    // This call and the one in unseal differ in the fourth argument, true here and false there.
    // The round trip relies on the other arguments matching.
    EXPECT_TRUE(ZvaCore::Crypt_SymmKeyOp_and_Cleanse(&bytes[0], bytes.size(), out, true, false, 2));
    std::vector<unsigned char> sealed(out.GetLength());
    out.CopyTo(sealed.data(), sealed.size());
    // The prefix marks a value as sealed; unseal refuses any value that lacks it.
    return "$crypto$" + ZvaCore::toHexString(sealed.data(), sealed.size(), false);
}

bool unseal(const wxString &stored, wxString &plain)
{
    if (!stored.StartsWith("$crypto$"))
        return false;
    // Mid(8) skips exactly the eight characters of "$crypto$".
    wxMemoryBuffer raw = ZvaCore::fromHexString(stored.Mid(8));
    wxMemoryOutputStream out;
    // Failure here is how a changed or shortened stored value shows up. The test below depends on
    // this.
    if (!ZvaCore::Crypt_SymmKeyOp(raw.GetData(), raw.GetDataLen(), out, false, false, 2))
        return false;
    std::string bytes(out.GetLength(), '\0');
    if (!bytes.empty())
        out.CopyTo(&bytes[0], bytes.size());
    // Decoded as UTF-8 to mirror seal, so "k&ä" comes back as the same characters.
    plain = wxString::FromUTF8(bytes.data(), bytes.size());
    return true;
}

TEST(Documents, EncipheredSecretsSurviveTheStoredFile)
{
    CAmGlobalConfig doc;
    // The &amp; entity and the two UTF-8 bytes check that the decoded text, not the escaped form,
    // is what gets sealed.
    ASSERT_EQ(0, parse(doc, "<AmGlobalConfig databaseKey=\"\" jqdServerKey=\"k&amp;\xc3\xa4\">"
                            "<ProxyConfigurations><ProxyConfiguration id=\"1\" password=\"pw\"/>"
                            "</ProxyConfigurations></AmGlobalConfig>"));
    auto *proxy = dynamic_cast<ZvaCore::CProxyConfiguration *>(doc.m_proxyConfigurations.Children()[0]);
    ASSERT_NE(nullptr, proxy);
    // The setters are used rather than assigning the fields, so each attribute is marked present
    // and written.
    doc.SetDatabaseKey(seal(doc.m_databaseKey));
    doc.SetJQDServerKey(seal(doc.m_jqdServerKey));
    proxy->SetPassword(seal(proxy->m_password));
    doc.SetAgentHardenPassword(doc.m_agentHardenPassword);   /* itself: still made present */
    EXPECT_FALSE(doc.IsAttributeNull(&doc.m_agentHardenPassword));

    std::string stored = write(doc);
    // Searching for the plain password followed by its closing quote shows that it reached the
    // stored text only in sealed form.
    EXPECT_EQ(std::string::npos, stored.find("pw\""));
    CAmGlobalConfig back;
    ASSERT_EQ(0, parse(back, stored));
    wxString plain;
    ASSERT_TRUE(unseal(back.m_databaseKey, plain));
    EXPECT_EQ("", u8(plain));
    ASSERT_TRUE(unseal(back.m_jqdServerKey, plain));
    // The deciphered value holds a literal & where the source had &amp;.
    EXPECT_EQ("k&\xc3\xa4", u8(plain));
    auto *bp = dynamic_cast<ZvaCore::CProxyConfiguration *>(back.m_proxyConfigurations.Children()[0]);
    ASSERT_TRUE(unseal(bp->m_password, plain));
    EXPECT_EQ("pw", u8(plain));

    /* A stored secret with one digit changed does not decipher. */
    wxString tampered = back.m_jqdServerKey;
    // Index 20 lies in the hex part after the eight-character prefix. Swapping 0 and 1 always
    // changes that digit.
    tampered[20] = tampered[20] == '0' ? '1' : '0';
    EXPECT_FALSE(unseal(tampered, plain));
    // Dropping the last two hex digits removes one enciphered byte, and that must fail too.
    EXPECT_FALSE(unseal(back.m_jqdServerKey.Left(back.m_jqdServerKey.length() - 2), plain));
}

TEST(Documents, StoredFileGivesTheDaemonItsThreadPoolMode)
{
    CAmGlobalConfig doc;
    doc.m_threadPoolMode = 2;
    // Setting the field alone is not enough: only attributes marked non-null are written.
    doc.SetAttributeNull(&doc.m_threadPoolMode, false);
    std::string text = write(doc);
    tinyxml2::XMLDocument xml;
    ASSERT_EQ(tinyxml2::XML_SUCCESS, xml.Parse(text.data(), text.size()));
    EXPECT_STREQ("AmGlobalConfig", xml.RootElement()->Name());
    // The fallback of -1 tells a missing attribute apart from a written value.
    EXPECT_EQ(2, xml.RootElement()->IntAttribute("threadPoolMode", -1));
}

TEST(Documents, SkipOnDemandFileSystemSetter)
{
    struct {
        const char *text;
        const char *stored;
    } cases[] = {
        {"nfs:cifs", "nfs:cifs"},
        {":", ":"},
        {"\xc3\xa4xt4", "\xc3\xa4xt4"},
        {"bad\xff", ""},
        {"\xc0\x80", ""},
        {nullptr, ""},
    };
    for (const auto &c : cases) {
        CAmScanOptionSetting s;
        s.SetSkipODSFileSystemType(c.text);
        EXPECT_EQ(c.stored, u8(s.m_skipFileSystemTypeListForOnDemandScan));
        // Even refused input leaves the attribute present, holding the empty value.
        EXPECT_FALSE(s.IsAttributeNull(&s.m_skipFileSystemTypeListForOnDemandScan));
    }

    /* Present but empty in the text is told apart from absent. */
    CAmGlobalConfig doc;
    ASSERT_EQ(0, parse(doc, "<AmGlobalConfig><ScanOptionSetting skipFileSystemTypeListForOnDemandScan=\"\"/>"
                            "</AmGlobalConfig>"));
    CAmScanOptionSetting &opt = doc.m_scanOptionSetting;
    // AttributeWasParsed records presence in the parsed text, so an empty value is told apart from
    // a missing attribute.
    EXPECT_TRUE(opt.AttributeWasParsed(&opt.m_skipFileSystemTypeListForOnDemandScan));
    EXPECT_FALSE(opt.AttributeWasParsed(&opt.m_skipFileSystemTypeListForRTScan));
    // Attributes absent from the text keep their defaults, which here is true.
    EXPECT_TRUE(opt.m_enableDeleteActionBackup);
}

TEST(Documents, ScanDirectoryListItemsWrittenOnce)
{
    CAmVmConfig doc;
    ASSERT_EQ(0, parse(doc, "<AmSecurityConfig><ScanDirectoryLists>"
                            "<ScanDirectoryList id=\"4\" name=\"dirs\" items=\"/a;/b\"/>"
                            "</ScanDirectoryLists></AmSecurityConfig>"));
    ASSERT_EQ(1u, doc.m_scanDirectoryLists.Count());
    auto *list = dynamic_cast<CAmScanDirectoryList *>(doc.m_scanDirectoryLists.Children()[0]);
    ASSERT_NE(nullptr, list);
    // Reading through the base pointer shows the value also landed in CIdNameItemsObject's own
    // m_items.
    ZvaCore::CIdNameItemsObject *base = list;
    EXPECT_EQ("/a;/b", u8(base->m_items));
    EXPECT_EQ("/a;/b", u8(list->m_dirItems));

    // Both write modes are checked, because writing null attributes could add a second items
    // attribute.
    for (bool all : {false, true}) {
        std::string text = write(doc, all);
        // The leading space keeps a longer attribute name that ends in items from counting as a
        // match.
        size_t first = text.find(" items=");
        ASSERT_NE(std::string::npos, first);
        EXPECT_EQ(std::string::npos, text.find(" items=", first + 1)) << text;
        tinyxml2::XMLDocument xml;
        EXPECT_EQ(tinyxml2::XML_SUCCESS, xml.Parse(text.data(), text.size()));
    }
}

TEST(Documents, AmStatusAsTheStatusCommandFillsIt)
{
    CAmStatus st;
    st.m_isScanning = true;
    st.m_scanStatus = 2;
    st.m_scanType = 1;
    st.m_imScanStatus = 3;
    st.m_imScanType = 1;
    st.m_rcScanStatus = 4;
    st.m_sapAdapterOutOfDate = false;
    st.m_driverOfflineReason = 7;
    st.m_driverFallback = true;
    // Every field set above is marked present. Unmarked attributes are left out of a plain write.
    for (const void *m : {(const void *)&st.m_isScanning, (const void *)&st.m_scanStatus,
                          (const void *)&st.m_scanType, (const void *)&st.m_imScanStatus,
                          (const void *)&st.m_imScanType, (const void *)&st.m_rcScanStatus,
                          (const void *)&st.m_sapAdapterOutOfDate, (const void *)&st.m_driverOfflineReason,
                          (const void *)&st.m_driverFallback})
        ASSERT_TRUE(st.SetAttributeNull(m, false));
    // Attributes come out in the class's own order, not in the order the fields were set.
    EXPECT_EQ("<AmStatus isScanning=\"true\" scanStatus=\"2\" scanType=\"1\" imScanStatus=\"3\" "
              "imScanType=\"1\" rcScanStatus=\"4\" sapAdapterOutOfDate=\"false\" driverOfflineReason=\"7\" "
              "driverFallback=\"true\"/>\n",
              write(st));
    // With all=true, the never-set moduleStatus appears as 0 between scanType and imScanStatus.
    EXPECT_EQ(0u, write(st, true).find("<AmStatus isScanning=\"true\" scanStatus=\"2\" scanType=\"1\" "
                                       "moduleStatus=\"0\" imScanStatus=\"3\""));

    CZvvaStatus ready;
    ready.m_zvamModulesReady = false;
    ready.SetAttributeNull(&ready.m_zvamModulesReady, false);
    // false is written only because the attribute was marked present.
    EXPECT_EQ("<ZvvaStatus zvamModulesReady=\"false\"/>\n", write(ready));
}

TEST(Documents, RequestDefaultsAndTheShellScanFlag)
{
    CAmRequest rq;
    EXPECT_TRUE(rq.m_cmd.empty());
    EXPECT_TRUE(rq.m_targets.m_pathlist.empty());
    EXPECT_FALSE(rq.m_targets.m_include_system_scan);
    EXPECT_FALSE(rq.m_processMemoryScan.m_scanAll);
    EXPECT_FALSE(rq.m_targets.m_is_shell_scan);
    // is_shell_scan starts null, which is why the empty request writes as a bare <Request/>.
    EXPECT_TRUE(rq.m_targets.IsAttributeNull(&rq.m_targets.m_is_shell_scan));
    EXPECT_EQ("<Request/>\n", write(rq));

    ASSERT_EQ(0, parse(rq, "<Request cmd=\"scan\"><Targets pathlist=\"/srv\" is_shell_scan=\"true\"/>"
                           "<ProcessMemoryScan scanAll=\"true\"/></Request>"));
    EXPECT_TRUE(rq.m_targets.m_is_shell_scan);
    EXPECT_TRUE(rq.m_processMemoryScan.m_scanAll);
    // Once read from text, the flag is present and is written back.
    EXPECT_NE(std::string::npos, write(rq).find("is_shell_scan=\"true\""));
}

TEST(Documents, NormalisedCopyLeavesOutNulledAttributes)
{
    CAmVmConfig doc;
    ASSERT_EQ(0, parse(doc, sample("AmSecurityConfig.xml")));
    auto *cfg = dynamic_cast<CAmConfig *>(doc.m_configs.Children()[0]);
    ASSERT_NE(nullptr, cfg);
    CAmConfig copy;
    ASSERT_TRUE(copy.CopyFrom(*cfg));
    // Nulling attributes on the copy removes them from toString(false), while cpuLimit, left
    // alone, is still written.
    copy.SetAttributeNull(&copy.m_id, true);
    copy.SetAttributeNull(&copy.m_name, true);
    copy.SetAttributeNull(&copy.m_cpuUsage, true);
    std::string text = u8(copy.toString(false));
    EXPECT_EQ(std::string::npos, text.find(" id="));
    EXPECT_EQ(std::string::npos, text.find(" name="));
    EXPECT_EQ(std::string::npos, text.find(" cpuUsage="));
    EXPECT_NE(std::string::npos, text.find(" cpuLimit="));
    // The original still writes its id, so the copy's nulling did not reach the source object.
    EXPECT_NE(std::string::npos, u8(cfg->toString(false)).find(" id="));
}

} // namespace
