// qorb-scanbench with the active-content step (flag 0x4) and the
// re-classification (flag 0x80): an HTML file with script, a PDF with a
// script action and a script file are reported as active content, clean
// HTML is not; without flag 0x4 nothing is.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "build_paths.h"
#include "program_runner.h"
#include "temp_dir.h"
#include "text_match.h"

namespace {

class ScanbenchActiveContent : public ::testing::Test {
protected:
    qorbtest::TempDir root{"scanbench_active"};
    std::string bench = qorbtest::BuildDir() + "/bin/qorb-scanbench";

    void SetUp() override
    {
        root.Write("am/mox$gar.001", "URVO-PATTERN 1\nsig Fill.A hex=4241444259544553\n");
        root.Write("corpus/evil.html", "<html><body><script>alert(1)</script></body></html>\n");
        root.Write("corpus/clean.html", "<html><body><p>hello</p></body></html>\n");
        root.Write("corpus/doc.pdf", "%PDF-1.4\n1 0 obj << /S /JavaScript /JS (app.alert(1)) >> endobj\n%%EOF\n");
        root.Write("corpus/lib.js", "var a = 1;\nfunction f(x) {\n  return x;\n}\n");
    }

    /* file name -> {status, malware type, name} of its line */
    std::map<std::string, std::vector<std::string>> Run(const std::string &flags)
    {
        qorbtest::ProgramResult r = qorbtest::RunProgram(bench, {"-f", flags, root.Path("am"), root.Path("corpus")});
        EXPECT_EQ(r.status, 0) << r.err;
        std::map<std::string, std::vector<std::string>> by_name;
        for (const std::vector<std::string> &f : qorbtest::FieldsOfLines(r.out)) {
            if (f.size() == 5)
                by_name[f[4].substr(f[4].rfind('/') + 1)] = {f[0], f[1], f[2]};
        }
        return by_name;
    }
};

TEST_F(ScanbenchActiveContent, FoundWithTheActiveContentStep)
{
    auto lines = Run("0x85");
    using Fields = std::vector<std::string>;
    EXPECT_EQ(lines["evil.html"], (Fields{"12", "8", "XQ_ACTIVE_CONTENT_JAVASCRIPT_HTML"}));
    EXPECT_EQ(lines["doc.pdf"], (Fields{"12", "8", "XQ_ACTIVE_CONTENT_SCRIPT_PDF"}));
    EXPECT_EQ(lines["lib.js"], (Fields{"12", "8", "XQ_ACTIVE_CONTENT_JAVASCRIPT_FILE"}));
    EXPECT_EQ(lines["clean.html"], (Fields{"1", "-1", "-"}));
}

TEST_F(ScanbenchActiveContent, NothingWithoutTheStep)
{
    auto lines = Run("0x81");
    ASSERT_EQ(lines.size(), 4u);
    for (const auto &l : lines)
        EXPECT_EQ(l.second[0], "1") << l.first;
}

}  // namespace
