/*
 * Tests FeatureMgr, which loads an encrypted feature-set map for one platform into a module list
 * keyed by ID and a feature-to-IDs map, then answers which module IDs a set of active features
 * brings in. The FeatureMap fixture encrypts each XML text with ContentMgr, calls Init and then
 * LoadFeatureSetMappingFile, and reads results through the list, ID and feature queries. Other
 * cases cover maps that must be refused with nothing left loaded, files another user could write,
 * hook switches added to arguments, an argument file that extends module arguments, the text-to-ID
 * conversion and the debug dumps. LogCapture checks the exact log lines each path writes.
 */
#include <gtest/gtest.h>

#include <functional>

#include <openssl/evp.h>

#include <string>
#include <vector>

#include "file_io.h"
#include "qorb_content_mgr.h"
#include "qorb_feature_mgr.h"
#include "qorb_log.h"
#include "qorb_log_capture.h"
#include "qorb_prefix.h"
#include "temp_dir.h"

using qorbtest::LogCapture;
using qorbtest::ReadFile;
using qorbtest::TempDir;
using qorbtest::WriteFile;

namespace {

// Every module name in a map is expected back joined onto this library folder, so a name must be a
// bare file name.
const std::string kLib = QORBPrefix::GetInstance()->GetLibDir();

// Two platform-1 products merge into one view, while the platform-2 product and the product
// without a platform are skipped on platform 1. IDs are read as hex with or without "0x", so
// 119000 and 0x119000 are the same module, and the later args="ignored=1" must lose.
const char kMap[] = R"(<?xml version="1.0"?>
<featureset>
  <product platform="2">
    <feature name="CORE"><module name="libother.so" id="0x999000" args="x=1"/></feature>
  </product>
  <product platform="1">
    <feature name="CORE">
      <module name="libqorb_evt.so" id="119000" args="a=1"/>
      <module name="libqorb_cmd.so" id="0x47D000"/>
    </feature>
    <feature name="AM">
      <module name="libqorb_scanctrl.so" id="232000" args="mode=full,x=2"/>
      <module name="libqorb_evt_again.so" id="0x119000" args="ignored=1"/>
    </feature>
  </product>
  <product platform="1">
    <feature name="TEST"><module name="libqorb_test.so" id="0x10"/></feature>
    <feature name="AM"><module name="libqorb_extra.so" id="0x300"/></feature>
  </product>
  <product><feature name="NOPLATFORM"><module name="libnone.so" id="0x1"/></feature></product>
</featureset>
)";

class FeatureMap : public ::testing::Test {
protected:
    /* The map is always made through the content cipher, as shipped. */
    std::string WriteMap(const std::string &xml)
    {
        // The cipher adds no tag or padding, so the encrypted file has exactly the XML's length,
        // and the decrypt log's xmlBufferLen can be predicted from it.
        WriteFile(m_dir.Path("plain.xml"), xml);
        std::string map = m_dir.Path("feature_set_mapping.cfg");
        EXPECT_TRUE(ContentMgr::GetInstance()->EncryptFile(m_dir.Path("plain.xml").c_str(), map.c_str()));
        EXPECT_EQ(xml.size(), ReadFile(map).size());
        return map;
    }
    // Init is called before every load because it sets the platform that selects product blocks
    // and whether hook switches are added.
    bool Load(const std::string &xml, int platform = 1, bool hooks = false)
    {
        m_mgr.Init(platform, hooks);
        return m_mgr.LoadFeatureSetMappingFile(WriteMap(xml).c_str());
    }
    std::vector<QORBModuleInfo_t> Modules()
    {
        std::vector<QORBModuleInfo_t> list;
        EXPECT_TRUE(m_mgr.GetModuleInfoList(list));
        return list;
    }
    // Features go in by value, so whatever the manager writes back into the list is dropped here.
    std::vector<uint32_t> Active(std::vector<std::string> features = {})
    {
        std::vector<uint32_t> ids;
        EXPECT_TRUE(m_mgr.GetModuleIDByActiveFeatures(features, ids));
        return ids;
    }
    std::string Args(uint32_t id)
    {
        QORBModuleInfo_t info;
        // On an unknown ID the expectation fails and prints the ID in hex.
        EXPECT_TRUE(m_mgr.GetModuleInfoByModuleID(id, info)) << std::hex << id;
        return info.args;
    }

    TempDir m_dir;
    FeatureMgr m_mgr;
};

