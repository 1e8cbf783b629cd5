/* "engines.xml": versions of the scanning libraries. */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "PellamUtil.h"
#include "file_io.h"
#include "scanctrl_c_iface.h"
#include "temp_dir.h"
#include "working_dir.h"

namespace fs = std::filesystem;

class EnginesXml : public ::testing::Test {
protected:
    qorbtest::TempDir box{"engines_test"};
    // Members are built in declaration order, so the temp dir exists before the working directory
    // moves into it. That is why "engines.xml" names a file inside it.
    qorbtest::WorkingDir here{box.Path()};
    // The prevalence version is reset to a fixed value so later tests do not see "7.1" or null.
    void TearDown() override { PellamUtil::GetInstance().SetVersion("1.3.1012"); }
    void write(const std::string &text) { ASSERT_TRUE(qorbtest::WriteFile("engines.xml", text)); }
    std::string read() { return qorbtest::ReadFile("engines.xml"); }
};

TEST_F(EnginesXml, KnownLibrariesGetTheirVersions)
{
    PellamUtil::GetInstance().SetVersion("7.1");
    SetScanEngineVersion("2.050.1040");
    SetScanEngineVersion(NULL);
    // Three cases: liburvo.so has no version and gains one, other.so is not a known library and
    // keeps "1", and libxqufe.so has its "0.1" replaced while its element text stays as it was.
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
    // The element name does not matter, only soname. "0" is replaced with the "7.1" learnt before.
    write("<Engines><E soname=\"libxqufe.so\" version=\"0\"/></Engines>");
    WriteEngineVersions();
    EXPECT_NE(read().find("version=\"7.1\""), std::string::npos);
}

TEST_F(EnginesXml, BadDocumentsAreLeftUntouched)
{
    SetScanEngineVersion("2.050.1040");
    // A lowercase root, an unclosed root and an empty file must each stay byte for byte unchanged.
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
    // With no file present, none is created.
    fs::remove("engines.xml");
    WriteEngineVersions();
    EXPECT_FALSE(fs::exists("engines.xml"));
}
