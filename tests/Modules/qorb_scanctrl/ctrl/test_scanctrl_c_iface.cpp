/* "engines.xml": versions of the scanning libraries. */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "PellamUtil.h"
#include "scanctrl_c_iface.h"

namespace fs = std::filesystem;

class EnginesXml : public ::testing::Test {
protected:
    fs::path dir, old;
    void SetUp() override
    {
        char tmpl[] = "/tmp/engines_test.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        old = fs::current_path();
        fs::current_path(dir);
    }
    void TearDown() override
    {
        fs::current_path(old);
        fs::remove_all(dir);
        PellamUtil::GetInstance().SetVersion("1.3.1012");
    }
    void write(const std::string &text) { std::ofstream("engines.xml") << text; }
    std::string read()
    {
        std::ifstream in("engines.xml");
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
};

TEST_F(EnginesXml, KnownLibrariesGetTheirVersions)
{
    PellamUtil::GetInstance().SetVersion("7.1");
    SetScanEngineVersion("2.050.1040");
    SetScanEngineVersion(NULL);
    write("<Engines>\n  <Engine soname=\"liburvo.so\" name=\"scan\"/>\n"
          "  <Engine soname=\"other.so\" version=\"1\"/>\n"
          "  <Engine name=\"x\" soname=\"libxqufe.so\" version=\"0.1\">text &amp; more</Engine>\n</Engines>\n");
    WriteEngineVersions();
    std::string x = read();
    EXPECT_NE(x.find("soname=\"liburvo.so\" name=\"scan\" version=\"2.050.1040\""), std::string::npos) << x;
    EXPECT_NE(x.find("soname=\"other.so\" version=\"1\""), std::string::npos) << x;
    EXPECT_NE(x.find("soname=\"libxqufe.so\" version=\"7.1\">text &amp; more"), std::string::npos) << x;

    /* Without a prevalence version the map keeps the one learnt before. */
    PellamUtil::GetInstance().SetVersion(NULL);
    write("<Engines><E soname=\"libxqufe.so\" version=\"0\"/></Engines>");
    WriteEngineVersions();
    EXPECT_NE(read().find("version=\"7.1\""), std::string::npos);
}

TEST_F(EnginesXml, BadDocumentsAreLeftUntouched)
{
    SetScanEngineVersion("2.050.1040");
    const char *docs[] = {
        "<engines><E soname=\"liburvo.so\"/></engines>",
        "<Engines><E soname=\"liburvo.so\"/>",
        "",
    };
    for (const char *doc : docs) {
        write(doc);
        WriteEngineVersions();
        EXPECT_EQ(read(), doc);
    }
    fs::remove("engines.xml");
    WriteEngineVersions();
    EXPECT_FALSE(fs::exists("engines.xml"));
}