TEST_F(FeatureMap, LoadsModulesAndFeaturesOfTheRunningPlatform)
{
    LogCapture cap;
    ASSERT_TRUE(Load(kMap));
    // sizeof counts the literal's terminating NUL, hence the minus one.
    EXPECT_TRUE(cap.Has("[zv_am/6] | Decrypt file " + m_dir.Path("feature_set_mapping.cfg") +
                        " successfully, xmlBufferLen=" + std::to_string(sizeof(kMap) - 1)));

    std::vector<QORBModuleInfo_t> list = Modules();
    // Five modules: the duplicate 0x119000 counts once, and the platform-2 and no-platform modules
    // are absent. The list comes back sorted by ascending ID, which the table below follows.
    ASSERT_EQ(5u, list.size());
    const struct {
        uint32_t id;
        const char *file, *args;
    } want[] = {
        {0x10, "libqorb_test.so", ""},
        {0x300, "libqorb_extra.so", ""},
        {0x119000, "libqorb_evt.so", "a=1"},   /* the first definition of an ID wins */
        {0x232000, "libqorb_scanctrl.so", "mode=full,x=2"},
        {0x47D000, "libqorb_cmd.so", ""},
    };
    for (size_t i = 0; i < list.size(); i++) {
        EXPECT_EQ(want[i].id, list[i].id);
        EXPECT_EQ(kLib + want[i].file, list[i].name);
        EXPECT_EQ(want[i].args, list[i].args);
    }

    std::vector<std::string> none;
    std::vector<uint32_t> ids;
    // An empty feature list is filled with CORE and TEST, the features that are always active, and
    // their IDs are returned sorted and without repeats.
    m_mgr.GetModuleIDByActiveFeatures(none, ids);
    EXPECT_EQ((std::vector<std::string>{"CORE", "TEST"}), none);
    EXPECT_EQ((std::vector<uint32_t>{0x10, 0x119000, 0x47D000}), ids);
    /* AM of both blocks, 0x119000 listed twice but returned once */
    EXPECT_EQ((std::vector<uint32_t>{0x10, 0x300, 0x119000, 0x232000, 0x47D000}), Active({"AM"}));
    // An unknown feature adds nothing beyond the always-active ones.
    EXPECT_EQ((std::vector<uint32_t>{0x10, 0x119000, 0x47D000}), Active({"UNKNOWN"}));

    QORBModuleInfo_t info;
    // 0x999000 exists only under platform 2, so it is never loaded on platform 1.
    EXPECT_FALSE(m_mgr.GetModuleInfoByModuleID(0x999000, info));
}

TEST_F(FeatureMap, OtherPlatformOnlyYieldsNoFeatures)
{
    LogCapture cap;
    // No product matches platform 3, so the load fails and both queries stay empty.
    EXPECT_FALSE(Load(kMap, 3));
    EXPECT_TRUE(cap.Has("[zv_am/2] | No features found from the XML content"));
    EXPECT_TRUE(Modules().empty());
    EXPECT_TRUE(Active().empty());
}

TEST_F(FeatureMap, PlatformZeroTakesBlocksWithoutAttribute)
{
    // Platform 0 picks only the product with no platform attribute. It has neither CORE nor TEST,
    // so nothing is active by default.
    ASSERT_TRUE(Load(kMap, 0));
    ASSERT_EQ(1u, Modules().size());
    EXPECT_EQ(kLib + "libnone.so", Modules()[0].name);
    EXPECT_TRUE(Active().empty());   /* neither CORE nor TEST on platform 0 */
}

/* Whatever is wrong with the map, the load fails with its message and no
 * module is left behind, also when good features came before the fault. */
TEST_F(FeatureMap, BadMapsFailWithoutModuleList)
{
    // A complete CORE feature left open, so each case appends one faulty feature and closes the
    // tags; this shows that a fault after good features still empties everything.
    const std::string good = R"(<m><p platform="1"><feature name="CORE"><module name="a.so" id="1"/></feature>)";
    struct Case {
        const char *what;
        std::string xml;
        const char *message;
    } cases[] = {
        {"malformed XML", "<m><p platform=\"1\"><feature name=\"CORE\">", "[zv_am/3] | Parse XML buffer failed: rc="},
        {"empty", "", "[zv_am/3] | Parse XML buffer failed: rc="},
        {"no root element", "<?xml version=\"1.0\"?>\n", "[zv_am/3] | Parse XML buffer failed: rc="},
        {"feature without name", good + "<feature><module name=\"b.so\" id=\"2\"/></feature></p></m>",
         "[zv_am/2] | product platform 1, can not find feature name"},
        {"module without id", good + "<feature name=\"AM\"><module name=\"b.so\"/></feature></p></m>",
         "[zv_am/2] | Invalid feature attributes"},
        {"module without name", good + "<feature name=\"AM\"><module id=\"2\"/></feature></p></m>",
         "[zv_am/2] | Invalid feature attributes"},
        /* A name, never a path out of the library folder. */
        {"module path", good + "<feature name=\"AM\"><module name=\"../../../../tmp/x/evil.so\" id=\"2\"/></feature></p></m>",
         "[zv_am/2] | Module name \"../../../../tmp/x/evil.so\" of the feature map is not a file name"},
        {"module name ..", good + "<feature name=\"AM\"><module name=\"..\" id=\"2\"/></feature></p></m>",
         "[zv_am/2] | Module name \"..\" of the feature map is not a file name"},
        {"absolute module", good + "<feature name=\"AM\"><module name=\"/tmp/evil.so\" id=\"2\"/></feature></p></m>",
         "[zv_am/2] | Module name \"/tmp/evil.so\" of the feature map is not a file name"},
        {"empty module name", good + "<feature name=\"AM\"><module name=\"\" id=\"2\"/></feature></p></m>",
         "[zv_am/2] | Module name \"\" of the feature map is not a file name"},
    };
    for (const Case &c : cases) {
        LogCapture cap;
        // A fresh manager per case, so no modules from an earlier case can pass for the result.
        FeatureMgr mgr;
        mgr.Init(1, false);
        EXPECT_FALSE(mgr.LoadFeatureSetMappingFile(WriteMap(c.xml).c_str())) << c.what;
        EXPECT_TRUE(cap.Has(c.message)) << c.what;
        std::vector<QORBModuleInfo_t> list;
        mgr.GetModuleInfoList(list);
        EXPECT_TRUE(list.empty()) << c.what;
        std::vector<std::string> features;
        std::vector<uint32_t> ids;
        mgr.GetModuleIDByActiveFeatures(features, ids);
        EXPECT_TRUE(ids.empty()) << c.what;
    }
}

/* The map names the libraries a root daemon loads: one another user
 * could have written, or that lies in such a user's folder, is not read. */
TEST_F(FeatureMap, AMapAnotherUserCouldWriteIsRefused)
{
    // chown to another user needs root.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give files to another user";
    const std::string xml = R"(<m><p platform="1"><feature name="CORE"><module name="a.so" id="1"/></feature></p></m>)";
    std::string map = WriteMap(xml);
    const struct {
        const char *what;
        std::function<void()> make;
    } cases[] = {
        {"open to all", [&] { ASSERT_EQ(0, chmod(map.c_str(), 0666)); }},
        {"another owner", [&] { ASSERT_EQ(0, chown(map.c_str(), 65534, 65534)); }},
        {"another user's folder", [&] { ASSERT_EQ(0, chown(m_dir.Path("").c_str(), 65534, 65534)); }},
    };
    for (const auto &c : cases) {
        // Each case starts from a freshly written map in a root-owned folder, since the case
        // before may have opened the file to all, given it away, or given away the folder.
        map = WriteMap(xml);
        ASSERT_EQ(0, chown(m_dir.Path("").c_str(), 0, 0));
        c.make();
        LogCapture cap;
        FeatureMgr mgr;
        mgr.Init(1, false);
        EXPECT_FALSE(mgr.LoadFeatureSetMappingFile(map.c_str())) << c.what;
        EXPECT_TRUE(cap.Has("Feature map " + map + " refused: ")) << c.what;
    }
    // Leaves the folder root's again after the last case gave it away.
    ASSERT_EQ(0, chown(m_dir.Path("").c_str(), 0, 0));
}

// Encrypts with AES-256-GCM under a key and IV each filled with one byte. No final step and no tag
// are written, so the output has the plain text's length, like a shipped map made with some other
// key.
std::string EncryptWithKey(const std::string &plain, unsigned char fill)
{
    unsigned char key[32], iv[16];
    memset(key, fill, sizeof(key));
    memset(iv, fill, sizeof(iv));
    std::string out(plain.size(), '\0');
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    int len = 0;
    EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key, iv);
    EVP_EncryptUpdate(ctx, (unsigned char *)&out[0], &len, (const unsigned char *)plain.data(), (int)plain.size());
    EVP_CIPHER_CTX_free(ctx);
    return out;
}

/* The cipher has no tag: these are found out by the XML parser. */
TEST_F(FeatureMap, ForeignPlainTruncatedOrDamagedMapsFail)
{
    std::string map = WriteMap(kMap);
    std::string cipher = ReadFile(map);
    std::string damaged = cipher;
    // Flipping one cipher byte flips the same byte of the decrypted text in this counter-based
    // mode. close + 1 is the '/' of "</featureset>", so only the XML parser can notice the damage.
    size_t close = std::string(kMap).rfind("</featureset>");
    damaged[close + 1] ^= 0x5a;   /* the closing tag no longer closes */

    struct Case {
        const char *what;
        std::string bytes;
        const char *message;
    } cases[] = {
        {"plain XML", kMap, "[zv_am/3] | Parse XML buffer failed: rc="},
        {"foreign key", EncryptWithKey(kMap, 0x11), "[zv_am/3] | Parse XML buffer failed: rc="},
        {"truncated", cipher.substr(0, cipher.size() / 2), "[zv_am/3] | Parse XML buffer failed: rc="},
        {"damaged", damaged, "[zv_am/3] | Parse XML buffer failed: rc="},
        {"missing", "", "[zv_am/3] | Decrypt file "},
    };
    for (const Case &c : cases) {
        LogCapture cap;
        FeatureMgr mgr;
        mgr.Init(1, false);
        // Only "missing" starts with 'm', and it gets no file, so that case fails at decrypt
        // instead of at parsing.
        std::string path = m_dir.Path(std::string("map-") + c.what);
        if (*c.what != 'm')
            WriteFile(path, c.bytes);
        EXPECT_FALSE(mgr.LoadFeatureSetMappingFile(path.c_str())) << c.what;
        EXPECT_TRUE(cap.Has(c.message)) << c.what;
        std::vector<QORBModuleInfo_t> list;
        mgr.GetModuleInfoList(list);
        EXPECT_TRUE(list.empty()) << c.what;
    }
}

TEST_F(FeatureMap, HookSwitchesOnPlatformOneWithHookSupport)
{
    // %d takes the platform through snprintf, and the eight spare bytes in buf cover its digits.
    const char xml[] = R"(<m><p platform="%d"><feature name="CORE">
        <module name="libqorb_zva_rtscan.so" id="1" args="a=1"/>
        <module name="libqorb_bmadapter.so" id="2"/>
        <module name="libqorb_nhadapter.so" id="3"/>
      </feature></p></m>)";
    const struct {
        int platform;
        bool hooks;
        const char *rt, *bm, *nh;
    } cases[] = {
        {1, true, "a=1,rtscan_hook_enable=0", "bm_hook_enable=1", "nh_hook_enable=-1"},
        {1, false, "a=1", "", ""},
        {2, true, "a=1", "", ""},
    };
    for (const auto &c : cases) {
        FeatureMgr mgr;
        mgr.Init(c.platform, c.hooks);
        char buf[sizeof(xml) + 8];
        snprintf(buf, sizeof(buf), xml, c.platform);
        ASSERT_TRUE(mgr.LoadFeatureSetMappingFile(WriteMap(buf).c_str()));
        QORBModuleInfo_t rt, bm, nh;
        ASSERT_TRUE(mgr.GetModuleInfoByModuleID(1, rt) && mgr.GetModuleInfoByModuleID(2, bm) &&
                    mgr.GetModuleInfoByModuleID(3, nh));
        EXPECT_EQ(c.rt, rt.args);
        EXPECT_EQ(c.bm, bm.args);
        EXPECT_EQ(c.nh, nh.args);
    }
}

TEST_F(FeatureMap, ArgumentFileAddsToModulesByPath)
{
    ASSERT_TRUE(Load(kMap));
    std::string args = m_dir.Path("qorb.ini");
    // Each line is a full library path, then '=', then args, split at the first '=', so "k=v,w=1"
    // survives whole. Args are joined to a module's existing args with a comma, or replace them
    // when those are empty. A trailing CR is kept, and a 100000-byte value is not cut.
    WriteFile(args, "main=-v 5\n"                                   /* names no module */
                    "\n"                                            /* empty line */
                    "no equals sign\n" +
                    kLib + "libqorb_cmd.so=\n" +                    /* nothing after '=' */
                    kLib + "libqorb_cmd.so=k=v,w=1\n" +             /* to an empty string */
                    kLib + "libqorb_evt.so=b=2\n" +                 /* joined with a comma */
                    kLib + "libqorb_test.so=t=1\r\n" +              /* CR stays */
                    kLib + "libqorb_scanctrl.so=" + std::string(100000, 'z'));
    LogCapture cap;
    EXPECT_TRUE(m_mgr.ParseArgumentFile(args.c_str()));
    // Three lines fail to parse, among them the empty line and the line without '='.
    EXPECT_EQ(3, cap.Count("[zv_am/4] | Parse argument line failed: \""));
    EXPECT_TRUE(cap.Has("Parse argument line failed: \"no equals sign\""));
    EXPECT_TRUE(cap.Has("Parse argument line failed: \"\" |"));
    EXPECT_TRUE(cap.Has("[zv_am/7] | pluginName=" + kLib + "libqorb_evt.so, pluginArgs=b=2"));
    EXPECT_EQ("k=v,w=1", Args(0x47D000));
    EXPECT_EQ("a=1,b=2", Args(0x119000));
    EXPECT_EQ("t=1\r", Args(0x10));
    EXPECT_EQ("mode=full,x=2," + std::string(100000, 'z'), Args(0x232000));

    // A missing argument file still counts as success.
    EXPECT_TRUE(m_mgr.ParseArgumentFile(m_dir.Path("missing.ini").c_str()));
    // Ten bytes including a NUL, with names that match no module: parsing succeeds and no module
    // is added, so the count stays five.
    WriteFile(args, std::string("\0\xff=\xfe\n=\n==\n", 10));
    EXPECT_TRUE(m_mgr.ParseArgumentFile(args.c_str()));
    EXPECT_EQ(5u, Modules().size());
}

TEST(FeatureMgr, CovertModuleID)
{
    FeatureMgr mgr;
    const struct {
        const char *text;
        uint32_t id;
        bool complains;
    } cases[] = {
        {"47D000", 0x47D000, false}, {"0x47D000", 0x47D000, false}, {"0X10", 0x10, false},
        {"ffffffff", 0xffffffffu, false}, {"123456789", 0x23456789, false},
        {"12zz", 0x12, true}, {"zz", 0, true}, {"", 0, false},
    };
    for (const auto &c : cases) {
        LogCapture cap;
        EXPECT_EQ(c.id, mgr.CovertModuleID(c.text)) << c.text;
        EXPECT_EQ(c.complains, cap.Has(std::string("[zv_am/3] | Covert plugin ID failed: moduleIDString=") + c.text))
            << c.text;
        EXPECT_TRUE(cap.Has(std::string("[zv_am/7] | Covert module ID from ") + c.text + " to " +
                            std::to_string(c.id)));
    }
}

TEST_F(FeatureMap, DumpAndClearLogAtDebugLevel)
{
    ASSERT_TRUE(Load(kMap));
    LogCapture cap;
    m_mgr.Dump();
    // Three features on platform 1: CORE, AM and TEST. 0x119000 shows twice because the feature
    // map keeps it under both CORE and AM, while the module map holds it once.
    EXPECT_TRUE(cap.Has("[zv_am/7] | >>> DumpFeatureSetMap(), m_featureSetMap.size()=3"));
    EXPECT_TRUE(cap.Has("[zv_am/7] |   Feature AM contains modules:"));
    EXPECT_EQ(2, cap.Count("Module ID: 0x00119000"));
    EXPECT_TRUE(cap.Has("[zv_am/7] | >>> DumpModuleInfoMap(), m_ModuleInfoMap.size()=5"));
    EXPECT_TRUE(cap.Has("[zv_am/7] |   Module ID=0x00232000, Name=" + kLib +
                        "libqorb_scanctrl.so, Args=mode=full,x=2"));
    // One closing line for each of the two dumps.
    EXPECT_EQ(2, cap.Count("<<< "));

    cap.Clear();
    // Clearing logs the size first, then each erased key, with module keys in lowercase hex.
    // Afterwards even the always-active features yield nothing, since the feature map is empty.
    m_mgr.ClearModuleInfoMap();
    m_mgr.ClearFeatureSetMap();
    EXPECT_TRUE(cap.Has("m_moduleInfoMap.size()=5"));
    EXPECT_TRUE(cap.Has("Erasing module info key=0x0047d000"));
    EXPECT_TRUE(cap.Has("Erasing feature TEST"));
    EXPECT_TRUE(Modules().empty());
    EXPECT_TRUE(Active().empty());
}

} // namespace
